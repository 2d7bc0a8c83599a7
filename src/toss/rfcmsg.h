// SPDX-License-Identifier: GPL-2.0-or-later
// rfcmsg: the RFC 822 message reader, its header tables, header lookup and the date parser.
//
// DESCRIPTION
//   read_rfc_message reads one message (a mail, an article, the DATA part of a batched-SMTP
//   message) from a job stream into the stored header lines and the body lines. Header lines
//   are filtered through storedHeaderNames / ignoredHeaderNames; continuation lines are joined
//   into the stored header or discarded (a Content-Disposition keeps them: its file name is
//   often on the second line); the blank line between header and body is dropped, and a line
//   that is no header line ("name:" of printable characters) begins the body without one.
//   It stops at the end of the stream, at a line beginning with the stop prefix (left in the
//   caller's line buffer), or in dot mode at the line ".". The line-by-line work is done by
//   RfcMessageParser, which does no I/O. rfc_header_value finds a stored header by name.
//   parse_rfc_date turns a Date: value into seconds (local time); parse_rfc_date_zone also
//   reads the zone written after the time and gives the true moment; rfc_match_time is the
//   strptime-style matcher behind it ("C" locale names, no I/O).
//
// DIAGNOSTICS
//   "Unknown header %s" (level 0) for a header in no table. The reader reports how it ended
//   (MessageEnd); a message beyond the stream's limit ends with TooLarge, and the caller
//   reports it.
//
// SECURITY
//   All input is outside text. A message is held in memory only up to the stream's limit
//   (lines plus their bookkeeping), and its body only up to kBodyMemoryMax when the caller
//   gave it a spill directory (bodylines.h); nothing is interpreted beyond the header-name
//   tables.
//   Logged header lines are cut to kLogTextCut bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/lists.h"
#include "support/timematch.h"
#include "toss/bodylines.h"
#include "toss/rfcheaders.h"
#include "uucp/jobstream.h"

namespace kestra {

struct RfcMessage {
    StringList headers;  // kept header lines, continuations joined, without line end
    BodyLines body;      // body lines without line end; the separator line is not part of it
    uint64_t bytes = 0;  // all lines read, line feeds and the ending line included
};

// The line-by-line part of the reader.
class RfcMessageParser {
  public:
    struct Options {
        std::optional<std::string_view> stopPrefix;
        bool dotMode = false;
        bool tabsToSpaces = false;  // TabSize 1
    };
    enum class Step {
        Continue,
        Stop,           // the line ends the message (a stop line, or "." in dot mode)
        UnknownHeader,  // the line starts a header of no table; it was dropped
    };

    RfcMessageParser(RfcMessage& msg, Options options) : msg_(msg), opt_(options) {}
    // One line without its line feed; hadLineFeed tells whether it ended with one.
    [[nodiscard]] Step line(std::string_view text, bool hadLineFeed);
    // Bytes held by the message's lists, with their bookkeeping.
    [[nodiscard]] uint64_t held() const { return held_; }

  private:
    // Every line, the ones line() does not take the short way.
    [[gnu::noinline]] Step any_line(std::string_view text, bool hadLineFeed);

    RfcMessage& msg_;
    Options opt_;
    bool inBody_ = false;
    bool discard_ = false;
    bool stored_ = false;  // a header has been stored
    uint64_t held_ = 0;
    std::string scratch_;
};

// Reads the message that follows the line in `line` (which is not part of it). On Stop the
// stop line is in `line`. msg must be empty.
[[nodiscard]] MessageEnd read_rfc_message(JobStream& in, std::string& line,
                                          std::optional<std::string_view> stopPrefix,
                                          RfcMessage& msg, bool dotMode);

// Matches the beginning of text against one strptime-style pattern (see timematch.h).
[[nodiscard]] inline bool rfc_match_time(std::string_view text, std::string_view pattern,
                                         std::tm* tm) {
    return time_match(text, pattern, tm);
}
// Seconds since 1970 of a Date: value, read as local time; the current time when no pattern
// matches.
[[nodiscard]] std::time_t parse_rfc_date(std::string_view text);

// A Date: value as the moment it names and the zone it was written in. With a zone (a
// numeric offset, UT, GMT, Z or one of the North American names), `when` is the true moment
// and `zone` its offset in minutes east of Greenwich, so the sender's wall-clock time is
// when + zone * 60 read as UTC; without one, `when` is parse_rfc_date's local reading and
// `zone` is none. "-0000" (zone unknown) counts as no zone.
struct RfcDate {
    std::time_t when = 0;
    std::optional<int> zone;
};
[[nodiscard]] RfcDate parse_rfc_date_zone(std::string_view text);

}  // namespace kestra
