// SPDX-License-Identifier: GPL-2.0-or-later
// bounce: the answers into Fido for messages that do not go out to UUCP (see bounce.h).
#include "scan/bounce.h"

#include <vector>

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"
#include "support/template.h"

namespace kestra {

namespace {

// Both built-in texts use it. It ends in a carriage return, as lines of packet text do, and not in
// a newline.
constexpr const char* kDivider = "========================================\r";
// Letter and value are paired by position: the values vector in bounce_template_filter must keep
// this order and hold one value for each letter.
constexpr std::string_view kTemplateLetters = "AdDFmNsStT";

// Falls back from the configured name to the postmaster's user entry, and then to a fixed word, so
// the result is empty only if that entry's name is.
std::string sysop_name() {
    if (!cfg.Sysopname.empty()) return cfg.Sysopname;
    if (cfg.postmasterUser) return cfg.postmasterUser->fidoName;
    return "Sysop";
}

std::string charset_of(const FidoMessage& msg, const char* fallback) {
    return msg.charset ? *msg.charset : std::string(fallback);
}

// Via line, the message's end and the packet's end; publishes the packet.
bool finish_reply(PktHandle& pkt, FidoMessage& msg) {
    // Overwrites the message's date, so the packet header, which may take msg.date, has to be
    // written before this call.
    msg.date = platform_now();
    std::string stamp = platform_strftime("%Y%m%d.%H%M%S.%Z", platform_localtime(msg.date));
    pkt_printf(pkt.get(), "\x01Via %s @%s %s\r", fidotoa(cfg.UUCPaddr).c_str(), stamp.c_str(),
               kPktPid);
    // The zero byte ends the message text and the zero word after it ends the packet, so nothing
    // can be added after this point.
    pkt_write_char(pkt.get(), 0);
    pkt_write_word(pkt.get(), 0);
    return pkt_close(pkt) == 0;
}

}  // namespace

void bounce_template_filter(std::string& line, const FidoMessage* msg) {
    auto value = [msg](const std::optional<std::string>& v, const char* none) {
        return msg && v ? *v : std::string(none);
    };
    std::vector<std::string> values = {
        fidotoa(cfg.UUCPaddr),
        msg ? msg->dateText : "<no date>",
        cfg.Domain,
        msg ? msg->fromName : "?",
        value(msg ? msg->msgid : std::nullopt, "<no msgid>"),
        cfg.Nodename,
        msg ? msg->subject : "<no subject>",
        sysop_name(),
        msg ? msg->toName : "<no to>",
        fidotoa(cfg.Tonode),
    };
    line = expand_template(line, kTemplateLetters, values);
}

// Writes header, introduction, quoted message and ending in that order. Return and Forward
// dereference target, so only a Bounce may pass null.
ReplyResult bounce_reply(ReplyKind kind, FidoMessage& msg, const FidoUser* target,
                         std::string_view reason) {
    std::string origText = fidotoa(msg.orig);
    // Each format takes the sender's name and then the address, because one log call serves all
    // three.
    const char* what = kind == ReplyKind::Bounce   ? "Bouncing user %s, %s"
                       : kind == ReplyKind::Return ? "Returning to %s, %s due to errors"
                                                   : "Forwarding from %s, %s";
    // Only the log gets the shortened name; the packet header is given msg.fromName in full.
    std::string shownFrom = msg.fromName.substr(0, kLogTextCut);
    log_notify(4, what, shownFrom.c_str(), origText.c_str());

    std::string path;
    PktHandle pkt = pkt_open_to_tonode(path);
    if (!pkt) {
        // Nothing has been written yet, so fido_to_rfc can still gate a forward to the Internet
        // address instead.
        log_notify(5, "Could not open PKT");
        return ReplyResult::NoPacket;
    }
    // Return and Forward keep the sender's own address as origin, so they are marked as passing
    // through, and the local bit is cleared even if NetmailAttr sets it. A Bounce originates here
    // and sets that bit instead.
    const uint16_t transit =
        static_cast<uint16_t>((cfg.NetmailAttr | kAttrInTransit) & ~kAttrLocal);
    std::string msgid = msg.msgid.value_or("");
    switch (kind) {
        case ReplyKind::Bounce:
            pkt_msg_header(pkt.get(), cfg.UUCPaddr, msg.orig,
                           static_cast<uint16_t>(cfg.NetmailAttr | kAttrLocal), 0,
                           "Posting not allowed", "", cfg.UUCPname, msg.fromName, "",
                           charset_of(msg, "IBMPC"));
            // A configured file replaces the whole built-in introduction, divider and Subject line
            // included.
            if (!cfg.BounceInfo.empty()) {
                pkt_append_file(pkt.get(), cfg.BounceInfo, [&msg](std::string& piece) {
                    bounce_template_filter(piece, &msg);
                });
            } else {
                pkt_write_string(pkt.get(),
                                 "Hello,\r\ryou are not allowed to use this gateway.\r"
                                 "Here is your message back.\r");
                pkt_write_string(pkt.get(), kDivider);
                pkt_printf(pkt.get(), "Subject: %s\r", msg.subject.c_str());
            }
            break;
        case ReplyKind::Return:
            pkt_msg_header(pkt.get(), msg.orig, target->address, transit, msg.date,
                           "Your internet message had errors", msgid, msg.fromName,
                           target->fidoName, "", charset_of(msg, "IBMPC"));
            if (!cfg.ErrorInfo.empty()) {
                pkt_append_file(pkt.get(), cfg.ErrorInfo, [&msg](std::string& piece) {
                    bounce_template_filter(piece, &msg);
                });
                // With ErrorInfo, a missing destination (empty reason) adds no line here; a
                // refused address adds, for example, "Reason: Address not allowed: a;b".
                if (!reason.empty()) {
                    pkt_write_string(pkt.get(), "Reason: ");
                    pkt_write_string(pkt.get(), reason);
                    pkt_write_string(pkt.get(), "\r");
                }
            } else {
                pkt_printf(pkt.get(), "Subject: %s\r", msg.subject.c_str());
                pkt_write_string(pkt.get(), "Reason: ");
                pkt_write_string(pkt.get(), reason.empty() ? "No newsgroup and no To:" : reason);
                pkt_write_string(pkt.get(), "\r");
                pkt_write_string(pkt.get(), kDivider);
            }
            break;
        case ReplyKind::Forward:
            pkt_msg_header(pkt.get(), msg.orig, target->address, transit, msg.date, msg.subject,
                           msgid, msg.fromName, target->fidoName, "", charset_of(msg, "IBMPC"));
            break;
    }

    // In a Bounce the line is plain visible text; with the leading \x01 it is a control line,
    // which would mark the gateway's new message as a reply.
    if (msg.reply) {
        if (kind == ReplyKind::Bounce)
            pkt_printf(pkt.get(), "REPLY: %s\r", msg.reply->c_str());
        else
            pkt_printf(pkt.get(), "\x01REPLY: %s\r", msg.reply->c_str());
    }
    // The leading space keeps this a readable line; "AREA:" at the very start of the text would
    // mark the netmail as echomail.
    if (msg.area) pkt_printf(pkt.get(), " AREA: %s\r", msg.area->c_str());
    for (std::string_view line : msg.bodyLines) {
        pkt_write_string(pkt.get(), line);
        pkt_write_char(pkt.get(), '\r');
    }
    return finish_reply(pkt, msg) ? ReplyResult::Written : ReplyResult::WriteFailed;
}

// Each attachment gets its own packet, and a failure is remembered while the remaining ones are
// still tried.
bool bounce_forward_attaches(const FidoMessage& msg, const FidoUser& target) {
    bool allWritten = true;
    for (const std::string& entry : msg.attachments) {
        std::string path;
        PktHandle pkt = pkt_open_to_tonode(path);
        if (!pkt) {
            log_notify(5, "Could not open PKT");
            allWritten = false;
            continue;
        }
        std::string name = entry;
        if (cfg.AttachInbound) {
            // The directory goes first, then one marker: "/in/^a.zip" becomes "^a.zip" and then
            // "a.zip". In "^/in/a.zip" the marker already goes with the directory.
            size_t slash = name.rfind('/');
            if (slash != std::string::npos) name.erase(0, slash + 1);
            if (!name.empty() && (name[0] == '^' || name[0] == '#')) name.erase(0, 1);
        }
        log_line(0, "Sending file attach %.*s", log_cut(name), name.c_str());
        const uint16_t attr = static_cast<uint16_t>(
            (cfg.NetmailAttr | kAttrFileAttached | kAttrInTransit) & ~kAttrLocal);
        // The file name travels in the subject field. No MSGID is passed, so the attach netmails
        // do not share the original's.
        pkt_msg_header(pkt.get(), msg.orig, target.address, attr, msg.date, name, "", msg.fromName,
                       target.fidoName, "", msg.charset.value_or(""));
        // The literal is split because F is a hex digit: "\x01FLAGS" would be read as the single
        // character \x1F followed by "LAGS".
        pkt_write_string(pkt.get(),
                         "\x01"
                         "FLAGS FIL KFS\r");
        // finish_reply changes the date, so it gets a copy and msg stays as it was for the next
        // attachment.
        FidoMessage stamped = msg;
        if (!finish_reply(pkt, stamped)) allWritten = false;
    }
    return allWritten;
}

}  // namespace kestra
