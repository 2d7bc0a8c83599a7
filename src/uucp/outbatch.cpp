// SPDX-License-Identifier: GPL-2.0-or-later
// outbatch: outgoing mail and news batches (see outbatch.h).
#include "uucp/outbatch.h"

#include <cerrno>

#include "driver/gateway.h"
#include "support/durable.h"
#include "support/lists.h"
#include "support/platform.h"

namespace kestra {

namespace {

bool put(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// A job that travels on its own: the execute file of its own data. One that cannot get it
// is removed (the job writer has reported it).
void release_job(PendingJob& job) {
    if (!uucp_job_write_control(job, job.command)) (void)platform_remove(job.dataPath);
}

// Whatever the batch step queued is published when it ends (a job that cannot be is logged).
void release_all(std::vector<PendingJob>& pending) {
    for (PendingJob& job : pending) release_job(job);
    pending.clear();
    (void)uucp_jobs_publish();
}

// One mail of the batched-SMTP stream from a job's data, whose first line is its "From " line.
bool write_mail(std::FILE* out, std::FILE* in, const PendingJob& job,
                const std::vector<std::string>& recipients) {
    log_line(0, "bsmtp from %.*s to %.*s", log_cut(job.sender), job.sender.c_str(),
             log_cut(job.recipients), job.recipients.c_str());
    std::string line;
    (void)platform_read_text_line(in, line);
    return bsmtp_put_mail(out, in, job.sender, recipients);
}

// One article of the news batch: "#! rnews SIZE" and the data unchanged.
bool write_article(std::FILE* out, std::FILE* in, int64_t size) {
    bool ok = std::fprintf(out, "#! rnews %lu\n", static_cast<unsigned long>(size)) > 0;
    std::string block(kBatchCopyBlock, '\0');
    size_t n;
    while (ok && (n = std::fread(block.data(), 1, block.size(), in)) > 0)
        ok = std::fwrite(block.data(), 1, n, out) == n;
    return ok;
}

}  // namespace

bool bsmtp_put_mail(std::FILE* out, std::FILE* in, const std::string& sender,
                    const std::vector<std::string>& recipients) {
    bool ok = put(out, "MAIL FROM:<" + sender + ">\n");
    for (const std::string& r : recipients) ok = ok && put(out, "RCPT TO:<" + r + ">\n");
    ok = ok && put(out, "DATA\n");
    std::string line;
    while (ok && platform_read_text_line(in, line)) {
        if (!line.empty() && line[0] == '.') ok = put(out, ".");
        line += '\n';
        ok = ok && put(out, line);
    }
    return ok && put(out, ".\n");
}

int flush_batch(bool isMail, const std::string& tempName, const std::string& command,
                std::vector<PendingJob>& pending) {
    if (pending.empty()) return -1;
    const std::string firstCall = command + " " + shell_quote(tempName);
    ChildPipe pipe;
    if (!pipe.open(firstCall, ChildPipe::Direction::Write)) {
        log_line(4, "Could not start %s", firstCall.c_str());
        release_all(pending);
        return -1;
    }
    std::FILE* out = pipe.stream();
    bool ok = true;
    if (isMail) ok = put(out, "HELO " + cfg.fullDomain + "\n");

    // The jobs that went into the stream; the others travel on their own.
    std::vector<bool> included(pending.size(), false);
    for (size_t i = 0; i < pending.size() && ok; ++i) {
        const PendingJob& job = pending[i];
        log_line(2, "File %s", job.dataPath.c_str());
        if (isMail) {
            std::vector<std::string> recipients = split_words(job.recipients, " \t");
            // A mail without a recipient would stop the receiver's batch reader for the rest.
            if (recipients.empty()) continue;
            FilePtr in = platform_fopen(job.dataPath, "rb");
            if (!in) continue;
            ok = write_mail(out, in.get(), job, recipients);
        } else {
            std::optional<int64_t> size = platform_file_size(job.dataPath);
            if (!size) {
                int err = platform_errno();
                log_line(5, "stat() error %d, %s", err, platform_strerror(err).c_str());
                continue;
            }
            FilePtr in = platform_fopen(job.dataPath, "rb");
            if (!in) continue;
            ok = write_article(out, in.get(), *size);
        }
        included[i] = true;
    }
    if (isMail) ok = ok && put(out, "QUIT\n");
    ok = std::fflush(out) == 0 && ok;
    int firstRc = pipe.close();

    std::optional<size_t> firstJob;
    for (size_t i = 0; i < included.size() && !firstJob; ++i)
        if (included[i]) firstJob = i;

    int result = -1;
    if (!ok || firstRc != 0) {
        log_line(4, "Batch command %s failed, rc=%d", firstCall.c_str(), firstRc);
    } else if (firstJob) {
        // The batch gets a data file of its own: the first job's data stays as it is until
        // the batch has been stored.
        PendingJob batch = pending[*firstJob];
        // The batch carries the messages of every job that went into it.
        batch.keys.clear();
        for (size_t i = 0; i < pending.size(); ++i)
            if (included[i])
                batch.keys.insert(batch.keys.end(), pending[i].keys.begin(), pending[i].keys.end());
        if (uucp_job_new_data(batch)) {
            std::string flag = !isMail || cfg.ExportBSMTP == 2 ? "-c" : "-u";
            std::string secondCall = command + " " + shell_quote(tempName) + " " +
                                     shell_quote(flag) + " " + shell_quote(batch.dataPath);
            log_line(0, "Calling %s", secondCall.c_str());
            int rc = platform_system(secondCall);
            if (rc == -1) {
                int err = platform_errno();
                log_line(4, "Exec failed, errno=%d, %s", err, platform_strerror(err).c_str());
            } else if (rc != 0) {
                log_line(2, "Compress call rc=%d", rc);
            }
            // A command that reports success but left no batch has stored nothing.
            bool stored = rc == 0 && platform_file_size(batch.dataPath).value_or(0) > 0;
            if (stored) durable_written(batch.dataPath);  // synced before its job is published
            std::string remote = !isMail                ? "C rnews"
                                 : cfg.ExportBSMTP == 2 ? "C rcsmtp"
                                                        : "C rsmtp";
            if (stored && uucp_job_write_control(batch, remote)) {
                result = 0;
            } else {
                uucp_job_remove(batch);
            }
        }
    }
    if (platform_exists(tempName) && platform_remove(tempName) != 0)
        log_line(4, "Could not kill %s", tempName.c_str());

    for (size_t i = 0; i < pending.size(); ++i) {
        if (result == 0 && included[i]) {
            uucp_job_remove(pending[i]);  // its data went into the batch
        } else {
            release_job(pending[i]);
        }
    }
    pending.clear();
    (void)uucp_jobs_publish();
    return result;
}

void batch_mail(const std::string& tempName) {
    log_line(0, "Batch mail");
    if (cfg.ExportBSMTP != 0) (void)flush_batch(true, tempName, cfg.BatchMail, pendingMailJobs);
}

void batch_news(const std::string& tempName) {
    log_line(0, "Batch news");
    (void)flush_batch(false, tempName, cfg.BatchNews, pendingNewsJobs);
}

void release_pending_jobs() {
    release_all(pendingMailJobs);
    release_all(pendingNewsJobs);
}

}  // namespace kestra
