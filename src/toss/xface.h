// SPDX-License-Identifier: GPL-2.0-or-later
// xface: the X-Face picture of a mail or article as an XBM file.
//
// DESCRIPTION
//   write_face_file (declared in attach.h) decodes the "X-Face:" header with the compface
//   library and writes the 48x48 picture into FaceDir as "<sender address>.xbm".
//   xface_decode and xface_xbm_text are its two steps without file I/O: the library's text
//   of 48 rows of three hexadecimal words, and the XBM text made from it.
//
// DIAGNOSTICS
//   "uncompface insufficient or invalid data" / "uncompface internal error" (level 4), "Error
//   parsing X-Face line '%s'" (4), "Could not open %s for write" (4), "%d face line%s" (0).
//
// SECURITY
//   The header value and the sender address come from outside. The decoder's work buffer is
//   sized for its whole output whatever the input length. The file name made from the sender
//   address has every "/" and "\" replaced by "_" and cannot begin with ".", so it always
//   names a file directly inside FaceDir.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestra {

// The decoder's output: 48 lines of three words "0xHHHH," each ended by a line feed, plus NUL.
inline constexpr size_t kFaceTextSize = 48 * 22 + 1;

struct FaceDecode {
    int status = 0;    // the library's result: 0, 1 (excess data), -1 (invalid), -2 (internal)
    std::string text;  // the decoded rows (empty unless status is 0 or 1)
};
[[nodiscard]] FaceDecode xface_decode(std::string_view value);

// The XBM file for decoded rows; *rows receives the number of rows written.
[[nodiscard]] std::string xface_xbm_text(std::string_view decoded, int* rows);

// The file name for a sender address, without directory.
[[nodiscard]] std::string xface_file_name(std::string_view address);

}  // namespace kestra
