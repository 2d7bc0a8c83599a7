// SPDX-License-Identifier: GPL-2.0-or-later
// direct: deliveries on standard input (see direct.h).
#include "driver/direct.h"

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/durable.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/convertsink.h"
#include "toss/mail.h"
#include "uucp/batches.h"
#include "uucp/jobstream.h"
#include "uucp/newsbatch.h"

namespace kestra {

namespace {

// Carries out one delivery read from standard input and returns the exit code for the calling mail
// system. direct_run picks the runner for rmail, rsmtp or rnews; the runner wraps its input in a
// JobStream, and read_job_messages splits that into messages for a ConvertSink. The outcome
// becomes an exit code, and finish then ends the job, publishes and syncs, in that order. Failures
// pass through refuse, where kExTempFail marks those that may go away on another try, while bad
// data, bad usage and unknown users get codes of their own.
constexpr std::string_view kNullSender = "MAILER-DAEMON";
constexpr const char* kStdinName = "standard input";

// The reason of a failure: in the log, and on standard error for the mail system.
int refuse(int code, const std::string& reason) {
    // The reason can contain text from the mail, so it is passed as an argument and never as the
    // format. The code is handed back so that callers can refuse and return in one statement.
    log_notify(code == kExTempFail ? 5 : 4, "%s", reason.c_str());
    std::fprintf(stderr, "kestra: %s\n", log_text(reason).c_str());
    return code;
}

// The value of a Return-Path header line, brackets and blanks removed; none for another line.
std::optional<std::string> return_path_of(std::string_view line) {
    constexpr std::string_view kName = "Return-Path:";
    if (line.size() < kName.size() || !starts_with_nocase(line, kName)) return std::nullopt;
    std::string_view v = trim_blanks(line.substr(kName.size()));
    // "<a@b>" gives "a@b". "<>" gives an empty string, which differs from no value: the header was
    // there and names the null sender.
    if (!v.empty() && v.front() == '<') v.remove_prefix(1);
    if (!v.empty() && v.back() == '>') v.remove_suffix(1);
    return std::string(trim_blanks(v));
}

// The outcome of the framing as an exit code; 0 when the delivery was read whole.
int outcome_code(const JobMessages& jm) {
    switch (jm.outcome) {
        case JobMessages::Outcome::Finished:
            return kExOk;
        case JobMessages::Outcome::Empty:
            return refuse(kExDataErr, "No message on standard input");
        case JobMessages::Outcome::TooLarge:
            return refuse(kExDataErr, "Message too large on standard input");
        case JobMessages::Outcome::Error:
            return refuse(kExTempFail, "Read error on standard input");
        case JobMessages::Outcome::Stopped:
            return refuse(kExTempFail, "Stopped by signal");
        case JobMessages::Outcome::OutputFailed:
            return refuse(kExTempFail, "Output failed, delivery deferred");
    }
    // An outcome that matches no case is treated as temporary, so the caller does not take the
    // delivery as done.
    return kExTempFail;
}

// The job's echomail published, then everything written synced: only then is it done.
int finish(ConvertSink& sink, int code) {
    // The sink is told of failure as well as success. Its own failure replaces only a success
    // code, so an earlier reason is not reported twice or overwritten.
    if (!sink.job_end(code == kExOk) && code == kExOk)
        code = refuse(kExTempFail, "Output failed, delivery deferred");
    if (code != kExOk) return code;
    // The packets' keys reach the record before they are published: a delivery the caller
    // hands again after a crash is known.
    if (!pkt_publish_staged()) return refuse(kExTempFail, "Output failed, delivery deferred");
    // Success is returned only after the sync, since the caller may drop its own copy of the mail
    // on that code.
    if (int err = durable_sync(); err != 0)
        return refuse(kExTempFail, "Could not sync the files written: " + platform_strerror(err));
    return kExOk;
}

int run_rmail(const std::vector<std::string>& args, std::FILE* fp) {
    RmailArguments a = rmail_arguments(args);
    if (a.code != kExOk) return refuse(a.code, a.error);
    // Checked before any input is read; one unknown recipient refuses the delivery for the others
    // too.
    for (const std::string& r : a.recipients) {
        if (mail_recipient_deliverable(r)) continue;
        return refuse(kExNoUser, "User " + r + " not known here");
    }

    JobStream in(fp);
    std::string first;
    JobStream::Read rd = in.next(first);
    if (rd == JobStream::Read::End) return refuse(kExDataErr, "No message on standard input");
    if (rd == JobStream::Read::TooLong)
        return refuse(kExDataErr, "Message too large on standard input");
    if (rd != JobStream::Read::Line) return refuse(kExTempFail, "Read error on standard input");

    // The envelope line the converter reads: the mail's own "From " line (its sender
    // replaced by -f), else one made of the sender of -f or of the Return-Path header.
    std::string envelope;
    // In this branch the first line is not given back to the stream; the envelope takes its place.
    if (first.starts_with("From ")) {
        if (!a.sender) {
            envelope = first;
        } else {
            MailEnvelope e = mail_envelope(first);
            envelope = "From " + *a.sender + (e.dateText.empty() ? "" : " " + e.dateText);
        }
        if (!direct_address_ok(mail_envelope(envelope).sender.value_or("x")))
            return refuse(kExDataErr, "Bad envelope sender in the From line");
    } else {
        std::vector<JobStream::Pending> header;
        // Lines read in search of the sender are held with their byte counts, one added here for
        // the line end, so that they can be returned to the stream.
        header.push_back({first, uint64_t(first.size()) + 1});
        std::optional<std::string> sender = a.sender;
        uint64_t held = first.size();
        std::string line = first;
        // With -f the loop does not run. Otherwise it stops at the first Return-Path, at the blank
        // line that ends the header, or at the end of input.
        while (!sender && !line.empty()) {
            if (std::optional<std::string> rp = return_path_of(line)) {
                sender = rp->empty() ? std::string(kNullSender) : *rp;
                if (!direct_address_ok(*sender))
                    return refuse(kExDataErr, "Bad envelope sender in Return-Path");
                break;
            }
            uint64_t bytes = 0;
            rd = in.next(line, &bytes);
            if (rd != JobStream::Read::Line) {
                if (rd != JobStream::Read::End)
                    return refuse(kExTempFail, "Read error on standard input");
                break;
            }
            held += bytes;
            // The search holds lines in memory, so a header without end must stop at the stream's
            // own limit.
            if (held > in.limit()) return refuse(kExDataErr, "Message too large on standard input");
            header.push_back({line, bytes});
        }
        // The header goes back first and the envelope after it, so that the envelope is the first
        // line read again.
        in.unread(std::move(header));
        envelope = "From " + sender.value_or(std::string(kNullSender));
    }
    in.unread({{envelope, uint64_t(envelope.size()) + 1}});

    // A blank can separate the addresses because direct_address_ok has refused any that contain
    // one.
    std::string recipients;
    for (const std::string& r : a.recipients) recipients += (recipients.empty() ? "" : " ") + r;
    ConvertSink sink;
    JobMessages jm = read_job_messages(in, BatchFraming::Rmail, kStdinName, recipients, sink);
    return finish(sink, outcome_code(jm));
}

int run_rsmtp(std::FILE* fp) {
    JobStream in(fp);
    ConvertSink sink;
    // No recipients are passed, as a batched SMTP stream names them in its own RCPT commands.
    JobMessages jm = read_job_messages(in, BatchFraming::Bsmtp, kStdinName, "", sink);
    int code = outcome_code(jm);
    // As the spool walk keeps such a job: a stream that held no message is no delivery.
    if (code == kExOk && jm.messages == 0)
        code = refuse(kExDataErr, "No message in the batched SMTP on standard input");
    return finish(sink, code);
}

// A temporary file in StateDir that is removed when it goes out of scope.
struct TempCopy {
    std::string path;
    // The object stands for one file, so it must not be copied: each copy would remove the same
    // path.
    ~TempCopy() {
        if (!path.empty()) (void)platform_remove(path);
    }
};

int run_rnews(std::FILE* fp) {
    // The batch is copied first: its first line decides how it is unpacked, and an unpacker
    // reads a file.
    TempCopy copy;
    std::optional<std::string> tmp = platform_make_temp(cfg.StateDir, "rnews");
    if (!tmp) return refuse(kExTempFail, "Could not make a temporary file in " + cfg.StateDir);
    // Set at once so that every return below removes the file. As copy is declared before pipe and
    // file, it is destroyed after them, when the batch is closed.
    copy.path = *tmp;
    {
        FilePtr out = platform_fopen(copy.path, "wb");
        if (!out) return refuse(kExTempFail, "Could not open " + copy.path);
        std::string piece(kJobReadPiece, '\0');
        for (;;) {
            size_t n = std::fread(piece.data(), 1, piece.size(), fp);
            if (n > 0 && std::fwrite(piece.data(), 1, n, out.get()) != n)
                return refuse(kExTempFail, "Could not write " + copy.path);
            if (n < piece.size()) {
                if (std::ferror(fp)) {
                    // A signal that does not ask for a stop only interrupts the read. The bytes it
                    // brought are already written, and the error flag must be cleared or the next
                    // short read would look like a failure.
                    if (platform_errno() == EINTR && !platform_stop_requested()) {
                        std::clearerr(fp);
                        continue;
                    }
                    return refuse(kExTempFail, "Read error on standard input");
                }
                if (std::feof(fp)) break;
            }
        }
        // The last buffered bytes may fail only here. The block then closes the file, so the
        // unpacker finds it complete.
        if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
            return refuse(kExTempFail, "Could not write " + copy.path);
    }

    std::string command;
    // A configured Unbatch command takes the place of the choice by first line. The path is quoted
    // because the command line goes to a shell.
    if (!cfg.Unbatch.empty()) {
        command = cfg.Unbatch + " " + shell_quote(copy.path);
    } else {
        std::string header;
        // No value means an unknown batch type; an empty command means the copy is read directly,
        // without an unpacker.
        std::optional<std::string> unpack = news_batch_command(copy.path, &header);
        if (!unpack)
            return refuse(kExDataErr, "Unknown news batch type '" + log_text(header) + "'");
        command = *unpack;
    }
    ChildPipe pipe;
    FilePtr file;
    std::FILE* batch = nullptr;
    if (!command.empty()) {
        log_line(1, "%s", command.c_str());
        if (pipe.open(command, ChildPipe::Direction::Read)) batch = pipe.stream();
    } else {
        file = platform_open_regular(copy.path);
        batch = file.get();
    }
    if (!batch) return refuse(kExTempFail, "Could not open the news batch");
    JobStream in(batch);
    ConvertSink sink;
    JobMessages jm = read_job_messages(in, BatchFraming::News, kStdinName, "", sink);
    file.reset();
    // Closed only after the messages have been read, since the exit status is known once the
    // command has ended. A batch read directly counts as 0.
    const int rc = command.empty() ? 0 : pipe.close();
    log_line(1, "%d message%s", jm.messages, plural_suffix(jm.messages).c_str());
    int code = outcome_code(jm);
    // An unpacker that failed without giving an article ends here, so the warning below concerns
    // only batches that gave some.
    if (code == kExOk && jm.messages == 0)
        code = refuse(kExDataErr, "No article in the news batch");
    // As in the spool walk: articles came out, so what the unpacker gave is gated.
    if (code == kExOk && rc != 0)
        log_notify(5, "Unpacking command failed on the news batch (rc=%d) after %d message%s", rc,
                   jm.messages, plural_suffix(jm.messages).c_str());
    return finish(sink, code);
}

}  // namespace

// direct_command_word in args.cpp knows the same three words and stops the expansion of arguments
// at them; the two must be changed together.
std::optional<DirectKind> direct_kind(std::string_view word) {
    if (equals_nocase(word, "rmail")) return DirectKind::Rmail;
    if (equals_nocase(word, "rsmtp")) return DirectKind::Rsmtp;
    if (equals_nocase(word, "rnews")) return DirectKind::Rnews;
    return std::nullopt;
}

bool direct_address_ok(std::string_view address) {
    // A leading '-' is refused because such an address could be read as an option.
    if (address.empty() || address.size() > kDirectAddressMax || address.front() == '-')
        return false;
    for (char ch : address) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
        // unsigned they pass, and only blanks, control characters and DEL are refused.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

RmailArguments rmail_arguments(const std::vector<std::string>& words) {
    RmailArguments a;
    // Clears what was collected so far, so a failed result carries no sender or recipients, only
    // the code and the reason.
    auto fail = [&a](int code, std::string why) {
        a.sender.reset();
        a.recipients.clear();
        a.code = code;
        a.error = std::move(why);
        return a;
    };
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            ++i;
            break;
        }
        // A lone "-" ends the options too, and is then refused as a recipient.
        if (w.size() < 2 || w[0] != '-') break;
        if (w[1] != 'f') return fail(kExUsage, "Unknown option " + log_text(w) + " of rmail");
        std::string sender;
        // Both spellings are taken: "-fbob" and "-f" followed by "bob".
        if (w.size() > 2) {
            sender = w.substr(2);
        } else if (i + 1 < words.size()) {
            sender = words[++i];
        } else {
            return fail(kExUsage, "Option -f of rmail without a sender");
        }
        // An empty argument and "<>" both mean the null sender. It is replaced before the address
        // check, which refuses empty text.
        if (sender.empty() || sender == "<>") sender = kNullSender;
        if (sender.size() > 2 && sender.front() == '<' && sender.back() == '>')
            sender = sender.substr(1, sender.size() - 2);
        if (!direct_address_ok(sender))
            return fail(kExDataErr, "Bad envelope sender '" + log_text(sender) + "'");
        // A later -f replaces an earlier one.
        a.sender = std::move(sender);
    }
    for (; i < words.size(); ++i) {
        if (!direct_address_ok(words[i]))
            return fail(kExDataErr, "Bad recipient '" + log_text(words[i]) + "'");
        a.recipients.push_back(words[i]);
    }
    if (a.recipients.empty()) return fail(kExUsage, "No recipient for rmail");
    return a;
}

int direct_run(DirectKind kind, const std::vector<std::string>& args, std::FILE* in) {
    switch (kind) {
        case DirectKind::Rmail:
            return run_rmail(args, in);
        case DirectKind::Rsmtp:
            if (!args.empty()) return refuse(kExUsage, "rsmtp takes no arguments");
            return run_rsmtp(in);
        case DirectKind::Rnews:
            if (!args.empty()) return refuse(kExUsage, "rnews takes no arguments");
            return run_rnews(in);
    }
    return kExUsage;
}

}  // namespace kestra
