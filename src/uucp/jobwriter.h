// SPDX-License-Identifier: GPL-2.0-or-later
// jobwriter: the UUCP job writer of `scan` -- one message leaves as one UUCP job (data file,
// execute file, command file) in the spool directory of a neighbour.
//
// DESCRIPTION
//   uucp_job_open reserves the job's three sequence values (data, execute, command, in that
//   order), writes the command file under its staged name (".kestra-" before it) and only
//   then creates the data file exclusively, so that a crash at any moment leaves no data or
//   execute file that no command file names; the caller writes the message into job.data().
//   uucp_job_finish completes the data file and creates the execute file under its final
//   name (it is sent only by the command file). Command files are published in rounds:
//   once kPublishRoundJobs jobs or kPublishRoundBytes of written output wait (and whenever
//   uucp_jobs_publish is called), everything written is synced to the disk in one round
//   (durable.h), and only then do the command files get their names. The UUCP transport
//   starts from the command files, so it never sees a job whose data or execute file could
//   still be lost in a crash, and durability costs one sync per round instead of three per
//   job. Between the sync and the renames the round writes the record keys of its jobs
//   (gatedlog.h), naming each job by its staged command file: a crash after that point
//   leaves jobs that the next start publishes, a crash before it leaves jobs it removes, so a
//   message is neither lost nor sent twice. Whoever removes the input a job was made from publishes
//   first (kill_flush asks the gate this module sets); the batch step and the scan command publish
//   when they end. A round that publishes removes the inputs handed to kill_file before it
//   (kill_flush), so that input goes as soon as the round covering its jobs has made them durable.
//
//   A job waits for a batch when it asks for batching and the batch command of its kind is
//   set (mail: BatchMail and ExportBSMTP; news: BatchNews): a finished job is then appended
//   to pendingMailJobs or pendingNewsJobs, and its execute and command files are written by
//   the batch step (outbatch), which knows whether the job travels in the batch or on its own.
//   A job that is dropped unfinished (destroyed without uucp_job_finish, or whose finish
//   failed) leaves no file behind. Every spool file is created exclusively: when a name is
//   taken, the sequence advances to the next value, so no queued job is ever overwritten. A job
//   that does not wait for a batch takes its names without looking at the spool first: the data
//   file's exclusive creation finds a taken name (the job's names are then given again, each the
//   next one nothing holds), the execute file's creation and the command file's no-replace
//   rename move theirs on.
//   Where the files lie is the spool layout's business (spoollayout).

// DIAGNOSTICS
//   "Could not open %s for output" (data file) and "Could not open %s for write" (execute or
//   command file) through log_notify; the result tells the caller whether the job exists. A
//   publishing round that cannot sync or place a command file drops those jobs ("Could not
//   sync the UUCP jobs written, err=%d (%s): %zu job(s) dropped", log_notify) and makes
//   uucp_jobs_publish false for the rest of the run, so that no input is removed after it.
//
// SECURITY
//   The command text and the sender come from converted messages: the caller builds them
//   from validated addresses; no line end may be inside either.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

class UucpJob {
  public:
    UucpJob() = default;
    UucpJob(UucpJob&&) noexcept;
    UucpJob& operator=(UucpJob&&) noexcept;
    UucpJob(const UucpJob&) = delete;
    UucpJob& operator=(const UucpJob&) = delete;
    // Removes the files of an unfinished job.
    ~UucpJob();

    // The open data file (byte mode) the message goes into.
    std::FILE* data() const;

    struct State;  // the paths and sequence values; defined by the job writer
    std::unique_ptr<State> state;
};

// A finished job whose execute and command files wait for the batch step. Canonical names
// ("D.siteA0001") and the local paths they have in the spool layout.
struct PendingJob {
    std::string site;
    char grade = 'A';
    int slot = 0;  // the sequence slot its names come from
    std::string dataName, executeName, commandName;
    std::string dataPath, executePath, commandPath;
    std::string command;     // the caller's command text ("C rmail ..." or "C rnews")
    std::string recipients;  // mail: the command text after "C rmail "
    std::string sender;      // mail: the envelope sender
    // The record keys of the messages the job carries (gatedlog.h): written to the record in
    // the round that makes the job durable, before it is published.
    std::vector<std::string> keys;
    // Its command file under the staged name, written when the job is opened, and the text
    // it holds (written anew when a name of the job changes).
    std::string staged, stagedText;
    // The execute file under executePath is the job's own (written by uucp_job_write_control).
    bool executeWritten = false;
};

// A publishing round is due when this many jobs, or this much written output, wait.
inline constexpr size_t kPublishRoundJobs = 1024;
inline constexpr uint64_t kPublishRoundBytes = 32u << 20;

extern std::vector<PendingJob> pendingMailJobs;
extern std::vector<PendingJob> pendingNewsJobs;

// Opens a job. command: "C rmail " and the recipients for mail, "C rnews" for news; sender:
// the envelope sender of a mail, null for news. None when the data file cannot be created
// (logged).
[[nodiscard]] std::optional<UucpJob> uucp_job_open(std::string_view command, bool isMail,
                                                   bool batched, const std::string* sender);

// Completes the data file (flush, close), then writes the execute file and the command file
// for the next publishing round. False when any of it fails (logged): the job's files are
// removed.
[[nodiscard]] bool uucp_job_finish(UucpJob& job);

// Writes the execute file (its last line remoteCommand) and, unless it is staged with these
// names already, the staged command file of a job whose data file is complete; the command
// file waits for the next publishing round. When a reserved name has been taken meanwhile,
// the next sequence value is used. False (logged, "Could not open %s for write") when either
// cannot be written; the job's files are then removed (uucp_job_remove).
[[nodiscard]] bool uucp_job_write_control(PendingJob& job, std::string_view remoteCommand);

// The publishing round: syncs everything written and gives the waiting command files their
// names. False when a job of this run could not be published (logged; its files are removed):
// the inputs of the run are then to be kept.
[[nodiscard]] bool uucp_jobs_publish();

// Gives the job fresh names, its own staged command file and a new, empty data file (for a
// batch). False when they cannot be created (logged, "Could not open %s for output").
[[nodiscard]] bool uucp_job_new_data(PendingJob& job);

// Removes the job's data file and, once it has written it, its execute file, where they
// exist, and its staged command file last (a job that is removed was never published, so its
// command file's name holds nothing of it); failures are logged at level 4 ("Could not kill
// %s").
void uucp_job_remove(const PendingJob& job);

// The canonical path of a spool name for messages: SpoolDir, site, "/", name.
[[nodiscard]] std::string uucp_canonical_path(const std::string& site, const std::string& name);

// The job carries the message of this record key (gatedlog.h).
void uucp_job_add_key(UucpJob& job, const std::string& key);

// Start of a run: publishes what an interrupted run left staged and the record names (its
// round was durable), and removes the rest of what it of the gateway left in the spool
// directories of the mail and news neighbours -- the execute and command files staged under
// temporary ".kestra-" names, and the data and execute files a staged command file names
// (never sent, since no published command file names them; a file under the execute name
// that holds something else than an execute file of the job's data file is not the job's and
// stays). Each step is logged
// at level 3; the count of files removed is returned. Runs after gated_open.
int uucp_jobs_clear_leftovers();

// Forgets the pending lists, the jobs waiting to be published and the directories made
// (tests; a new run).
void uucp_jobs_reset();

}  // namespace kestra
