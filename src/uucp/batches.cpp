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
std::string envelope_address(std::string_view rest) {
    rest = skip_blanks_view(rest);
    if (!rest.empty() && rest.front() == '<') {
        rest.remove_prefix(1);
        size_t close = rest.find('>');
        if (close != std::string_view::npos) return std::string(rest.substr(0, close));
        return std::string(rest);
    }
    if (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
    return std::string(rest);
}

JobMessages::Outcome outcome_of(JobStream::Read rd) {
    switch (rd) {
        case JobStream::Read::TooLong:
            return JobMessages::Outcome::TooLarge;
        case JobStream::Read::Stopped:
            return JobMessages::Outcome::Stopped;
        default:
            return JobMessages::Outcome::Error;
    }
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
            JobStream::Read rd = in.next(line);
            if (rd == JobStream::Read::End) {
                if (r.messages == 0) {
                    log_empty(path);
                    r.outcome = JobMessages::Outcome::Empty;
                }
                return r;
            }
            if (rd != JobStream::Read::Line) {
                r.outcome = outcome_of(rd);
                return r;
            }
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

JobMessages frame_bsmtp(JobStream& in, const std::string& path, MessageSink& sink) {
    JobMessages r;
    std::string line;
    JobStream::Read rd = in.next(line);
    if (rd == JobStream::Read::End) {
        log_empty(path);
        r.outcome = JobMessages::Outcome::Empty;
        return r;
    }
    if (rd != JobStream::Read::Line) {
        r.outcome = outcome_of(rd);
        return r;
    }
    // Only a greeting is taken as a greeting: a stream may begin with its first command.
    bool have = true;
    if (bsmtp_command(line).kind == BsmtpCommand::Kind::Hello) {
        log_line(0, "bsmtp %.*s", log_cut(line), line.c_str());
        have = false;
    }

    Envelope env;
    // A QUIT ends the session; until a new envelope or DATA begins, the end of the stream is
    // its normal end, whatever other lines follow the QUIT.
    bool quitSeen = false;
    for (;;) {
        // Command phase: up to DATA, QUIT or the end of the stream.
        bool data = false;
        bool quit = false;
        bool eof = false;
        for (bool first = true;; first = false) {
            if (!have) {
                rd = in.next(line);
                if (rd == JobStream::Read::End) {
                    if (quitSeen) return r;
                    if (first && r.messages == 0) {
                        log_empty(path);
                        r.outcome = JobMessages::Outcome::Empty;
                        return r;
                    }
                    eof = true;
                    break;
                }
                if (rd != JobStream::Read::Line) {
                    r.outcome = outcome_of(rd);
                    return r;
                }
            }
            have = false;
            BsmtpCommand cmd = bsmtp_command(line);
            if (cmd.kind == BsmtpCommand::Kind::Data) {
                quitSeen = false;
                data = true;
                break;
            }
            if (cmd.kind == BsmtpCommand::Kind::Quit) {
                quitSeen = true;
                quit = true;
                break;
            }
            if (cmd.kind == BsmtpCommand::Kind::RcptTo || cmd.kind == BsmtpCommand::Kind::MailFrom)
                quitSeen = false;
            switch (cmd.kind) {
                case BsmtpCommand::Kind::RcptTo:
                    log_line(0, "bsmtp   to %.*s", log_cut(cmd.argument), cmd.argument.c_str());
                    env.size += cmd.argument.size() + 1;
                    env.recipients.push_back(std::move(cmd.argument));
                    break;
                case BsmtpCommand::Kind::MailFrom:
                    log_line(0, "bsmtp from %.*s", log_cut(cmd.argument), cmd.argument.c_str());
                    env.size += cmd.argument.size();
                    env.sender =
                        cmd.argument.empty() ? std::string(kNullSender) : std::move(cmd.argument);
                    break;
                case BsmtpCommand::Kind::Dot:
                    break;
                default:
                    log_line(0, "bsmtp cmd '%.*s'", log_cut(line), line.c_str());
                    break;
            }
            if (env.size > in.limit()) {
                r.outcome = JobMessages::Outcome::TooLarge;
                return r;
            }
        }
        if (quit) {
            // The session ends; a new one may follow.
            env = Envelope{};
            continue;
        }
        if (data && !env.sender.empty() && !env.recipients.empty()) {
            if (platform_stop_requested()) {
                r.outcome = JobMessages::Outcome::Stopped;
                return r;
            }
            ++r.messages;
            std::string to;
            for (const std::string& rcpt : env.recipients) {
                if (!to.empty()) to += ' ';
                to += rcpt;
            }
            line = "From " + env.sender +
                   platform_strftime(" %a %b %d %H:%M:%S %Y", platform_localtime(cfg.startTime)) +
                   " remote from " + cfg.MailHost;
            env = Envelope{};
            MessageEnd end = sink.mail(in, line, to, true);
            if (end == MessageEnd::End) return r;
            if (end != MessageEnd::Stop) {
                r.outcome = outcome_of(end);
                return r;
            }
            have = true;  // the dot line
            continue;
        }
        if (env.recipients.empty()) log_line(4, "No recipient in bsmtp file, skip mail");
        if (env.sender.empty()) log_line(4, "No sender in bsmtp file, skip mail");
        if (eof) {
            log_line(0, "Unexpected EOF");
            return r;
        }
        // Skip the message text up to its dot line.
        for (;;) {
            rd = in.next(line);
            if (rd == JobStream::Read::End) return r;
            if (rd != JobStream::Read::Line) {
                r.outcome = outcome_of(rd);
                return r;
            }
            if (line == ".") break;
        }
        env = Envelope{};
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
