// SPDX-License-Identifier: GPL-2.0-or-later
// outbatch: the outgoing batches of `scan` -- the run's mail jobs merged into one batched-SMTP
// stream, its news jobs into one "#! rnews" batch, each handed to the sysop's batch command.
//
// DESCRIPTION
//   flush_batch pipes the stream into the batch command ("COMMAND 'tmpname'"), which stores
//   it under the temporary name, then calls it a second time ("COMMAND 'tmpname' '-u'|'-c'
//   'datapath'") to store it, compressed or not, as the data file of the batch job. That job
//   takes the first job's execute and command names and gets its execute file ("C rsmtp",
//   "C rcsmtp" or "C rnews") only now; after that the jobs that went into the batch are
//   removed. Nothing is removed before the second call has succeeded: a batch that cannot be
//   made (a command that cannot start, ends early, or fails) leaves every job to travel on its
//   own, each with the execute file of its own data ("C rmail" and its recipients, "C rnews").
//   A job whose data cannot be read is not put into the batch and travels on its own too.
//   release_pending_jobs gives every job still waiting its own execute and command files; the
//   batch step of `scan` ends with it, so no job is left without them. Both the batch and the
//   release end with a publishing round (jobwriter.h), so what they queued is in place.
//
// DIAGNOSTICS
//   The gateway's texts: "Batch mail", "Batch news", "File %s", "bsmtp from %s to %s",
//   "stat() error %d, %s", "Calling %s", "Exec failed, errno=%d, %s", "Compress call rc=%d",
//   "Could not kill %s"; a batch that cannot be made also "Could not start %s" or "Batch
//   command %s failed, rc=%d" (level 4), and the jobs go out one by one.
//
// SECURITY
//   The command texts are the sysop's; the arguments the gateway appends are shell-quoted.
//   Envelope senders and recipients were checked by the job writer (no line ends); a data
//   line beginning with "." is dot-stuffed, so no mail text can end a message early or smuggle
//   commands into the stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "uucp/jobwriter.h"

namespace kestra {

// Names of the temporary batch files, relative to the current directory.
inline constexpr const char* kMailBatchTemp = "mailtmp";
inline constexpr const char* kNewsBatchTemp = "newstmp";
// Bytes per block when an article is copied into a news batch.
inline constexpr size_t kBatchCopyBlock = 65536;

// One mail of a batched-SMTP stream: MAIL FROM, a RCPT TO for each recipient, DATA, the rest
// of in (from where it stands) dot-stuffed, the final dot. The addresses must hold no line end
// nor angle bracket. False when writing failed.
[[nodiscard]] bool bsmtp_put_mail(std::FILE* out, std::FILE* in, const std::string& sender,
                                  const std::vector<std::string>& recipients);
// Logs "Batch mail" and, when ExportBSMTP is on, flushes pendingMailJobs with BatchMail.
void batch_mail(const std::string& tempName);
// Logs "Batch news" and flushes pendingNewsJobs with BatchNews.
void batch_news(const std::string& tempName);
// 0 when the batch was made and queued, -1 otherwise (the jobs then travel one by one).
// Empties the list either way.
int flush_batch(bool isMail, const std::string& tempName, const std::string& command,
                std::vector<PendingJob>& pending);
// Gives every job still in the pending lists its own execute and command files.
void release_pending_jobs();

}  // namespace kestra
