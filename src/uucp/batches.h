// SPDX-License-Identifier: GPL-2.0-or-later
// batches: the framing of a job's data stream into messages -- an rmail file, a news batch
// in "#! rnews " form, a batched-SMTP stream.
//
// DESCRIPTION
//   read_job_messages finds where each message of the stream begins and hands it to the
//   sink: a mail at its "From " line (one per rmail file), an article at each "#! rnews "
//   line (the byte count is not trusted: an article ends at the next such line), a
//   batched-SMTP message at its DATA command, with the envelope's sender and recipients and a
//   synthesised "From " line. The sink (the converters) reads the message on from the stream
//   and leaves the line that ended it in the line buffer, where the framing goes on.
//   bsmtp_command classifies one command line (no I/O).
//
// DIAGNOSTICS
//   "Empty UUCP pkt %s" (level 4, notify) when the stream ends before any message; for
//   batched SMTP the greeting ("bsmtp %s"), commands and envelope (level 0), "No recipient in
//   bsmtp file, skip mail" / "No sender in bsmtp file, skip mail" (level 4) and "Unexpected
//   EOF" (level 0). How the framing ended is the result; the caller reports the rest.
//
// SECURITY
//   The stream is outside input. Every pass of the framing consumes at least one line, so no
//   input can hold the loop; a message is bounded by the stream's limit; a stop request is
//   honoured between messages. The envelope (sender and recipients) is bounded by the stream's
//   limit like a message; logged values are cut to kLogTextCut bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "uucp/jobstream.h"

namespace kestra {

// The three framings.
enum class BatchFraming { Rmail, News, Bsmtp };

// Receives the messages of a job. Each call reads its message from the stream, which starts
// after the line in `line`, and returns how the message ended (Stop leaves the ending line
// in `line`).
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    [[nodiscard]] virtual MessageEnd mail(JobStream& in, std::string& line,
                                          const std::string& recipients, bool dotMode) = 0;
    [[nodiscard]] virtual MessageEnd article(JobStream& in, std::string& line) = 0;
    // All messages of a job are read. done: the job is carried out, so what its messages
    // became is published; otherwise it is dropped, since the next run reads the job again.
    // False when publishing failed: the job must stay.
    [[nodiscard]] virtual bool job_end(bool done) {
        (void)done;
        return true;
    }
};

struct JobMessages {
    enum class Outcome {
        Finished,      // the stream was read to its end (or past its last message)
        Empty,         // no message before the end ("Empty UUCP pkt" logged)
        TooLarge,      // a message or line passed the limit; the rest was not read
        Stopped,       // a stop request came between messages or broke a read
        Error,         // the stream reported a read error
        OutputFailed,  // a message's output could not be written; the job must stay
    };
    Outcome outcome = Outcome::Finished;
    int messages = 0;  // messages started
};

// path: the data file, for the log. recipients: the rmail command's recipients.
[[nodiscard]] JobMessages read_job_messages(JobStream& in, BatchFraming framing,
                                            const std::string& path, const std::string& recipients,
                                            MessageSink& sink);

struct BsmtpCommand {
    enum class Kind { MailFrom, RcptTo, Data, Quit, Rset, Dot, Hello, Other };
    Kind kind = Kind::Other;
    std::string argument;  // MAIL FROM / RCPT TO: the address, one pair of <> removed
};
[[nodiscard]] BsmtpCommand bsmtp_command(std::string_view line);

}  // namespace kestra
