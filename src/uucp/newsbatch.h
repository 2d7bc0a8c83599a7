// SPDX-License-Identifier: GPL-2.0-or-later
// newsbatch: the forms of an incoming news batch and the framing of one article by its count.
//
// DESCRIPTION
//   A news neighbour sends a plain batch of "#! rnews N" articles, or a compressed one whose
//   first line names the unpacker: "#! cunbatch" (compress or gzip data), "#! gunbatch"
//   (gzip) or "#! bunbatch" (bzip2). news_batch_form classifies that first line (no I/O);
//   news_batch_command looks at a batch file and gives the command that unpacks it
//   ("" for a plain batch, which is read directly). The gateway uses it when Unbatch is not
//   set.
//   read_rnews_article frames one article after its "#! rnews N" line: the article ends
//   after its N bytes when the line there is another "#! rnews " line or the end of the
//   batch, so a body line that begins with "#! rnews " stays in the body. A count that does
//   not fit frames the article by the lines: it ends at the next "#! rnews " line. Each line
//   of the article goes to the caller's consumer as it is framed.
//
// DIAGNOSTICS
//   Nothing here logs. news_batch_command returns none for a "#! " line of no known form;
//   read_rnews_article returns how the article ended (MessageEnd).
//
// SECURITY
//   The batch is outside input. The path appended to an unpack command is shell-quoted; the
//   header line never reaches a command. Lines held back while a count is open are bounded by
//   that count, and a count beyond the stream's limit is not used, so no batch can make the
//   framing hold more than one message's worth of lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "uucp/jobstream.h"

namespace kestra {

inline constexpr std::string_view kRnewsPrefix = "#! rnews ";

enum class NewsBatchForm {
    Plain,     // anything that is no "#! " line naming an unpacker
    Compress,  // "#! cunbatch": compress or gzip data after the line
    Gzip,      // "#! gunbatch"
    Bzip2,     // "#! bunbatch"
    Unknown,   // another "#! " word (not rnews)
};

// The form named by the first line of a batch (without its line feed).
[[nodiscard]] NewsBatchForm news_batch_form(std::string_view firstLine);
// The command that writes the articles of the batch at path to its standard output: "" for
// a plain batch (or one that cannot be read: its opening fails later), none for an unknown
// form, whose first line (cut) then goes to *header.
[[nodiscard]] std::optional<std::string> news_batch_command(const std::string& path,
                                                            std::string* header);

// The byte count of a "#! rnews N" line; none when there is no plain decimal number.
[[nodiscard]] std::optional<uint64_t> rnews_count(std::string_view line);

// Takes one line of the article and its byte count; false stops the framing (TooLarge).
using ArticleLineConsumer = std::function<bool(const std::string& text, uint64_t bytes)>;

// Frames the article that follows the "#! rnews " line in `line`. On Stop the next
// "#! rnews " line is in `line`; lines that turned out to belong to later articles are
// given back to the stream.
[[nodiscard]] MessageEnd read_rnews_article(JobStream& in, std::string& line,
                                            const ArticleLineConsumer& take);

}  // namespace kestra
