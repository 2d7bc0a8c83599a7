// SPDX-License-Identifier: GPL-2.0-or-later
// batches: framing of a job's data stream into messages (see batches.h).
#include "uucp/batches.h"

#include <algorithm>
#include <vector>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"

namespace kestra {

namespace {

// The address of a MAIL FROM / RCPT TO argument: one pair of angle brackets removed. When the
// address in brackets is followed by more (ESMTP parameters), only the bracketed part counts.
// An address of blanks only ("< >") is the empty address, like "<>".
std::string envelope_address(std::string_view rest) {
    rest = skip_blanks_view(rest);
    if (!rest.empty() && rest.front() == '<') {
        rest.remove_prefix(1);
        size_t close = rest.find('>');
        if (close != std::string_view::npos) rest = rest.substr(0, close);
        if (trim_blanks(rest).empty()) return {};
        return std::string(rest);
    }
    if (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
    return std::string(rest);
}

JobMessages::Outcome outcome_of(MessageEnd end) {
    switch (end) {
        case MessageEnd::TooLarge:
            return JobMessages::Outcome::TooLarge;
        case MessageEnd::Stopped:
            return JobMessages::Outcome::Stopped;
        case MessageEnd::OutputFailed:
            return JobMessages::Outcome::OutputFailed;
        default:
            return JobMessages::Outcome::Error;
    }
}

void log_empty(const std::string& path) {
    log_notify(4, "Empty UUCP pkt %s", path.c_str());
}

// rmail and news: a message begins at each line with the start prefix.
JobMessages frame_plain(JobStream& in, BatchFraming framing, const std::string& path,
                        const std::string& recipients, MessageSink& sink) {
    const std::string_view start = framing == BatchFraming::Rmail ? "From " : "#! rnews ";
    JobMessages r;
    std::string line;
    bool have = false;
    for (;;) {
        if (!have) {
            // Lines before a start line are looked at where they lie; only a start line is
            // copied.
            std::string_view text;
            JobStream::Read rd = in.next(text);
            if (rd == JobStream::Read::End) {
                if (r.messages == 0) {
                    log_empty(path);
                    r.outcome = JobMessages::Outcome::Empty;
                }
                return r;
            }
            if (std::optional<MessageEnd> end = message_end_of(rd, line)) {
                r.outcome = outcome_of(*end);
                return r;
            }
            if (!text.starts_with(start)) continue;
            line.assign(text);
        }
        have = false;
        if (!line.starts_with(start)) continue;
        if (platform_stop_requested()) {
            r.outcome = JobMessages::Outcome::Stopped;
            return r;
        }
        ++r.messages;
        MessageEnd end = framing == BatchFraming::Rmail ? sink.mail(in, line, recipients, false)
                                                        : sink.article(in, line);
        switch (end) {
            case MessageEnd::End:
                return r;
            case MessageEnd::Stop:
                have = true;
                break;
            default:
                r.outcome = outcome_of(end);
                return r;
        }
    }
}

constexpr std::string_view kNullSender = "MAILER-DAEMON";

struct Envelope {
    // Empty: no MAIL FROM. The null reverse-path "<>" of a bounce is kept as MAILER-DAEMON,
    // the envelope sender mail systems write for it, so the bounce reaches its recipient.
    std::string sender;
    std::vector<std::string> recipients;
    uint64_t size = 0;
};

// The state of a batched-SMTP session between command phases.
struct BsmtpSession {
    Envelope env;
    // A QUIT ends the session; until a new envelope or DATA begins, the end of the stream is
    // its normal end, whatever other lines follow the QUIT.
    bool quitSeen = false;
};

// Recipients travel to the mail converter separated by blanks, and the sender becomes a word
// of the envelope line: an address holding a blank (a quoted local part) cannot pass.
bool plain_envelope_address(const std::string& address) {
    if (address.find_first_of(" \t") == std::string::npos) return true;
    log_line(4, "Envelope address %.*s holds a blank, skipped", log_cut(address), address.c_str());
    return false;
}

// How reading the next line went: a line, the end of the stream, or a failure whose outcome
// is now in the result.
enum class NextLine { Line, End, Failed };

[[nodiscard]] NextLine next_line(JobStream& in, std::string& line, JobMessages& r) {
    JobStream::Read rd = in.next(line);
    if (rd == JobStream::Read::Line) return NextLine::Line;
    if (rd == JobStream::Read::End) return NextLine::End;
    r.outcome = outcome_of(message_end_of(rd, line).value_or(MessageEnd::Error));
    return NextLine::Failed;
}

// How a command phase ended.
enum class BsmtpPhase {
    Data,    // a DATA command
    Quit,    // a QUIT command
    Closed,  // the stream ended after a QUIT: its normal end
    Empty,   // the stream ended before any command, and no message came before
    Eof,     // the stream ended within an envelope
    Failed,  // a read failed or the envelope passed the limit; the outcome is in the result
};

// Reads commands into the session's envelope up to DATA, QUIT or the end of the stream.
// have: `line` already holds the phase's first command.
[[nodiscard]] BsmtpPhase bsmtp_command_phase(JobStream& in, std::string& line, bool have,
                                             BsmtpSession& s, JobMessages& r) {
    for (bool first = true;; first = false) {
        if (!have) {
            switch (next_line(in, line, r)) {
                case NextLine::Line:
                    break;
                case NextLine::Failed:
                    return BsmtpPhase::Failed;
                case NextLine::End:
                    if (s.quitSeen) return BsmtpPhase::Closed;
                    if (first && r.messages == 0) return BsmtpPhase::Empty;
                    // Mailers write no QUIT: the stream simply ends after the last message.
                    if (r.messages > 0 && s.env.sender.empty() && s.env.recipients.empty())
                        return BsmtpPhase::Closed;
                    return BsmtpPhase::Eof;
            }
        }
        have = false;
        BsmtpCommand cmd = bsmtp_command(line);
        switch (cmd.kind) {
            case BsmtpCommand::Kind::Data:
                s.quitSeen = false;
                return BsmtpPhase::Data;
            case BsmtpCommand::Kind::Quit:
                s.quitSeen = true;
                return BsmtpPhase::Quit;
            case BsmtpCommand::Kind::Rset:
                s.quitSeen = false;
                log_line(0, "bsmtp RSET");
                s.env = Envelope{};
                break;
            case BsmtpCommand::Kind::RcptTo:
                s.quitSeen = false;
                log_line(0, "bsmtp   to %.*s", log_cut(cmd.argument), cmd.argument.c_str());
                if (cmd.argument.empty()) break;  // "<>" names nobody
                if (!plain_envelope_address(cmd.argument)) break;
                s.env.size += cmd.argument.size() + 1;
                s.env.recipients.push_back(std::move(cmd.argument));
                break;
            case BsmtpCommand::Kind::MailFrom:
                s.quitSeen = false;
                log_line(0, "bsmtp from %.*s", log_cut(cmd.argument), cmd.argument.c_str());
                s.env.size += cmd.argument.size();
                if (cmd.argument.empty()) {
                    s.env.sender = std::string(kNullSender);
                } else if (plain_envelope_address(cmd.argument)) {
                    s.env.sender = std::move(cmd.argument);
                } else {
                    s.env.sender.clear();
                }
                break;
            case BsmtpCommand::Kind::Dot:
                break;
            default:
                log_line(0, "bsmtp cmd '%.*s'", log_cut(line), line.c_str());
                break;
        }
        if (s.env.size > in.limit()) {
            r.outcome = JobMessages::Outcome::TooLarge;
            return BsmtpPhase::Failed;
        }
    }
}

// The "From " line that starts a batched-SMTP message for the mail converter.
std::string bsmtp_from_line(const std::string& sender) {
    return "From " + sender +
           platform_strftime(" %a %b %d %H:%M:%S %Y", platform_localtime(cfg.startTime)) +
           " remote from " + cfg.MailHost;
}

// Skips the text of a message that cannot be delivered, up to its dot line. False when the
// stream ended first (or failed: the outcome is in the result).
[[nodiscard]] bool skip_message_text(JobStream& in, std::string& line, JobMessages& r) {
    for (;;) {
        std::string_view text;
        JobStream::Read rd = in.next(text);
        if (rd != JobStream::Read::Line) {
            if (rd != JobStream::Read::End)
                r.outcome = outcome_of(message_end_of(rd, line).value_or(MessageEnd::Error));
            return false;
        }
        if (text == ".") {
            line.assign(text);
            return true;
        }
    }
}

JobMessages frame_bsmtp(JobStream& in, const std::string& path, MessageSink& sink) {
    JobMessages r;
    std::string line;
    switch (next_line(in, line, r)) {
        case NextLine::Line:
            break;
        case NextLine::Failed:
            return r;
        case NextLine::End:
            log_empty(path);
            r.outcome = JobMessages::Outcome::Empty;
            return r;
    }
    // Only a greeting is taken as a greeting: a stream may begin with its first command.
    bool have = true;
    if (bsmtp_command(line).kind == BsmtpCommand::Kind::Hello) {
        log_line(0, "bsmtp %.*s", log_cut(line), line.c_str());
        have = false;
    }

    BsmtpSession s;
    for (;;) {
        const BsmtpPhase phase = bsmtp_command_phase(in, line, have, s, r);
        have = false;
        switch (phase) {
            case BsmtpPhase::Failed:
            case BsmtpPhase::Closed:
                return r;
            case BsmtpPhase::Empty:
                log_empty(path);
                r.outcome = JobMessages::Outcome::Empty;
                return r;
            case BsmtpPhase::Quit:
                // The session ends; a new one may follow.
                s.env = Envelope{};
                continue;
            case BsmtpPhase::Data:
            case BsmtpPhase::Eof:
                break;
        }
        if (phase == BsmtpPhase::Data && !s.env.sender.empty() && !s.env.recipients.empty()) {
            if (platform_stop_requested()) {
                r.outcome = JobMessages::Outcome::Stopped;
                return r;
            }
            ++r.messages;
            std::string to;
            for (const std::string& rcpt : s.env.recipients) {
                if (!to.empty()) to += ' ';
                to += rcpt;
            }
            line = bsmtp_from_line(s.env.sender);
            s.env = Envelope{};
            MessageEnd end = sink.mail(in, line, to, true);
            if (end == MessageEnd::End) return r;
            if (end != MessageEnd::Stop) {
                r.outcome = outcome_of(end);
                return r;
            }
            have = true;  // the dot line
            continue;
        }
        if (s.env.recipients.empty()) log_line(4, "No recipient in bsmtp file, skip mail");
        if (s.env.sender.empty()) log_line(4, "No sender in bsmtp file, skip mail");
        if (phase == BsmtpPhase::Eof) {
            log_line(0, "Unexpected EOF");
            return r;
        }
        if (!skip_message_text(in, line, r)) return r;
        s.env = Envelope{};
    }
}

}  // namespace

BsmtpCommand bsmtp_command(std::string_view line) {
    BsmtpCommand cmd;
    if (starts_with_nocase(line, "RCPT TO:")) {
        cmd.kind = BsmtpCommand::Kind::RcptTo;
        cmd.argument = envelope_address(line.substr(8));
    } else if (starts_with_nocase(line, "MAIL FROM:")) {
        cmd.kind = BsmtpCommand::Kind::MailFrom;
        cmd.argument = envelope_address(line.substr(10));
    } else if (starts_with_nocase(line, "QUIT")) {
        cmd.kind = BsmtpCommand::Kind::Quit;
    } else if (starts_with_nocase(line, "RSET")) {
        cmd.kind = BsmtpCommand::Kind::Rset;
    } else if (starts_with_nocase(line, "DATA")) {
        cmd.kind = BsmtpCommand::Kind::Data;
    } else if (line.starts_with(".")) {
        cmd.kind = BsmtpCommand::Kind::Dot;
    } else if (starts_with_nocase(line, "HELO") || starts_with_nocase(line, "EHLO")) {
        cmd.kind = BsmtpCommand::Kind::Hello;
    }
    return cmd;
}

JobMessages read_job_messages(JobStream& in, BatchFraming framing, const std::string& path,
                              const std::string& recipients, MessageSink& sink) {
    if (framing == BatchFraming::Bsmtp) return frame_bsmtp(in, path, sink);
    return frame_plain(in, framing, path, recipients, sink);
}

}  // namespace kestra
