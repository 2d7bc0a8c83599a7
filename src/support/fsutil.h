// SPDX-License-Identifier: GPL-2.0-or-later
// fsutil: directory creation, the last file name of a directory, file copies.
//
// DESCRIPTION
//   make_dir_path creates a directory together with every missing parent; last_file_name finds
//   the regular file whose name sorts last among those matching a mask; copy_file copies a
//   file byte for byte, replacing the target; open_failure_text words why an input file was
//   refused. The driver makes its working directories with
//   them, the spool and packet code seed their counters from the last names, and the arcmail
//   code copies bundles.
//
// DIAGNOSTICS
//   Results only, plus the short messages of make_dir_path ("Could not make %s") and
//   copy_file ("Could not open %s for input", "Could not open %s for output", "Could not close
//   %s") on standard error. Nothing here logs; callers log on their own.
//
// SECURITY
//   Paths come from the configuration and from spool names the caller has already mapped and
//   checked. copy_file never reports a partial copy as a success: a failed write or close
//   removes the target. A copy of a file onto itself leaves it untouched.
#pragma once

#include <optional>
#include <string>

namespace kestra {

// Bytes per block of copy_file.
inline constexpr size_t kCopyBlockSize = 2048;

// 0 when the directory exists afterwards, -1 otherwise ("Could not make %s" on standard error
// when creating it failed; an empty path fails silently).
[[nodiscard]] int make_dir_path(const std::string& path);

// The name (without directory) of the entry of dir that matches mask (letter case ignored) and
// sorts last by name, then by extension, comparing bytes; directories are passed over. None
// when no such entry exists.
[[nodiscard]] std::optional<std::string> last_file_name(const std::string& dir,
                                                        const std::string& mask);

// Why an input file could not be opened, for a log line after its name: "is a FIFO", "is a
// directory", "is a symbolic link", "is not a regular file" for names that are no regular
// file, else "cannot be read (<reason of err>)". err is the errno value of the failed open.
[[nodiscard]] std::string open_failure_text(const std::string& path, int err);

// Copies source to target, replacing it. 0 on success; -1 for an empty argument, a source that
// cannot be read (an existing target is then left alone), a target that cannot be written, or
// a failed write or close (the target is then removed). A source that is no regular file is
// never read (a FIFO would block).
[[nodiscard]] int copy_file(const std::string& source, const std::string& target);

}  // namespace kestra
