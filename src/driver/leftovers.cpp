// SPDX-License-Identifier: GPL-2.0-or-later
// leftovers: temporaries of an interrupted run (see leftovers.h).
#include "driver/leftovers.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "driver/gateway.h"
#include "driver/outbound.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"

namespace kestra {

namespace {

// The characters a temporary name gets after its prefix.
constexpr size_t kTempSuffix = 6;

bool temp_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTempSuffix || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Removes the files of dir named by one of the prefixes (or exactly `exact`).
int clear_dir(std::string dir, const std::vector<std::string_view>& prefixes,
              const std::string& exact = {}) {
    if (dir.empty()) return 0;
    if (dir.back() != '/') dir += '/';
    const int64_t startNs = int64_t(cfg.startTime) * 1000000000;
    int removed = 0;
    for (const DirEntry& e : platform_list_dir(dir, "*", ListOrder::NameAscending, true)) {
        if (e.isDir || e.mtimeNs >= startNs + 1000000000) continue;
        bool ours = !exact.empty() && e.name == exact;
        for (std::string_view prefix : prefixes) ours = ours || temp_name(e.name, prefix);
        if (!ours) continue;
        const std::string path = dir + e.name;
        if (platform_file_kind(path) != FileKind::Regular || platform_remove(path) != 0) continue;
        log_line(3, "Removed %s, left by an interrupted run", path.c_str());
        ++removed;
    }
    return removed;
}

}  // namespace

int clear_own_temporaries() {
    // The new active file is made beside the active file; only the state directory is
    // surely the gateway's own.
    const bool activeHere = directory_of(cfg.ActiveFile) == cfg.StateDir;
    const std::string msgidTemp =
        msgidStateFile.empty() ? std::string()
                               : msgidStateFile.substr(msgidStateFile.rfind('/') + 1) + ".tmp";
    std::vector<std::string_view> prefixes = {".kestra-gated-", "rnews",     "mail",  "article",
                                              "newsbatch",      "mailbatch", "mtaerr"};
    if (activeHere) prefixes.push_back("active.");
    int removed = clear_dir(cfg.StateDir, prefixes, msgidTemp);
    if (!cfg.Outbound.empty() && cfg.UUCPaddr.zone != 0)
        removed += clear_dir(outbound_location(cfg.Outbound, cfg.UUCPaddr).dir, {".kestra-flow-"});
    return removed;
}

}  // namespace kestra
