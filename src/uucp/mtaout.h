// SPDX-License-Identifier: GPL-2.0-or-later
// mtaout: output of `scan` through the site's mail and news commands instead of UUCP jobs --
// each mail to the sendmail command (SendmailCommand), the news of a run to the rnews
// command (RnewsCommand) as one "#! rnews" batch.
//
// DESCRIPTION
//   mta_open is the counterpart of uucp_job_open for a kind whose command is set
//   (mta_enabled): the caller writes the message (an rmail job's text, its "From " line
//   first, or an article) into data(), then calls mta_finish. For mail, mta_finish runs the
//   sendmail command with "%s" replaced by the envelope sender and each recipient appended,
//   every one as a single shell-quoted argument, and feeds it the mail without its "From "
//   line; the mail is handed over when the command exits 0. For news, mta_finish appends the
//   article to the run's batch in StateDir; mta_news_flush hands the batch to the rnews
//   command. Input is removed only after this: the module sets a gate for kill_flush that
//   flushes the batch first and keeps every input of the run once a hand-over failed.
//   With SendmailBSMTP, mail is collected like news: mta_finish appends it to the run's
//   batched-SMTP stream (from the job stream writer of outbatch), mta_mail_flush hands the
//   stream to the sendmail command as written -- "%s" is not replaced, as one process
//   carries many senders -- and the same gate holds input removal back.
//   The record keys of the messages (mta_add_key) are written to the record of gated
//   messages (gatedlog.h) as soon as the command that took them exited 0, before any input
//   goes, so that a later failure or a crash does not hand them over again. What cannot be
//   closed is the moment between the command's exit and the record's sync: a crash there
//   hands the messages over once more.
//
// DIAGNOSTICS
//   A command that fails is logged through log_notify with its exit status and the first
//   line of its standard error ("Command %s failed (rc=%d): %s"); the result is false, so
//   the caller keeps the packet. A temporary file that cannot be made or written: "Could
//   not write %s" and false.
//
// SECURITY
//   Senders and recipients come from converted messages (the user table can grow from
//   outside): an address that is empty, holds a byte below 0x21 or 0x7F, or begins with "-"
//   (it would become an option of the command) is refused with a log line and the message
//   is kept; in batched SMTP also one holding "<" or ">" (it would break the envelope). Everything
//   else reaches the command only single-quoted. The command text is the sysop's and is used as
//   written.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// True when mail (isMail) or news leaves through its command rather than as UUCP jobs.
[[nodiscard]] bool mta_enabled(bool isMail);

class MtaMessage {
  public:
    MtaMessage() = default;
    MtaMessage(MtaMessage&&) noexcept;
    MtaMessage& operator=(MtaMessage&&) noexcept;
    MtaMessage(const MtaMessage&) = delete;
    MtaMessage& operator=(const MtaMessage&) = delete;
    // Removes the temporary file of the message.
    ~MtaMessage();

    std::FILE* data() const;

    struct State;
    std::unique_ptr<State> state;
};

// command: "C rmail " and the recipients (mail) or "C rnews"; sender: the envelope sender of
// a mail. None when an address is refused or the temporary file cannot be made (logged).
[[nodiscard]] std::optional<MtaMessage> mta_open(std::string_view command, bool isMail,
                                                 const std::string* sender);
// The message carries the gated message of this record key.
void mta_add_key(MtaMessage& message, const std::string& key);
// Hands the mail to the sendmail command, or adds the article to the run's batch. False when
// that failed (logged): the message's packet must stay.
[[nodiscard]] bool mta_finish(MtaMessage& message);
// Hands the batch collected so far to the rnews command: true when there was none or the
// command exited 0; false (logged) otherwise, and for the rest of the run.
[[nodiscard]] bool mta_news_flush();
// With SendmailBSMTP: hands the batched-SMTP stream collected so far (HELO, the mails, QUIT)
// to the sendmail command, run as written; like mta_news_flush otherwise.
[[nodiscard]] bool mta_mail_flush();

// The sendmail command line for a sender and recipients: "%s" in the command text becomes
// the quoted sender, each recipient is appended quoted. None (with *why) when an address
// is refused.
[[nodiscard]] std::optional<std::string> mta_sendmail_command(
    const std::string& commandText, const std::string& sender,
    const std::vector<std::string>& recipients, std::string* why);

// Forgets the batch and a failure of an earlier run (tests; a new run).
void mta_reset();

}  // namespace kestra
