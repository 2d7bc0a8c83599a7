// SPDX-License-Identifier: GPL-2.0-or-later
// recordkey: the keys under which `toss` enters gated mail and news in the record of gated
// messages (gatedlog.h).
//
// DESCRIPTION
//   A mail is named by its Message-ID, or, when it has none, by a digest of its header lines
//   and its text as read; each recipient of it has a key of its own. An article is named by
//   its Message-ID; each area it is gated to has a key of its own. The keys are digests, so
//   the texts may hold any byte.
//
// DIAGNOSTICS
//   None.
//
// SECURITY
//   The texts come from outside; they only enter a digest.
#pragma once

#include <string>
#include <string_view>

#include "support/lists.h"
#include "toss/bodylines.h"

namespace kestra {

// What names a mail: "id " and its Message-ID value, or "text " and a digest of the header
// lines and body lines (as stored, without line ends) when it has no Message-ID.
[[nodiscard]] std::string mail_record_name(const StringList& headers, const BodyLines& body);

// The key of a mail (as mail_record_name names it) for one envelope recipient.
[[nodiscard]] std::string mail_record_key(std::string_view name, std::string_view recipient);

// The key of an article (its Message-ID value) in one echomail area.
[[nodiscard]] std::string news_record_key(std::string_view messageId, std::string_view area);

}  // namespace kestra
