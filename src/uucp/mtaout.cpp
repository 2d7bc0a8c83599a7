// SPDX-License-Identifier: GPL-2.0-or-later
// mtaout: mail and news handed to the site's commands (see mtaout.h).
#include "uucp/mtaout.h"

#include "driver/gateway.h"
#include "support/gatedlog.h"
#include "support/lists.h"
#include "support/platform.h"
#include "uucp/outbatch.h"

namespace kestra {

// Gathers each outgoing mail or article in a temporary file of its own, then gives it to an
// external command, either alone or as part of a batch. mta_open checks the envelope and creates
// the file, the caller writes through data(), and mta_finish runs the command or copies the
// content into the run's batch. The two flush functions hand over the batches, and the removal
// gate calls them before input goes. Each batch keeps its file, count, keys and failure flag in
// file-wide variables; a set flag refuses further work until mta_reset. Keys are recorded only
// after a command exits 0.
struct MtaMessage::State {
    bool isMail = false;
    std::string sender;
    std::vector<std::string> recipients;
    std::string path;  // the temporary file
    FilePtr data;
    std::vector<std::string> keys;  // record keys of the messages it carries
};

namespace {

constexpr std::string_view kRmailPrefix = "C rmail ";
constexpr size_t kPieceSize = 65536;

std::string g_batchPath;  // the run's news batch, empty when none is open
// Open only while articles are being gathered; null tells mta_news_flush there is nothing to hand
// over and mta_finish to start a new batch.
FilePtr g_batch;
int g_batchArticles = 0;
bool g_newsFailed = false;    // set for the rest of the run once a hand-over failed
std::string g_mailBatchPath;  // the run's batched-SMTP stream (SendmailBSMTP)
FilePtr g_mailBatch;
int g_mailBatchCount = 0;
bool g_mailFailed = false;
// Filled only once a message is wholly in its batch, and emptied by every flush that ran the
// command or tried to.
std::vector<std::string> g_newsKeys, g_mailKeys;  // record keys of the batches' messages

// Output names in the record of gated messages: no staged file goes by them.
constexpr const char* kRecordMail = "mta:mail";
constexpr const char* kRecordNews = "mta:news";

// The command took the messages: their keys go into the record at once, so that only a crash
// before this point can hand them over again.
void record_handed(std::vector<std::string>& keys, const char* output) {
    // With no record open the keys are dropped, so a later hand-over does not find them again.
    if (keys.empty() || !gated_is_open()) {
        keys.clear();
        return;
    }
    const std::time_t now = platform_now();
    for (const std::string& key : keys) gated_add(key, output, now);
    keys.clear();
    // One commit covers all keys of the hand-over. A failure is only logged: the command already
    // has the messages, and reporting an error would make the caller keep the packet and send them
    // twice.
    if (int err = gated_commit(); err != 0)
        log_notify(4, "Could not write the record of gated messages, err=%d (%s)", err,
                   platform_strerror(err).c_str());
}

// Accepts an address that can stand as one command argument: "a@b" passes, while "", "-bs" and "a
// b" do not.
bool address_ok(std::string_view address) {
    if (address.empty() || address.front() == '-') return false;
    for (char ch : address) {
        // Without the cast a byte such as 0xE9 is negative where char is signed, would compare
        // below 0x20 and be refused.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// A temporary file in StateDir for output; none (logged) when it cannot be made.
std::optional<std::string> temp_file(const char* prefix) {
    std::optional<std::string> path = platform_make_temp(cfg.StateDir, prefix);
    if (!path) log_notify(5, "Could not write a temporary file in %s", cfg.StateDir.c_str());
    return path;
}

// The first line of a file (a command's standard error), cut for the log.
std::string first_line_of(const std::string& path) {
    FilePtr fp = platform_fopen(path, "rb");
    std::string line;
    if (!fp || !platform_read_text_line(fp.get(), line)) return "(no message)";
    return log_text(line.substr(0, kLogTextCut));
}

// Runs the command with its standard error into a temporary file, copying the file at
// input (from offset skip) to its standard input. 0 or the exit status (-1: not started);
// *stderrLine receives the first line of its standard error.
int run_with_input(const std::string& command, const std::string& input, long skip,
                   std::string* stderrLine) {
    // Without a file for the error text the command is not started at all; the result is -1 and
    // *stderrLine keeps its old value.
    std::optional<std::string> errPath = temp_file("mtaerr");
    if (!errPath) return -1;
    int rc = -1;
    {
        ChildPipe child;
        // Redirecting the shell itself through exec covers the whole command text. For "a | b" the
        // errors of both a and b land in the file, where a redirection put at the end would catch
        // only those of b.
        if (child.open("exec 2>" + shell_quote(*errPath) + "; " + command,
                       ChildPipe::Direction::Write)) {
            FilePtr in = platform_fopen(input, "rb");
            bool ok = in && std::fseek(in.get(), skip, SEEK_SET) == 0;
            std::string piece(kPieceSize, '\0');
            while (ok) {
                size_t n = std::fread(piece.data(), 1, piece.size(), in.get());
                if (n > 0 && std::fwrite(piece.data(), 1, n, child.stream()) != n) ok = false;
                // A short read means end of file or an error, and only ferror tells them apart. An
                // input of exactly 65536 bytes takes a second read that returns 0 and ends the
                // loop here.
                if (n < piece.size()) {
                    if (std::ferror(in.get())) ok = false;
                    break;
                }
            }
            // Buffered bytes may fail to reach the command only now, so the flush counts as part
            // of the copy.
            if (ok && std::fflush(child.stream()) != 0) ok = false;
            // The pipe is closed even after a failed copy, so that the command's exit status is
            // collected and its error file can be read below.
            rc = child.close();
            // A command that stopped reading has not taken the whole message.
            if (!ok && rc == 0) rc = -1;
        }
    }
    *stderrLine = first_line_of(*errPath);
    (void)platform_remove(*errPath);
    return rc;
}

// Length of the leading "From " line of a mail file (0 when it has none).
long from_line_length(std::FILE* fp) {
    // The stream was just written, and C requires a repositioning before it may be read. The read
    // leaves the position behind the first line, so callers must seek or reopen the file.
    std::rewind(fp);
    std::string line;
    long skip = 0;
    if (platform_read_line(fp, line) && line.starts_with("From ")) skip = long(line.size());
    return skip;
}

// Both batches are handed over before any input goes.
RemovalGate mta_gate() {
    // Both results are taken before they are combined; joining the calls directly with && would
    // skip the mail batch whenever the news failed.
    const bool news = mta_news_flush();
    const bool mail = mta_mail_flush();
    return news && mail ? RemovalGate::Go : RemovalGate::Keep;
}

// Outside the envelope's angle brackets an address must not reach the stream.
bool bsmtp_address_ok(const std::string& address) {
    return address_ok(address) && address.find_first_of("<>") == std::string::npos;
}

// Adds a mail (its file, from offset skip) to the run's batched-SMTP stream.
bool add_to_mail_batch(MtaMessage::State& s, long skip) {
    // After a failure no more mail is accepted, since the gate will keep the run's input anyway.
    if (g_mailFailed) return false;
    if (!g_mailBatch) {
        std::optional<std::string> path = temp_file("mailbatch");
        if (!path) return false;
        g_mailBatchPath = *path;
        g_mailBatch = platform_fopen(g_mailBatchPath, "wb");
        g_mailBatchCount = 0;
        // A stream that cannot be started is removed again and g_mailFailed stays unset, so only
        // this mail fails and the next one tries a new file.
        if (!g_mailBatch ||
            std::fputs(("HELO " + cfg.fullDomain + "\n").c_str(), g_mailBatch.get()) == EOF) {
            log_notify(5, "Could not write %s", g_mailBatchPath.c_str());
            g_mailBatch.reset();
            (void)platform_remove(g_mailBatchPath);
            g_mailBatchPath.clear();
            return false;
        }
    }
    std::string to;
    for (const std::string& r : s.recipients) to += (to.empty() ? "" : " ") + r;
    log_line(0, "bsmtp from %.*s to %.*s", log_cut(s.sender), s.sender.c_str(), log_cut(to),
             to.c_str());
    if (std::fseek(s.data.get(), skip, SEEK_SET) != 0 ||
        !bsmtp_put_mail(g_mailBatch.get(), s.data.get(), s.sender, s.recipients)) {
        log_notify(5, "Could not write %s", g_mailBatchPath.c_str());
        // The stream may now end in half a mail, so it must not be handed over. The flag makes
        // mta_mail_flush return false, which also keeps the input of the mails added earlier.
        g_mailFailed = true;
        return false;
    }
    ++g_mailBatchCount;
    // The keys join only after the whole mail was written, so the record never names a mail that
    // the stream lacks.
    g_mailKeys.insert(g_mailKeys.end(), s.keys.begin(), s.keys.end());
    return true;
}

}  // namespace

void mta_add_key(MtaMessage& message, const std::string& key) {
    if (message.state) message.state->keys.push_back(key);
}

bool mta_enabled(bool isMail) {
    return isMail ? !cfg.SendmailCommand.empty() : !cfg.RnewsCommand.empty();
}

MtaMessage::MtaMessage(MtaMessage&&) noexcept = default;
MtaMessage& MtaMessage::operator=(MtaMessage&&) noexcept = default;
// A moved-from message has no state and removes nothing, so the file goes with its last owner. The
// stream is closed first. Batched messages may be destroyed right after mta_finish because their
// content was copied.
MtaMessage::~MtaMessage() {
    if (!state) return;
    state->data.reset();
    if (!state->path.empty()) (void)platform_remove(state->path);
}

// The stream stays owned by the message, so the caller must not close it. It is null for an empty
// message and after mta_finish has run the sendmail command for it.
std::FILE* MtaMessage::data() const {
    return state ? state->data.get() : nullptr;
}

// Builds the line in one pass over the command text. "sendmail -f %s" with sender a@x and
// recipients b@y and c@y gives sendmail -f 'a@x' 'b@y' 'c@y'. *why is written only on refusal, and
// a single bad recipient refuses the whole mail.
std::optional<std::string> mta_sendmail_command(const std::string& commandText,
                                                const std::string& sender,
                                                const std::vector<std::string>& recipients,
                                                std::string* why) {
    if (!address_ok(sender)) {
        *why = "sender '" + log_text(sender.substr(0, kLogTextCut)) + "' refused";
        return std::nullopt;
    }
    if (recipients.empty()) {
        *why = "no recipient";
        return std::nullopt;
    }
    std::string command;
    for (size_t i = 0; i < commandText.size(); ++i) {
        // Only the sysop's text is scanned, so a "%s" inside the sender is not expanded again.
        // There is no escape for the percent sign: "%%s" becomes "%" followed by the quoted
        // sender.
        if (commandText[i] == '%' && i + 1 < commandText.size() && commandText[i + 1] == 's') {
            command += shell_quote(sender);
            ++i;
        } else {
            command += commandText[i];
        }
    }
    for (const std::string& r : recipients) {
        if (!address_ok(r)) {
            *why = "recipient '" + log_text(r.substr(0, kLogTextCut)) + "' refused";
            return std::nullopt;
        }
        command += " " + shell_quote(r);
    }
    return command;
}

// Addresses are checked before the temporary file is made, so a refused mail leaves nothing
// behind. For news, command and sender are not used.
std::optional<MtaMessage> mta_open(std::string_view command, bool isMail,
                                   const std::string* sender) {
    auto state = std::make_unique<MtaMessage::State>();
    state->isMail = isMail;
    if (isMail) {
        // "C rmail a@x b@y" leaves "a@x b@y", which is split into two recipients.
        if (command.starts_with(kRmailPrefix)) command.remove_prefix(kRmailPrefix.size());
        state->recipients = split_words(command, " ");
        // A missing sender becomes an empty one, which the checks below refuse.
        state->sender = sender ? *sender : std::string();
        std::string why;
        if (cfg.SendmailBSMTP) {
            if (!bsmtp_address_ok(state->sender))
                why = "sender '" + log_text(state->sender.substr(0, kLogTextCut)) + "' refused";
            for (const std::string& r : state->recipients)
                if (why.empty() && !bsmtp_address_ok(r))
                    why = "recipient '" + log_text(r.substr(0, kLogTextCut)) + "' refused";
            if (why.empty() && state->recipients.empty()) why = "no recipient";
            if (!why.empty()) {
                log_notify(4, "Mail cannot be handed to the sendmail command: %s", why.c_str());
                return std::nullopt;
            }
        } else if (!mta_sendmail_command(cfg.SendmailCommand, state->sender, state->recipients,
                                         &why)) {
            log_notify(4, "Mail cannot be handed to the sendmail command: %s", why.c_str());
            return std::nullopt;
        }
    }
    std::optional<std::string> path = temp_file(isMail ? "mail" : "article");
    if (!path) return std::nullopt;
    state->path = *path;
    // Opened for writing and reading, because the caller fills the file and mta_finish reads it
    // back through the same stream.
    state->data = platform_fopen(state->path, "wb+");
    if (!state->data) {
        log_notify(5, "Could not write %s", state->path.c_str());
        (void)platform_remove(state->path);
        return std::nullopt;
    }
    MtaMessage m;
    // From here the destructor of the message removes the file; the failure path above has to do
    // it by hand because State alone does not.
    m.state = std::move(state);
    return m;
}

// Needs a message that came from mta_open and still has its state, which is dereferenced
// unchecked. Only unbatched mail is delivered on return; for the batched kinds true means no more
// than "added", and the gate decides later about the input.
bool mta_finish(MtaMessage& message) {
    MtaMessage::State& s = *message.state;
    if (std::fflush(s.data.get()) != 0 || std::ferror(s.data.get())) {
        log_notify(5, "Could not write %s", s.path.c_str());
        return false;
    }
    if (s.isMail && cfg.SendmailBSMTP) {
        // Set before the mail is added, so that the gate is in place even if adding fails.
        // Unbatched mail needs none, as its outcome is known on return.
        kill_set_gate(mta_gate);
        return add_to_mail_batch(s, from_line_length(s.data.get()));
    }
    if (s.isMail) {
        std::string why;
        std::optional<std::string> command =
            mta_sendmail_command(cfg.SendmailCommand, s.sender, s.recipients, &why);
        if (!command) return false;
        // Has to be measured while the stream is open; the command's input is then read from the
        // file by its path.
        const long skip = from_line_length(s.data.get());
        s.data.reset();
        log_line(1, "%s", command->c_str());
        std::string err;
        int rc = run_with_input(*command, s.path, skip, &err);
        if (rc != 0) {
            log_notify(5, "Command %s failed (rc=%d): %s", command->c_str(), rc, err.c_str());
            return false;
        }
        record_handed(s.keys, kRecordMail);
        return true;
    }

    // An article joins the run's batch behind its "#! rnews" line.
    kill_set_gate(mta_gate);
    if (g_newsFailed) return false;
    // The position serves as the size, so the caller must leave the stream at the end of the
    // article. 1200 bytes written give the line "#! rnews 1200".
    const long size = std::ftell(s.data.get());
    if (!g_batch) {
        std::optional<std::string> path = temp_file("newsbatch");
        if (!path) return false;
        g_batchPath = *path;
        g_batch = platform_fopen(g_batchPath, "wb");
        g_batchArticles = 0;
        if (!g_batch) {
            log_notify(5, "Could not write %s", g_batchPath.c_str());
            (void)platform_remove(g_batchPath);
            g_batchPath.clear();
            return false;
        }
    }
    std::string head = std::string("#! rnews ") + std::to_string(size) + "\n";
    bool ok = std::fwrite(head.data(), 1, head.size(), g_batch.get()) == head.size();
    std::rewind(s.data.get());
    std::string piece(kPieceSize, '\0');
    while (ok) {
        size_t n = std::fread(piece.data(), 1, piece.size(), s.data.get());
        if (n > 0 && std::fwrite(piece.data(), 1, n, g_batch.get()) != n) ok = false;
        if (n < piece.size()) break;
    }
    if (!ok) {
        log_notify(5, "Could not write %s", g_batchPath.c_str());
        // The batch may hold a header with only part of its article, which would spoil the framing
        // of what follows. The whole batch is given up and the run's input stays.
        g_newsFailed = true;
        return false;
    }
    ++g_batchArticles;
    g_newsKeys.insert(g_newsKeys.end(), s.keys.begin(), s.keys.end());
    return true;
}

// After a successful flush no batch is open: a second call returns true at once, and a later
// article starts a new batch with its own hand-over.
bool mta_news_flush() {
    if (g_newsFailed) return false;
    if (!g_batch) return true;
    bool ok = std::fflush(g_batch.get()) == 0 && !std::ferror(g_batch.get());
    // Closed before run_with_input opens the same file by its path.
    g_batch.reset();
    // The name is copied and the global cleared, so mta_reset will not try to remove a file that
    // this function removes itself.
    const std::string path = g_batchPath;
    g_batchPath.clear();
    if (!ok) {
        log_notify(5, "Could not write %s", path.c_str());
    } else {
        log_line(1, "%s (%d article%s)", cfg.RnewsCommand.c_str(), g_batchArticles,
                 plural_suffix(g_batchArticles).c_str());
        std::string err;
        int rc = run_with_input(cfg.RnewsCommand, path, 0, &err);
        if (rc != 0) {
            log_notify(5, "Command %s failed (rc=%d): %s", cfg.RnewsCommand.c_str(), rc,
                       err.c_str());
            ok = false;
        } else {
            record_handed(g_newsKeys, kRecordNews);
        }
    }
    (void)platform_remove(path);
    // After a failure the keys are dropped unrecorded, so the messages still count as not handed
    // over.
    g_newsKeys.clear();
    if (!ok) g_newsFailed = true;
    return ok;
}

bool mta_mail_flush() {
    if (g_mailFailed) return false;
    if (!g_mailBatch) return true;
    // QUIT ends the stream that began with HELO. The && order stops at the first failure, and a
    // stream that lacks its end is not given to the command.
    bool ok = std::fputs("QUIT\n", g_mailBatch.get()) != EOF &&
              std::fflush(g_mailBatch.get()) == 0 && !std::ferror(g_mailBatch.get());
    g_mailBatch.reset();
    const std::string path = g_mailBatchPath;
    g_mailBatchPath.clear();
    if (!ok) {
        log_notify(5, "Could not write %s", path.c_str());
    } else {
        log_line(1, "%s (%d mail%s in batched SMTP)", cfg.SendmailCommand.c_str(), g_mailBatchCount,
                 plural_suffix(g_mailBatchCount).c_str());
        std::string err;
        int rc = run_with_input(cfg.SendmailCommand, path, 0, &err);
        if (rc != 0) {
            log_notify(5, "Command %s failed (rc=%d): %s", cfg.SendmailCommand.c_str(), rc,
                       err.c_str());
            ok = false;
        } else {
            record_handed(g_mailKeys, kRecordMail);
        }
    }
    (void)platform_remove(path);
    g_mailKeys.clear();
    // Makes later calls return false too, so one failed hand-over holds back the input for the
    // rest of the run.
    if (!ok) g_mailFailed = true;
    return ok;
}

// Discards open batches without handing them over, so a run must flush first if its messages are
// to go out. Each stream is closed before its file is removed.
void mta_reset() {
    g_mailBatch.reset();
    if (!g_mailBatchPath.empty()) (void)platform_remove(g_mailBatchPath);
    g_mailBatchPath.clear();
    g_mailBatchCount = 0;
    g_mailFailed = false;
    g_batch.reset();
    if (!g_batchPath.empty()) (void)platform_remove(g_batchPath);
    g_batchPath.clear();
    g_batchArticles = 0;
    g_newsFailed = false;
    g_newsKeys.clear();
    g_mailKeys.clear();
}

}  // namespace kestra
