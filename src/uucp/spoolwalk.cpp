// SPDX-License-Identifier: GPL-2.0-or-later
// spoolwalk: the spool walk, execute files and job dispatch of `toss` (see spoolwalk.h).
#include "uucp/spoolwalk.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/lists.h"
#include "support/platform.h"
#include "uucp/batches.h"
#include "uucp/jobstream.h"
#include "uucp/newsbatch.h"
#include "uucp/spoollayout.h"
#include "uucp/spoolnames.h"

namespace kestra {

namespace {

uint64_t g_messageLimit = kJobMessageMax;
uint64_t g_readFault = 0;  // tests: job data fails after this many bytes

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rest of an execute-file line after its two-character prefix and the blanks after it.
std::string line_value(std::string_view line) {
    return std::string(skip_blanks_view(line.substr(2)));
}

// Without Unbatch a news batch is unpacked by its own header line: *command gets the
// unpacking command ("" for a plain batch). False for a header of no known form (logged).
bool news_unpack_command(const std::string& path, std::string* command) {
    std::string header;
    std::optional<std::string> cmd = news_batch_command(path, &header);
    if (!cmd) {
        log_notify(5, "Unknown news batch type '%.*s' in %s, job kept", log_cut(header),
                   header.c_str(), path.c_str());
        return false;
    }
    *command = std::move(*cmd);
    return true;
}

// The walk holds the execute files of a spool in chunks: a listing keeps at most twice this
// many and at least this many of the oldest it has not carried out yet; a larger spool is
// listed again for the next chunk. Every chunk holds the names in one buffer.
constexpr size_t kJobChunk = 65536;
size_t g_jobChunk = kJobChunk;

// What orders the jobs: the file's time, then its name.
struct JobKey {
    int64_t mtimeNs = 0;
    std::string name;
};

bool key_less(int64_t am, std::string_view an, int64_t bm, std::string_view bn) {
    return am != bm ? am < bm : an < bn;
}

// One listing pass: the oldest jobs after `after`, up to `upTo`, oldest first.
class JobChunk {
  public:
    struct Entry {
        int64_t mtimeNs;
        uint32_t at;  // the name in names_
        uint32_t size;
    };

    JobChunk(std::optional<JobKey> after, std::optional<JobKey> upTo)
        : after_(std::move(after)), upTo_(std::move(upTo)) {}

    void offer(const DirEntry& e) {
        if (e.isDir) return;
        anyJob_ = true;
        if (!newest_ || key_less(newest_->mtimeNs, newest_->name, e.mtimeNs, e.name))
            newest_ = JobKey{e.mtimeNs, e.name};
        if (after_ && !key_less(after_->mtimeNs, after_->name, e.mtimeNs, e.name)) return;
        if (upTo_ && key_less(upTo_->mtimeNs, upTo_->name, e.mtimeNs, e.name)) return;
        if (cut_ && !key_less(e.mtimeNs, e.name, cut_->mtimeNs, cut_->name)) return;
        add(e.mtimeNs, e.name);
        if (entries_.size() >= 2 * g_jobChunk) keep_oldest(g_jobChunk);
    }

    // Sorts what was listed, oldest first.
    void finish() { keep_oldest(entries_.size()); }

    [[nodiscard]] size_t size() const { return entries_.size(); }
    [[nodiscard]] std::string_view name(size_t i) const {
        return std::string_view(names_).substr(entries_[i].at, entries_[i].size);
    }
    [[nodiscard]] JobKey key(size_t i) const {
        return JobKey{entries_[i].mtimeNs, std::string(name(i))};
    }
    // Jobs were left out of this chunk: another listing follows it.
    [[nodiscard]] bool more() const { return cut_.has_value(); }
    [[nodiscard]] bool any_job() const { return anyJob_; }
    [[nodiscard]] const std::optional<JobKey>& newest() const { return newest_; }

  private:
    void add(int64_t mtimeNs, std::string_view name) {
        entries_.push_back(Entry{mtimeNs, uint32_t(names_.size()), uint32_t(name.size())});
        names_ += name;
    }

    // Sorts the entries and keeps the oldest `count`; what is dropped comes in a later chunk.
    void keep_oldest(size_t count) {
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
            return key_less(a.mtimeNs, view(a), b.mtimeNs, view(b));
        });
        if (entries_.size() <= count) return;
        std::vector<Entry> kept(entries_.begin(), entries_.begin() + std::ptrdiff_t(count));
        std::string names;
        for (Entry& e : kept) {
            std::string_view n = view(e);
            e.at = uint32_t(names.size());
            names += n;
        }
        entries_.swap(kept);
        names_.swap(names);
        cut_ = key(count - 1);
    }

    [[nodiscard]] std::string_view view(const Entry& e) const {
        return std::string_view(names_).substr(e.at, e.size);
    }

    std::optional<JobKey> after_;
    std::optional<JobKey> upTo_;
    std::optional<JobKey> cut_;  // only jobs before this one are still taken
    std::optional<JobKey> newest_;
    bool anyJob_ = false;
    std::string names_;
    std::vector<Entry> entries_;
};

}  // namespace

void spool_set_read_fault(uint64_t afterBytes) {
    g_readFault = afterBytes;
}

void spool_set_listing_chunk(size_t jobs) {
    g_jobChunk = jobs == 0 ? kJobChunk : jobs;
}

void spool_set_message_limit(uint64_t limit) {
    g_messageLimit = limit == 0 ? kJobMessageMax : limit;
}

void execute_file_line(std::string_view line, ExecuteFile* x) {
    line = skip_blanks_view(line);
    if (line.size() < 2 || line[1] != ' ') return;
    switch (line[0]) {
        case 'F':
        case 'f':
            x->dataName = line_value(line);
            break;
        case 'C':
        case 'c':
            x->command = line_value(line);
            break;
        case 'U':
        case 'u': {
            // "U user system": the system is the word after the user name.
            std::string_view rest = skip_blanks_view(line.substr(2));
            size_t blank = rest.find(' ');
            x->user = std::string(rest.substr(0, blank));
            x->system.clear();
            if (blank == std::string_view::npos) break;
            std::string_view sys = skip_blanks_view(rest.substr(blank + 1));
            size_t end = 0;
            while (end < sys.size() && !is_blank(sys[end])) ++end;
            x->system = std::string(sys.substr(0, end));
            break;
        }
        default:
            break;
    }
}

JobKind job_kind(std::string_view command) {
    if (command.starts_with("rmail ")) return JobKind::Mail;
    if (command.starts_with("rnews")) return JobKind::News;
    // exim queues batched SMTP under either name.
    if (command.starts_with("rsmtp") || command.starts_with("bsmtp")) return JobKind::Bsmtp;
    for (std::string_view c : {"rcsmtp", "crsmtp", "rgsmtp", "grsmtp"})
        if (command.starts_with(c)) return JobKind::CompressedBsmtp;
    return JobKind::Unknown;
}

std::string rmail_recipients(std::string_view command) {
    if (command.size() <= 5) return {};
    return std::string(skip_blanks_view(command.substr(5)));
}

std::string spool_short_component(std::string_view mapped) {
    size_t slash = mapped.rfind('/');
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view last = mapped.substr(start);
    if (last.size() <= 12) return std::string(mapped);
    std::string out(mapped.substr(0, start));
    out += last.substr(0, 8);
    out += '.';
    out += last.substr(10, 3);
    return out;
}

namespace {

// Carries out one job of the walk and removes its files when it is done.
void walk_job(const std::string& path, const std::string& host, MessageSink& sink) {
    JobDisposition d;
    std::string dataPath;
    if (!cfg.ImportSoup.empty()) {
        if (cfg.mailOnly) {
            log_line(0, "Ignore news");
            return;
        }
        // Only a regular file is job input (a link could gate a file from elsewhere, a FIFO
        // would hang the run); one that vanished is reported by dispatch_job.
        InputFile bag = platform_open_input(path);
        if (!bag && platform_errno() != ENOENT) {
            log_notify(4, "Soup bag %s %s, job kept", path.c_str(),
                       open_failure_text(path, platform_errno()).c_str());
            return;
        }
        d = dispatch_job(path, JobKind::News, nullptr, sink, std::move(bag));
    } else {
        d = process_execute_file(path, host, &dataPath, sink);
    }
    if (d != JobDisposition::Done) return;
    // The execute file goes first: an execute file without its data file would be
    // reported on every later run, a data file alone is never read.
    (void)kill_file(path);
    if (!dataPath.empty()) (void)kill_file(dataPath);
}

}  // namespace

void walk_spool(const std::string& host, MessageSink& sink) {
    const SpoolLayout& layout = spool_layout();
    const bool soup = !cfg.ImportSoup.empty();
    std::string dir;
    if (soup) {
        dir = cfg.SpoolDir + host;
        ensure_trailing(dir, '/');
    } else {
        dir = layout.execute_dir(host);
    }
    const std::string mask = soup ? "*.bag" : layout.execute_mask();
    // Only the jobs that were there when the walk began, up to the newest of them: the
    // first listing finds it.
    std::optional<JobKey> after;
    std::optional<JobKey> upTo;
    bool first = true;
    bool more = true;
    while (more) {
        JobChunk chunk(after, upTo);
        (void)platform_each_dir_entry(dir, mask, [&chunk](const DirEntry& e) { chunk.offer(e); });
        chunk.finish();
        if (first) {
            // A misspelt spool directory or host name must not pass as a quiet spool.
            if (!platform_is_dir(dir))
                log_line(1, "Spool directory %s is missing", dir.c_str());
            else if (!chunk.any_job())
                log_line(1, "No jobs in %s", dir.c_str());
            upTo = chunk.newest();
            first = false;
        }
        more = chunk.more();
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (platform_stop_requested()) {
                more = false;
                break;
            }
            walk_job(dir + std::string(chunk.name(i)), host, sink);
        }
        if (chunk.size() > 0) after = chunk.key(chunk.size() - 1);
    }
    (void)kill_flush();  // what was written reaches the disk, then the jobs go
}

JobDisposition process_execute_file(const std::string& xpath, const std::string& site,
                                    std::string* dataPath, MessageSink& sink) {
    ExecuteFile x;
    FileId xid;
    InputFile file = platform_open_input(xpath, false, &xid);
    if (!file && platform_errno() != ENOENT) {
        int err = platform_errno();
        log_notify(4, "Execute file %s %s, job kept", xpath.c_str(),
                   open_failure_text(xpath, err).c_str());
        return JobDisposition::Keep;
    }
    if (file) {
        JobStream in(file, g_messageLimit);
        std::string line;
        while (in.next(line) == JobStream::Read::Line) execute_file_line(line, &x);
    }
    const std::string xname = base_name(xpath);
    if (!file || x.system.empty() || x.dataName.empty() || x.command.empty()) {
        log_notify(4, "%s defect", xpath.c_str());
        return JobDisposition::Reject;
    }

    JobKind kind = job_kind(x.command);
    std::string recipients;
    std::string command = x.command;
    if (kind == JobKind::Mail) {
        recipients = rmail_recipients(command);
        command.resize(5);
    } else if (kind == JobKind::Unknown) {
        log_notify(5, "Unknown mail type '%.*s'", log_cut(command), command.c_str());
    }

    if (cfg.SecureHosts) {
        if (!equals_nocase(x.system, site)) {
            log_notify(4, "Error in %s, %.*s", xname.c_str(), log_cut(x.dataName),
                       log_text(x.dataName).c_str());
            log_notify(4, "Bad sender %.*s, not %s", log_cut(x.system), log_text(x.system).c_str(),
                       site.c_str());
            return JobDisposition::Reject;
        }
        if (cfg.separateNewsHost) {
            const bool badMail = kind == JobKind::Mail && !equals_nocase(x.system, cfg.MailHost);
            const bool badNews = kind == JobKind::News && !equals_nocase(x.system, cfg.NewsHost);
            if (badMail || badNews) {
                log_notify(4, "Error in %s, %.*s", xname.c_str(), log_cut(x.dataName),
                           log_text(x.dataName).c_str());
                if (badMail)
                    log_notify(4, "Mail is from %s, not %s", log_text(x.system).c_str(),
                               cfg.MailHost.c_str());
                else
                    log_notify(4, "News is from %s, not %s", log_text(x.system).c_str(),
                               cfg.NewsHost.c_str());
                return JobDisposition::Reject;
            }
        }
    }

    std::optional<std::string> found = spool_layout().data_path(site, x.dataName);
    std::string path = found ? *found : std::string();
    if (cfg.UUCPTruenames || cfg.UUCPTaylorSpool) {
        log_line(1, "%s", xname.c_str());
        log_line(2, "%.*s (%.*s)", log_cut(x.dataName), x.dataName.c_str(), log_cut(command),
                 command.c_str());
        if (!found) {
            log_notify(4, "Data file %.*s of %s lies outside %s%s", log_cut(x.dataName),
                       x.dataName.c_str(), xname.c_str(), cfg.SpoolDir.c_str(), site.c_str());
            return JobDisposition::Reject;
        }
    } else {
        log_line(2, "%s %.*s (%.*s)", path.substr(cfg.SpoolDir.size()).c_str(), log_cut(x.dataName),
                 x.dataName.c_str(), log_cut(command), command.c_str());
    }
    log_line(0, "%s", path.c_str());

    // Only a regular file in the spool is job input: a link could gate a file from elsewhere
    // and a FIFO would hang the run. The data file is opened once, here, and read from this
    // descriptor.
    FileId dataId;
    InputFile data = platform_open_input(path, false, &dataId);
    const int openErr = data ? 0 : platform_errno();
    if (data ? dataId == xid : openErr != ENOENT && platform_same_file(path, xpath)) {
        log_notify(4, "Data file %s of %s is the execute file itself", path.c_str(), xname.c_str());
        return JobDisposition::Reject;
    }
    if (!data) {
        if (openErr == ENOENT)
            log_notify(4, "Cannot access %s", path.c_str());
        else
            log_notify(4, "Data file %s %s, job kept", path.c_str(),
                       open_failure_text(path, openErr).c_str());
        return JobDisposition::Keep;
    }
    if (cfg.mailOnly && kind == JobKind::News) {
        log_line(0, "Ignore news");
        return JobDisposition::Keep;
    }
    if (cfg.newsOnly && kind == JobKind::Mail) {
        log_line(0, "Ignore mail");
        return JobDisposition::Keep;
    }
    if (dataPath) *dataPath = path;
    return dispatch_job(path, kind, kind == JobKind::Mail ? &recipients : nullptr, sink,
                        std::move(data));
}

JobDisposition dispatch_job(const std::string& path, JobKind kind, const std::string* recipients,
                            MessageSink& sink, InputFile opened) {
    std::string command;
    BatchFraming framing = BatchFraming::Rmail;
    switch (kind) {
        case JobKind::News: {
            const std::string& unpack = cfg.ImportSoup.empty() ? cfg.Unbatch : cfg.ImportSoup;
            if (!unpack.empty()) {
                command = unpack + " " + shell_quote(path);
            } else if (!news_unpack_command(path, &command)) {
                return JobDisposition::Keep;
            }
            framing = BatchFraming::News;
            break;
        }
        case JobKind::Mail:
            framing = BatchFraming::Rmail;
            break;
        case JobKind::Bsmtp:
            framing = BatchFraming::Bsmtp;
            break;
        case JobKind::CompressedBsmtp:
            if (cfg.UnpackMail.empty()) {
                log_notify(5, "UnpackMail command not defined! Cannot handle cbsmtp.");
                return JobDisposition::Keep;
            }
            command = cfg.UnpackMail + " " + shell_quote(path);
            framing = BatchFraming::Bsmtp;
            break;
        case JobKind::Unknown:
            log_notify(5, "Bad data type");
            return JobDisposition::Reject;
    }

    // A command's output is read from its pipe, a data file by its descriptor alone.
    ChildPipe pipe;
    InputFile file;
    std::optional<JobStream> in;
    if (!command.empty()) {
        opened.reset();
        log_line(1, "%s", command.c_str());
        if (pipe.open(command, ChildPipe::Direction::Read) && pipe.stream())
            in.emplace(pipe.stream(), g_messageLimit);
    } else {
        file = opened ? std::move(opened) : platform_open_input(path);
        if (file) in.emplace(file, g_messageLimit);
    }
    if (!in) {
        log_notify(5, "Could not open %s", path.c_str());
        log_line(1, "%d message%s", 0, plural_suffix(0).c_str());
        return JobDisposition::Keep;
    }

    in->fail_after(g_readFault);
    static const std::string kNoRecipients;
    JobMessages jm =
        read_job_messages(*in, framing, path, recipients ? *recipients : kNoRecipients, sink);
    in.reset();
    file.reset();
    const int rc = command.empty() ? 0 : pipe.close();
    // The job's echomail is published only when the job is done with; a kept job is read
    // again by the next run, so its packet is dropped.
    const bool done =
        jm.outcome == JobMessages::Outcome::Finished || jm.outcome == JobMessages::Outcome::Empty;
    if (!sink.job_end(done) && done) jm.outcome = JobMessages::Outcome::OutputFailed;
    log_line(1, "%d message%s", jm.messages, plural_suffix(jm.messages).c_str());

    switch (jm.outcome) {
        case JobMessages::Outcome::TooLarge:
            log_notify(5, "Message too large in %s, job kept", path.c_str());
            return JobDisposition::Keep;
        case JobMessages::Outcome::Error:
            log_notify(5, "Read error in %s, job kept", path.c_str());
            return JobDisposition::Keep;
        case JobMessages::Outcome::Stopped:
            log_line(1, "Stopped, %s kept", path.c_str());
            return JobDisposition::Keep;
        case JobMessages::Outcome::OutputFailed:
            log_notify(5, "Output failed for %s, job kept", path.c_str());
            return JobDisposition::Keep;
        case JobMessages::Outcome::Finished:
        case JobMessages::Outcome::Empty:
            break;
    }
    if (rc != 0) {
        if (jm.messages == 0) {
            log_notify(5, "Command failed on %s (rc=%d), job kept", path.c_str(), rc);
            return JobDisposition::Keep;
        }
        log_notify(5, "Command failed on %s (rc=%d) after %d message%s", path.c_str(), rc,
                   jm.messages, plural_suffix(jm.messages).c_str());
        return JobDisposition::Done;
    }
    if (jm.messages == 0) {
        std::optional<int64_t> size = platform_file_size(path);
        if (size && *size > 0) {
            log_notify(5, "No message in %s, job kept", path.c_str());
            return JobDisposition::Keep;
        }
    }
    return JobDisposition::Done;
}

}  // namespace kestra
