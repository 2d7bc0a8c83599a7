// SPDX-License-Identifier: GPL-2.0-or-later
// news: one Usenet article of a news batch into Fido echomail.
//
// DESCRIPTION
//   convert_article reads one article (framed by its "#! rnews N" count, see newsbatch.h),
//   decodes its body like a mail's (quoted-printable, Base64, multipart; no decoded files),
//   checks its headers, consults and feeds the cancel database, recognises control messages
//   ("cmsg " subjects) and writes one echomail message for each of its newsgroups that the
//   gateway carries (active.h), only for the first gated one when CrosspostNews is off, with
//   the area tag of TranslateNewsgroups when one is configured. All articles of one job go
//   into one packet to Tonode (NewsJobPacket), created on the first article; news_job_finish
//   ends and publishes it when the job is done.
//
// DIAGNOSTICS
//   Header faults ("No Message-Id: line in message", "No Newsgroups: line in message", "No
//   From: line in message") are logged through log_notify at level 4 and the article is
//   dropped; a cancelled article is logged at level 2. When the job's packet cannot be
//   created or written, "Could not open output file" (5, notify) or "Could not write %s"
//   and the result OutputFailed keep the job for the next run; nothing of it is published.
//
// SECURITY
//   The article is outside input. A newsgroup name with a control byte, a blank, a "/" or an
//   empty, "." or ".." component is skipped (level 4); values copied into control and text
//   lines (REPLY, REPLYADDR, RFC-Newsgroups, the RFC- lines, the From line, ACUPDATE, MSGID)
//   and the from-name and subject fields have their control bytes turned into blanks; the
//   body is written by the mail's walk (mimebody.h), so no article can forge a control line,
//   a message or a packet structure.
#pragma once

#include <string>

#include "pkt/pktwrite.h"
#include "uucp/jobstream.h"

namespace kestra {

// The packet of one news job: none until the first article needs it.
struct NewsJobPacket {
    PktHandle pkt;
    std::string path;
    int messages = 0;  // echomail messages written into it
};

// The "#! rnews " line in `line` started the article; on Stop the next one is in `line`.
[[nodiscard]] MessageEnd convert_article(JobStream& in, std::string& line, NewsJobPacket& job);

// Ends the job's packet with the zero word and publishes it: 0 (also when the job had no
// packet, or one without any message, which is dropped), -1 when it could not be written
// (the job must stay).
[[nodiscard]] int news_job_finish(NewsJobPacket& job);

// Text from an article for a header field, a control or a text line: every control byte
// (below 0x20, and 0x7F) becomes a blank.
[[nodiscard]] std::string news_clean_value(std::string_view text);

}  // namespace kestra
