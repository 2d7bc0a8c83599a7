// rfcmsg: the RFC 822 message reader, header tables and date parser (see rfcmsg.h).
#include "toss/rfcmsg.h"

#include <algorithm>
#include <array>

#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {

const std::vector<std::string_view> storedHeaderNames = {
    "From:",
    "To:",
    "Date:",
    "Subject:",
    "Message-Id:",
    "CC:",
    "BCC:",
    "Mime-Version:",
    "Content-Type:",
    "Content-Transfer-Encoding:",
    "Content-Length:",
    "Content-Disposition",
    "Reply-To:",
    "Priority:",
    "Errors-To:",
    "In-Reply-To:",
    "References:",
    "Sender:",
    "Precedence:",
    "Newsgroups:",
    "Organization:",
    "Followup-To:",
    "Return-Receipt-To:",
    "X-Face:",
};

const std::vector<std::string_view> ignoredHeaderNames = {
    "Received:",
    "Path:",
    "Lines:",
    "Xref:",
    "NNTP-Posting-Host:",
    "NNTP-Posting-User:",
    "CC:",
    "BCC:",
    "Apparently-To:",
    "Summary:",
    "Approved:",
    "Control:",
    "Distribution:",
    "Keywords:",
    "Encoding:",
    "Original-From:",
    "Originator:",
    "Posted-Date:",
    "Supersedes:",
    "Received-Date:",
    "Content-ID:",
    "Envelope-From:",
    "Expires:",
    "Comments:",
    "Return-Path:",
    "Content-Disposition:",
    "Content-MD5:",
    "MMDF-Warning:",
    "Status:",
    "NNTP-Posting-Date:",
    "Cache-Post-Path:",
    "Disclaimer:",
    "NNTP-Proxy-Relay:",
    "Ident-User:",
    "Comment:",
};

const std::vector<std::string_view> rfcKludgeHeaderNames = {
    "From:",
    "To:",
    "CC:",
    "BCC:",
    "Message-Id: ",
    "In-Reply-To: ",
    "Mime-Version:",
    "Reply-To:",
    "Priority:",
    "Expires:",
    "Errors-To:",
    "Content-Type:",
    "Content-Transfer-Encoding:",
    "Content-Length:",
    "Content-Base:",
    "Organization:",
    "Followup-To:",
    "Encoding:",
    "Return-Receipt-To:",
    "Key-Fingerprint:",
    "Date:",
    "X-FTN-",
};

const std::vector<std::string_view> gatewayKludgeNames = {"INTL", "FMPT", "TOPT"};

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Per stored line: the string record and the list's slot.
constexpr uint64_t kLineOverhead = sizeof(std::string) + 16;

}  // namespace

RfcMessageParser::Step RfcMessageParser::line(std::string_view text, bool hadLineFeed) {
    if (opt_.tabsToSpaces && text.find('\t') != std::string_view::npos) {
        scratch_.assign(text);
        std::replace(scratch_.begin(), scratch_.end(), '\t', ' ');
        text = scratch_;
    }
    if (opt_.dotMode && hadLineFeed && text == ".") return Step::Stop;
    if (opt_.stopPrefix && text.starts_with(*opt_.stopPrefix)) return Step::Stop;
    if (opt_.dotMode && !text.empty() && text.front() == '.') text.remove_prefix(1);

    if (inBody_) {
        msg_.body.emplace_back(text);
        held_ += text.size() + kLineOverhead;
        return Step::Continue;
    }
    if (text.empty()) {
        // The separator: the body begins after it.
        inBody_ = true;
        return Step::Continue;
    }
    if (is_blank(text.front())) {
        if (!stored_ || discard_) return Step::Continue;
        std::string& last = msg_.headers.back();
        size_t i = 0;
        while (i < text.size() && is_blank(text[i])) ++i;
        last += ' ';
        size_t from = last.size();
        last.append(text.substr(i));
        std::replace(last.begin() + std::ptrdiff_t(from), last.end(), '\t', ' ');
        held_ += text.size() - i + 1;
        return Step::Continue;
    }

    Step step = Step::Continue;
    bool keep = starts_with_any_nocase(text, storedHeaderNames);
    bool ignored = starts_with_any_nocase(text, ignoredHeaderNames);
    bool extension = starts_with_nocase(text, "X-");
    if (keep) {
        std::string header(text);
        size_t blank = header.find(' ');
        if (blank != std::string::npos && blank + 1 < header.size() &&
            is_blank(header[blank + 1])) {
            size_t end = blank + 1;
            while (end < header.size() && is_blank(header[end])) ++end;
            header.erase(blank + 1, end - blank - 1);
        }
        held_ += header.size() + kLineOverhead;
        msg_.headers.push_back(std::move(header));
        stored_ = true;
    } else if (!ignored && !extension) {
        step = Step::UnknownHeader;
    }
    // An X-Face picture is written over several lines; its first line alone decodes to a
    // different picture without any error, so its continuations are kept.
    bool face = starts_with_nocase(text, "X-Face:");
    discard_ = !keep || ignored || (extension && !face);
    return step;
}

MessageEnd read_rfc_message(JobStream& in, std::string& line,
                            std::optional<std::string_view> stopPrefix, RfcMessage& msg,
                            bool dotMode) {
    RfcMessageParser::Options options;
    options.stopPrefix = stopPrefix;
    options.dotMode = dotMode;
    options.tabsToSpaces = cfg.TabSize == 1;
    RfcMessageParser parser(msg, options);
    msg.bytes = 0;
    for (;;) {
        uint64_t n = 0;
        switch (in.next(line, &n)) {
            case JobStream::Read::Line:
                break;
            case JobStream::Read::End:
                line.clear();
                return MessageEnd::End;
            case JobStream::Read::TooLong:
                return MessageEnd::TooLarge;
            case JobStream::Read::Error:
                return MessageEnd::Error;
            case JobStream::Read::Stopped:
                return MessageEnd::Stopped;
        }
        msg.bytes += n;
        bool hadLineFeed = n > line.size();
        switch (parser.line(line, hadLineFeed)) {
            case RfcMessageParser::Step::Stop:
                return MessageEnd::Stop;
            case RfcMessageParser::Step::UnknownHeader:
                log_line(0, "Unknown header %.*s", log_cut(line), line.c_str());
                break;
            case RfcMessageParser::Step::Continue:
                break;
        }
        if (parser.held() > in.limit()) return MessageEnd::TooLarge;
    }
}

std::optional<std::string_view> rfc_header_value(const StringList& headers, std::string_view name) {
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    for (const std::string& h : headers) {
        std::string_view v(h);
        if (v.size() <= name.size() || v[name.size()] != ':') continue;
        if (!starts_with_nocase(v, name)) continue;
        return skip_blanks_view(v.substr(name.size() + 1));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- dates

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Up to maxDigits digits after any blanks, within [lo, hi].
bool get_number(std::string_view text, size_t& pos, int lo, int hi, int maxDigits, int* out) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    int value = 0;
    int digits = 0;
    while (digits < maxDigits && pos < text.size() && is_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    if (digits == 0 || value < lo || value > hi) return false;
    *out = value;
    return true;
}

// A full name or its three-letter abbreviation, ignoring case.
template <size_t N>
bool get_name(std::string_view text, size_t& pos, const std::array<std::string_view, N>& names,
              int* out) {
    std::string_view rest = text.substr(pos);
    for (size_t i = 0; i < N; ++i) {
        if (starts_with_nocase(rest, names[i])) {
            pos += names[i].size();
            *out = int(i);
            return true;
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (starts_with_nocase(rest, names[i].substr(0, 3))) {
            pos += 3;
            *out = int(i);
            return true;
        }
    }
    return false;
}

struct TimeState {
    bool haveI = false;
    int hour12 = 0;
    bool pm = false;
};

bool match_pattern(std::string_view text, size_t& pos, std::string_view pattern, std::tm* tm,
                   TimeState& st) {
    for (size_t f = 0; f < pattern.size(); ++f) {
        char fc = pattern[f];
        if (is_space(fc)) {
            while (pos < text.size() && is_space(text[pos])) ++pos;
            continue;
        }
        if (fc != '%' || f + 1 >= pattern.size()) {
            if (pos >= text.size() || text[pos] != fc) return false;
            ++pos;
            continue;
        }
        int v = 0;
        switch (pattern[++f]) {
            case 'a':
                if (!get_name(text, pos, kDayNames, &v)) return false;
                tm->tm_wday = v;
                break;
            case 'b':
                if (!get_name(text, pos, kMonthNames, &v)) return false;
                tm->tm_mon = v;
                break;
            case 'd':
                if (!get_number(text, pos, 1, 31, 2, &v)) return false;
                tm->tm_mday = v;
                break;
            case 'm':
                if (!get_number(text, pos, 1, 12, 2, &v)) return false;
                tm->tm_mon = v - 1;
                break;
            case 'y':
                if (!get_number(text, pos, 0, 99, 2, &v)) return false;
                tm->tm_year = v >= 69 ? v : v + 100;
                break;
            case 'Y': {
                // A year of one or two digits is left to the %y patterns that follow.
                size_t before = pos;
                if (!get_number(text, pos, 0, 9999, 4, &v)) return false;
                size_t digits = pos - before;
                while (digits > 0 && text[before] == ' ') ++before, --digits;
                if (digits < 3) return false;
                tm->tm_year = v - 1900;
                break;
            }
            case 'H':
                if (!get_number(text, pos, 0, 23, 2, &v)) return false;
                tm->tm_hour = v;
                st.haveI = false;
                break;
            case 'I':
                if (!get_number(text, pos, 1, 12, 2, &v)) return false;
                st.haveI = true;
                st.hour12 = v % 12;
                break;
            case 'M':
                if (!get_number(text, pos, 0, 59, 2, &v)) return false;
                tm->tm_min = v;
                break;
            case 'S':
                if (!get_number(text, pos, 0, 61, 2, &v)) return false;
                tm->tm_sec = v;
                break;
            case 'p': {
                std::string_view rest = text.substr(pos);
                if (starts_with_nocase(rest, "AM")) {
                    st.pm = false;
                } else if (starts_with_nocase(rest, "PM")) {
                    st.pm = true;
                } else {
                    return false;
                }
                pos += 2;
                break;
            }
            case 'D':
                if (!match_pattern(text, pos, "%m/%d/%y", tm, st)) return false;
                break;
            case '%':
                if (pos >= text.size() || text[pos] != '%') return false;
                ++pos;
                break;
            default:
                return false;
        }
    }
    return true;
}

constexpr std::array<std::string_view, 13> kDatePatterns = {
    "%a, %d %b %y %H:%M:%S",
    "%a, %d %b %Y %H:%M:%S",
    "%d %b %y %H:%M:%S",
    "%d %b %Y %H:%M:%S",
    "%D %I %p",
    "%a %b %d %H:%M:%S %Y",
    "%a %b %d %H:%M:%S %y",
    "%a, %d %b %y %H:%M",
    "%a, %d %b %Y %H:%M",
    "%d %b %y %H:%M",
    "%d %b %Y %H:%M",
    "%a %b %d %H:%M %Y",
    "%a %b %d %H:%M %y",
};

}  // namespace

bool rfc_match_time(std::string_view text, std::string_view pattern, std::tm* tm) {
    std::tm t{};
    TimeState st;
    size_t pos = 0;
    if (!match_pattern(text, pos, pattern, &t, st)) return false;
    if (st.haveI) t.tm_hour = st.hour12 + (st.pm ? 12 : 0);
    *tm = t;
    return true;
}

std::time_t parse_rfc_date(std::string_view text) {
    for (std::string_view pattern : kDatePatterns) {
        std::tm tm{};
        if (rfc_match_time(text, pattern, &tm)) {
            tm.tm_isdst = -1;
            return platform_mktime(tm);
        }
    }
    return platform_now();
}

}  // namespace kestra
