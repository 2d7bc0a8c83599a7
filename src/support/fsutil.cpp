// SPDX-License-Identifier: GPL-2.0-or-later
// fsutil: directory creation, the last file name of a directory, file copies.
#include "support/fsutil.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

void report(std::string_view message, const std::string& path) {
    std::string line(message);
    line += path;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// Name and extension of a file name: the extension follows the last dot.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Closes fp and tells whether that succeeded; a failure is reported with path.
bool close_checked(FilePtr& fp, const std::string& path) {
    if (std::fclose(fp.release()) == 0) return true;
    report("Could not close ", path);
    return false;
}

}  // namespace

int make_dir_path(const std::string& path) {
    if (path.empty()) return -1;
    if (platform_is_dir(path)) return 0;

    std::string copy = path;
    if (copy.size() > 1 && copy.back() == '/') copy.pop_back();
    bool absolute = copy.front() == '/';
    // Create every level in turn; a level that exists already gives an error that does not
    // matter here.
    for (size_t i = 0; i < copy.size(); ++i) {
        if (copy[i] != '/') continue;
        if (absolute && i == 0) continue;
        (void)platform_mkdir(copy.substr(0, i));
    }
    (void)platform_mkdir(copy);

    if (platform_is_dir(path)) return 0;
    report("Could not make ", path);
    return -1;
}

std::optional<std::string> last_file_name(const std::string& dir, const std::string& mask) {
    std::optional<std::string> last;
    for (const DirEntry& e : platform_list_dir(dir, mask, ListOrder::None)) {
        if (e.isDir) continue;
        if (!last || split_extension(e.name) > split_extension(*last)) last = e.name;
    }
    return last;
}

std::string open_failure_text(const std::string& path, int err) {
    switch (platform_file_kind(path)) {
        case FileKind::Fifo:
            return "is a FIFO";
        case FileKind::Directory:
            return "is a directory";
        case FileKind::Symlink:
            if (err == ELOOP) return "is a symbolic link";
            break;
        case FileKind::Socket:
        case FileKind::Device:
            return "is not a regular file";
        case FileKind::Missing:
        case FileKind::Regular:
            break;
    }
    // The open itself tells of a special file behind a followed link.
    if (err == EISDIR) return "is a directory";
    if (err == EINVAL) return "is not a regular file";
    return "cannot be read (" + platform_strerror(err) + ")";
}

int copy_file(const std::string& source, const std::string& target) {
    if (source.empty() || target.empty()) return -1;
    // Opening the target for writing would empty a source that is the same file.
    if (platform_same_file(source, target)) return 0;

    FilePtr in = platform_open_regular(source, true);
    if (!in) {
        report("Could not open ", source + " for input");
        return -1;
    }
    // A failed copy removes what it wrote, but never a device, FIFO or other special target.
    const bool removable = !platform_exists(target) || platform_is_file(target);
    FilePtr out = platform_fopen(target, "wb");
    if (!out) {
        report("Could not open ", target + " for output");
        return -1;
    }

    bool ok = true;
    std::vector<char> block(kCopyBlockSize);
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), in.get());
        if (n == 0) break;
        if (std::fwrite(block.data(), 1, n, out.get()) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in.get())) ok = false;
    // Both closes are attempted; either failure fails the copy.
    bool outClosed = close_checked(out, target);
    bool inClosed = close_checked(in, source);
    if (ok && outClosed && inClosed) return 0;
    if (removable) (void)platform_remove(target);
    return -1;
}

}  // namespace kestra
