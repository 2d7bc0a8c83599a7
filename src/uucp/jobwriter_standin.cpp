// Stand-in for the UUCP job writer until the real one lands: each job is one data file in
// SpoolDir under a unique name; finishing it flushes and closes it.
#include <cstdio>
#include <string>

#include "driver/gateway.h"
#include "support/platform.h"
#include "uucp/jobwriter.h"

namespace kestra {

struct UucpJob::State {
    std::string path;
    FilePtr fp;
    bool finished = false;
};

UucpJob::UucpJob(UucpJob&&) noexcept = default;
UucpJob& UucpJob::operator=(UucpJob&&) noexcept = default;

UucpJob::~UucpJob() {
    if (state && !state->finished) {
        state->fp.reset();
        (void)platform_remove(state->path);
    }
}

std::FILE* UucpJob::data() const {
    return state ? state->fp.get() : nullptr;
}

std::optional<UucpJob> uucp_job_open(std::string_view, bool, bool, const std::string*) {
    static unsigned long serial = 0;
    for (int tries = 0; tries < 100000; ++tries) {
        std::string path = cfg.SpoolDir + "D.standin" + std::to_string(++serial);
        if (platform_exists(path)) continue;
        FilePtr fp = platform_fopen(path, "wb");
        if (!fp) {
            log_notify(5, "Could not open %s for output", path.c_str());
            return std::nullopt;
        }
        UucpJob job;
        job.state = std::make_unique<UucpJob::State>();
        job.state->path = path;
        job.state->fp = std::move(fp);
        return job;
    }
    return std::nullopt;
}

bool uucp_job_finish(UucpJob& job) {
    if (!job.state || !job.state->fp) return false;
    bool ok = std::fflush(job.state->fp.get()) == 0 && !std::ferror(job.state->fp.get());
    ok = std::fclose(job.state->fp.release()) == 0 && ok;
    if (!ok) return false;
    job.state->finished = true;
    return true;
}

}  // namespace kestra
