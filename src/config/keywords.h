// keywords: the configuration keywords and what the driver derives from them.
//
// DESCRIPTION
//   config_keyword runs the handler of one keyword with its value, filling `cfg`. The table
//   holds all keywords of the configuration file; lookup ignores case.
//   config_preset_defaults sets the defaults that keywords may override (before the file is
//   read); config_finish applies the checks and defaults that need the whole file (the
//   postmaster entry, ExportBSMTP without BatchMail, hosts of user entries).
//
// DIAGNOSTICS
//   Handlers log rejected values and keep the previous setting; no handler fails the
//   configuration.
//
// SECURITY
//   Values come from the sysop's file; numbers are range-checked, directory values are
//   normalised (backslashes to slashes, trailing slash, relative to the program directory).
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// False when the keyword is unknown (nothing done); true when its handler ran.
[[nodiscard]] bool config_keyword(std::string_view keyword, const std::string& value);
void config_preset_defaults();
// A directory value: backslashes become '/', a value not beginning with '/' is taken relative to
// cfg.programDir, and a '/' is appended when missing ("./" for an empty value without programDir).
[[nodiscard]] std::string config_directory(std::string_view value);
void config_finish();

}  // namespace kestra
