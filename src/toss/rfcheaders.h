// SPDX-License-Identifier: GPL-2.0-or-later
// rfcheaders: the header-name tables of RFC 822 messages and the lookup of a stored header.
//
// DESCRIPTION
//   storedHeaderNames lists the headers a read message keeps, ignoredHeaderNames the ones it
//   drops silently, rfcKludgeHeaderNames the ones that travel as kludge lines, and
//   gatewayKludgeNames the kludges the gateway writes itself. rfc_header_value finds a
//   stored header by name. A leaf: the message reader, the MIME facts and the scan side
//   include it without the rest of the toss code.
//
// DIAGNOSTICS
//   None: lookups give a value or none.
//
// SECURITY
//   Header lines are outside text of any length; the lookup compares names ignoring case and
//   returns a view into the stored line.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "support/lists.h"

namespace kestra {

// Header lines the reader keeps (prefixes, compared ignoring case).
extern const std::vector<std::string_view> storedHeaderNames;
// Header lines dropped without a log line (besides any "X-" header).
extern const std::vector<std::string_view> ignoredHeaderNames;
// Stored headers the converters pass on as "RFC-" control lines.
extern const std::vector<std::string_view> rfcKludgeHeaderNames;
// Control lines the packet writer makes itself; never copied from a header.
extern const std::vector<std::string_view> gatewayKludgeNames;

// The header line begins with one of rfcKludgeHeaderNames (ignoring case).
[[nodiscard]] bool is_rfc_kludge_header(std::string_view line);

// The value of the first stored header of that name (given with or without its colon and a
// trailing blank), blanks after the colon skipped; names compare ignoring case.
[[nodiscard]] std::optional<std::string_view> rfc_header_value(const StringList& headers,
                                                               std::string_view name);

}  // namespace kestra
