// SPDX-License-Identifier: GPL-2.0-or-later
// fidouser: the user table of the configuration (FidoUser lines) and the userinfo listing.
//
// DESCRIPTION
//   fidouser_parse reads the value of one FidoUser line (Internet name, Fido name, address,
//   options -A and -N), normalises the Internet name against Domain and Nodename and appends
//   the entry to cfg.FidoUsers. fidouser_internet_address gives the address an entry stands
//   for in outgoing mail; find_user_by_name finds an entry by its Internet user name;
//   print_userinfo writes the userinfo line of an address to standard output.
//
// DIAGNOSTICS
//   fidouser_parse adds nothing and returns what it expected when the value does not parse
//   (too few words, an address that is not zone:net/node[.point], a word after the address
//   other than -A or -N); the keyword table reports it as a bad value.
//
// SECURITY
//   The value comes from the sysop's configuration; it is split without any length limit and
//   copied into owned strings. Names and addresses printed by print_userinfo are the sysop's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "address/fidoaddr.h"
#include "config/records.h"

namespace kestra {

// Reads one FidoUser value and appends the entry to cfg.FidoUsers; none when it was taken,
// else what was expected (and nothing is added).
[[nodiscard]] std::optional<std::string_view> fidouser_parse(const std::string& value);

// The Internet address the entry stands for: user alone (-N), user "." Domain when user has
// a host, else user "@" fullDomain.
[[nodiscard]] std::string fidouser_internet_address(const FidoUser& entry);

// The first entry whose Internet user equals name without regard to case; null when none.
[[nodiscard]] const FidoUser* find_user_by_name(std::string_view name);

// One line on standard output: Fido name, " \t ", Internet address, " (-N)" when flagged;
// "Not found" when no entry has the address.
// False when the output could not be written.
[[nodiscard]] bool print_userinfo(const FidoAddress& address);

}  // namespace kestra
