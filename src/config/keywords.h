// SPDX-License-Identifier: GPL-2.0-or-later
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
//   A value its keyword cannot read (an address, number, level, yes/no word, attribute word,
//   pattern or layout name that does not parse) keeps the previous setting and is reported
//   through config_value_error (cfgfile.h) with the keyword, the value and what was expected;
//   the driver then does not start the run. Files that do not exist are warnings (level 4).
//
// SECURITY
//   Values come from the sysop's file; numbers are range-checked, directory values are
//   normalised (backslashes to slashes, trailing slash, relative to the program directory).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "address/fidoaddr.h"

namespace kestra {

// The numbers of a Fido address in the configuration fit the 16-bit fields of a packet.
inline constexpr int64_t kFidoNumberMax = 65535;

// False when the keyword is unknown (nothing done); true when its handler ran.
[[nodiscard]] bool config_keyword(std::string_view keyword, const std::string& value);
void config_preset_defaults();
// A directory value: backslashes become '/', a value not beginning with '/' is taken relative to
// cfg.programDir, and a '/' is appended when missing ("./" for an empty value without programDir).
[[nodiscard]] std::string config_directory(std::string_view value);
void config_finish();
// A Fido address as the configuration writes it: zone:net/node or zone:net/node.point, each
// number 0 to 65535, optionally "@domain" (accepted, not kept); nothing else around it.
[[nodiscard]] std::optional<FidoAddress> config_address(std::string_view text);

}  // namespace kestra
