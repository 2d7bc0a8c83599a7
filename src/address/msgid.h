// SPDX-License-Identifier: GPL-2.0-or-later
// msgid: conversion between Fido MSGIDs and Internet Message-IDs, so that replies thread and
// duplicates are recognised across the gateway.
//
// DESCRIPTION
//   msgid_to_message_id (Fido to Internet) makes "MSGID_<origin>_<serial>@<domain>" of a Fido
//   MSGID, with origin and serial escaped as "=XX", gives back the Message-ID that a MSGID
//   carries when that Message-ID crossed the gateway before, and makes
//   "NOMSGID_<address>_<date>_<crc>@<Domain>" for a message without MSGID. The domain of the
//   MSGID form is kFidonetDomain for zones up to 6 and Domain above.
//   The result is always a Message-ID a news server accepts: a crossed-back ID that is not is
//   replaced by the MSGID_ form, and a MSGID_ form that is too long by a generated NOMSGID_
//   form.
//   message_id_to_msgid (Internet to Fido) undoes the MSGID_ form, gives no MSGID for the
//   NOMSGID_ form (both only with a domain the gateway writes), and makes "<message-id> <crc>" of
//   any other Message-ID, the CRC-32 taken over the Message-ID and the extra text (an echo area)
//   folded to lower case. Neither result carries angle brackets; an unset Domain falls back to
//   fullDomain ("???" when that is unset too). A MSGID without a blank is all origin with an empty
//   serial, and comes back without serial. The serial is escaped like the origin, so the first "_"
//   after "MSGID_" always ends the origin. Blanks, backslashes and dots that would break the
//   Message-ID are escaped the same way.
//
// DIAGNOSTICS
//   msgid_to_message_id logs "No Fido MSGID" and "Fido %s" at level 0. Nothing fails: malformed
//   escapes are copied as they stand, an empty result means "no MSGID".
//
// SECURITY
//   MSGIDs and Message-IDs are outside text of any length. Every character that cannot stand
//   in a Message-ID is escaped in the MSGID_ form, so the header the scan side writes stays
//   one well-formed token. No byte below 0x20 ever comes out of message_id_to_msgid: an
//   escaped one ("=0D") stays escaped and a raw one is written "?", so a MSGID or REPLY line
//   can neither be ended nor followed by a forged kludge line. The inputs are never modified.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "address/fidoaddr.h"

namespace kestra {

// The Internet domain of FidoNet, used for MSGIDs of zones 1 to 6.
inline constexpr std::string_view kFidonetDomain = "fidonet.org";

// A Message-ID (with its angle brackets) holds at most this many octets.
inline constexpr size_t kMessageIdMax = 250;

// True when a Message-ID (without angle brackets) is one a news server accepts: one "@", no
// blank, control byte or angle bracket, both sides without a dot at an end or two together,
// at most kMessageIdMax octets with its brackets.
[[nodiscard]] bool valid_message_id(std::string_view id);

// The Message-ID (without angle brackets) for a Fido message with the given MSGID (none or
// blank: the message has none) and header fields.
[[nodiscard]] std::string msgid_to_message_id(std::optional<std::string_view> msgid,
                                              const FidoAddress& origin, std::string_view fromName,
                                              std::string_view toName, std::string_view subject,
                                              std::time_t date);

// The MSGID value for a Message-ID as found in a header (angle brackets included), or "" when
// the message is to carry no MSGID. extra is the echo area of a crossposted article, or "".
[[nodiscard]] std::string message_id_to_msgid(std::string_view messageId,
                                              std::string_view extra = {});

}  // namespace kestra
