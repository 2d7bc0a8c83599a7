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
}  // namespace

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
    int first = 0;
    for (const std::string& path : doomed) {
        int err = platform_remove(path);
        if (err == 0) continue;
        log_notify(4, "Could not kill %s, err=%d (%s)", path.c_str(), err,
                   platform_strerror(err).c_str());
        if (first == 0) first = err;
    }
    return first;
}

}  // namespace kestra
