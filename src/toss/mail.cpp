// SPDX-License-Identifier: GPL-2.0-or-later
// mail: one Internet mail into Fido netmail (see mail.h).
#include "toss/mail.h"

#include <vector>

#include "address/msgid.h"
#include "address/usermap.h"
#include "config/fidouser.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/gatedlog.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/attach.h"
#include "toss/charset.h"
#include "toss/mimebody.h"
#include "toss/mimeinfo.h"
#include "toss/recordkey.h"
#include "toss/rfcaddr.h"
#include "toss/rfcmsg.h"

namespace kestra {

namespace {

// Sender name and address are cut to what a packet's name field holds.
constexpr size_t kSenderMax = kPktNameMax;
// A subject longer than this travels whole in an "RFC-Subject:" line as well.
constexpr size_t kSubjectFieldSafe = 70;
// The origin line holds the Origin text and the address in brackets in this many characters.
constexpr size_t kOriginLineMax = 60;
// Printed above and below the "unknown here" notice that write_netmail puts before the body of
// postmaster mail.
constexpr std::string_view kNoticeRule = "========================================";

// The two results that let convert_mail go on; with another result it returns before a packet is
// opened or a counter is changed.
bool completed(MessageEnd end) {
    return end == MessageEnd::Stop || end == MessageEnd::End;
}

// The whole stored header line of that name (without its colon), as stored.
const std::string* header_line(const StringList& headers, std::string_view name) {
    // The length test keeps h[name.size()] inside the string, and the colon test keeps "To" from
    // matching a longer name such as "Topic:". The result points into the list, so it is valid
    // only while the list lives unchanged.
    for (const std::string& h : headers)
        if (h.size() > name.size() && h[name.size()] == ':' && starts_with_nocase(h, name))
            return &h;
    return nullptr;
}

// The table entry behind a pointer the lookups hand out as const, so its statistics can grow.
FidoUser* table_entry(const FidoUser* found) {
    if (!found) return nullptr;
    // The match is by address, not by content, so the pointer must lead into cfg.FidoUsers itself;
    // one to a copy gives null.
    for (FidoUser& entry : cfg.FidoUsers)
        if (&entry == found) return &entry;
    return nullptr;
}

// A body line as it may stand in a netmail: no 0x01 at its start or after a carriage return
// (which starts a new line in Fido text), no NUL.
void body_line_safe(std::string& line) {
    // Bytes are replaced one for one, so the length stays the same. A 0x01 in the middle of a line
    // is left here; the body writer deals with it.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\0') {
            line[i] = ' ';
        } else if (line[i] == '\x01' && (i == 0 || line[i - 1] == '\r')) {
            line[i] = '@';
        }
    }
}

// The headers as the mailing-list lookup reads them: a List-Id value is the id inside its
// angle brackets (RFC 2919: "Fido talk <fido-talk.lists.example.net>").
StringList list_id_headers(const StringList& headers) {
    // Works on a copy: the headers that write_netmail later prints keep their List-Id as it came.
    StringList out = headers;
    for (std::string& h : out) {
        if (!starts_with_nocase(h, "List-Id:")) continue;
        // The last "<" counts, since the descriptive text before the id may hold one too. Without
        // a complete pair of brackets the line stays as it is.
        size_t open = h.rfind('<');
        size_t close = open == std::string::npos ? open : h.find('>', open);
        // The 8 is the length of "List-Id:". "List-Id: Fido talk <fido-talk.lists.example.net>"
        // becomes "List-Id: fido-talk.lists.example.net".
        if (close != std::string::npos)
            h = h.substr(0, 8) + " " + h.substr(open + 1, close - open - 1);
    }
    return out;
}

// The facts of one mail that every recipient shares.
struct MailFacts {
    std::optional<std::string> envelopeSender;
    // The Date: header with its zone when there is one, else the envelope's date, else the current
    // time.
    PktDate date;
    std::optional<std::string> senderText;  // decoded From:, else Reply-To:
    std::optional<std::string> senderName;
    std::optional<std::string> senderAddress;
    // Reply-To: as received, else the sender text; encoded words in it are decoded only when the
    // REPLYADDR line is written.
    std::string replyAddress;
    std::string replyMsgid;
    std::string msgid;  // empty: the packet writer makes one
    std::string subject;
    MimeInfo mime;
    std::string charset;  // the CHRS name of the netmail
    std::string target;   // and its converter name
    uint64_t bytes = 0;
    // Already control-safe and never taken from Reply-To:; see the fallbacks at the end of
    // read_facts.
    std::string fromName;
    // This and toLine point into the headers of the RfcMessage, which must outlive the facts and
    // keep its header list unchanged. Null when the mail has no such header.
    const std::string* fromLine = nullptr;
    const std::string* toLine = nullptr;
};

// One recipient word resolved: the entry, and for the postmaster the address it was meant for.
struct Recipient {
    // Null when nobody takes the mail; write_netmail must not be called then.
    FidoUser* entry = nullptr;
    bool unknown = false;  // delivered to the postmaster
    std::string local;
    std::string domain;  // empty when the address has no "@"
    bool hasDomain = false;
};

// The user-table entry of an address, without the postmaster.
Recipient lookup_recipient(const std::string& address) {
    Recipient r;
    // The first "@" divides the address. Without one, substr(0, npos) makes the whole word the
    // local part.
    size_t at = address.find('@');
    r.hasDomain = at != std::string::npos;
    r.local = address.substr(0, at);
    if (r.hasDomain) r.domain = address.substr(at + 1);

    // With a template configured the full address is tried first; the local part alone is the
    // second attempt below.
    if (!cfg.UnknownUsernameTemplate.empty() && r.hasDomain)
        r.entry = find_user_by_rfc(address, r.domain);
    if (!r.entry) {
        if (r.hasDomain)
            r.entry = find_user_by_rfc(r.local, r.domain);
        else
            r.entry = table_entry(find_user_by_name(r.local));
    }
    return r;
}

// Adds the postmaster to lookup_recipient. The local part and domain stay those of the original
// address, because the notice in the netmail and the log name them.
Recipient resolve_recipient(const std::string& address) {
    Recipient r = lookup_recipient(address);
    if (!r.entry && cfg.postmasterUser) {
        if (r.hasDomain)
            log_notify(4, "Mail for unknown %.*s@%.*s to postmaster", log_cut(r.local),
                       r.local.c_str(), log_cut(r.domain), r.domain.c_str());
        else
            log_notify(4, "Mail for unknown %.*s to postmaster", log_cut(r.local), r.local.c_str());
        r.entry = table_entry(cfg.postmasterUser);
        r.unknown = true;
    }
    return r;
}

// The netmail (or echomail for a list) of one recipient after the file-attach netmails.
void write_netmail(PktFile& pkt, const MailFacts& f, const RfcMessage& msg, const Recipient& r,
                   const MailingList* list, int recipientCount, bool& bodyOk) {
    // The order of writing below is fixed: message header, control lines, visible header lines, a
    // blank line, body, list trailer, terminators.
    const FidoUser& entry = *r.entry;
    // Echomail for a list goes out without attributes; the configured ones apply to netmail only.
    uint16_t attribute = list ? 0 : uint16_t(cfg.NetmailAttr | kAttrLocal);
    pkt_msg_header(&pkt, cfg.UUCPaddr, entry.address, attribute, f.date, control_safe(f.subject),
                   f.msgid, f.fromName, entry.fidoName,
                   list ? std::string_view(list->echoarea) : std::string_view{}, f.charset);
    if (!f.replyMsgid.empty()) pkt_printf(&pkt, "\x01REPLY: %s\r", f.replyMsgid.c_str());
    if (f.senderText)
        pkt_printf(&pkt, "\x01REPLYADDR: %s\r",
                   control_safe(decode_words(f.replyAddress, f.target)).c_str());
    pkt_printf(&pkt, "\x01REPLYTO: %s %s %s\r", fidotoa(cfg.UUCPaddr).c_str(), cfg.UUCPname.c_str(),
               cfg.fullDomain.c_str());
    if (f.fromLine)
        pkt_printf(&pkt, "%s\r", control_safe(decode_words(*f.fromLine, f.target)).c_str());
    if (f.toLine) pkt_printf(&pkt, "%s\r", control_safe(decode_words(*f.toLine, f.target)).c_str());
    // Measured in bytes after decoding: 70 still counts as short, 71 adds the RFC-Subject line.
    const bool longSubject = f.subject.size() > kSubjectFieldSafe;
    for (const std::string& h : msg.headers) {
        if (is_rfc_kludge_header(h) || (longSubject && starts_with_nocase(h, "Subject: ")))
            pkt_printf(&pkt, "\x01RFC-%s\r", control_safe(decode_words(h, f.target)).c_str());
    }
    pkt_write_string(&pkt, "\r");
    // The netmail is addressed to the postmaster's entry, so this notice is what tells whom the
    // mail was meant for.
    if (r.unknown) {
        pkt_printf(&pkt, "%s\r", std::string(kNoticeRule).c_str());
        if (r.hasDomain)
            pkt_printf(&pkt, "User %s@%s unknown here!\r", control_safe(r.local).c_str(),
                       control_safe(r.domain).c_str());
        else
            pkt_printf(&pkt, "User %s unknown here!\r", control_safe(r.local).c_str());
        pkt_printf(&pkt, "%s\r", std::string(kNoticeRule).c_str());
    }
    RecipientContext ctx{r.entry, f.fromName, f.date, recipientCount, f.charset};
    // False when the packet, a decoded file or the stored body failed; the caller then drops the
    // whole packet.
    bodyOk = write_mime_body(pkt, msg.body, f.mime, f.charset, ctx);
    if (list) {
        const std::string own = fidotoa(cfg.UUCPaddr);
        // With an own address of 11 characters, 60 - 11 leaves 49 for the Origin text. The
        // comparison keeps the unsigned subtraction from wrapping when the address alone fills the
        // line.
        size_t room = own.size() < kOriginLineMax ? kOriginLineMax - own.size() : 0;
        std::string origin = cfg.Origin.substr(0, std::min(room, cfg.Origin.size()));
        // Only echomail carries this trailer: tear line, origin line, SEEN-BY and PATH, in the
        // order that echomail software expects after the text.
        pkt_write_string(&pkt, "---\r");
        pkt_printf(&pkt, " * Origin: %s (%s)\r", control_safe(origin).c_str(), own.c_str());
        pkt_printf(&pkt, "SEEN-BY: %d/%d\r", cfg.Tonode.net, cfg.Tonode.node);
        pkt_printf(&pkt, "\x01PATH: %d/%d\r", cfg.UUCPaddr.net, cfg.UUCPaddr.node);
    }
    // The zero byte ends the message text and the zero word ends the packet. Nothing can follow,
    // which is why the file-attach netmails have to be written before this one.
    pkt_write_char(&pkt, 0);
    pkt_write_word(&pkt, 0);
}

// Reads the header facts; logs what is missing.
MailFacts read_facts(const RfcMessage& msg, const MailEnvelope& envelope) {
    MailFacts f;
    f.envelopeSender = envelope.sender;
    f.date.when = envelope.dateText.empty() ? platform_now() : parse_rfc_date(envelope.dateText);
    f.bytes = msg.bytes;
    const StringList& h = msg.headers;

    if (auto date = rfc_header_value(h, "Date")) {
        RfcDate written = parse_rfc_date_zone(*date);
        f.date = PktDate{written.when, written.zone};
    }
    // The charset must be settled before the first decode_words below, because From: and Subject:
    // are decoded into f.target.
    f.mime = read_mime_info(h);
    f.charset = netmail_charset(f.mime.charset);
    f.target = fido_iconv_name(f.charset);
    std::optional<std::string_view> replyTo = rfc_header_value(h, "Reply-To");
    if (auto from = rfc_header_value(h, "From")) {
        f.senderText = decode_words(*from, f.target);
        // Parsing runs on the decoded text, so the name is already in the netmail's charset when
        // it is cut to kSenderMax.
        RfcAddress parsed = parse_rfc_address(*f.senderText);
        if (parsed.name) f.senderName = parsed.name->substr(0, utf8_cut(*parsed.name, kSenderMax));
        f.senderAddress = parsed.address.substr(0, utf8_cut(parsed.address, kSenderMax));
        log_line(0, "%.*s", log_cut(*f.senderText), f.senderText->c_str());
    } else if (replyTo) {
        // Only the text is kept here: name and address stay unset, so the netmail's sender name
        // falls back to cfg.UUCPname.
        f.senderText = std::string(*replyTo);
        log_notify(5, "No From: line, using Reply-To: %.*s", log_cut(*replyTo), replyTo->data());
    } else {
        log_notify(5, "No From: line!");
    }
    f.replyAddress = replyTo ? std::string(*replyTo) : f.senderText.value_or("");
    if (f.senderAddress && !f.senderAddress->empty()) write_face_file(*f.senderAddress, msg);

    if (const std::string* inReply = header_line(h, "In-Reply-To")) {
        log_line(0, "%.*s", log_cut(*inReply), inReply->c_str());
        std::string_view value = *rfc_header_value(h, "In-Reply-To");
        // Cuts what follows the first semicolon: "<1@host>; from Joe" leaves "<1@host>". Without a
        // semicolon find gives npos and the value stays whole.
        value = value.substr(0, value.find(';'));
        f.replyMsgid = control_safe(message_id_to_msgid(value));
    }
    if (auto messageId = rfc_header_value(h, "Message-Id")) {
        f.msgid = control_safe(message_id_to_msgid(*messageId));
    } else {
        // Gated all the same: the packet writer gives the netmail a MSGID of its own.
        log_notify(4, "No Message-Id: line in message");
    }
    if (auto subject = rfc_header_value(h, "Subject")) f.subject = decode_words(*subject, f.target);

    // An empty name counts as a missing one, so the order is name, address, then the gateway's own
    // name.
    if (f.senderName && !f.senderName->empty())
        f.fromName = control_safe(*f.senderName);
    else if (f.senderAddress && !f.senderAddress->empty())
        f.fromName = control_safe(*f.senderAddress);
    else
        f.fromName = cfg.UUCPname;
    f.fromLine = header_line(h, "From");
    f.toLine = header_line(h, "To");
    return f;
}

}  // namespace

// Replaces byte for byte, so the length stays. CR and LF become blanks too, which keeps an outside
// value from ending its control line and starting another. The unsigned cast matters: as a signed
// char, a byte of 0x80 or above would be negative and be blanked as well.
std::string control_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

MailEnvelope mail_envelope(std::string_view line) {
    MailEnvelope e;
    // The prefix is optional; a line that starts right with the sender is read the same way.
    if (line.starts_with("From ")) line.remove_prefix(5);
    line = skip_blanks_view(line);
    size_t end = line.find_first_of(" \t");
    std::string_view sender = line.substr(0, end);
    // Without a sender the date text is left empty as well, so read_facts starts from the current
    // time and the list lookup by sender is skipped.
    if (sender.empty()) return e;
    size_t last = sender.rfind('!');
    if (last != std::string_view::npos) {
        // Finds the "!" before the last one: "uunet!host!user" has them at 5 and 10, so 6
        // characters go and "host!user" stays. A path with a single "!" is kept whole. For last ==
        // 0 the search is skipped, since last - 1 would wrap round.
        size_t before = last == 0 ? std::string_view::npos : sender.rfind('!', last - 1);
        if (before != std::string_view::npos) sender.remove_prefix(before + 1);
    }
    e.sender = std::string(sender);
    if (end != std::string_view::npos) e.dateText = std::string(skip_blanks_view(line.substr(end)));
    return e;
}

std::string mail_rewrite_recipient(std::string_view word) {
    size_t last = word.rfind('!');
    if (last == std::string_view::npos) return std::string(word);
    log_line(0, "Bang path %.*s", log_cut(word), std::string(word).c_str());
    std::string user(word.substr(last + 1));
    size_t before = last == 0 ? std::string_view::npos : word.rfind('!', last - 1);
    // Only the last host counts: in "a!b!joe" the marks are at 1 and 3, the host starts at 2, and
    // the result is "joe@b".
    size_t hostStart = before == std::string_view::npos ? 0 : before + 1;
    std::string host(word.substr(hostStart, last - hostStart));
    // Compared without regard to case. The bare user name returned here has no "@", so it is
    // looked up by name instead of by address.
    if (equals_nocase(host, cfg.Nodename) || equals_nocase(host, cfg.Nodename + "." + cfg.Domain)) {
        log_line(0, "Simplified %s!%.*s to %.*s", cfg.Nodename.c_str(), log_cut(user), user.c_str(),
                 log_cut(user), user.c_str());
        return user;
    }
    std::string address = user + "@" + host;
    log_line(0, "Rewritten %.*s!%.*s to %.*s", log_cut(host), host.c_str(), log_cut(user),
             user.c_str(), log_cut(address), address.c_str());
    return address;
}

// Uses the same rewriting and lookup as convert_mail, so both must change together. It calls
// lookup_recipient, not resolve_recipient, to leave out the postmaster warning.
bool mail_recipient_deliverable(std::string_view word) {
    if (cfg.postmasterUser) return true;
    return lookup_recipient(mail_rewrite_recipient(word)).entry != nullptr;
}

MessageEnd convert_mail(JobStream& in, std::string& line, const std::string& recipients,
                        bool dotMode) {
    // Taken first, as copies, because read_rfc_message below gets the same line variable to read
    // into.
    const MailEnvelope envelope = mail_envelope(line);
    if (envelope.sender)
        log_line(0, "From %.*s", log_cut(*envelope.sender), envelope.sender->c_str());

    RfcMessage msg;
    msg.body.spill_into(cfg.StateDir);
    // No separator text is passed, unlike for a news article, which ends at the next "#! rnews "
    // line.
    const MessageEnd end = read_rfc_message(in, line, std::nullopt, msg, dotMode);
    if (!completed(end)) return end;
    // What names the mail in the record of gated messages, taken from the text as read.
    const std::string recordName = mail_record_name(msg.headers, msg.body);

    std::vector<DecodedFile> files;
    // Done once for the whole mail; the packets of the recipients then refer to the same decoded
    // files.
    extract_uuencoded_files(msg.body, files, body_line_safe);
    if (msg.body.failed()) {
        log_notify(5, "Could not write the temporary copy of the mail in %s", cfg.StateDir.c_str());
        // No packet refers to the files yet, and the job that stays will decode them again in the
        // next run.
        remove_decoded_files(files);
        return MessageEnd::OutputFailed;
    }

    const MailFacts facts = read_facts(msg, envelope);

    const std::vector<std::string> words = split_words(recipients);
    int recipientCount = static_cast<int>(words.size());
    if (recipientCount > 1)
        log_line(1, "Send mail to %d recipient%s", recipientCount,
                 plural_suffix(recipientCount).c_str());

    const StringList listHeaders = list_id_headers(msg.headers);
    bool announced = false;  // a published packet carries the decoded files
    MessageEnd result = end;
    for (const std::string& word : words) {
        // Rewriting comes before the key, so "host!joe" and "joe@host" count as one recipient.
        const std::string address = mail_rewrite_recipient(word);
        // A recipient an earlier run (or this one) gated the mail to does not get it again.
        const std::string key = mail_record_key(recordName, address);
        if (gated_known(key)) {
            ++counters.duplicates;
            log_line(3, "Mail %.*s for %.*s gated before, not gated again", log_cut(recordName),
                     log_text(recordName).c_str(), log_cut(address), log_text(address).c_str());
            continue;
        }
        // Counted per recipient, not per mail, and also for one that turns out to be unknown.
        ++counters.mailReceived;
        const Recipient r = resolve_recipient(address);
        // An unknown recipient is no failure of the job: the others still get the mail and the
        // result is unchanged.
        if (!r.entry) {
            --recipientCount;
            log_notify(5, "User %.*s not known here", log_cut(r.local), r.local.c_str());
            continue;
        }
        FidoUser& entry = *r.entry;
        log_notify(2, "For %.*s, %s (%ld byte in)", log_cut(entry.fidoName), entry.fidoName.c_str(),
                   fidotoa(entry.address).c_str(), static_cast<long>(facts.bytes));
        entry.statsUsed = true;
        entry.bytesIn += static_cast<uint32_t>(facts.bytes);

        std::string path;
        PktHandle pkt = pkt_open_to_tonode(path);
        if (!pkt) {
            log_notify(5, "Could not open output file");
            result = MessageEnd::OutputFailed;
            // The remaining recipients are left to the next run; for those already gated the key
            // check above prevents a second copy.
            break;
        }
        // The key is attached to the packet before it is closed, so it belongs to this recipient's
        // packet and not to the mail as a whole.
        pkt_add_key(pkt.get(), key);
        bool ok = true;
        bool carriesFiles = false;
        // The postmaster gets the text with the notice but none of the uuencoded files.
        if (!r.unknown) {
            ok = announce_decoded_files(*pkt, files, entry, facts.fromName, facts.date,
                                        recipientCount, facts.charset);
            carriesFiles = !files.empty();
        } else if (!files.empty()) {
            log_notify(4, "Ignoring UUencoded data for postmaster");
        }

        const MailingList* list = nullptr;
        // The envelope sender is tried first, the headers only when it finds no list. Both lookups
        // are for this recipient's user, so the same mail can be echomail for one recipient and
        // netmail for another.
        if (facts.envelopeSender) list = find_list_by_sender(*facts.envelopeSender, entry.user);
        if (!list) list = find_list_by_header(listHeaders, entry.user);
        if (list) log_line(1, "Mailinglist %s -> %s", list->name.c_str(), list->echoarea.c_str());

        bool bodyOk = true;
        write_netmail(*pkt, facts, msg, r, list, recipientCount, bodyOk);
        // A packet that misses part of its mail is never published.
        if (!ok || !bodyOk) pkt.reset();
        // A packet dropped just above is null here, so both kinds of failure take the same way
        // out.
        if (!pkt || pkt_close(pkt) != 0) {
            log_notify(5, "Could not write output file %s", path.c_str());
            result = MessageEnd::OutputFailed;
            break;
        }
        // Set only after a successful close: from then on a published packet names the files, and
        // they must stay even if a later recipient fails.
        if (carriesFiles) announced = true;
    }
    // Reached after a break too. It removes files that no published packet names, such as when
    // only the postmaster got the mail.
    if (!announced && !files.empty()) remove_decoded_files(files);
    return result;
}

}  // namespace kestra
