// SPDX-License-Identifier: GPL-2.0-or-later
// cancels: the cancel database -- Message-IDs named by cancel control messages, so that a
// cancelled article that arrives later is not gated.
//
// DESCRIPTION
//   The file (MessageIDfile) holds one line per cancel: the run's start time as 8 lower-case
//   hexadecimal digits, directly followed by the Message-ID as the cancel named it. The
//   gateway only appends to it. cancel_db_contains reads the file once per run into a sorted
//   table and answers from it; cancel_db_append adds a cancel to the file and, when that
//   worked, to the table, so a cancel suppresses its article later in the same run as well.
//   A Message-ID counts as cancelled when a stored entry begins with it (compared
//   case-sensitively over the Message-ID's length).
//
// DIAGNOSTICS
//   Nothing here logs. cancel_db_append returns -1 when the file cannot be appended to; a
//   file that cannot be read gives an empty table.
//
// SECURITY
//   Message-IDs come from articles; they are only compared and written as one line (a line
//   feed inside one cannot occur: header values and subjects hold none).
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// True when the database at cfg.MessageIDfile holds an entry for the Message-ID.
[[nodiscard]] bool cancel_db_contains(std::string_view messageId);
// Appends "%08lx%s\n" with cfg.startTime and the Message-ID; 0, or -1 when the file cannot
// be opened for appending or written.
[[nodiscard]] int cancel_db_append(std::string_view messageId);
// Forgets the table; the next lookup reads the file again (start of a run, tests).
void cancel_db_reset();

}  // namespace kestra
