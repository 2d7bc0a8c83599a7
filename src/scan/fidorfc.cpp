// SPDX-License-Identifier: GPL-2.0-or-later
// fidorfc: one Fido message into the Internet (see fidorfc.h).
#include "scan/fidorfc.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "address/msgid.h"
#include "address/usermap.h"
#include "config/fidouser.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "scan/bounce.h"
#include "scan/headerblock.h"
#include "scan/uuencode.h"
#include "support/gatedlog.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/charset.h"
#include "toss/rfcaddr.h"
#include "uucp/jobwriter.h"
#include "uucp/mtaout.h"

namespace kestra {

namespace {

constexpr const char* kMailer = "Kestra 1.09K";

// A value from the message as it may stand in one header line.
std::string header_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

// Text for the comment of "From: address (comment)".
std::string comment_safe(std::string_view text) {
    std::string out;
    for (char c : header_safe(text)) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string bare_address(std::string_view text) {
    RfcAddress a = parse_rfc_address(text);
    return a.address.empty() ? std::string(skip_blanks_view(text)) : a.address;
}

void log_lines(int count) {
    log_line(0, "%d line%s", count, count == 1 ? "" : "s");
}

bool is_cc_line(const std::string& line) {
    return starts_with_nocase(line, "CC:") || starts_with_nocase(line, "BCC:");
}

// Writes text into the job's data file and counts it.
struct DataOut {
    std::FILE* fp;
    long bytes = 0;
    void put(std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), fp);
        bytes += static_cast<long>(text.size());
    }
    void line(std::string_view name, std::string_view value) {
        std::string text;
        text.reserve(name.size() + value.size() + 1);
        text += name;
        text += value;
        text += '\n';
        put(text);
    }
};

// Step 4: a from name that is an address of the gateway's own domain.
void own_domain_from_name(FidoMessage& msg) {
    std::string& from = msg.fromName;
    const std::string& full = cfg.fullDomain;
    size_t at = from.find('@');
    if (at != std::string::npos && from.size() > full.size() + 1 &&
        from[from.size() - full.size() - 1] == '.' &&
        equals_nocase(std::string_view(from).substr(from.size() - full.size()), full)) {
        from.resize(from.size() - full.size() - 1);
        if (equals_nocase(std::string_view(from).substr(at + 1), cfg.Nodename)) from.resize(at);
    }
    const FidoUser* entry = nullptr;
    at = from.find('@');
    if (at != std::string::npos)
        entry = find_user_by_rfc(from, std::string_view(from).substr(at + 1));
    else
        entry = find_user_by_name(from);
    if (entry && entry->fidoName.size() <= 3) {
        from = entry->fidoName;
        log_line(1, "Fido-from changed to %.*s", log_cut(from), from.c_str());
    }
}

// Step 8: the user of the gateway's own domain a recipient names, if any.
const FidoUser* own_domain_target(const std::string& recipient) {
    const std::string& full = cfg.fullDomain;
    if (recipient.size() <= full.size() ||
        !equals_nocase(std::string_view(recipient).substr(recipient.size() - full.size()), full))
        return nullptr;
    std::string name = recipient.substr(0, recipient.size() - full.size() - 1);
    log_line(0, "Found mail for own domain (%.*s)", log_cut(name), name.c_str());
    const FidoUser* found = nullptr;
    size_t at = name.find('@');
    if (at != std::string::npos)
        found = find_user_by_rfc(name, std::string_view(name).substr(at + 1));
    else
        found = find_user_by_name(name);
    if (found)
        log_line(0, "Found mail for fido user %.*s, %s", log_cut(found->fidoName),
                 found->fidoName.c_str(), fidotoa(found->address).c_str());
    return found;
}

}  // namespace

std::string charset_name(std::string_view chrs) {
    std::string_view s = chrs;
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    size_t digits = s.size();
    while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
    if (digits < s.size() && digits > 0 && (s[digits - 1] == ' ' || s[digits - 1] == '\t')) {
        s = s.substr(0, digits);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    }
    return std::string(s);
}

std::vector<std::string> rmail_recipients(std::string_view recipient,
                                          const StringList& headerLines) {
    std::vector<std::string> addresses;
    auto add = [&addresses](std::string_view list) {
        for (const std::string& mailbox : address_list_mailboxes(list)) {
            std::string a = bare_address(mailbox);
            bool seen = std::any_of(addresses.begin(), addresses.end(),
                                    [&a](const std::string& b) { return equals_nocase(a, b); });
            if (!seen) addresses.push_back(std::move(a));
        }
    };
    add(recipient);
    for (const std::string& line : headerLines)
        if (is_cc_line(line)) add(header_value(line));
    return addresses;
}

bool rmail_address_ok(std::string_view address) {
    if (address.empty() || address.front() == '-') return false;
    for (char c : address) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
        if (std::string_view("\"'\\;|&`$()<>").find(c) != std::string_view::npos) return false;
    }
    return true;
}

namespace {

std::string zone_text(long long offset) {
    std::string zone(1, offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    auto two = [&zone](long long v) {
        zone += static_cast<char>('0' + v / 10 % 10);
        zone += static_cast<char>('0' + v % 10);
    };
    two(offset / 60);
    two(offset % 60);
    return zone;
}

}  // namespace

std::string rfc_date_text(std::time_t date) {
    return platform_strftime("%a, %d %b %Y %H:%M:%S ", platform_localtime(date)) +
           zone_text(pkt_utc_offset(date));
}

std::optional<int> tzutc_minutes(std::string_view tzutc) {
    std::string_view s = skip_blanks_view(tzutc);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    bool west = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        west = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.size() != 4) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    int hours = (s[0] - '0') * 10 + (s[1] - '0');
    int minutes = (s[2] - '0') * 10 + (s[3] - '0');
    if (hours > 14 || minutes > 59) return std::nullopt;
    int total = hours * 60 + minutes;
    return west ? -total : total;
}

std::string rfc_date_text(std::time_t date, std::string_view tzutc) {
    std::optional<int> offset = tzutc_minutes(tzutc);
    if (!offset) return rfc_date_text(date);
    // The packet's date is the sender's wall-clock time, read here as a local time.
    std::tm tm = platform_localtime(date);
    return platform_strftime("%a, %d %b %Y %H:%M:%S ", tm) + zone_text(*offset);
}

namespace {

// The working values of one conversion.
struct Conversion {
    explicit Conversion(FidoMessage& m) : msg(m) {}
    FidoMessage& msg;
    bool isNetmail = true;
    std::string source;  // the converter's name of the text's charset
    std::optional<std::string> ftnTo;
    HeaderBlock block;
    std::optional<std::string> recipient;
    bool blindOnly = false;  // the recipient came from a BCC line: "To:" must not show it
    std::optional<std::string> area;
    FidoUser* sender = nullptr;
    const FidoUser* target = nullptr;
};

// The to name, unless it addresses everybody.
std::optional<std::string> addressed_to_name(const FidoMessage& msg) {
    if (starts_with_nocase(msg.toName, "All") || (!msg.toName.empty() && msg.toName[0] == '*'))
        return std::nullopt;
    return msg.toName;
}

// The text's charset by its CHRS line; without one, the area's own charset or code page 437;
// code page 437 for a name that cannot be converted.
std::string text_charset(FidoMessage& msg) {
    if (msg.charset) msg.charset = charset_name(*msg.charset);
    std::string source =
        msg.charset ? fido_iconv_name(*msg.charset) : unlabelled_fido_charset(msg.area);
    if (!equals_nocase(source, "CP437") && !charset_known(source)) {
        log_line(4, "Unsupported charset %.*s", log_cut(source), source.c_str());
        source = "CP437";
    }
    return source;
}

// The Internet recipient: the leading "To:" lines, else a netmail's to name written as an
// address, else the first mailbox of the first CC or BCC line, which leaves that line.
void find_recipient(Conversion& c) {
    HeaderBlock& block = c.block;
    if (block.recipient && !block.recipient->empty()) {
        c.recipient = header_safe(*block.recipient);
        return;
    }
    if (c.isNetmail && c.msg.toName.find('@') != std::string::npos) {
        c.recipient = header_safe(c.msg.toName);
        return;
    }
    StringList& accepted = block.accepted;
    for (size_t i = 0; i < accepted.size(); ++i) {
        if (!is_cc_line(accepted[i])) continue;
        std::vector<ListedAddress> items = split_address_list(header_value(accepted[i]));
        if (items.empty()) continue;
        c.blindOnly = starts_with_nocase(accepted[i], "BCC:");
        if (items[0].isGroup) {
            // A group keeps its line; its first mailbox is the recipient.
            if (items[0].members.empty()) continue;
            c.recipient = items[0].members[0];
            return;
        }
        c.recipient = items[0].text;
        if (items.size() == 1) {
            accepted.erase(accepted.begin() + static_cast<long>(i));
            return;
        }
        std::string rest;
        for (size_t k = 1; k < items.size(); ++k) rest += (k == 1 ? "" : ", ") + items[k].text;
        accepted[i] = std::string(header_name(accepted[i])) + ": " + rest;
        return;
    }
}

// A message the gateway wrote itself: from its own name at its own address, or carrying its
// program identifier or its Via line. Answering it could start a loop of replies.
bool written_by_gateway(const FidoMessage& msg) {
    if (equals_nocase(msg.fromName, cfg.UUCPname) && same_fido_address(msg.orig, cfg.UUCPaddr))
        return true;
    const std::string via = "Via " + fidotoa(cfg.UUCPaddr) + " @";
    for (const std::string& line : msg.controlLines) {
        if (starts_with_nocase(line, "PID:") && trim_blanks(line.substr(4)) == kPktPid) return true;
        if (starts_with_nocase(line, via) && line.find(kPktPid) != std::string::npos) return true;
    }
    return false;
}

enum class Decision {
    Bounce,   // the sender is not in the user table
    Return,   // a registered sender's netmail without destination
    Forward,  // mail for a Fido user of the gateway's own domain
    Gate,
};

Decision decide(const Conversion& c) {
    if (!c.sender) return Decision::Bounce;
    if (c.isNetmail && !c.recipient) return Decision::Return;
    if (c.target) return Decision::Forward;
    return Decision::Gate;
}

// A bounce or return that is not made: the gateway never answers its own messages.
bool drop_own_message(const FidoMessage& msg) {
    if (!written_by_gateway(msg)) return false;
    const std::string origText = fidotoa(msg.orig);
    log_notify(4, "Dropped the gateway's own message from %.*s, %s (no reply to a reply)",
               log_cut(msg.fromName), msg.fromName.c_str(), origText.c_str());
    return true;
}

// Bounce, return or forward. None: the forward's packet could not be made, and the mail is
// to be gated to the recipient's Internet address instead.
std::optional<bool> reply_into_fido(Decision decision, Conversion& c) {
    switch (decision) {
        case Decision::Bounce:
            if (drop_own_message(c.msg)) return true;
            return bounce_reply(ReplyKind::Bounce, c.msg, nullptr) == ReplyResult::Written;
        case Decision::Return:
            log_line(2, "Message has neither To: nor AREA:");
            if (drop_own_message(c.msg)) return true;
            if (bounce_reply(ReplyKind::Return, c.msg, c.sender) != ReplyResult::Written)
                return false;
            return bounce_forward_attaches(c.msg, *c.sender);
        case Decision::Forward: {
            ReplyResult r = bounce_reply(ReplyKind::Forward, c.msg, c.target);
            if (r == ReplyResult::Written) return bounce_forward_attaches(c.msg, *c.target);
            if (r == ReplyResult::WriteFailed) return false;
            return std::nullopt;
        }
        case Decision::Gate:
            break;
    }
    return std::nullopt;
}

// Where a gated message goes: a mailing list takes an echomail as mail; a translation pair
// renames the area. False: neither recipient nor area, or a control message that may not
// pass -- nothing is gated.
bool route_to_internet(Conversion& c) {
    FidoMessage& msg = c.msg;
    c.area = msg.area;
    if (c.area) {
        if (const MailingList* list = find_list_by_area(*c.area, c.sender->user)) {
            log_line(1, "%.*s -> Mailinglist %.*s", log_cut(*c.area), c.area->c_str(),
                     log_cut(list->name), list->name.c_str());
            c.recipient = list->name;
            c.blindOnly = false;
            c.area.reset();
        }
    }
    if (!c.recipient && !msg.attachments.empty()) {
        log_line(4, "You cannot send files to newsgroups");
        msg.attachments.clear();
    }
    if (c.area) {
        if (const Pair* pair = pairlist_find_value_nocase(*c.area, cfg.newsgroupTranslations)) {
            log_line(0, "Change %.*s to %.*s", log_cut(*c.area), c.area->c_str(),
                     log_cut(pair->key), pair->key.c_str());
            c.area = pair->key;
        }
        c.area = header_safe(*c.area);
    }
    if (!c.recipient && !c.area) return false;
    if (!cfg.GateControl && starts_with_nocase(msg.subject, "cmsg ")) return false;
    return true;
}

// The values the header and body of a gated message are written from.
struct Outgoing {
    std::string from;  // the RFC sender address
    std::string messageId;
    std::optional<std::string> referenceId;
    int lineCount = 0;
    std::string dateText;
    std::string textCharset;
    bool eightBit = false;         // 8-bit text remains after conversion
    bool quotedPrintable = false;  // a line is too long to go as it is
};

// The body lines from the body start, converted into the Internet charset. True when 8-bit
// text remains.
bool convert_body(Conversion& c, const std::string& textCharset) {
    bool eightBit = false;
    for (size_t i = c.block.bodyStart; i < c.msg.bodyLines.size(); ++i) {
        if (is_ascii(c.msg.bodyLines[i])) continue;
        const std::string line = recode(c.msg.bodyLines[i], c.source, textCharset).text;
        eightBit = eightBit || !is_ascii(line);
        c.msg.bodyLines.replace(i, line);
    }
    return eightBit;
}

// Writes one header line, converted, encoded and folded; a value that cannot be written
// cleanly is left out and logged.
void put_field(DataOut& out, const Conversion& c, std::string_view name, std::string_view value) {
    if (std::optional<std::string> line = header_field(name, value, c.source)) {
        out.put(*line + "\n");
        return;
    }
    std::string shown = std::string(name) + ": " + std::string(value);
    log_line(2, "rfc header '%.*s' rejected", log_cut(shown), shown.c_str());
}

// The References value of a reply: the one the message brings with the reference ID added.
std::string references_value(std::optional<std::string> brought, const std::string& refId) {
    const std::string ref = "<" + refId + ">";
    if (!brought) return ref;
    if (brought->find(ref) != std::string::npos) return *brought;
    return *brought + " " + ref;
}

void write_mail_header(DataOut& out, Conversion& c, const Outgoing& o) {
    const std::time_t now = platform_now();
    const std::string envelopeTime =
        platform_strftime("%a %b %d %H:%M:%S %Y", platform_localtime(now));
    log_line(0, "Mail from %.*s to %.*s", log_cut(o.from), o.from.c_str(), log_cut(*c.recipient),
             c.recipient->c_str());
    out.put("From " + c.sender->user + "  " + envelopeTime + " remote from " + cfg.fullDomain +
            "\n");
    out.put(fold_header("Received: by " + cfg.fullDomain + " (" + kMailer + "); " +
                        rfc_date_text(now)) +
            "\n");
    StringList& accepted = c.block.accepted;
    if (o.referenceId) {
        std::optional<std::string> inReplyTo = take_header(accepted, "In-Reply-To");
        put_field(out, c, "In-Reply-To", inReplyTo.value_or("<" + *o.referenceId + ">"));
        put_field(out, c, "References",
                  references_value(take_header(accepted, "References"), *o.referenceId));
    }
    // A recipient taken from a blind copy never shows.
    if (c.blindOnly)
        out.put("To: undisclosed-recipients:;\n");
    else
        put_field(out, c, "To", *c.recipient);
    out.line("X-Mailer: ", kMailer);
}

void write_news_header(DataOut& out, Conversion& c, const Outgoing& o) {
    log_line(0, "News from %.*s to area %.*s", log_cut(o.from), o.from.c_str(), log_cut(*c.area),
             c.area->c_str());
    const std::string& user = c.sender->user;
    size_t at = user.find('@');
    if (at != std::string::npos && at + 1 < user.size())
        out.line("Path: ", cfg.fullDomain + "!" + user.substr(at + 1) + "!" + user.substr(0, at));
    else
        out.line("Path: ", cfg.fullDomain + "!" + user);
    StringList& accepted = c.block.accepted;
    if (auto groups = take_header(accepted, "Newsgroups"))
        put_field(out, c, "Newsgroups", *groups + "," + *c.area);
    else
        put_field(out, c, "Newsgroups", *c.area);
    if (o.referenceId)
        put_field(out, c, "References",
                  references_value(take_header(accepted, "References"), *o.referenceId));
    put_field(out, c, "X-Comment-To", c.msg.toName);
    out.line("X-Gateway: ", "FIDO " + cfg.fullDomain + " [" + kMailer + "]");
    std::optional<std::string> distribution = take_header(accepted, "Distribution");
    if (!distribution && !cfg.Distribution.empty()) distribution = cfg.Distribution;
    if (distribution) put_field(out, c, "Distribution", *distribution);
    out.line("Lines: ", std::to_string(o.lineCount));
    if (c.ftnTo) put_field(out, c, "X-FTN-To", *c.ftnTo);
}

// The lines both kinds carry, the header block's among them, and the empty line. A header the
// block gives once (Subject, Organization, Reply-To) stands in place of the gateway's own.
void write_common_header(DataOut& out, Conversion& c, const Outgoing& o) {
    StringList& accepted = c.block.accepted;
    const std::string& name = c.sender->fidoName;
    if (is_ascii(name))
        out.line("From: ", o.from + " (" + comment_safe(name) + ")");
    else
        out.put(fold_header("From: " + encode_words(header_safe(name), c.source, 6) + " <" +
                            o.from + ">") +
                "\n");
    out.line("Date: ", o.dateText);
    out.line("Message-Id: ", "<" + o.messageId + ">");
    std::optional<std::string> subject = take_header(accepted, "Subject");
    std::optional<std::string> organization = take_header(accepted, "Organization");
    for (const std::string& line : accepted)
        put_field(out, c, header_name(line), header_value(line));
    if (organization)
        put_field(out, c, "Organization", *organization);
    else if (c.sender->noDomain && c.msg.origin)
        put_field(out, c, "Organization", *c.msg.origin);
    else if (!cfg.Organization.empty())
        put_field(out, c, "Organization", cfg.Organization);
    put_field(out, c, "Subject", subject.value_or(c.msg.subject));
    if (!find_header(accepted, "Reply-To")) out.line("Reply-To: ", o.from);
    if (o.eightBit || o.quotedPrintable) {
        out.line("MIME-Version: ", "1.0");
        out.line("Content-Type: ",
                 "text/plain; charset=" + (o.eightBit ? o.textCharset : std::string("us-ascii")));
        out.line("Content-Transfer-Encoding: ", o.quotedPrintable ? "quoted-printable" : "8bit");
    }
    out.put("\n");
}

// The rmail command of a mail. Addresses that may not stand on it are returned to the
// sender with their reason and the others still get the mail; none when no address is left
// (then returned tells whether the return was written).
std::optional<std::string> rmail_command(Conversion& c, bool& returned) {
    std::vector<std::string> addresses = rmail_recipients(*c.recipient, c.block.accepted);
    std::vector<std::string> refused;
    std::erase_if(addresses, [&refused](const std::string& a) {
        if (rmail_address_ok(a)) return false;
        log_notify(4, "Address '%.*s' cannot be queued", log_cut(a), a.c_str());
        refused.push_back(a);
        return true;
    });
    if (!refused.empty()) {
        std::string reason = "Address not allowed: ";
        for (size_t i = 0; i < refused.size(); ++i) reason += (i ? ", " : "") + refused[i];
        // The return goes first: when it cannot be written the message is kept whole.
        if (!drop_own_message(c.msg) &&
            bounce_reply(ReplyKind::Return, c.msg, c.sender, reason) != ReplyResult::Written) {
            returned = false;
            return std::nullopt;
        }
        returned = true;
        if (addresses.empty()) return std::nullopt;
    }
    std::string command = "C rmail";
    for (const std::string& a : addresses) command += " " + a;
    std::erase_if(c.block.accepted,
                  [](const std::string& l) { return starts_with_nocase(l, "BCC:"); });
    return command;
}

// The file attaches behind the body. In a quoted-printable body they go quoted-printable too
// (a uuencoded line may hold "=").
std::vector<SentAttachment> append_attachments(const StringList& attachments, std::FILE* data,
                                               bool quotedPrintable) {
    if (!quotedPrintable || attachments.empty()) return uuencode_attachments(attachments, data);
    FilePtr block(std::tmpfile());
    if (!block) {
        log_notify(4, "Problem while uuencoding");
        return {};
    }
    std::vector<SentAttachment> sent = uuencode_attachments(attachments, block.get());
    std::rewind(block.get());
    std::string line;
    while (platform_read_text_line(block.get(), line)) {
        std::string qp = quoted_printable_line(line);
        std::fwrite(qp.data(), 1, qp.size(), data);
    }
    return sent;
}

// Writes the mail or news job. False when it could not be written.
// The message's key in the record of gated messages: its MSGID, or a digest of origin, date,
// names, subject and text when it has none; and where it goes.
std::string record_key(const Conversion& c) {
    const FidoMessage& msg = c.msg;
    const std::string to =
        c.recipient ? "mail " + *c.recipient : "news " + c.area.value_or(msg.area.value_or(""));
    if (msg.msgid && !msg.msgid->empty()) return gated_key({"msgid", *msg.msgid, to});
    std::string text;
    for (std::string_view line : msg.bodyLines) {
        text += line;
        text += '\n';
    }
    return gated_key(
        {"text", fidotoa(msg.orig), msg.dateText, msg.fromName, msg.toName, msg.subject, text, to});
}

bool gate_message(Conversion& c) {
    FidoMessage& msg = c.msg;
    while (msg.bodyLines.size() > c.block.bodyStart && msg.bodyLines.back().empty())
        msg.bodyLines.pop_back();

    // A message an earlier run gated already (its packet outlived a crash) is not sent again.
    const std::string key = record_key(c);
    if (gated_known(key)) {
        ++counters.duplicates;
        log_line(3, "Message from %.*s, %s already gated, not sent again", log_cut(msg.fromName),
                 log_text(msg.fromName).c_str(), fidotoa(msg.orig).c_str());
        return true;
    }

    Outgoing o;
    o.from = fidouser_internet_address(*c.sender);
    const bool isMail = c.recipient.has_value();
    std::string command = "C rnews";
    if (isMail) {
        bool returned = false;
        std::optional<std::string> rmail = rmail_command(c, returned);
        if (!rmail) return returned;
        command = *rmail;
    }

    o.messageId =
        msgid_to_message_id(msg.msgid, msg.orig, msg.fromName, msg.toName, msg.subject, msg.date);
    if (msg.reply)
        o.referenceId = msgid_to_message_id(*msg.reply, msg.orig, msg.fromName, msg.toName,
                                            msg.subject, msg.date);
    o.lineCount =
        static_cast<int>(msg.bodyLines.size() - std::min(c.block.bodyStart, msg.bodyLines.size()));
    // The message leaves as a UUCP job, or through the site's sendmail or rnews command.
    std::optional<UucpJob> job;
    std::optional<MtaMessage> mta;
    if (mta_enabled(isMail))
        mta = mta_open(command, isMail, isMail ? &o.from : nullptr);
    else
        job = uucp_job_open(command, isMail, true, isMail ? &o.from : nullptr);
    if (!job && !mta) {
        log_lines(o.lineCount);
        return false;
    }
    if (job)
        uucp_job_add_key(*job, key);
    else
        mta_add_key(*mta, key);
    std::FILE* data = mta ? mta->data() : job->data();
    o.dateText = msg.tzutc ? rfc_date_text(msg.date, *msg.tzutc) : rfc_date_text(msg.date);
    o.textCharset = internet_charset();
    o.eightBit = convert_body(c, o.textCharset);
    for (size_t i = c.block.bodyStart; i < msg.bodyLines.size(); ++i)
        if (msg.bodyLines[i].size() > kRfcLineMax) o.quotedPrintable = true;

    DataOut out{data};
    if (isMail)
        write_mail_header(out, c, o);
    else
        write_news_header(out, c, o);
    write_common_header(out, c, o);
    for (size_t i = c.block.bodyStart; i < msg.bodyLines.size(); ++i) {
        if (o.quotedPrintable)
            out.put(quoted_printable_line(msg.bodyLines[i]));
        else
            out.line("", msg.bodyLines[i]);
    }

    std::vector<SentAttachment> sent = append_attachments(msg.attachments, data, o.quotedPrintable);
    if (!(mta ? mta_finish(*mta) : uucp_job_finish(*job))) {
        log_lines(o.lineCount);
        return false;
    }
    gated_note(key);
    uuencode_release(sent);

    const std::string origText = fidotoa(msg.orig);
    if (isMail) {
        ++counters.mailSent;
        c.sender->statsUsed = true;
        c.sender->bytesOut += static_cast<uint32_t>(out.bytes);
        log_notify(1, "Mail from %.*s, %s (%ld byte RFC out)", log_cut(msg.fromName),
                   msg.fromName.c_str(), origText.c_str(), out.bytes);
    } else {
        ++counters.newsSent;
        log_notify(1, "News from %.*s, %s (%ld byte RFC out)", log_cut(msg.fromName),
                   msg.fromName.c_str(), origText.c_str(), out.bytes);
    }
    log_lines(o.lineCount);
    return true;
}

}  // namespace

bool fido_to_rfc(FidoMessage& msg, const FidoAddress& /*pktOrig*/,
                 const std::string& /*lastLine*/) {
    Conversion c(msg);
    c.isNetmail = !msg.area;
    c.ftnTo = addressed_to_name(msg);
    c.source = text_charset(msg);
    own_domain_from_name(msg);
    c.block = read_header_block(msg, c.isNetmail || cfg.EchomailHeaderlines);
    find_recipient(c);
    c.sender = find_user_by_fido(msg.fromName, msg.orig);
    c.target = c.recipient ? own_domain_target(*c.recipient) : nullptr;

    Decision decision = decide(c);
    if (decision != Decision::Gate) {
        if (std::optional<bool> done = reply_into_fido(decision, c)) return *done;
    }
    if (!route_to_internet(c)) return true;
    return gate_message(c);
}

}  // namespace kestra
