// SPDX-License-Identifier: GPL-2.0-or-later
// mimebody: the walk over a mail body that writes it into a netmail.
//
// DESCRIPTION
//   write_mime_body writes the body lines of one mail into the open netmail of one recipient.
//   Multiparts nest to any depth up to kMimeDepthMax (mixed, related, digest, alternative and
//   any other subtype); in an alternative the first text/plain part is the text and the others
//   are noted "(Ignored ...)"; a forwarded message (message/rfc822, and every part of a digest)
//   gets its From, To, Cc, Date and Subject as a short quoted block, and its own body is walked
//   as a part. Part headers become RFC- control lines; MIMEIgnore, "Content-Description:" and
//   file-name notes work as before. Text is decoded (quoted-printable, Base64), cut into lines
//   wherever a CR, an LF or CR LF stands (decoded or not), format=flowed lines are joined, each
//   line is converted from its part's charset (text_source_charset: unlabelled text is UTF-8
//   when valid, else windows-1252) and its tabs expanded by TabSize. A text part that ends
//   without a line end is closed before anything else is written. Base64 parts that are no text
//   are decoded into files in AttachDir under the name the mail gives them (Content-Disposition
//   filename first, then Content-Type name) and announced in packets of their own (attach.h);
//   without a recipient (news) they are only noted. The preamble and the epilogue are not
//   written. Beyond kMimePartsMax parts or kMimeDepthMax levels the rest is written as plain
//   text. The walk keeps its state in one call; the caller walks the body once per recipient,
//   reading it line by line (a body in a spill file is read again from there).
//
// DIAGNOSTICS
//   Logs the MIME structure it finds ("Found %s", "Ignore %s", "Expecting binary file next",
//   "File finished, %ld byte.", "Unhandled Content-Type: %s", ...). Returns false when a write
//   failed (the netmail, a decoded file or the packet announcing it); the caller then keeps
//   the job, and a decoded file that was not announced is removed.
//
// SECURITY
//   Every body line is outside text of any length; decoding never writes beyond what it
//   produced, and a line without end is written in pieces of kTextPieceMax bytes. No text of
//   the mail can forge a control line: every line end the walk writes is its own, a 0x01 of
//   the text is written as "@", a NUL is dropped, and texts from headers that go
//   into a line (RFC- lines, notes, quoted headers) have their control bytes turned into
//   blanks. Text in a UTF-8 netmail is always valid UTF-8 (see recode in charset.h). Part
//   headers are read up to kPartHeaderMax bytes. MIMEIgnore patterns see the part's type in
//   lower case.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "config/records.h"
#include "pkt/pktwrite.h"
#include "support/lists.h"
#include "toss/attach.h"
#include "toss/bodylines.h"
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

// Writes body into pkt. charset is the netmail's CHRS name ("IBMPC", "Latin-1", "UTF-8", ...).
// A context without user (news) decodes no files. False when a write failed.
[[nodiscard]] bool write_mime_body(PktFile& pkt, const StringList& body, const MimeInfo& mime,
                                   const std::string& charset, const RecipientContext& ctx);
// The same for a body that may lie in a spill file; also false when it could not be read.
[[nodiscard]] bool write_mime_body(PktFile& pkt, const BodyLines& body, const MimeInfo& mime,
                                   const std::string& charset, const RecipientContext& ctx);

// For tests: how long the HtmlToText filter may run (0 restores the default, 60 seconds).
void mime_set_html_seconds(int seconds);

// text with its control bytes (below 0x20 but the tab, and 0x7F) turned into blanks: safe
// inside one line of a netmail.
[[nodiscard]] std::string body_safe_text(std::string_view text);

}  // namespace kestra
