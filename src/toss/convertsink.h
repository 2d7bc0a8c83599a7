// SPDX-License-Identifier: GPL-2.0-or-later
// convertsink: the converters of `toss` as the message sink of the spool walk.
//
// DESCRIPTION
//   ConvertSink hands each mail of a job to convert_mail and each news article to
//   convert_article. The toss command passes one to walk_spool, so the spool walk reads jobs
//   without knowing what becomes of their messages. The echomail of one news job goes into
//   one packet, published by job_end when the job is carried out.
//
// DIAGNOSTICS
//   The converters' results pass through unchanged (see convert.h).
//
// SECURITY
//   The stream is outside input; see convert.h and rfcmsg.h for its bounds.
#pragma once

#include <string>

#include "toss/convert.h"
#include "uucp/batches.h"

namespace kestra {

class ConvertSink final : public MessageSink {
  public:
    [[nodiscard]] MessageEnd mail(JobStream& in, std::string& line, const std::string& recipients,
                                  bool dotMode) override {
        return convert_mail(in, line, recipients, dotMode);
    }
    [[nodiscard]] MessageEnd article(JobStream& in, std::string& line) override {
        return convert_article(in, line, news);
    }
    [[nodiscard]] bool job_end(bool done) override {
        if (!done) {
            news = NewsJobPacket{};  // an unfinished packet is discarded
            return true;
        }
        return news_job_finish(news) == 0;
    }

  private:
    NewsJobPacket news;  // the job's packet of echomail, made on its first article
};

}  // namespace kestra
