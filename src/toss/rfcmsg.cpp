// rfcmsg: the RFC 822 message reader, header tables and date parser (see rfcmsg.h).
#include "toss/rfcmsg.h"

#include <algorithm>
#include <array>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"
#include "support/timematch.h"

namespace kestra {

namespace {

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
        if (std::optional<MessageEnd> end = message_end_of(in.next(line, &n), line)) return *end;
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

// ---------------------------------------------------------------- dates

namespace {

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

std::time_t parse_rfc_date(std::string_view text) {
    for (std::string_view pattern : kDatePatterns) {
        std::tm tm{};
        if (time_match(text, pattern, &tm)) {
            tm.tm_isdst = -1;
            return platform_mktime(tm);
        }
    }
    return platform_now();
}

}  // namespace kestra
