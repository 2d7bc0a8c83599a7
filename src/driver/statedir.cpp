// SPDX-License-Identifier: GPL-2.0-or-later
// statedir: the directory where a run keeps what it leaves for the next one (see statedir.h).
#include "driver/statedir.h"

#include <cstdio>
#include <optional>

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "scan/arcmail.h"
#include "support/fsutil.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace kestra {

namespace {

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The reservation an MSGID state file holds (its first 8 hexadecimal digits); 0 when none.
uint32_t msgid_reservation(const std::string& path) {
    FilePtr fp = platform_open_regular(path);
    if (!fp) return 0;
    std::string text(8, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), fp.get()));
    std::optional<NumberRead> n = number_read(text, 0, 0xFFFFFFFFLL, NumberForm::Whole, 16);
    return n && text.size() == 8 ? static_cast<uint32_t>(n->value) : 0;
}

// Moves from to to (replacing it when replace is set): a rename, or across file systems a
// copy that is synced and renamed into place before from is removed. 0 or an errno value.
int move_file(const std::string& from, const std::string& to, bool replace) {
    int rc = replace ? platform_rename(from, to) : platform_rename_noreplace(from, to);
    if (rc == 0) return platform_sync_dir(directory_of(to));
    if (rc == EEXIST) return rc;
    const std::string temp = to + ".tmp";
    if (copy_file(from, temp) != 0) return rc;
    rc = platform_sync_path(temp);
    if (rc == 0) rc = replace ? platform_rename(temp, to) : platform_rename_noreplace(temp, to);
    if (rc != 0) {
        (void)platform_remove(temp);
        return rc;
    }
    rc = platform_sync_dir(directory_of(to));
    return rc != 0 ? rc : platform_remove(from);
}

void report_move(int rc, const std::string& from, const std::string& to) {
    if (rc == 0)
        log_line(3, "Moved %s to %s", from.c_str(), to.c_str());
    else
        log_notify(5, "Could not move %s to %s (%s)", from.c_str(), to.c_str(),
                   platform_strerror(rc).c_str());
}

// The MSGID reservation: whichever of the two is higher stays in the state directory.
void adopt_msgid_state(const std::string& oldDir) {
    const std::string from = oldDir + kMsgidStateName;
    const std::string to = cfg.StateDir + kMsgidStateName;
    if (!platform_is_file(from)) return;
    if (platform_exists(to) && msgid_reservation(from) <= msgid_reservation(to)) {
        log_line(3, "MSGID reservation %s is behind %s, removed", from.c_str(), to.c_str());
        (void)platform_remove(from);
        return;
    }
    report_move(move_file(from, to, true), from, to);
}

// Packets an earlier run left unread in the old unpacking area join the new one.
void adopt_work_area(const std::string& oldDir) {
    const std::string from = oldDir + kArcmailWorkDir + "/";
    const std::string to = arcmail_work_dir();
    if (!platform_is_dir(from)) return;
    for (const DirEntry& e : platform_list_dir(from, "*.PKT", ListOrder::MtimeAscending)) {
        if (e.isDir) continue;
        if (make_dir_path(to) != 0) return;
        report_move(move_file(from + e.name, to + e.name, false), from + e.name, to + e.name);
    }
    // Whatever else lies there (unpacked files that were no packets) stays with the directory.
    if (platform_rmdir(from) == 0) log_line(3, "Removed %s", from.c_str());
}

// The default active file of earlier versions, when the state directory has none yet.
void adopt_active_file(const std::string& oldDir) {
    const std::string from = oldDir + kActiveDefaultName;
    if (!platform_is_file(from) || platform_exists(cfg.ActiveFile)) return;
    report_move(move_file(from, cfg.ActiveFile, false), from, cfg.ActiveFile);
}

}  // namespace

StateDefaults state_dir_settle(const std::string& workingDir) {
    StateDefaults defaults;
    if (cfg.StateDir.empty()) {
        std::string dir = directory_of(cfg.configPath);
        if ((dir.empty() || dir[0] != '/') && !workingDir.empty()) {
            std::string base = workingDir;
            ensure_trailing(base, '/');
            dir = base + dir;
        }
        cfg.StateDir = dir.empty() ? std::string("./") : dir;
    }
    if (cfg.ActiveFile.empty()) {
        cfg.ActiveFile = cfg.StateDir + kActiveDefaultName;
        defaults.activeFile = true;
    }
    if (cfg.AttachDir.empty()) cfg.AttachDir = cfg.StateDir + kAttachDefaultName;
    return defaults;
}

void state_dir_adopt(const std::string& workingDir, const StateDefaults& defaults) {
    if (workingDir.empty() || platform_same_file(workingDir, cfg.StateDir)) return;
    std::string oldDir = workingDir;
    ensure_trailing(oldDir, '/');
    adopt_msgid_state(oldDir);
    adopt_work_area(oldDir);
    if (defaults.activeFile) adopt_active_file(oldDir);
}

}  // namespace kestra
