// SPDX-License-Identifier: GPL-2.0-or-later
// diskwatch: what the gateway asks of the disk (syncs, renames, removals), in order, and a
// disk that fails chosen calls with an error number, through the platform's disk hook.
#pragma once

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

namespace kestra::test {

struct DiskOp {
    DiskEvent event;
    std::string path;
};

// Installs the hook while it lives. Paths are compared by their ending, so a test may name a
// file by its base name.
class DiskWatch {
  public:
    DiskWatch() {
        platform_set_disk_hook([this](DiskEvent event, const std::string& path) {
            ops.push_back({event, path});
            for (Fault& f : faults_) {
                if (f.event != event || f.left == 0 || !matches(path, f.pathEnd)) continue;
                if (f.skip > 0) {
                    --f.skip;
                    continue;
                }
                if (f.left > 0) --f.left;
                return f.error;
            }
            return 0;
        });
    }
    ~DiskWatch() { platform_set_disk_hook(nullptr); }
    DiskWatch(const DiskWatch&) = delete;
    DiskWatch& operator=(const DiskWatch&) = delete;

    // After `skip` of them, the next `times` events of the kind on a path ending in pathEnd
    // fail with error (every one of them when times is negative).
    void fail(DiskEvent event, std::string pathEnd, int error = EIO, int times = -1, int skip = 0) {
        faults_.push_back({event, std::move(pathEnd), error, times, skip});
    }

    // Index of the first (or last) event of the kind on a path ending in pathEnd, or npos.
    size_t first(DiskEvent event, std::string_view pathEnd) const {
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].event == event && matches(ops[i].path, pathEnd)) return i;
        return npos;
    }
    size_t last(DiskEvent event, std::string_view pathEnd) const {
        for (size_t i = ops.size(); i-- > 0;)
            if (ops[i].event == event && matches(ops[i].path, pathEnd)) return i;
        return npos;
    }
    size_t count(DiskEvent event, std::string_view pathEnd = {}) const {
        size_t n = 0;
        for (const DiskOp& op : ops) n += op.event == event && matches(op.path, pathEnd);
        return n;
    }
    // Where the file's data and its name in dir are both on the disk: the later of its own
    // sync (or the sync of the file system that holds dir) and the sync of dir. npos when
    // either is missing.
    size_t durable_at(const std::string& file, const std::string& dir) const {
        size_t data = first(DiskEvent::SyncFile, file);
        size_t wholeFs = first(DiskEvent::SyncFileSystem, dir);
        if (wholeFs != npos) return wholeFs;
        size_t name = first(DiskEvent::SyncDir, dir);
        if (data == npos || name == npos) return npos;
        return std::max(data, name);
    }
    void clear() { ops.clear(); }
    std::string dump() const {
        static const char* const kNames[] = {"fsync", "dirsync", "syncfs", "rename", "remove"};
        std::string text;
        for (const DiskOp& op : ops)
            text += std::string(kNames[int(op.event)]) + " " + op.path + "\n";
        return text;
    }

    static constexpr size_t npos = std::string::npos;
    std::vector<DiskOp> ops;

  private:
    struct Fault {
        DiskEvent event;
        std::string pathEnd;
        int error;
        int left;
        int skip;
    };
    static bool matches(std::string_view path, std::string_view end) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        while (end.size() > 1 && end.back() == '/') end.remove_suffix(1);
        return path.ends_with(end);
    }
    std::vector<Fault> faults_;
};

}  // namespace kestra::test
