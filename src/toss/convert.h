// convert: the converters of `toss` -- one mail into netmail, one news article into echomail.
//
// DESCRIPTION
//   convert_mail (declared in mail.h) gates one mail into netmail; convert_article reads one
//   article of a news batch, up to the next "#! rnews " line, and counts it. The gating of the
//   read article into packets is added by the news module.
//
// DIAGNOSTICS
//   The result tells how the message ended (MessageEnd); a message beyond the stream's limit
//   ends with TooLarge and is not counted.
//
// SECURITY
//   The stream is outside input; see rfcmsg.h for the bounds of a message.
#pragma once

#include <string>

#include "toss/mail.h"
#include "uucp/jobstream.h"

namespace kestra {

// The "#! rnews " line in `line` started the article; on Stop the next one is in `line`.
[[nodiscard]] MessageEnd convert_article(JobStream& in, std::string& line);

}  // namespace kestra
