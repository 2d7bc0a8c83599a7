// SPDX-License-Identifier: GPL-2.0-or-later
// uuencode: outgoing file attaches of gated netmail, appended to the mail in uuencoded form.
//
// DESCRIPTION
//   uuencode_file writes one file as a uuencoded block ("begin 644 NAME", lines of 45 bytes,
//   the backquote line and "end") into an open output stream. uuencode_attachments encodes
//   every attachment entry of a message behind its body and hands back the files whose
//   flow-file marker asks for them to be erased ("^") or truncated ("#"); uuencode_release
//   carries that out once the mail that carries them is complete, and only when processed
//   files are to be killed (-k).
//
// DIAGNOSTICS
//   uuencode_file reports failure by result and errno value; the attachment step logs
//   "UUencoding %s" and "Problem while uuencoding" through log_notify, the release step
//   "Erase %s", "Truncate %s" and "Could not open %s for truncate".
//
// SECURITY
//   Attachment paths come from the packet reader, which takes them from flow files or finds
//   them in Outbound by a plain file name. The value 0 is written as a backquote, never a
//   blank, so a transport that strips trailing blanks cannot corrupt the block. Files are
//   read in fixed pieces; their size does not bound anything in memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/lists.h"

namespace kestra {

inline constexpr size_t kUuLineBytes = 45;

// Encodes one line of at most 45 bytes: length character, groups of four, line feed.
[[nodiscard]] std::string uuencode_line(std::string_view bytes);

// Writes the block for the file at path under its file-name part. 0 when the whole file was
// encoded, -1 when it cannot be opened (err receives the error number).
[[nodiscard]] int uuencode_file(const std::string& path, std::FILE* out, int& err);

// A file to be erased or truncated after its mail has gone out.
struct SentAttachment {
    char marker;  // '^' erase, '#' truncate
    std::string path;
};

// Encodes each entry of attachments into out, in order; unreadable ones are logged and left
// out. The result lists the marked files that were encoded.
[[nodiscard]] std::vector<SentAttachment> uuencode_attachments(const StringList& attachments,
                                                               std::FILE* out);

// Erases or truncates the files of a mail that is complete; nothing without -k.
void uuencode_release(const std::vector<SentAttachment>& sent);

}  // namespace kestra
