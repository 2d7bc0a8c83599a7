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
//   handler returned -1.
//
// SECURITY
//   The files are the sysop's; lines are bounded in length and include nesting is bounded.
#pragma once

#include <functional>
#include <string>

namespace kestra {

inline constexpr size_t kConfigLineMax = 2047;
inline constexpr int kIncludeDepthMax = 16;

// The handler receives each line, writable, without its line end; -1 stops the file.
using LineHandler = std::function<int(std::string& line)>;

// skipping: ignore empty and one-character lines and ";" comments (the configuration's mode).
[[nodiscard]] int handle_file(const std::string& path, const LineHandler& handler, bool skipping);
[[nodiscard]] int cfgline(std::string& line);
// Logs a fault of the line being read, followed by " (file line N)" while a file is read;
// notify sends it to the sysop's netmail too.
void config_error(int level, bool notify, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace kestra
