// SPDX-License-Identifier: GPL-2.0-or-later
// fidoaddr: FidoNet addresses (zone:net/node.point@domain) in their text forms.
//
// DESCRIPTION
//   FidoAddress holds the four numbers (-1 is the wildcard "All"; zone 0 marks an address that
//   was never set) and an optional domain. parse_fido_address reads the text form the
//   configuration, the command line and kludge lines use; fidotoa writes it;
//   compare_fido_address tells whether two addresses are the same.
//
// DIAGNOSTICS
//   parse_fido_address logs its problems at level 5 and fills what it could read.
//
// SECURITY
//   The text comes from outside (packets, kludge lines): only its first 88 characters are
//   used, numbers are read with a range check, and nothing is written beyond the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestra {

struct FidoAddress {
    int32_t zone = 0;
    int32_t net = 0;
    int32_t node = 0;
    int32_t point = 0;
    std::optional<std::string> domain;
};

inline constexpr size_t kFidoAddressTextMax = 88;

void parse_fido_address(std::string_view text, FidoAddress& address);
[[nodiscard]] FidoAddress parse_fido_address(std::string_view text);
[[nodiscard]] std::string fidotoa(const FidoAddress& address);
// "<null>" when there is no address.
[[nodiscard]] std::string fidotoa(const FidoAddress* address);
// 0 equal, 1 different, -1 when either is missing.
[[nodiscard]] int compare_fido_address(const FidoAddress* a, const FidoAddress* b);
[[nodiscard]] inline bool same_fido_address(const FidoAddress& a, const FidoAddress& b) {
    return compare_fido_address(&a, &b) == 0;
}

}  // namespace kestra
