// convert: the converters of `toss` -- one mail into netmail, one news article into echomail.
//
// DESCRIPTION
//   convert_mail reads one mail (an rmail file, or the DATA part of a batched-SMTP message in
//   dot mode) with read_rfc_message and counts it; convert_article reads one article of a
//   news batch, up to the next "#! rnews " line, and counts it. The gating of the read
//   message into packets is added to these functions by the mail and news modules.
//
// DIAGNOSTICS
//   The result tells how the message ended (MessageEnd); a message beyond the stream's limit
//   ends with TooLarge and is not counted.
//
// SECURITY
//   The stream is outside input; see rfcmsg.h for the bounds of a message.
#pragma once

#include <string>

#include "uucp/jobstream.h"

namespace kestra {

// The line in `line` (the envelope) started the mail; recipients: the envelope recipients.
[[nodiscard]] MessageEnd convert_mail(JobStream& in, std::string& line,
                                      const std::string& recipients, bool dotMode);
// The "#! rnews " line in `line` started the article; on Stop the next one is in `line`.
[[nodiscard]] MessageEnd convert_article(JobStream& in, std::string& line);

}  // namespace kestra
