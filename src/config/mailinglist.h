// SPDX-License-Identifier: GPL-2.0-or-later
// mailinglist: the mailing lists of the control file "control.ml" and their lookups.
//
// DESCRIPTION
//   mailinglist_read_dir reads "control.ml" in a directory (the MailinglistDir keyword) and
//   appends one MailingList to cfg.mailingLists per line; mailinglist_line is the parser of one
//   line (fields key=value; keys recognised by their beginning; double quotes group blanks).
//   The three lookups find the list that mail from the Internet (by sender address or by a
//   header line) or echomail (by area) belongs to, for a given local user. print_mlinfo lists
//   the lists on standard output.
//
// DIAGNOSTICS
//   Bad fields are logged at level 4, a list without sender at level 5; a line never fails.
//   A missing control file is logged by the file reader and gives no lists. The number of
//   lists is logged at level 2 after a file was read.
//
// SECURITY
//   The control file is the sysop's; lines are bounded by the file reader. The lookups take
//   addresses and header lines from outside mail and only compare them.
#pragma once

#include <string>
#include <string_view>

#include "config/records.h"
#include "support/lists.h"

namespace kestra {

// Reads dir + "control.ml" (dir ends with '/').
void mailinglist_read_dir(const std::string& dir);
// Parses one control line into a new list at the end of cfg.mailingLists; always 0.
[[nodiscard]] int mailinglist_line(std::string& line);

// First list whose sender equals the address and whose local user equals local.
[[nodiscard]] const MailingList* find_list_by_sender(std::string_view sender,
                                                     std::string_view local);
// First header-form list matched by one of the header lines ("Name: value") for local.
[[nodiscard]] const MailingList* find_list_by_header(const StringList& headers,
                                                     std::string_view local);
// First list whose echo area equals area and whose local user equals local.
[[nodiscard]] const MailingList* find_list_by_area(std::string_view area, std::string_view local);

// For each list: its name, two blanks and its sender (with " (Header NAME)" for the header
// form), then "---".
// False when the output could not be written.
[[nodiscard]] bool print_mlinfo();

}  // namespace kestra
