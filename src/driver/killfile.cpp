// SPDX-License-Identifier: GPL-2.0-or-later
// killfile: removal of processed input files (see gateway.h).
#include <cerrno>
#include <vector>

#include "driver/gateway.h"
#include "support/durable.h"
#include "support/platform.h"

namespace kestra {

namespace {
std::vector<std::string> g_doomed;       // carried-out inputs awaiting the sync of their output
std::vector<RemovalGate (*)()> g_gates;  // each writer of output that must be placed first

// The inputs a round removes are listed first in a small file of the state directory: a run
// killed while removing them leaves the list, and the next start removes what it still names,
// so that no job is left half removed (its execute file gone, its data file still there).
constexpr const char* kRemovalListName = "kestra.removing";

std::string removal_list_path() {
    return cfg.StateDir.empty() ? std::string() : cfg.StateDir + kRemovalListName;
}

// Writes the list; false when there is none (the removals go all the same).
bool write_removal_list(const std::vector<std::string>& paths) {
    const std::string list = removal_list_path();
    if (list.empty()) return false;
    FilePtr fp = platform_fopen(list, "wb");
    if (!fp) return false;
    bool ok = true;
    for (const std::string& path : paths)
        if (path.find('\n') == std::string::npos)
            ok = std::fwrite(path.data(), 1, path.size(), fp.get()) == path.size() &&
                 std::fputc('\n', fp.get()) != EOF && ok;
    ok = std::fclose(fp.release()) == 0 && ok;
    if (!ok) (void)platform_remove(list);
    return ok;
}
}  // namespace

int kill_clear_leftovers() {
    const std::string list = removal_list_path();
    if (list.empty()) return 0;
    FilePtr fp = platform_open_regular(list);
    if (!fp) return 0;
    int removed = 0;
    std::string path;
    while (platform_read_text_line(fp.get(), path)) {
        if (path.empty() || platform_file_kind(path) != FileKind::Regular) continue;
        if (platform_remove(path) != 0) continue;
        log_line(3, "Removed %s, left by an interrupted run", path.c_str());
        ++removed;
    }
    fp.reset();
    (void)platform_remove(list);
    return removed;
}

void kill_set_gate(RemovalGate (*gate)()) {
    for (auto* g : g_gates)
        if (g == gate) return;
    g_gates.push_back(gate);
}

int kill_file(const std::string& path) {
    log_line(1, "Kill %s", path.c_str());
    if (!cfg.killFiles) return 0;
    g_doomed.push_back(path);
    if (g_doomed.size() >= kKillBatchFiles || durable_pending_bytes() >= kKillBatchBytes)
        return kill_flush();
    return 0;
}

void kill_own_file(const std::string& path) {
    log_line(1, "Kill %s", path.c_str());
    g_doomed.push_back(path);
    if (g_doomed.size() >= kKillBatchFiles || durable_pending_bytes() >= kKillBatchBytes)
        (void)kill_flush();
}

void kill_forget() {
    g_doomed.clear();
    durable_reset();
}

int kill_flush() {
    if (g_doomed.empty()) return 0;
    // Every gate is asked (each places its own output); a lost output keeps the inputs, one
    // still waiting keeps them gathered.
    RemovalGate gate = RemovalGate::Go;
    for (auto* g : g_gates) {
        RemovalGate answer = g();
        if (answer == RemovalGate::Keep || (answer == RemovalGate::Wait && gate == RemovalGate::Go))
            gate = answer;
    }
    if (gate == RemovalGate::Wait) return 0;
    std::vector<std::string> doomed;
    doomed.swap(g_doomed);
    if (gate == RemovalGate::Keep) {
        log_notify(4, "Output of this run was lost: %zu input file%s kept", doomed.size(),
                   doomed.size() == 1 ? "" : "s");
        return EIO;
    }
    if (int err = durable_sync(); err != 0) {
        log_notify(4, "Could not sync the files written, err=%d (%s): %zu input file%s kept", err,
                   platform_strerror(err).c_str(), doomed.size(), doomed.size() == 1 ? "" : "s");
        return err;
    }
    const bool listed = doomed.size() > 1 && write_removal_list(doomed);
    int first = 0;
    for (const std::string& path : doomed) {
        int err = platform_remove(path);
        if (err == 0) continue;
        log_notify(4, "Could not kill %s, err=%d (%s)", path.c_str(), err,
                   platform_strerror(err).c_str());
        if (first == 0) first = err;
    }
    if (listed) (void)platform_remove(removal_list_path());
    return first;
}

}  // namespace kestra
