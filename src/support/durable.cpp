// SPDX-License-Identifier: GPL-2.0-or-later
// durable: grouped syncs of written output (see durable.h).
#include "support/durable.h"

#include <cerrno>
#include <set>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

std::vector<std::string> g_files;
uint64_t g_bytes = 0;

// Up to this many files are synced one by one; a larger group syncs the file systems that
// hold them, once each, which costs one round instead of one per file.
constexpr size_t kFileByFileMax = 8;

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void durable_written(const std::string& path) {
    if (path.empty()) return;
    std::optional<int64_t> size = platform_file_size(path);
    durable_written(path, size && *size > 0 ? uint64_t(*size) : 0);
}

void durable_written(const std::string& path, uint64_t bytes) {
    if (path.empty()) return;
    g_files.push_back(path);
    g_bytes += bytes;
}

int durable_sync() {
    int first = 0;
    const bool fileByFile = g_files.size() <= kFileByFileMax;
    std::set<std::string> dirs;
    for (const std::string& path : g_files) {
        if (fileByFile) {
            int err = platform_sync_path(path);
            if (err != 0 && err != ENOENT && first == 0) first = err;
        }
        dirs.insert(directory_of(path));
    }
    for (const std::string& dir : dirs) {
        int err = fileByFile ? platform_sync_dir(dir) : platform_sync_filesystem(dir);
        if (err != 0 && err != ENOENT && first == 0) first = err;
    }
    if (first == 0) durable_reset();
    return first;
}

uint64_t durable_pending_bytes() {
    return g_bytes;
}

size_t durable_pending_files() {
    return g_files.size();
}

void durable_reset() {
    g_files.clear();
    g_bytes = 0;
}

}  // namespace kestra
