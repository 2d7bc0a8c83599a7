// SPDX-License-Identifier: GPL-2.0-or-later
// rfcaddr: splits an RFC 822 address text into the person's name and the mailbox address.
//
// DESCRIPTION
//   parse_rfc_address takes a header value such as "John Doe <john@x>", "\"Doe, John\"
//   <john@x>", "john@x (John Doe)" or a bare "john@x" and gives the name (none when the text
//   has none) and the address. An address in angle brackets that stands outside double quotes
//   and parentheses wins; otherwise an address followed by a name in parentheses; otherwise
//   the whole text is the address. A leaf module: the toss and scan sides both use it.
//
// DIAGNOSTICS
//   None; every text gives a result (possibly an empty address).
//
// SECURITY
//   The text comes from outside; it is only cut, never interpreted beyond the bracket rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestra {

struct RfcAddress {
    std::optional<std::string> name;  // none when the text carries no (non-empty) name
    std::string address;
};

[[nodiscard]] RfcAddress parse_rfc_address(std::string_view text);

}  // namespace kestra
