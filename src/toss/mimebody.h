// mimebody: the walk over a mail body that writes it into a netmail.
//
// DESCRIPTION
//   write_mime_body writes the body lines of one mail into the open netmail of one recipient:
//   quoted-printable lines decoded (translated to code page 437 for "IBMPC"), soft line breaks
//   joined, multipart boundaries and part headers interpreted (RFC- control lines, MIMEIgnore,
//   "Content-Description:" notes), the preamble left out, Base64 text decoded into the netmail
//   and Base64 application or image parts decoded into files in AttachDir, each announced in
//   a packet of its own (attach.h), tabs expanded by TabSize. The walk keeps its state in one
//   call; the caller walks the body once per recipient.
//
// DIAGNOSTICS
//   Logs the MIME structure it finds ("Found %s", "Ignore %s", "Expecting binary file next",
//   "File finished, %ld byte.", "Unhandled Content-Type: %s", ...). Returns false when a write
//   failed (the netmail, a decoded file or the packet announcing it); the caller then keeps
//   the job, and a decoded file that was not announced is removed.
//
// SECURITY
//   Every body line is outside text of any length; decoding never writes beyond what it
//   produced. No text of the mail can forge a control line: a netmail line that would begin
//   with 0x01 begins with "@", decoded text never writes a NUL, and texts from part headers
//   that go into a line (RFC- lines, notes) have CR, LF, NUL and 0x01 turned into blanks.
//   MIMEIgnore patterns see the part's type folded to lower case.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "config/records.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "toss/attach.h"
#include "toss/mimeinfo.h"

namespace kestra {

// What the walk needs to announce a decoded Base64 file to the recipient.
struct RecipientContext {
    FidoUser* user;
    std::string fromName;
    PktDate date;
    int recipientCount;
    std::string charset;
};

// Writes body into pkt. charset is "Latin-1" or "IBMPC". False when a write failed.
[[nodiscard]] bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                                   const std::string& charset, const RecipientContext& ctx);

// text with CR, LF, NUL and 0x01 turned into blanks: safe inside one line of a netmail.
[[nodiscard]] std::string body_safe_text(std::string_view text);

}  // namespace kestra
