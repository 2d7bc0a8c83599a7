// SPDX-License-Identifier: GPL-2.0-or-later
// fidorfc: one Fido message into the Internet -- netmail as mail, echomail as news.
//
// DESCRIPTION
//   fido_to_rfc is the packet reader's consumer on the scan side. It decides per message:
//   gate it (an rmail or rnews job through the UUCP job writer: RFC header lines built from
//   the message and the user table, the text with CP437 turned into Latin-1 unless the CHRS
//   says LATIN-1, file attaches uuencoded behind it), forward it inside Fido to a user of
//   the gateway's own domain, return it to a registered sender whose netmail has no
//   destination, or bounce it to a sender not in the user table -- never a message the gateway
//   wrote itself, which is dropped with a notify line. An RFC header block at the top of the
//   text (see headerblock.h) adds recipients and header lines; a header it gives once stands
//   in place of the gateway's own. An address that cannot go on the rmail command line is
//   returned to the sender with its reason while the others still get the mail; a recipient
//   taken from a blind copy is never shown. Every header line is converted, encoded and
//   folded; a body with a line over 998 octets goes quoted-printable.
//
// DIAGNOSTICS
//   Progress and decisions through log_line / log_notify ("Mail from %s, %s (%d byte RFC
//   out)", "rfc header '%s' rejected", ...). The result is false when the message could not
//   be dealt with (its job, or the bounce or return, could not be written): the caller keeps
//   the packet so that the message is gated on a later run.
//
// SECURITY
//   Every text of the message comes from outside. Control bytes of values that go into a
//   header are made blanks and the From comment is escaped, so no message adds a header line;
//   header lines that grant rights or forge transport (Control, Approved, Path, ...) are
//   rejected; every address that goes on the "C rmail" command line is checked for shell and
//   option characters, and a bad one is returned to its sender instead of queued.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/pktread.h"

namespace kestra {

// Gates, forwards, returns or bounces one message; false when it could not be dealt with.
[[nodiscard]] bool fido_to_rfc(FidoMessage& msg, const FidoAddress& pktOrig,
                               const std::string& lastLine);

// The Date header text of a local time: "%a, %d %b %Y %H:%M:%S +hhmm", the zone offset in
// force at that date.
[[nodiscard]] std::string rfc_date_text(std::time_t date);

// The same wall-clock time with the zone a TZUTC value gives ("0100", "-0500"; a leading "+"
// is taken too); the local zone as above when the value is not an offset.
[[nodiscard]] std::string rfc_date_text(std::time_t date, std::string_view tzutc);

// The offset in minutes that a TZUTC value gives, if it is one (at most 14 hours, minutes
// below 60).
[[nodiscard]] std::optional<int> tzutc_minutes(std::string_view tzutc);

// The recipients of the rmail command: the bare addresses of the recipient (an address list),
// then of every "CC:" and "BCC:" line among headerLines, each once.
[[nodiscard]] std::vector<std::string> rmail_recipients(std::string_view recipient,
                                                        const StringList& headerLines);

// True when an address may stand as one word of the rmail command line.
[[nodiscard]] bool rmail_address_ok(std::string_view address);

// The CHRS value without a trailing level ("LATIN-1 2" is "LATIN-1").
[[nodiscard]] std::string charset_name(std::string_view chrs);

}  // namespace kestra
