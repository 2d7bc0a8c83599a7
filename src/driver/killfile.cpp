// killfile: removal of processed input files (see killfile.h).
#include "driver/gateway.h"

#include "support/platform.h"

namespace kestra {

int kill_file(const std::string& path) {
    log_line(1, "Kill %s", path.c_str());
    if (!cfg.killFiles) return 0;
    int err = platform_remove(path);
    if (err != 0) {
        log_notify(4, "Could not kill %s, err=%d (%s)", path.c_str(), err,
                   platform_strerror(err).c_str());
    }
    return err;
}

}  // namespace kestra
