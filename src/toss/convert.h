// convert: the converters of `toss` -- one mail into netmail, one news article into echomail.
//
// DESCRIPTION
//   convert_mail reads one mail (an rmail file, or the DATA part of a batched-SMTP message in
//   dot mode) with read_rfc_message and counts it. convert_article, one news article into
//   echomail, lives in news.h.
//
// DIAGNOSTICS
//   The result tells how the message ended (MessageEnd); a message beyond the stream's limit
//   ends with TooLarge and is not counted.
//
// SECURITY
//   The stream is outside input; see rfcmsg.h for the bounds of a message.
#pragma once

#include <string>

#include "toss/news.h"
#include "uucp/jobstream.h"

namespace kestra {

// The line in `line` (the envelope) started the mail; recipients: the envelope recipients.
[[nodiscard]] MessageEnd convert_mail(JobStream& in, std::string& line,
                                      const std::string& recipients, bool dotMode);

}  // namespace kestra
