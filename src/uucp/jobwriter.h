// jobwriter: the UUCP job writer of `scan` -- one message leaves as one UUCP job (data file,
// execute file, command file) in the spool directory of a neighbour.
//
// DESCRIPTION
//   uucp_job_open reserves the job's three sequence values (data, execute, command, in that
//   order) and creates the data file exclusively; the caller writes the message into
//   job.data(). uucp_job_finish flushes and syncs the data file and only then writes the
//   execute and command files, so the UUCP transport never sees a job whose data is not
//   complete; a finished job to be batched is appended to pendingMailJobs or
//   pendingNewsJobs. A job that is dropped unfinished (destroyed without uucp_job_finish, or
//   whose finish failed) leaves no file behind.
//
// DIAGNOSTICS
//   "Could not open %s for output" (data file) and "Could not open %s for write" (execute or
//   command file) through log_notify; the result tells the caller whether the job exists.
//
// SECURITY
//   The command text and the sender come from converted messages: the caller builds them
//   from validated addresses; no line end may be inside either.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Opens a job. command: "C rmail " and the recipients for mail, "C rnews" for news; sender:
// the envelope sender of a mail, null for news. None when the data file cannot be created
// (logged).
[[nodiscard]] std::optional<UucpJob> uucp_job_open(std::string_view command, bool isMail,
                                                   bool batched, const std::string* sender);

// Completes the data file (flush, sync, close), then writes the execute and command files.
// False when any of it fails (logged): the job's files are removed.
[[nodiscard]] bool uucp_job_finish(UucpJob& job);

}  // namespace kestra
