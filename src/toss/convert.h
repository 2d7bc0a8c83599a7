// SPDX-License-Identifier: GPL-2.0-or-later
// convert: the converters of `toss` -- one mail into netmail (mail.h), one news article into
// echomail (news.h).
//
// DESCRIPTION
//   convert_mail gates one mail (an rmail file, or the DATA part of a batched-SMTP message in
//   dot mode); convert_article gates one article of a news batch, up to the next "#! rnews "
//   line, into the job's packet of echomail.
//
// DIAGNOSTICS
//   The result tells how the message ended (MessageEnd); a message beyond the stream's limit
//   ends with TooLarge and is not counted; OutputFailed keeps the job for the next run.
//
// SECURITY
//   The stream is outside input; see rfcmsg.h for the bounds of a message.
#pragma once

#include "toss/mail.h"
#include "toss/news.h"
