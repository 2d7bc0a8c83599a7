// SPDX-License-Identifier: GPL-2.0-or-later
// bounce: the answers into Fido for messages that do not go out to UUCP.
//
// DESCRIPTION
//   bounce_reply writes one netmail into a packet of its own in Inbound: a bounce
//   ("Posting not allowed") to a sender who is not in the user table, a return ("Your
//   internet message had errors") of a registered sender's netmail without destination, or
//   a forward of mail for a Fido user of the gateway's own domain. Bounce and return carry the
//   built-in text or the BounceInfo / ErrorInfo file expanded by bounce_template_filter; all
//   three carry the message's REPLY, area, text and a Via line. After a forward or return,
//   bounce_forward_attaches sends each file attach of the message on as a file-attach netmail.
//
// DIAGNOSTICS
//   "Bouncing user %s, %s", "Returning to %s, %s due to errors", "Forwarding from %s, %s" and
//   "Could not open PKT" through log_notify. bounce_reply tells the caller whether the reply
//   packet was published; the caller keeps the message's packet when it was not.
//
// SECURITY
//   Every value written comes from a Fido message: the packet writer cuts fixed fields at
//   their length and drops NULs in texts, so no value can end the message or the packet.
//   Template values are expanded into a string sized as needed.
#pragma once

#include <string>
#include <string_view>

#include "config/records.h"
#include "scan/pktread.h"

namespace kestra {

enum class ReplyKind { Bounce, Return, Forward };

enum class ReplyResult {
    Written,     // the reply packet is published
    NoPacket,    // the packet could not be created (a forward may still be gated)
    WriteFailed  // the packet was created but could not be completed
};

// Writes the reply; target is the sender entry (return) or the own-domain user (forward),
// null for a bounce. reason: why a return is made when it is not the missing destination.
// The message's date is set to now by the Via line.
[[nodiscard]] ReplyResult bounce_reply(ReplyKind kind, FidoMessage& msg, const FidoUser* target,
                                       std::string_view reason = {});

// One file-attach netmail per attachment of msg to the target; false when one of them could
// not be written.
[[nodiscard]] bool bounce_forward_attaches(const FidoMessage& msg, const FidoUser& target);

// Expands the placeholders "AdDFmNsStT" of a BounceInfo / ErrorInfo line in place; msg may be
// null.
void bounce_template_filter(std::string& line, const FidoMessage* msg);

}  // namespace kestra
