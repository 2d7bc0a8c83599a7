// SPDX-License-Identifier: GPL-2.0-or-later
// mail: one Internet mail into Fido netmail -- one packet per recipient in Inbound.
//
// DESCRIPTION
//   convert_mail reads one mail (an rmail file, or the DATA part of a batched-SMTP message in
//   dot mode) and gates it to every recipient of the envelope: the user table gives the Fido
//   name and address (an unknown recipient goes to the postmaster with a notice, when there
//   is one); each recipient gets a packet of its own that holds the file-attach netmails of
//   the files decoded from the mail and then the netmail itself. Mail that a mailing list
//   delivers to its local user becomes echomail in the list's area instead. A mail without
//   Message-Id is gated with a MSGID of the gateway's own.
//   The small steps are exposed for the tests: mail_envelope (the "From " line),
//   mail_rewrite_recipient (bang paths) and control_safe (text bound for a control line).
//
// DIAGNOSTICS
//   Missing headers, unknown recipients and the per-recipient accounting are logged (notify
//   where the sysop must see them). When a packet cannot be created or written completely,
//   "Could not open output file" / "Could not write output file" is logged and the result is
//   MessageEnd::OutputFailed, so the job stays for the next run: a duplicate then is better
//   than a lost mail.
//
// SECURITY
//   Every byte of the mail is outside input. Values that go into a control line, a header
//   text line or a header field of the packet have their control bytes turned into blanks;
//   a body line never begins a control line (see mimebody.h). Files decoded for a mail that no
//   recipient receives are removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "uucp/jobstream.h"

namespace kestra {

// The line in `line` (the envelope) started the mail; recipients: the envelope recipients,
// separated by blanks.
[[nodiscard]] MessageEnd convert_mail(JobStream& in, std::string& line,
                                      const std::string& recipients, bool dotMode);

// True when a recipient word (as convert_mail takes it) reaches someone: a user of the table,
// or the postmaster when one is configured.
[[nodiscard]] bool mail_recipient_deliverable(std::string_view word);

// The envelope line "From sender date...": the sender (a bang path shortened to its last
// host and user) and the date text after it.
struct MailEnvelope {
    std::optional<std::string> sender;
    std::string dateText;
};
[[nodiscard]] MailEnvelope mail_envelope(std::string_view line);

// A recipient word with its bang path resolved: host!user becomes user@host, or user alone
// when host is this node (Nodename, or Nodename.Domain). Other words are returned as given.
[[nodiscard]] std::string mail_rewrite_recipient(std::string_view word);

// The text with every control byte (below 0x20, and 0x7F) turned into a blank.
[[nodiscard]] std::string control_safe(std::string_view text);

}  // namespace kestra
