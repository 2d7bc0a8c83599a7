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

bool fido_to_rfc(FidoMessage& msg, const FidoAddress& /*pktOrig*/,
                 const std::string& /*lastLine*/) {
    const std::time_t date = msg.date;
    const bool isNetmail = !msg.area;

    // The to name, unless it addresses everybody.
    std::optional<std::string> ftnTo;
    if (!starts_with_nocase(msg.toName, "All") && !(msg.toName.size() > 0 && msg.toName[0] == '*'))
        ftnTo = msg.toName;

    // The text's charset by its CHRS line; without one, the area's own charset or code page
    // 437; code page 437 for a name that cannot be converted.
    if (msg.charset) msg.charset = charset_name(*msg.charset);
    std::string source =
        msg.charset ? fido_iconv_name(*msg.charset) : unlabelled_fido_charset(msg.area);
    const std::string textCharset = internet_charset();
    if (!equals_nocase(source, "CP437") && !charset_known(source)) {
        log_line(4, "Unsupported charset %.*s", log_cut(source), source.c_str());
        source = "CP437";
    }

    own_domain_from_name(msg);

    const bool takeHeaders = isNetmail || cfg.EchomailHeaderlines;
    HeaderBlock block = read_header_block(msg, takeHeaders);
    std::optional<std::string> recipient = block.recipient;
    StringList& accepted = block.accepted;

    if (!recipient && isNetmail && msg.toName.find('@') != std::string::npos)
        recipient = msg.toName;
    if (!recipient) {
        for (size_t i = 0; i < accepted.size(); ++i) {
            if (!is_cc_line(accepted[i]) || header_value(accepted[i]).empty()) continue;
            std::string& line = accepted[i];
            size_t colon = line.find(':');
            std::string_view value = header_value(line);
            size_t comma = value.find(',');
            recipient = std::string(value.substr(0, comma));
            if (comma == std::string_view::npos) {
                accepted.erase(accepted.begin() + static_cast<long>(i));
            } else {
                line = line.substr(0, colon + 1) + " " +
                       std::string(skip_blanks_view(value.substr(comma + 1)));
            }
            break;
        }
    }
    if (recipient) *recipient = header_safe(*recipient);

    FidoUser* sender = find_user_by_fido(msg.fromName, msg.orig);
    const FidoUser* target = recipient ? own_domain_target(*recipient) : nullptr;

    if (!sender) {
        ReplyResult r = bounce_reply(ReplyKind::Bounce, msg, nullptr);
        return r == ReplyResult::Written;
    }
    if (isNetmail && !recipient) {
        log_line(2, "Message has neither To: nor AREA:");
        ReplyResult r = bounce_reply(ReplyKind::Return, msg, sender);
        if (r != ReplyResult::Written) return false;
        return bounce_forward_attaches(msg, *sender);
    }
    if (target) {
        ReplyResult r = bounce_reply(ReplyKind::Forward, msg, target);
        if (r == ReplyResult::Written) return bounce_forward_attaches(msg, *target);
        if (r == ReplyResult::WriteFailed) return false;
        // No packet: the mail goes out to the recipient's Internet address instead.
    }

    std::optional<std::string> area = msg.area;
    if (area) {
        if (const MailingList* list = find_list_by_area(*area, sender->user)) {
            log_line(1, "%.*s -> Mailinglist %.*s", log_cut(*area), area->c_str(),
                     log_cut(list->name), list->name.c_str());
            recipient = list->name;
            area.reset();
        }
    }
    if (!recipient && !msg.attachments.empty()) {
        log_line(4, "You cannot send files to newsgroups");
        msg.attachments.clear();
    }
    if (area) {
        if (const Pair* pair = pairlist_find_value_nocase(*area, cfg.newsgroupTranslations)) {
            log_line(0, "Change %.*s to %.*s", log_cut(*area), area->c_str(), log_cut(pair->key),
                     pair->key.c_str());
            area = pair->key;
        }
        area = header_safe(*area);
    }
    if (!recipient && !area) return true;
    if (!cfg.GateControl && starts_with_nocase(msg.subject, "cmsg ")) return true;

    while (msg.bodyLines.size() > block.bodyStart && msg.bodyLines.back().empty())
        msg.bodyLines.pop_back();

    const std::string from = fidouser_internet_address(*sender);
    const bool isMail = recipient.has_value();

    std::string command;
    if (isMail) {
        std::vector<std::string> addresses = rmail_recipients(*recipient, accepted);
        for (const std::string& a : addresses) {
            if (rmail_address_ok(a)) continue;
            std::string reason = "Address not allowed: " + a;
            log_notify(4, "Address '%.*s' cannot be queued", log_cut(a), a.c_str());
            return bounce_reply(ReplyKind::Return, msg, sender, reason) == ReplyResult::Written;
        }
        command = "C rmail";
        for (const std::string& a : addresses) command += " " + a;
        std::erase_if(accepted, [](const std::string& l) { return starts_with_nocase(l, "BCC:"); });
    } else {
        command = "C rnews";
    }

    const std::string messageId =
        msgid_to_message_id(msg.msgid, msg.orig, msg.fromName, msg.toName, msg.subject, date);
    std::optional<std::string> referenceId;
    if (msg.reply)
        referenceId =
            msgid_to_message_id(*msg.reply, msg.orig, msg.fromName, msg.toName, msg.subject, date);

    const int lineCount =
        static_cast<int>(msg.bodyLines.size() - std::min(block.bodyStart, msg.bodyLines.size()));
    std::optional<UucpJob> job = uucp_job_open(command, isMail, true, isMail ? &from : nullptr);
    if (!job) {
        log_lines(lineCount);
        return false;
    }

    const std::string dateText = msg.tzutc ? rfc_date_text(date, *msg.tzutc) : rfc_date_text(date);

    // The body in the Internet charset; 8-bit text gets MIME headers that name it, unless the
    // message brings its own.
    bool eightBit = false;
    for (size_t i = block.bodyStart; i < msg.bodyLines.size(); ++i) {
        std::string& line = msg.bodyLines[i];
        if (is_ascii(line)) continue;
        line = recode(line, source, textCharset).text;
        eightBit = eightBit || !is_ascii(line);
    }
    const bool mimeHeaders = eightBit && !find_accepted(accepted, "Content-Type:");
    auto encoded = [&source](std::string_view name, std::string_view text) {
        return encode_header_words(header_safe(text), source, name.size());
    };
    const std::string envelopeTime =
        platform_strftime("%a %b %d %H:%M:%S %Y", platform_localtime(platform_now()));
    DataOut out{job->data()};
    if (isMail) {
        log_line(0, "Mail from %.*s to %.*s", log_cut(from), from.c_str(), log_cut(*recipient),
                 recipient->c_str());
        out.put("From " + sender->user + "  " + envelopeTime + " remote from " + cfg.fullDomain +
                "\n");
        out.put("Received: by " + cfg.fullDomain + " (" + kMailer + "); " + envelopeTime + "\n");
        if (referenceId) out.line("In-Reply-To: ", "<" + *referenceId + ">");
        out.line("To: ", *recipient);
        out.line("X-Mailer: ", kMailer);
    } else {
        log_line(0, "News from %.*s to area %.*s", log_cut(from), from.c_str(), log_cut(*area),
                 area->c_str());
        const std::string& user = sender->user;
        size_t at = user.find('@');
        if (at != std::string::npos && at + 1 < user.size())
            out.line("Path: ",
                     cfg.fullDomain + "!" + user.substr(at + 1) + "!" + user.substr(0, at));
        else
            out.line("Path: ", cfg.fullDomain + "!" + user);
        auto take = [&accepted](std::string_view prefix) -> std::optional<std::string> {
            for (auto it = accepted.begin(); it != accepted.end(); ++it) {
                if (starts_with_nocase(*it, prefix) && it->size() > prefix.size()) {
                    std::string value = it->substr(prefix.size());
                    accepted.erase(it);
                    return value;
                }
            }
            return std::nullopt;
        };
        if (auto groups = take("Newsgroups: "))
            out.line("Newsgroups: ", *groups + "," + *area);
        else
            out.line("Newsgroups: ", *area);
        if (referenceId) {
            if (auto refs = take("References: "))
                out.line("References: ", *refs + " <" + *referenceId + ">");
            else
                out.line("References: ", "<" + *referenceId + ">");
        }
        out.line("X-Comment-To: ", encoded("X-Comment-To: ", msg.toName));
        out.line("X-Gateway: ", "FIDO " + cfg.fullDomain + " [" + kMailer + "]");
        if (!cfg.Distribution.empty()) out.line("Distribution: ", cfg.Distribution);
        out.line("Lines: ", std::to_string(lineCount));
        if (ftnTo) out.line("X-FTN-To: ", encoded("X-FTN-To: ", *ftnTo));
    }
    out.line("From: ", from + " (" + comment_safe(sender->fidoName) + ")");
    out.line("Date: ", dateText);
    out.line("Message-Id: ", "<" + messageId + ">");
    for (const std::string& line : accepted) out.line("", line);
    if (sender->noDomain && msg.origin)
        out.line("Organization: ", encoded("Organization: ", *msg.origin));
    else if (!cfg.Organization.empty())
        out.line("Organization: ", cfg.Organization);
    out.line("Subject: ", encoded("Subject: ", msg.subject));
    if (!find_accepted(accepted, "Reply-To: ")) out.line("Reply-To: ", from);
    if (mimeHeaders) {
        out.line("MIME-Version: ", "1.0");
        out.line("Content-Type: ", "text/plain; charset=" + textCharset);
        out.line("Content-Transfer-Encoding: ", "8bit");
    }
    out.put("\n");

    for (size_t i = block.bodyStart; i < msg.bodyLines.size(); ++i) out.line("", msg.bodyLines[i]);

    std::vector<SentAttachment> sent = uuencode_attachments(msg.attachments, job->data());
    if (!uucp_job_finish(*job)) {
        log_lines(lineCount);
        return false;
    }
    uuencode_release(sent);

    const std::string origText = fidotoa(msg.orig);
    if (isMail) {
        ++counters.mailSent;
        sender->statsUsed = true;
        sender->bytesOut += static_cast<uint32_t>(out.bytes);
        log_notify(1, "Mail from %.*s, %s (%ld byte RFC out)", log_cut(msg.fromName),
                   msg.fromName.c_str(), origText.c_str(), out.bytes);
    } else {
        ++counters.newsSent;
        log_notify(1, "News from %.*s, %s (%ld byte RFC out)", log_cut(msg.fromName),
                   msg.fromName.c_str(), origText.c_str(), out.bytes);
    }
    log_lines(lineCount);
    return true;
}

}  // namespace kestra
