// SPDX-License-Identifier: GPL-2.0-or-later
// arcmail: flow-file entries, bundles and the work area (see arcmail.h).
#include "scan/arcmail.h"

#include <cstdio>
#include <set>

#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/platform.h"

namespace kestra {

namespace {

// The work-area packets read in this run (name, modification time, size).
std::set<std::string> g_readThisRun;

// The extension of the last path component, with its dot; empty when it has none.
std::string_view extension(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return name.substr(dot);
}

std::string file_part(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string arcmail_work_dir() {
    return cfg.StateDir + kArcmailWorkDir + "/";
}

std::string_view flow_entry_path(std::string_view entry) {
    if (!entry.empty() && (entry[0] == '#' || entry[0] == '^' || entry[0] == '~'))
        entry.remove_prefix(1);
    return entry;
}

bool is_arcmail_bundle(std::string_view path) {
    std::string_view ext = extension(path);
    if (ext.size() < 3) return false;
    for (std::string_view day : {".su", ".mo", ".tu", ".we", ".th", ".fr", ".sa"})
        if (starts_with_nocase(ext, day)) return true;
    return false;
}

bool is_packet_name(std::string_view path) {
    return equals_nocase(extension(path), ".pkt");
}

void read_work_area(const StringList* flowLines, const FidoMessageConsumer& consumer) {
    const std::string dir = arcmail_work_dir();
    for (const DirEntry& e : platform_list_dir(dir, "*.PKT", ListOrder::MtimeAscending)) {
        if (e.isDir) continue;
        if (platform_stop_requested()) return;
        // Each packet is read once a run: one gated is removed with the inputs, once its output
        // is durable; one kept waits for the next run.
        const std::string identity =
            e.name + " " + std::to_string(e.mtimeNs) + " " + std::to_string(e.size);
        if (!g_readThisRun.insert(identity).second) continue;
        std::string path = dir + e.name;
        log_line(0, "%s", path.c_str());
        if (pkt_read_file(path, flowLines, consumer) != PktReadStatus::Done) continue;
        kill_own_file(path);
    }
}

void arcmail_reset() {
    g_readThisRun.clear();
}

FlowEntryResult unpack_arcmail(const std::string& entry, const StringList& flowLines,
                               const FidoMessageConsumer& consumer) {
    const std::string path(flow_entry_path(entry));
    const bool bundle = is_arcmail_bundle(path);
    if (!bundle && !is_packet_name(path)) {
        log_line(3, "%s is no fido PKT", path.c_str());
        return FlowEntryResult::NotPacket;
    }
    // The caller reports a bundle or packet that is gone once and drops its entry.
    if (!platform_exists(path)) return FlowEntryResult::Missing;
    // Only a regular file (a link to one included) is unpacked: a FIFO would hang the run.
    if (!platform_open_regular(path, true)) {
        int err = platform_errno();
        log_notify(4, "%s %s, left alone", path.c_str(), open_failure_text(path, err).c_str());
        return FlowEntryResult::Failed;
    }
    const std::string workDir = arcmail_work_dir();
    if (make_dir_path(workDir) != 0) {
        int err = platform_errno();
        log_notify(5, "%s: rc=%d (%s)", workDir.c_str(), -1, platform_strerror(err).c_str());
        return FlowEntryResult::Failed;
    }
    // Whatever an earlier run left in the work area goes first, so that nothing new can
    // overwrite it.
    read_work_area(&flowLines, consumer);

    if (bundle) {
        std::string absolute = path;
        if (absolute.empty() || absolute[0] != '/') {
            std::optional<std::string> cwd = platform_current_dir();
            if (cwd) absolute = *cwd + "/" + absolute;
        }
        std::string command = cfg.UnArc + " " + shell_quote(absolute) + " >/dev/null 2>/dev/null";
        log_line(0, "Arcmail %s", command.c_str());
        std::fflush(stdout);
        if (cfg.logFile.get()) std::fflush(cfg.logFile.get());
        int rc = platform_system_in(workDir, command);
        if (rc != 0) {
            // The command's exit status is what is known; errno says nothing about it.
            if (rc < 0)
                log_notify(5, "Could not exec '%s': it did not exit normally", command.c_str());
            else
                log_notify(5, "Could not exec '%s': exited with %d", command.c_str(), rc);
            return FlowEntryResult::Failed;
        }
    } else {
        int rc = copy_file(path, workDir + file_part(path));
        if (rc != 0) {
            int err = platform_errno();
            log_notify(5, "%s: rc=%d (%s)", path.c_str(), rc, platform_strerror(err).c_str());
            return FlowEntryResult::Failed;
        }
    }
    read_work_area(&flowLines, consumer);
    (void)kill_file(path);
    return FlowEntryResult::Handled;
}

}  // namespace kestra
