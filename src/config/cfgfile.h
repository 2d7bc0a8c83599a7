// SPDX-License-Identifier: GPL-2.0-or-later
// cfgfile: the line reader of the configuration file and of the mailing-list control file.
//
// DESCRIPTION
//   handle_file reads a text file in pieces of at most 2047 characters, drops the line end and
//   trailing white space, follows "include" lines (nested at most 16 levels; a file already
//   being read is not read again; a relative name is looked up beside the including file,
//   then as given, then in the program directory) and hands every other line to a handler. cfgline
//   is the handler of the configuration file: keyword, blanks or tabs, value; it dispatches to the
//   keyword table (keywords.h).
//
// DIAGNOSTICS
//   Files that cannot be opened, keywords without value and unknown keywords are logged at
//   level 5 with the file and line they come from; an include that cannot be opened or read
//   goes to the notify netmail as well. handle_file returns -1 when the file cannot be read or a
//   handler returned -1. The configuration is read before the log is open (unless -L or an
//   early Logfile opened it): every warning and error of this module (level 4 and 5) goes to
//   standard error as well, where the sysop who starts the program sees it. A value that its
//   keyword cannot read is counted (config_value_errors); the driver does not start a run on
//   such a configuration.
//
// SECURITY
//   The files are the sysop's; lines are bounded in length and include nesting is bounded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestra {

inline constexpr size_t kConfigLineMax = 2047;
inline constexpr int kIncludeDepthMax = 16;

// The handler receives each line, writable, without its line end; -1 stops the file.
using LineHandler = std::function<int(std::string& line)>;

// skipping: ignore empty and one-character lines and ";" comments (the configuration's mode).
[[nodiscard]] int handle_file(const std::string& path, const LineHandler& handler, bool skipping);
[[nodiscard]] int cfgline(std::string& line);
// Logs a fault of the line being read, followed by " (file line N)" while a file is read;
// notify sends it to the sysop's netmail too. Level 4 and 5 reach standard error as well.
void config_error(int level, bool notify, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// A start-up message: logged, and at level 4 and 5 written to standard error as well (then not
// echoed on standard output too); control bytes show as "?".
void config_report(int level, bool notify, const std::string& text);
// A value its keyword cannot read: "Bad value for KEYWORD: 'VALUE', expected EXPECTED" at
// level 5 (with the file and line), counted. A run does not start while the count is not 0: a
// bad address or number silently ignored would misroute mail.
void config_value_error(std::string_view keyword, std::string_view value,
                        std::string_view expected);
[[nodiscard]] int config_value_errors();
void config_value_errors_reset();

}  // namespace kestra
