// SPDX-License-Identifier: GPL-2.0-or-later
// jobwrite_bench: queues UUCP jobs with the job writer and compares the rate with creating the
// same number of empty files.
//
// Usage: jobwrite_bench [jobs [directory]] -- default 10,000 jobs in $TMP (or /tmp). Each job
// is a mail of about 2 KB: an exclusive data file, synced, then its execute and command files
// (each written, synced and renamed into place). The same count of empty files is created
// exclusively in a directory of its own as the yardstick, once plainly and once synced to the
// disk as every spool file is. Every spool layout is measured (true names, mapped names,
// Taylor UUCP's).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/platform.h"
#include "uucp/jobwriter.h"
#include "uucp/sequence.h"

using namespace kestra;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum class Layout { TrueNames, Mapped, Taylor };

double write_jobs(long jobs, const std::string& spool, Layout layout) {
    uucp_jobs_reset();
    cfg.SpoolDir = spool;
    cfg.UUCPTruenames = layout == Layout::TrueNames;
    cfg.UUCPTaylorSpool = layout == Layout::Taylor;
    spool_sequence_set(0, "00000");
    std::string text = "From bob@fido.example Tue Dec 15 04:05:06 2026\nSubject: bench\n\n";
    while (text.size() < 2000)
        text += "A line of the message body that goes through the gateway.\n";
    const std::string sender = "bob@fido.example";
    Clock::time_point start = Clock::now();
    for (long i = 0; i < jobs; ++i) {
        std::optional<UucpJob> job =
            uucp_job_open("C rmail alice@example.org", true, false, &sender);
        if (!job) return -1;
        std::fwrite(text.data(), 1, text.size(), job->data());
        if (!uucp_job_finish(*job)) return -1;
    }
    return seconds_since(start);
}

double create_files(long count, const std::string& dir, bool sync) {
    (void)make_dir_path(dir);
    Clock::time_point start = Clock::now();
    for (long i = 0; i < count; ++i) {
        FilePtr fp = platform_fopen(dir + "/f" + std::to_string(i), "wbx");
        if (!fp) return -1;
        if (sync && platform_sync(fp.get()) != 0) return -1;
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    long jobs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    std::string base = argc > 2 ? argv[2] : platform_getenv("TMP").value_or("/tmp");
    std::optional<std::string> root = platform_make_temp(base, "jobwrite-bench-");
    if (!root || platform_remove(*root) != 0 || make_dir_path(*root) != 0) {
        std::fprintf(stderr, "cannot make a directory in %s\n", base.c_str());
        return 1;
    }
    cfg.MailHost = "uplink";
    cfg.Nodename = "gate";
    double empty = create_files(jobs, *root + "/empty", false);
    double synced = create_files(jobs, *root + "/synced", true);
    double truenames = write_jobs(jobs, *root + "/true/", Layout::TrueNames);
    double mapped = write_jobs(jobs, *root + "/mapped/", Layout::Mapped);
    double taylor = write_jobs(jobs, *root + "/taylor/", Layout::Taylor);
    if (empty <= 0 || synced <= 0 || truenames <= 0 || mapped <= 0 || taylor <= 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("empty files:        %ld in %.2f s, %.0f files/s\n", jobs, empty, jobs / empty);
    std::printf("empty files, synced: %ld in %.2f s, %.0f files/s\n", jobs, synced, jobs / synced);
    std::printf("jobs, true names:   %ld in %.2f s, %.0f jobs/s (3 files each)\n", jobs, truenames,
                jobs / truenames);
    std::printf("jobs, mapped names: %ld in %.2f s, %.0f jobs/s (3 files each)\n", jobs, mapped,
                jobs / mapped);
    std::printf("jobs, Taylor UUCP:  %ld in %.2f s, %.0f jobs/s (3 files each)\n", jobs, taylor,
                jobs / taylor);
    std::printf("files left in %s\n", root->c_str());
    return 0;
}
