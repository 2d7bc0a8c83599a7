// SPDX-License-Identifier: GPL-2.0-or-later
// attachseq: the attachment sequence file that numbers the files decoded from Base64 parts.
//
// DESCRIPTION
//   next_attach_sequence reads the last value handed out (the first 8 characters of the file),
//   advances it as a counter of digits and capital letters and writes it back as exactly those
//   8 characters without a line end. The new contents go into a temporary file beside the
//   sequence file, which then replaces it by a rename, so a crash or a full disk never leaves
//   a short or empty file that would start the counter again from the beginning.
//   attach_sequence_advance is the counter step alone.
//
// DIAGNOSTICS
//   Logs "Sequence %s" (level 0); when the file cannot be written back, "Could not write back
//   new sequence number" (level 5) and the value is used all the same.
//
// SECURITY
//   The path is the sysop's (AttachSequencefile). The file's contents are only ever the
//   gateway's own; any bytes are accepted and only the counter's 8 characters change.
#pragma once

#include <string>

namespace kestra {

inline constexpr size_t kAttachSequenceLength = 8;

// Advances an 8-character counter in place: 0-8 and A-Y step to the next digit or letter;
// every other character becomes "0" and carries to the left; "99999999" is followed by
// "00000000".
void attach_sequence_advance(std::string& value);

// The next value of the sequence file at path (created when missing), stored back into it.
[[nodiscard]] std::string next_attach_sequence(const std::string& path);

}  // namespace kestra
