// SPDX-License-Identifier: GPL-2.0-or-later
// rfcmsg: the RFC 822 message reader, header tables and date parser (see rfcmsg.h).
#include "toss/rfcmsg.h"

#include <algorithm>
#include <array>
#include <vector>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"
#include "support/timematch.h"

namespace kestra {

namespace {

// Per stored line: the string record and the list's slot.
constexpr uint64_t kLineOverhead = sizeof(std::string) + 16;
// The list of kept headers starts with room for this many.
constexpr size_t kHeadersFirst = 16;

// The field name of a header line: the printable characters other than the colon before its
// first colon. The mbox forms "From " and ">From " count as header lines of their own (their
// name runs to the first colon or the end). None when the line is no header line.
std::optional<std::string_view> header_field_name(std::string_view text) {
    const size_t colon = text.find(':');
    std::string_view name = text.substr(0, colon);
    if (text.starts_with("From ") || text.starts_with(">From ")) return name;
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return std::nullopt;
    }
    return name;
}

// One name of the header tables. A name written with its colon matches a line whose field
// name is exactly it; one written without matches every line that begins with it.
struct TableName {
    std::string_view name;  // without its colon, in lower case (in the index's own text)
    bool whole = false;     // written with its colon
    bool stored = false;
    bool ignored = false;
};

// The slots of the index: few, as every run builds it and a page the index fills is a page
// the run touches; the tables hold some dozens of names.
constexpr size_t kNameSlots = 64;

// The slot of a field name in the index: its first letter (folded to lower case) and its
// length, so that a header line is compared only with the names that could be its own.
size_t name_slot(unsigned char first, size_t length) {
    return (first * 31u + length) & (kNameSlots - 1);
}

// The header tables, built once a run in a few allocations: the names folded into one
// text, the whole names in the order of their slots (slot s holds whole[first[s]] up to
// whole[first[s + 1]]), and the names matched as a prefix.
struct HeaderIndex {
    std::string folded;
    std::vector<std::pair<size_t, TableName>> whole;  // slot, name
    std::array<size_t, kNameSlots + 1> first{};
    std::vector<TableName> prefixes;
};

const HeaderIndex& header_index() {
    static const HeaderIndex index = [] {
        HeaderIndex built;
        size_t length = 0;
        for (const auto* table : {&storedHeaderNames, &ignoredHeaderNames})
            for (std::string_view name : *table) length += name.size();
        // Reserved whole, so that the views into it stay where they are.
        built.folded.reserve(length);
        auto add = [&built](std::string_view name, bool stored) {
            if (name.empty()) return;
            TableName entry;
            // Only a colon at the end makes a whole name: a line's field name has none.
            entry.whole = name.find(':') == name.size() - 1;
            const size_t start = built.folded.size();
            for (char c : entry.whole ? name.substr(0, name.size() - 1) : name)
                built.folded += char(fold_ascii(c));
            entry.name = std::string_view(built.folded).substr(start);
            entry.stored = stored;
            entry.ignored = !stored;
            if (entry.whole)
                built.whole.emplace_back(name_slot(fold_ascii(name[0]), entry.name.size()), entry);
            else
                built.prefixes.push_back(entry);
        };
        for (std::string_view name : storedHeaderNames) add(name, true);
        for (std::string_view name : ignoredHeaderNames) add(name, false);
        std::stable_sort(built.whole.begin(), built.whole.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t slot = 0, i = 0; slot <= kNameSlots; ++slot) {
            while (i < built.whole.size() && built.whole[i].first < slot) ++i;
            built.first[slot] = i;
        }
        return built;
    }();
    return index;
}

// What the tables say of a header line with that field name: kept, dropped silently.
struct HeaderClass {
    bool stored = false;
    bool ignored = false;
};

// text begins with the lower-case word, ignoring the case of text.
bool begins_with_folded(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (fold_ascii(text[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

HeaderClass classify_header(std::string_view text, std::string_view name) {
    HeaderClass found;
    const HeaderIndex& index = header_index();
    auto take = [&found](const TableName& entry) {
        found.stored = found.stored || entry.stored;
        found.ignored = found.ignored || entry.ignored;
    };
    const unsigned char first = fold_ascii(text.front());
    const size_t slot = name_slot(first, name.size());
    for (size_t i = index.first[slot]; i < index.first[slot + 1]; ++i) {
        const TableName& entry = index.whole[i].second;
        if (entry.name.size() == name.size() && begins_with_folded(name, entry.name)) take(entry);
    }
    for (const TableName& entry : index.prefixes)
        if (begins_with_folded(text, entry.name)) take(entry);
    return found;
}

// An extension header ("X-" of any case).
bool is_extension(std::string_view text) {
    return text.size() >= 2 && fold_ascii(text[0]) == 'x' && text[1] == '-';
}

// text begins with prefix; the first byte is compared before the rest.
bool begins_with(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    return !text.empty() && text.front() == prefix.front() && text.starts_with(prefix);
}

}  // namespace

RfcMessageParser::Step RfcMessageParser::line(std::string_view text, bool hadLineFeed) {
    // Most lines of a message are body lines that need no change: they take the short way.
    if (inBody_ && !opt_.tabsToSpaces && !opt_.dotMode) {
        if (opt_.stopPrefix && begins_with(text, *opt_.stopPrefix)) return Step::Stop;
        msg_.body.add(text);
        held_ += text.size() + kLineOverhead;
        return Step::Continue;
    }
    return any_line(text, hadLineFeed);
}

RfcMessageParser::Step RfcMessageParser::any_line(std::string_view text, bool hadLineFeed) {
    if (opt_.tabsToSpaces && text.find('\t') != std::string_view::npos) {
        scratch_.assign(text);
        std::replace(scratch_.begin(), scratch_.end(), '\t', ' ');
        text = scratch_;
    }
    if (opt_.dotMode && hadLineFeed && text == ".") return Step::Stop;
    if (opt_.stopPrefix && begins_with(text, *opt_.stopPrefix)) return Step::Stop;
    if (opt_.dotMode && !text.empty() && text.front() == '.') text.remove_prefix(1);

    if (inBody_) {
        msg_.body.add(text);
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

    const std::optional<std::string_view> name = header_field_name(text);
    if (!name) {
        // No header line and no blank line before it: the body begins here (mail programs
        // that forget the separator still mean their text to arrive).
        inBody_ = true;
        msg_.body.add(text);
        held_ += text.size() + kLineOverhead;
        return Step::Continue;
    }

    Step step = Step::Continue;
    const HeaderClass found = classify_header(text, *name);
    const bool keep = found.stored;
    const bool ignored = found.ignored;
    const bool extension = is_extension(text);
    if (keep) {
        // Room for the headers of a common message at its first one.
        if (msg_.headers.empty()) msg_.headers.reserve(kHeadersFirst);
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
    const bool face = keep && extension && equals_nocase(*name, "X-Face");
    // The file name of a disposition is often written on its continuation line.
    const bool disposition = keep && ignored && equals_nocase(*name, "Content-Disposition");
    discard_ = !keep || (ignored && !disposition) || (extension && !face);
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
        std::string_view text;
        const JobStream::Read read = in.next(text, &n);
        if (read != JobStream::Read::Line) {
            line.clear();
            return message_end_of(read, line).value_or(MessageEnd::Error);
        }
        msg.bytes += n;
        bool hadLineFeed = n > text.size();
        switch (parser.line(text, hadLineFeed)) {
            case RfcMessageParser::Step::Stop:
                // The stop line stays with the caller; only it is copied.
                line.assign(text);
                return MessageEnd::Stop;
            case RfcMessageParser::Step::UnknownHeader:
                log_line(0, "Unknown header %.*s", log_cut(text), text.data());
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

// The furthest a written zone may lie from Greenwich (RFC 5322 allows 99:59; real zones
// stay within 14 hours).
constexpr int kZoneMaxMinutes = 14 * 60 + 59;

struct NamedZone {
    std::string_view name;
    int minutes;
};
constexpr std::array<NamedZone, 12> kNamedZones = {{{"UT", 0},
                                                    {"UTC", 0},
                                                    {"GMT", 0},
                                                    {"Z", 0},
                                                    {"EST", -300},
                                                    {"EDT", -240},
                                                    {"CST", -360},
                                                    {"CDT", -300},
                                                    {"MST", -420},
                                                    {"MDT", -360},
                                                    {"PST", -480},
                                                    {"PDT", -420}}};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The offset that one word of a date names, if it is a zone.
std::optional<int> zone_word(std::string_view word) {
    if (word.size() == 5 && (word[0] == '+' || word[0] == '-') && is_digit(word[1]) &&
        is_digit(word[2]) && is_digit(word[3]) && is_digit(word[4])) {
        int hours = (word[1] - '0') * 10 + (word[2] - '0');
        int minutes = (word[3] - '0') * 10 + (word[4] - '0');
        int total = hours * 60 + minutes;
        if (minutes > 59 || total > kZoneMaxMinutes) return std::nullopt;
        if (total == 0 && word[0] == '-') return std::nullopt;  // "-0000": zone unknown
        return word[0] == '-' ? -total : total;
    }
    for (const NamedZone& z : kNamedZones)
        if (equals_nocase(word, z.name)) return z.minutes;
    return std::nullopt;
}

// A word of the form H:MM or H:MM:SS.
bool is_clock_word(std::string_view word) {
    size_t colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2) return false;
    for (char c : word)
        if (!is_digit(c) && c != ':') return false;
    return true;
}

// The zone written after the time of day: the word after the clock, or after the year that
// the ctime form puts between them.
std::optional<int> written_zone(std::string_view text) {
    std::vector<std::string> words = split_words(text, " \t\r\n,");
    for (size_t i = 0; i < words.size(); ++i) {
        if (!is_clock_word(words[i])) continue;
        for (size_t k = i + 1; k < words.size() && k <= i + 2; ++k) {
            if (std::optional<int> zone = zone_word(words[k])) return zone;
            if (words[k].size() != 4 || !std::all_of(words[k].begin(), words[k].end(), is_digit))
                break;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::tm> match_date(std::string_view text) {
    for (std::string_view pattern : kDatePatterns) {
        std::tm tm{};
        if (time_match(text, pattern, &tm)) return tm;
    }
    return std::nullopt;
}

}  // namespace

std::time_t parse_rfc_date(std::string_view text) {
    std::optional<std::tm> tm = match_date(text);
    if (!tm) return platform_now();
    tm->tm_isdst = -1;
    return platform_mktime(*tm);
}

RfcDate parse_rfc_date_zone(std::string_view text) {
    RfcDate date;
    std::optional<std::tm> tm = match_date(text);
    if (!tm) {
        date.when = platform_now();
        return date;
    }
    date.zone = written_zone(text);
    if (!date.zone) {
        tm->tm_isdst = -1;
        date.when = platform_mktime(*tm);
        return date;
    }
    long long days =
        days_from_civil(tm->tm_year + 1900LL, unsigned(tm->tm_mon + 1), unsigned(tm->tm_mday));
    long long wall = days * 86400 + tm->tm_hour * 3600LL + tm->tm_min * 60LL + tm->tm_sec;
    date.when = static_cast<std::time_t>(wall - *date.zone * 60LL);
    return date;
}

}  // namespace kestra
