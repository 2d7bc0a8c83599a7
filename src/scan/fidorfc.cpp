// fidorfc: one Fido message into the Internet (see fidorfc.h).
#include "scan/fidorfc.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "address/msgid.h"
#include "address/usermap.h"
#include "config/fidouser.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "scan/bounce.h"
#include "scan/uuencode.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/charset.h"
#include "toss/rfcaddr.h"
#include "uucp/jobwriter.h"

namespace kestra {

namespace {

constexpr const char* kMailer = "Kestra 1.09K";

// Header names a Fido text may not set: the gateway writes them itself, or they would grant
// rights (control messages, moderation) or forge the transport.
constexpr std::string_view kRejectedNames[] = {
    "From",       "Date",        "Received", "Message-ID", "Control",
    "Approved",   "Sender",      "Path",     "Supersedes", "Also-Control",
    "Cancel-Key", "Cancel-Lock", "Xref",     "Lines",      "Return-Path",
};
constexpr std::string_view kRejectedPrefixes[] = {"Injection-", "NNTP-"};

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A colon that is not the first character, with only letters and "-" before it.
bool header_like(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!is_letter(line[i]) && line[i] != '-') return false;
    return true;
}

std::string_view header_name(std::string_view line) {
    return line.substr(0, line.find(':'));
}

bool rejected_name(std::string_view name) {
    for (std::string_view r : kRejectedNames)
        if (equals_nocase(name, r)) return true;
    for (std::string_view p : kRejectedPrefixes)
        if (starts_with_nocase(name, p)) return true;
    return false;
}

// The value behind "Name:", leading blanks skipped.
std::string_view header_value(std::string_view line) {
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{}
                                           : skip_blanks_view(line.substr(colon + 1));
}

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

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void log_lines(int count) {
    log_line(0, "%d line%s", count, count == 1 ? "" : "s");
}

// The RFC header block at the top of the text and what it yields.
struct HeaderBlock {
    std::optional<std::string> recipient;
    StringList accepted;
    size_t bodyStart = 0;
};

HeaderBlock read_header_block(const FidoMessage& msg, bool takeHeaders) {
    HeaderBlock block;
    const StringList& body = msg.bodyLines;
    if (body.empty()) return block;
    bool firstIsTo = starts_with_nocase(body[0], "To:");
    if (firstIsTo)
        block.recipient = std::string(skip_blanks_view(std::string_view(body[0]).substr(3)));

    size_t end = 0;
    bool allHeaderLike = true;
    while (end < body.size() && !body[end].empty()) {
        if (!header_like(body[end])) allHeaderLike = false;
        ++end;
    }
    if (!allHeaderLike) {
        // Ordinary text that happens to hold a colon: only a leading "To:" line is taken.
        block.bodyStart = firstIsTo && takeHeaders ? 1 : 0;
        return block;
    }
    for (size_t i = 0; i < end; ++i) {
        const std::string& line = body[i];
        bool isTo = starts_with_nocase(line, "To:");
        if (!isTo && takeHeaders && !rejected_name(header_name(line))) {
            block.accepted.push_back(header_safe(line));
        } else if (!isTo) {
            log_line(2, "rfc header '%.*s' rejected", log_cut(line), line.c_str());
        }
    }
    if (takeHeaders) {
        while (end < body.size() && body[end].empty()) ++end;
        block.bodyStart = end;
    }
    return block;
}

const std::string* find_accepted(const StringList& lines, std::string_view prefix) {
    for (const std::string& line : lines)
        if (starts_with_nocase(line, prefix) && !header_value(line).empty()) return &line;
    return nullptr;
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
    std::vector<std::string> addresses{bare_address(recipient)};
    for (const std::string& line : headerLines) {
        if (!is_cc_line(line)) continue;
        for (const std::string& a : split_fields_plain(header_value(line), ',', true)) {
            std::string_view word = skip_blanks_view(a);
            if (!word.empty()) addresses.push_back(bare_address(word));
        }
    }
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
    std::tm tm = platform_localtime(date);
    long long asUtc = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                      static_cast<unsigned>(tm.tm_mday)) *
                          86400LL +
                      tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    long long offset = (asUtc - static_cast<long long>(date)) / 60;
    return platform_strftime("%a, %d %b %Y %H:%M:%S ", tm) + zone_text(offset);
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

// The Internet recipient: a leading "To:" line, else a netmail's to name written as an
// address, else the first address of the first CC or BCC line, which leaves that line.
std::optional<std::string> find_recipient(const FidoMessage& msg, bool isNetmail,
                                          HeaderBlock& block) {
    if (block.recipient) return header_safe(*block.recipient);
    if (isNetmail && msg.toName.find('@') != std::string::npos) return header_safe(msg.toName);
    StringList& accepted = block.accepted;
    for (size_t i = 0; i < accepted.size(); ++i) {
        if (!is_cc_line(accepted[i]) || header_value(accepted[i]).empty()) continue;
        std::string& line = accepted[i];
        size_t colon = line.find(':');
        std::string_view value = header_value(line);
        size_t comma = value.find(',');
        std::string first(value.substr(0, comma));
        if (comma == std::string_view::npos) {
            accepted.erase(accepted.begin() + static_cast<long>(i));
        } else {
            line = line.substr(0, colon + 1) + " " +
                   std::string(skip_blanks_view(value.substr(comma + 1)));
        }
        return header_safe(first);
    }
    return std::nullopt;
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

// Bounce, return or forward. None: the forward's packet could not be made, and the mail is
// to be gated to the recipient's Internet address instead.
std::optional<bool> reply_into_fido(Decision decision, Conversion& c) {
    switch (decision) {
        case Decision::Bounce:
            return bounce_reply(ReplyKind::Bounce, c.msg, nullptr) == ReplyResult::Written;
        case Decision::Return:
            log_line(2, "Message has neither To: nor AREA:");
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
    bool mimeHeaders = false;
};

// The body lines from the body start, converted into the Internet charset. True when 8-bit
// text remains.
bool convert_body(Conversion& c, const std::string& textCharset) {
    bool eightBit = false;
    for (size_t i = c.block.bodyStart; i < c.msg.bodyLines.size(); ++i) {
        std::string& line = c.msg.bodyLines[i];
        if (is_ascii(line)) continue;
        line = recode(line, c.source, textCharset).text;
        eightBit = eightBit || !is_ascii(line);
    }
    return eightBit;
}

void write_mail_header(DataOut& out, const Conversion& c, const Outgoing& o) {
    const std::string envelopeTime =
        platform_strftime("%a %b %d %H:%M:%S %Y", platform_localtime(platform_now()));
    log_line(0, "Mail from %.*s to %.*s", log_cut(o.from), o.from.c_str(), log_cut(*c.recipient),
             c.recipient->c_str());
    out.put("From " + c.sender->user + "  " + envelopeTime + " remote from " + cfg.fullDomain +
            "\n");
    out.put("Received: by " + cfg.fullDomain + " (" + kMailer + "); " + envelopeTime + "\n");
    if (o.referenceId) out.line("In-Reply-To: ", "<" + *o.referenceId + ">");
    out.line("To: ", *c.recipient);
    out.line("X-Mailer: ", kMailer);
}

// The value of the first accepted line beginning with prefix, which leaves the list.
std::optional<std::string> take_accepted(StringList& accepted, std::string_view prefix) {
    for (auto it = accepted.begin(); it != accepted.end(); ++it) {
        if (starts_with_nocase(*it, prefix) && it->size() > prefix.size()) {
            std::string value = it->substr(prefix.size());
            accepted.erase(it);
            return value;
        }
    }
    return std::nullopt;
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
    if (auto groups = take_accepted(accepted, "Newsgroups: "))
        out.line("Newsgroups: ", *groups + "," + *c.area);
    else
        out.line("Newsgroups: ", *c.area);
    if (o.referenceId) {
        if (auto refs = take_accepted(accepted, "References: "))
            out.line("References: ", *refs + " <" + *o.referenceId + ">");
        else
            out.line("References: ", "<" + *o.referenceId + ">");
    }
    out.line("X-Comment-To: ", encode_header_words(header_safe(c.msg.toName), c.source, 14));
    out.line("X-Gateway: ", "FIDO " + cfg.fullDomain + " [" + kMailer + "]");
    if (!cfg.Distribution.empty()) out.line("Distribution: ", cfg.Distribution);
    out.line("Lines: ", std::to_string(o.lineCount));
    if (c.ftnTo) out.line("X-FTN-To: ", encode_header_words(header_safe(*c.ftnTo), c.source, 10));
}

// The lines both kinds carry, the header block's among them, and the empty line.
void write_common_header(DataOut& out, const Conversion& c, const Outgoing& o) {
    const StringList& accepted = c.block.accepted;
    auto encoded = [&c](std::string_view name, std::string_view text) {
        return encode_header_words(header_safe(text), c.source, name.size());
    };
    out.line("From: ", o.from + " (" + comment_safe(c.sender->fidoName) + ")");
    out.line("Date: ", o.dateText);
    out.line("Message-Id: ", "<" + o.messageId + ">");
    for (const std::string& line : accepted) out.line("", line);
    if (c.sender->noDomain && c.msg.origin)
        out.line("Organization: ", encoded("Organization: ", *c.msg.origin));
    else if (!cfg.Organization.empty())
        out.line("Organization: ", cfg.Organization);
    out.line("Subject: ", encoded("Subject: ", c.msg.subject));
    if (!find_accepted(accepted, "Reply-To: ")) out.line("Reply-To: ", o.from);
    if (o.mimeHeaders) {
        out.line("MIME-Version: ", "1.0");
        out.line("Content-Type: ", "text/plain; charset=" + o.textCharset);
        out.line("Content-Transfer-Encoding: ", "8bit");
    }
    out.put("\n");
}

// The rmail command of a mail, or none when an address may not stand on it (the message is
// then returned to its sender, which the result's second member tells).
std::optional<std::string> rmail_command(Conversion& c, bool& returned) {
    std::vector<std::string> addresses = rmail_recipients(*c.recipient, c.block.accepted);
    for (const std::string& a : addresses) {
        if (rmail_address_ok(a)) continue;
        std::string reason = "Address not allowed: " + a;
        log_notify(4, "Address '%.*s' cannot be queued", log_cut(a), a.c_str());
        returned = bounce_reply(ReplyKind::Return, c.msg, c.sender, reason) == ReplyResult::Written;
        return std::nullopt;
    }
    std::string command = "C rmail";
    for (const std::string& a : addresses) command += " " + a;
    std::erase_if(c.block.accepted,
                  [](const std::string& l) { return starts_with_nocase(l, "BCC:"); });
    return command;
}

// Writes the mail or news job. False when it could not be written.
bool gate_message(Conversion& c) {
    FidoMessage& msg = c.msg;
    while (msg.bodyLines.size() > c.block.bodyStart && msg.bodyLines.back().empty())
        msg.bodyLines.pop_back();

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
    std::optional<UucpJob> job = uucp_job_open(command, isMail, true, isMail ? &o.from : nullptr);
    if (!job) {
        log_lines(o.lineCount);
        return false;
    }
    o.dateText = msg.tzutc ? rfc_date_text(msg.date, *msg.tzutc) : rfc_date_text(msg.date);
    // 8-bit text gets MIME headers that name its charset, unless the message brings its own.
    o.textCharset = internet_charset();
    o.mimeHeaders =
        convert_body(c, o.textCharset) && !find_accepted(c.block.accepted, "Content-Type:");

    DataOut out{job->data()};
    if (isMail)
        write_mail_header(out, c, o);
    else
        write_news_header(out, c, o);
    write_common_header(out, c, o);
    for (size_t i = c.block.bodyStart; i < msg.bodyLines.size(); ++i)
        out.line("", msg.bodyLines[i]);

    std::vector<SentAttachment> sent = uuencode_attachments(msg.attachments, job->data());
    if (!uucp_job_finish(*job)) {
        log_lines(o.lineCount);
        return false;
    }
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
    c.recipient = find_recipient(msg, c.isNetmail, c.block);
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
