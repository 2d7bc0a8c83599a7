// SPDX-License-Identifier: GPL-2.0-or-later
// jobwriter: the UUCP job writer (see jobwriter.h).
#include "uucp/jobwriter.h"

#include <cerrno>
#include <set>

#include "driver/gateway.h"
#include "support/durable.h"
#include "support/fsutil.h"
#include "support/gatedlog.h"
#include "support/lists.h"
#include "support/platform.h"
#include "uucp/sequence.h"
#include "uucp/spoollayout.h"

namespace kestra {

std::vector<PendingJob> pendingMailJobs;
std::vector<PendingJob> pendingNewsJobs;

struct UucpJob::State {
    PendingJob job;
    bool isMail = false;
    bool waitsForBatch = false;
    CountedOutput data;
    bool finished = false;
};

namespace {

// How many taken names a file may pass over before the writer gives up.
constexpr int kNameAttemptsMax = 10000;
// The buffer of a job's data stream.
constexpr size_t kDataBuffer = 65536;
// Prefix of the temporary names the execute and command files are written under.
constexpr const char* kTempPrefix = ".kestra-";

// Sites whose directories were made in this run.
std::set<std::string> g_preparedSites;

std::string spool_name(char type, const PendingJob& job, const std::string& seq) {
    std::string name;
    name += type;
    name += '.';
    name += job.site;
    name += job.grade;
    name += seq;
    return name;
}

// The site directory and, once per run, the subdirectories of the layout (remembered by
// the directory's path, so a changed SpoolDir is prepared anew).
void prepare_site(const std::string& site) {
    const SpoolLayout& layout = spool_layout();
    const std::string siteDir = layout.site_dir(site);
    if (g_preparedSites.count(siteDir)) return;
    (void)make_dir_path(siteDir);
    (void)layout.make_dirs(site);
    g_preparedSites.insert(siteDir);
}

// Reserves the next name of the type, without asking whether its local path is taken.
void next_name(char type, PendingJob& job, std::string& name, std::string& path) {
    name = spool_name(type, job, spool_sequence_next(job.slot));
    path = spool_layout().local_path(job.site, name);
}

// Reserves the next name of the type whose local path is not taken.
void reserve_name(char type, PendingJob& job, std::string& name, std::string& path) {
    for (int i = 0; i < kNameAttemptsMax; ++i) {
        name = spool_name(type, job, spool_sequence_next(job.slot));
        path = spool_layout().local_path(job.site, name);
        if (!platform_exists(path)) return;
    }
}

// Writes text under a temporary name in the site directory, unsynced: the publishing round
// syncs it. The temporary path, or none when it cannot be written.
std::optional<std::string> write_temp(const PendingJob& job, const std::string& name,
                                      const std::string& text) {
    std::string temp = spool_layout().site_dir(job.site) + kTempPrefix + name;
    int err = platform_write_new_file(temp, text);
    if (err == EEXIST) {
        // Left by a run that ended before the rename: the name was never used.
        (void)platform_remove(temp);
        err = platform_write_new_file(temp, text);
    }
    if (err != 0) return std::nullopt;
    durable_written(temp, text.size());
    return temp;
}

// The command file of a job: it sends the data file and the execute file.
std::string command_text(const PendingJob& job) {
    const std::string remoteExecute = "X" + job.executeName.substr(1);
    const std::string options = " uucp " + spool_layout().send_options() + " ";
    return "S " + job.dataName + " " + job.dataName + options + job.dataName + " 0666\nS " +
           job.executeName + " " + remoteExecute + options + job.executeName + " 0666\n";
}

// Writes the job's command file under its staged name, for the names the job has now.
bool stage_command(PendingJob& job) {
    std::string text = command_text(job);
    if (!job.staged.empty() && text == job.stagedText) return true;
    if (!job.staged.empty()) (void)platform_remove(job.staged);
    std::optional<std::string> temp = write_temp(job, job.commandName, text);
    job.staged = temp.value_or("");
    job.stagedText = temp ? std::move(text) : std::string();
    return temp.has_value();
}

// Writes the staged command file for the job's names; false (logged) when it cannot.
bool stage_new(PendingJob& job) {
    job.staged.clear();
    if (stage_command(job)) return true;
    log_notify(4, "Could not open %s for write",
               uucp_canonical_path(job.site, job.commandName).c_str());
    return false;
}

// Gives the job the next free names of its three files, in order data, execute, command,
// writes its staged command file first (so that no data or execute file exists that no
// command file names) and then creates the data file exclusively into out.
//
// The common case costs no look at the names: they are taken as the sequence gives them, and
// the data file's exclusive creation tells whether its name is free (the execute file's
// exclusive creation and the command file's no-replace rename move a taken name on later).
// When the data file's name is taken, the staged command file goes, the sequence is put back,
// and each name is given again as the next one that nothing in the spool holds.
bool create_files(PendingJob& job, CountedOutput& out, bool lookFirst) {
    job.executeWritten = false;
    // One try with the names the sequence gives (looking at the spool for each, or not): 0
    // when the data file is made, -1 when the command file could not be staged, else the
    // errno value of the data file's creation (its staged command file then gone).
    auto attempt = [&job, &out](bool look) {
        auto name = look ? reserve_name : next_name;
        name('D', job, job.dataName, job.dataPath);
        name('D', job, job.executeName, job.executePath);
        name('C', job, job.commandName, job.commandPath);
        if (!stage_new(job)) return -1;
        const int err = out.create(job.dataPath, kDataBuffer);
        if (err != 0) {
            (void)platform_remove(job.staged);
            job.staged.clear();
        }
        return err;
    };
    int err = EEXIST;
    if (!lookFirst) {
        const std::string before = spool_sequence(job.slot);
        err = attempt(false);
        if (err == EEXIST) spool_sequence_set(job.slot, before);
    }
    for (int i = 0; i < kNameAttemptsMax && err == EEXIST; ++i) err = attempt(true);
    if (err == 0) return true;
    if (err != -1)
        log_notify(5, "Could not open %s for output",
                   uucp_canonical_path(job.site, job.dataName).c_str());
    return false;
}

// Renames a temporary file to the reserved path; a taken path moves the name on to the next
// sequence value. False (the temporary file removed) when it cannot be placed.
bool rename_into_place(char type, PendingJob& job, std::string& name, std::string& path,
                       const std::string& temp) {
    for (int i = 0; i < kNameAttemptsMax; ++i) {
        int err = platform_rename_noreplace(temp, path);
        if (err == 0) {
            // The new name reaches the disk before input is removed; its bytes were counted
            // under the temporary name.
            durable_written(path, 0);
            return true;
        }
        if (err != EEXIST) break;
        reserve_name(type, job, name, path);
    }
    (void)platform_remove(temp);
    return false;
}

// A job whose command file waits under its temporary name for the next publishing round.
struct Unpublished {
    PendingJob job;
    std::string temp;
};

std::vector<Unpublished> g_unpublished;
// Set for the rest of the run once a job could not be published.
bool g_publishFailed = false;

// What kill_flush may do with the inputs gathered for removal: jobs waiting for the batch
// step exist only as data files, so their inputs wait; otherwise the waiting command files
// are published first.
bool g_inGate = false;  // kill_flush is asking: the round's own removals follow
RemovalGate removal_gate() {
    if (!pendingMailJobs.empty() || !pendingNewsJobs.empty()) return RemovalGate::Wait;
    g_inGate = true;
    const bool published = uucp_jobs_publish();
    g_inGate = false;
    return published ? RemovalGate::Go : RemovalGate::Keep;
}

// Takes back what a job that cannot be published left: its command file's temporary name,
// its execute and data files.
void drop_unpublished(const Unpublished& u) {
    (void)platform_remove(u.job.executePath);
    (void)platform_remove(u.job.dataPath);
    (void)platform_remove(u.temp);
    g_publishFailed = true;
}

}  // namespace

UucpJob::UucpJob(UucpJob&&) noexcept = default;
UucpJob& UucpJob::operator=(UucpJob&& other) noexcept {
    if (this != &other) {
        UucpJob discard;
        discard.state = std::move(state);
        state = std::move(other.state);
    }
    return *this;
}

UucpJob::~UucpJob() {
    if (!state || state->finished) return;
    (void)state->data.close();
    (void)platform_remove(state->job.dataPath);
    if (!state->job.staged.empty()) (void)platform_remove(state->job.staged);
}

std::FILE* UucpJob::data() const {
    return state ? state->data.stream() : nullptr;
}

std::string uucp_canonical_path(const std::string& site, const std::string& name) {
    return cfg.SpoolDir + site + "/" + name;
}

std::optional<UucpJob> uucp_job_open(std::string_view command, bool isMail, bool batched,
                                     const std::string* sender) {
    kill_set_gate(removal_gate);
    auto state = std::make_unique<UucpJob::State>();
    PendingJob& job = state->job;
    job.site = isMail ? cfg.MailHost : cfg.NewsHost;
    job.grade = isMail ? cfg.Mailgrade : cfg.Newsgrade;
    job.slot = spool_sequence_slot(isMail);
    job.command = std::string(command);
    if (isMail && job.command.size() > 8) job.recipients = job.command.substr(8);
    if (isMail && sender) job.sender = *sender;
    state->isMail = isMail;
    state->waitsForBatch = batched && (isMail ? cfg.ExportBSMTP != 0 && !cfg.BatchMail.empty()
                                              : !cfg.BatchNews.empty());

    // A line end would add lines to the execute file or commands to a batch.
    if (job.command.find_first_of("\r\n") != std::string::npos ||
        job.sender.find_first_of("\r\n") != std::string::npos) {
        log_notify(5, "Line end inside a UUCP command or sender, job dropped");
        return std::nullopt;
    }

    prepare_site(job.site);
    // A job that waits for the batch step keeps its names unused for long: they are looked
    // at first, so that none that something else holds is named by its staged command file.
    if (!create_files(job, state->data, state->waitsForBatch)) return std::nullopt;

    UucpJob result;
    result.state = std::move(state);
    return result;
}

bool uucp_job_write_control(PendingJob& job, std::string_view remoteCommand) {
    // The execute file is created under its final name: only the command file's name
    // publishes the job. A name taken meanwhile moves it on (and the staged command file is
    // written anew for it).
    const std::string execute = "U daemon " + cfg.Nodename + "\nR daemon\nF " + job.dataName +
                                "\nI " + job.dataName + "\n" + std::string(remoteCommand) + "\n";
    int err = EEXIST;
    for (int i = 0; i < kNameAttemptsMax && err == EEXIST; ++i) {
        err = platform_write_new_file(job.executePath, execute);
        if (err == EEXIST) reserve_name('D', job, job.executeName, job.executePath);
    }
    if (err == 0) {
        job.executeWritten = true;
        durable_written(job.executePath, execute.size());
    }
    if (err != 0) {
        log_notify(4, "Could not open %s for write",
                   uucp_canonical_path(job.site, job.executeName).c_str());
        uucp_job_remove(job);
        return false;
    }
    if (!stage_command(job)) {
        log_notify(4, "Could not open %s for write",
                   uucp_canonical_path(job.site, job.commandName).c_str());
        uucp_job_remove(job);
        return false;
    }
    g_unpublished.push_back(Unpublished{job, job.staged});
    // The record of written output already knows how much waits for the sync.
    if (g_unpublished.size() >= kPublishRoundJobs || durable_pending_bytes() >= kPublishRoundBytes)
        (void)uucp_jobs_publish();
    return true;
}

bool uucp_jobs_publish() {
    if (g_unpublished.empty()) return !g_publishFailed;
    std::vector<Unpublished> group;
    group.swap(g_unpublished);
    // Data, execute files and the command files under their temporary names reach the disk
    // first; only then do the command files get the names the transport looks for.
    if (int err = durable_sync(); err != 0) {
        log_notify(4, "Could not sync the UUCP jobs written, err=%d (%s): %zu job%s dropped", err,
                   platform_strerror(err).c_str(), group.size(), group.size() == 1 ? "" : "s");
        for (const Unpublished& u : group) drop_unpublished(u);
        return false;
    }
    // The keys of the durable jobs, each with the staged name the next start looks for.
    const std::time_t now = platform_now();
    bool keys = false;
    for (const Unpublished& u : group)
        for (const std::string& key : u.job.keys) {
            gated_add(key, u.job.site + "/" + u.job.commandName, now);
            keys = true;
        }
    int recordErr = keys && gated_broken() ? EIO : 0;
    if (keys && gated_is_open()) recordErr = gated_commit();
    if (recordErr != 0) {
        // Published without their keys they would be gated again: they go, their input stays.
        log_notify(4,
                   "Could not write the record of gated messages, err=%d (%s): %zu job%s dropped",
                   recordErr, platform_strerror(recordErr).c_str(), group.size(),
                   group.size() == 1 ? "" : "s");
        for (const Unpublished& u : group) drop_unpublished(u);
        return false;
    }
    for (Unpublished& u : group) {
        if (rename_into_place('C', u.job, u.job.commandName, u.job.commandPath, u.temp)) continue;
        log_notify(4, "Could not open %s for write",
                   uucp_canonical_path(u.job.site, u.job.commandName).c_str());
        drop_unpublished(u);
    }
    // The inputs whose jobs this round covered go now, not at the end of the walk: a crash
    // reads again at most what came after the last round.
    if (!g_publishFailed && !g_inGate) (void)kill_flush();
    return !g_publishFailed;
}

void uucp_job_add_key(UucpJob& job, const std::string& key) {
    if (job.state) job.state->job.keys.push_back(key);
}

bool uucp_job_new_data(PendingJob& job) {
    prepare_site(job.site);
    job.staged.clear();  // the job it was copied from keeps its own
    CountedOutput out;
    if (!create_files(job, out, true)) return false;
    if (out.close() != 0) {
        uucp_job_remove(job);
        return false;
    }
    return true;
}

void uucp_job_remove(const PendingJob& job) {
    // The staged command file goes last: until then it names what is still to be removed.
    // Only what the job made goes: its execute file once written; its command file is never
    // placed before the job is published, so a file under that name is someone else's.
    const std::string none;
    for (const std::string* path :
         {&job.dataPath, job.executeWritten ? &job.executePath : &none, &job.staged}) {
        if (path->empty() || !platform_exists(*path)) continue;
        if (platform_remove(*path) != 0) log_line(4, "Could not kill %s", path->c_str());
    }
}

bool uucp_job_finish(UucpJob& job) {
    if (!job.state || job.state->finished || !job.state->data.stream()) return false;
    UucpJob::State& st = *job.state;
    PendingJob& pj = st.job;
    // No sync here: the publishing round syncs the data of many jobs at once.
    if (st.data.close() != 0) {
        log_notify(5, "Could not write %s", uucp_canonical_path(pj.site, pj.dataName).c_str());
        uucp_job_remove(pj);
        st.finished = true;
        return false;
    }
    durable_written(pj.dataPath, st.data.written());
    if (st.waitsForBatch) {
        (st.isMail ? pendingMailJobs : pendingNewsJobs).push_back(pj);
        st.finished = true;
        return true;
    }
    if (!uucp_job_write_control(pj, pj.command)) {
        st.finished = true;
        return false;
    }
    st.finished = true;
    return true;
}

namespace {

// The spool names a command file sends: the source of each "S" line.
std::vector<std::string> sent_names(const std::string& commandPath) {
    std::vector<std::string> names;
    FilePtr fp = platform_open_regular(commandPath);
    if (!fp) return names;
    std::string line;
    while (platform_read_text_line(fp.get(), line)) {
        if (line.size() < 2 || line[0] != 'S' || line[1] != ' ') continue;
        size_t start = line.find_first_not_of(' ', 2);
        if (start == std::string::npos) continue;
        size_t end = line.find(' ', start);
        names.push_back(line.substr(start, end == std::string::npos ? end : end - start));
    }
    return names;
}

// The file may be the execute file of the data file dataName that the writer made: it has the
// line "F dataName", or it is still empty (the run ended between its creation and its write).
bool executes_data(const std::string& path, const std::string& dataName) {
    FilePtr fp = platform_open_regular(path);
    if (!fp) return false;
    std::string line;
    bool empty = true;
    for (; platform_read_text_line(fp.get(), line); empty = false)
        if (line.size() == dataName.size() + 2 && line.compare(0, 2, "F ") == 0 &&
            line.compare(2, std::string::npos, dataName) == 0)
            return true;
    return empty;
}

// A name the job writer itself gives a data or execute file of the site: "D." + site, then
// grade and sequence, nothing that leaves the directory.
bool own_spool_name(const std::string& name, const std::string& site) {
    return name.size() > site.size() + 2 && name.compare(0, 2, "D.") == 0 &&
           name.compare(2, site.size(), site) == 0 && name.find('/') == std::string::npos;
}

int clear_site_leftovers(const std::string& site) {
    const SpoolLayout& layout = spool_layout();
    const std::string dir = layout.site_dir(site);
    int removed = 0;
    auto remove_logged = [&removed](const std::string& path) {
        if (platform_file_kind(path) != FileKind::Regular) return;
        if (platform_remove(path) != 0) return;
        log_line(3, "Removed %s, left by an interrupted run", path.c_str());
        ++removed;
    };
    for (const DirEntry& e :
         platform_list_dir(dir, std::string(kTempPrefix) + "*", ListOrder::NameAscending)) {
        // Only the names this writer stages ("C." and "D." after the prefix).
        const std::string name = e.name.substr(std::string(kTempPrefix).size());
        if (name.size() < 3 || name[1] != '.' || (name[0] != 'C' && name[0] != 'D')) continue;
        const std::string path = dir + e.name;
        if (name[0] == 'C' && gated_names(site + "/" + name)) {
            // Its round was durable and recorded: the job is published, not taken back.
            const std::string target = layout.local_path(site, name);
            if (platform_rename_noreplace(path, target) == 0) {
                durable_written(target);
                log_line(3, "Published %s, left staged by an interrupted run", target.c_str());
            } else {
                log_notify(4, "Could not publish %s, left staged by an interrupted run",
                           path.c_str());
            }
            continue;
        }
        if (name[0] == 'C') {
            const std::vector<std::string> sent = sent_names(path);
            const std::optional<int64_t> staged = platform_file_mtime_ns(path);
            for (size_t i = 0; i < sent.size(); ++i) {
                if (!own_spool_name(sent[i], site)) continue;
                const std::string target = layout.local_path(site, sent[i]);
                // The execute file's name is taken without a look at the spool and written
                // only once the data is complete: a file there that holds something else
                // than an execute file of this job's data file is someone else's.
                if (i > 0 && !executes_data(target, sent[0])) continue;
                // The data file is created after the command file is staged: one older than
                // the staged file was there before the job took its name (its exclusive
                // creation then failed) and is someone else's.
                if (i == 0 && staged && platform_file_mtime_ns(target).value_or(0) < *staged)
                    continue;
                remove_logged(target);
            }
        }
        remove_logged(path);
    }
    return removed;
}

}  // namespace

int uucp_jobs_clear_leftovers() {
    if (cfg.SpoolDir.empty()) return 0;
    int removed = clear_site_leftovers(cfg.MailHost);
    if (!equals_nocase(cfg.MailHost, cfg.NewsHost)) removed += clear_site_leftovers(cfg.NewsHost);
    return removed;
}

void uucp_jobs_reset() {
    g_unpublished.clear();
    g_publishFailed = false;
    pendingMailJobs.clear();
    pendingNewsJobs.clear();
    g_preparedSites.clear();
}

}  // namespace kestra
