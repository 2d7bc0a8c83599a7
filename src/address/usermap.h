// SPDX-License-Identifier: GPL-2.0-or-later
// usermap: the mapping between Internet users and Fido users through the user table.
//
// DESCRIPTION
//   find_user_by_rfc finds the entry of an Internet recipient (an address of the gateway's
//   domain, or its local part alone): through the names UnknownUsernameTemplate builds, the
//   table, or (for a local part only) an -A entry of the host; callers that try the whole
//   address first go on with its local part when that finds nothing.
//   A host below fullDomain or below Domain loses that suffix before the lookup (sub.gw.dom
//   and sub.dom are both sub, gw.dom is gw), so every address the gateway gives out for an
//   entry (jane@sub.dom for the entry jane@sub) finds that entry again. find_user_by_fido
//   finds the entry of a Fido user by name and address: the table, an -A entry of the
//   address or of its boss node, or a name built from UnknownUsernameTemplate. Users found
//   through -A entries or the template are appended to cfg.FidoUsers by add_dynamic_user and
//   stay there for the rest of the run. In names the template builds, a dot or "=" of the
//   Fido name is written "=2E" or "=3D" and a name of one word has no given names (nor the
//   separator after them), so every built name is a valid address that reads back to the
//   same Fido user.
//
// DIAGNOSTICS
//   "FidoUser %s %s %d:%d/%d.%d" (level 0) for a user learnt from an -A entry by Internet
//   name; "Unknown %%%c" (level 5) for a template letter the read-back does not know. A user
//   that cannot be mapped gives null; the caller decides (postmaster, bounce).
//
// SECURITY
//   Names and addresses come from outside (mail recipients, Fido senders). Numbers read back
//   from a template are range-checked. Every character that cannot stand in the local part
//   of an address (blank, < > ( ) [ ] , ; : @ " \, control bytes, 0x7F) is turned into "_"
//   when an Internet name is built from a Fido name, so no Fido name yields an address that
//   mail servers refuse or that breaks a header. The callers' texts are never modified.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "address/fidoaddr.h"
#include "config/records.h"

namespace kestra {

// The entry for an Internet name: text is the whole address or its local part, host the
// host part of the address. Null when none is found.
[[nodiscard]] FidoUser* find_user_by_rfc(std::string_view text, std::string_view host);

// The entry for a Fido user at an address; null when none is found.
[[nodiscard]] FidoUser* find_user_by_fido(std::string_view fidoName, const FidoAddress& address);

// Appends a new entry for the Fido user. A complete Internet name is the entry's user as it
// stands (no host); otherwise the user is built from the Fido name (blanks to dots, a
// backslash keeps the next character) and the host part of internetName, with "p<point>."
// before the host for a point.
FidoUser& add_dynamic_user(std::string_view fidoName, const FidoAddress& address,
                           std::string_view internetName, bool complete);

// What the template read-back finds in an Internet name.
struct TemplateReadBack {
    std::string fidoName;  // given names, a blank, the last name; "_" and "." made blanks
    FidoAddress address;   // 0:0/0.0 when the template has no P, F, N, Z
};

// Matches UnknownUsernameTemplate against an Internet name; success only when the host and
// domain read equal Nodename and Domain.
[[nodiscard]] std::optional<TemplateReadBack> usermap_read_template(std::string_view templ,
                                                                    std::string_view text);

// The Internet name that UnknownUsernameTemplate gives a Fido user.
[[nodiscard]] std::string usermap_expand_template(std::string_view templ, std::string_view fidoName,
                                                  const FidoAddress& address);

// s with every character that cannot stand in the local part of an address turned into "_".
[[nodiscard]] std::string local_part_safe(std::string_view s);

}  // namespace kestra
