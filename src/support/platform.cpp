// SPDX-License-Identifier: GPL-2.0-or-later
// platform: the operating-system layer (see platform.h).
#include "support/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <getopt.h>
#include <glob.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "support/lists.h"
#include "support/timematch.h"

namespace kestra {

// ---------------------------------------------------------------- time

namespace {
std::time_t g_pinnedNow = 0;
}

std::time_t platform_now() {
    return g_pinnedNow != 0 ? g_pinnedNow : std::time(nullptr);
}

void platform_set_now(std::time_t pinned) {
    g_pinnedNow = pinned;
}

std::tm platform_localtime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

namespace {

// The C library's mktime looks at the zone file again on every call (a stat of
// /etc/localtime each time when TZ is unset). A local time is turned into seconds here with
// the offset of its day instead, found once per day through localtime_r, which does not look
// again; a day on which the offset changes, and fields out of their ranges, still go through
// mktime.
std::unordered_map<long long, std::optional<long>> g_dayOffsets;
// Distinct days remembered before the table starts afresh.
constexpr size_t kDayOffsetsMax = 4096;
// The furthest any zone lies from Greenwich, with room to spare.
constexpr long long kZoneSpanSeconds = 26 * 3600;

bool leap_year(long long y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Every field within its range (no second 60), on a day that exists, in years 1 to 9999.
bool plain_fields(const std::tm& tm) {
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const long long year = tm.tm_year + 1900LL;
    if (year < 1 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
    const int days = kMonthDays[tm.tm_mon] + (tm.tm_mon == 1 && leap_year(year) ? 1 : 0);
    return tm.tm_mday >= 1 && tm.tm_mday <= days && tm.tm_hour >= 0 && tm.tm_hour <= 23 &&
           tm.tm_min >= 0 && tm.tm_min <= 59 && tm.tm_sec >= 0 && tm.tm_sec <= 59;
}

long offset_at(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return LONG_MIN;
    return tm.tm_gmtoff;
}

// The offset east of Greenwich in seconds of every instant that can read as a time of the
// local day beginning at dayStart (seconds of its midnight read as UTC); none when the
// offset changes around that day.
std::optional<long> day_offset(long long dayStart) {
    const long first = offset_at(std::time_t(dayStart - kZoneSpanSeconds));
    if (first == LONG_MIN) return std::nullopt;
    for (long long at :
         {dayStart, dayStart + 43200, dayStart + 86400, dayStart + 86400 + kZoneSpanSeconds})
        if (offset_at(std::time_t(at)) != first) return std::nullopt;
    return first;
}

}  // namespace

std::time_t platform_mktime(std::tm tm) {
    tm.tm_isdst = -1;
    if (!plain_fields(tm)) return std::mktime(&tm);
    const long long dayStart =
        days_from_civil(tm.tm_year + 1900LL, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) *
        86400LL;
    auto it = g_dayOffsets.find(dayStart);
    if (it == g_dayOffsets.end()) {
        if (g_dayOffsets.size() >= kDayOffsetsMax) g_dayOffsets.clear();
        it = g_dayOffsets.emplace(dayStart, day_offset(dayStart)).first;
    }
    if (!it->second) return std::mktime(&tm);
    return std::time_t(dayStart + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec - *it->second);
}

std::string platform_strftime(const char* format, const std::tm& tm) {
    std::string out(64, '\0');
    for (;;) {
        size_t n = std::strftime(out.data(), out.size(), format, &tm);
        if (n != 0 || out.size() > 4096) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

void platform_tzset() {
    tzset();
    g_dayOffsets.clear();
}

// ---------------------------------------------------------------- environment

std::optional<std::string> platform_getenv(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string platform_system_name() {
    struct utsname u {};
    if (uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release;
}

// ---------------------------------------------------------------- files

namespace {

std::function<int(DiskEvent, const std::string&)> g_diskHook;

int disk_hook(DiskEvent event, const std::string& path) {
    return g_diskHook ? g_diskHook(event, path) : 0;
}

// The hook for a descriptor: the file it has open, by its name in /proc.
int disk_hook_fd(DiskEvent event, int fd) {
    if (!g_diskHook) return 0;
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    return g_diskHook(event, n > 0 ? std::string(buf.data(), size_t(n)) : link);
}

}  // namespace

void platform_set_disk_hook(std::function<int(DiskEvent, const std::string&)> hook) {
    g_diskHook = std::move(hook);
}

namespace {

// Closes a descriptor at the end of its scope.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// fnmatch with FNM_CASEFOLD, without its cost for the masks the gateway lists most: "*" and
// "*.ext" (a suffix without wildcards, compared in ASCII case as the C locale does).
class NameMask {
  public:
    explicit NameMask(const std::string& mask) : mask_(mask) {
        if (mask.empty() || mask == "*") {
            all_ = true;
        } else if (mask[0] == '*' && mask.find_first_of("*?[\\", 1) == std::string::npos) {
            suffix_ = std::string_view(mask).substr(1);
        }
    }
    [[nodiscard]] bool matches(const char* name, std::string_view view) const {
        if (all_) return true;
        if (!suffix_.empty()) return ends_with_nocase(view, suffix_);
        return fnmatch(mask_.c_str(), name, FNM_CASEFOLD) == 0;
    }

  private:
    const std::string& mask_;
    bool all_ = false;
    std::string_view suffix_;
};

}  // namespace

bool platform_each_dir_entry(const std::string& dir, const std::string& mask,
                             const std::function<void(const DirEntry&)>& visit, bool withTimes) {
    std::string path = dir.empty() ? "." : dir;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const FdCloser guard{fd};
    std::string prefix = path;
    if (prefix.back() != '/') prefix += '/';
    const NameMask matcher(mask);
    DirEntry entry;
    // The entries come a page at a time into a buffer on the stack: a page the run has most
    // likely touched before, where opendir's buffer would be 32 KiB of fresh pages.
    alignas(struct dirent64) char buffer[4096];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or an error that ends the listing as readdir's would
        for (ssize_t offset = 0; offset < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += e->d_reclen;
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!matcher.matches(e->d_name, name)) continue;
            entry.name.assign(name);
            entry.isDir = false;
            entry.mtimeNs = entry.size = 0;
            // The directory entry knows its kind; only a link (which counts as what it points
            // to), a file system that does not say, or a caller that wants times needs a stat.
            if (withTimes || e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st {};
                if (stat((prefix + entry.name).c_str(), &st) == 0) {
                    entry.isDir = S_ISDIR(st.st_mode);
                    entry.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
                    entry.size = st.st_size;
                }
            } else {
                entry.isDir = e->d_type == DT_DIR;
            }
            visit(entry);
        }
    }
    return true;
}

std::vector<DirEntry> platform_list_dir(const std::string& dir, const std::string& mask,
                                        ListOrder order, bool withTimes) {
    std::vector<DirEntry> entries;
    (void)platform_each_dir_entry(
        dir, mask, [&entries](const DirEntry& e) { entries.push_back(e); },
        withTimes || order == ListOrder::MtimeAscending);
    switch (order) {
        case ListOrder::None:
            break;
        case ListOrder::NameAscending:
            std::sort(entries.begin(), entries.end(),
                      [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
            break;
        case ListOrder::NameDescending:
            std::sort(entries.begin(), entries.end(),
                      [](const DirEntry& a, const DirEntry& b) { return a.name > b.name; });
            break;
        case ListOrder::MtimeAscending:
            std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
                if (a.mtimeNs != b.mtimeNs) return a.mtimeNs < b.mtimeNs;
                return a.name < b.name;
            });
            break;
    }
    return entries;
}

bool platform_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool platform_is_dir(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_is_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<int64_t> platform_file_mtime_ns(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::optional<int64_t> platform_file_size(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
    return int64_t(st.st_size);
}

FileKind platform_file_kind(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) return FileKind::Missing;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Directory;
    if (S_ISFIFO(st.st_mode)) return FileKind::Fifo;
    if (S_ISLNK(st.st_mode)) return FileKind::Symlink;
    if (S_ISSOCK(st.st_mode)) return FileKind::Socket;
    return FileKind::Device;
}

bool platform_same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int platform_mkdir(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int platform_remove(const std::string& path) {
    if (int err = disk_hook(DiskEvent::Remove, path)) return err;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int platform_rmdir(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int platform_rename_noreplace(const std::string& from, const std::string& to) {
    if (int err = disk_hook(DiskEvent::Rename, to)) return err;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
    // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int platform_rename(const std::string& from, const std::string& to) {
    if (int err = disk_hook(DiskEvent::Rename, to)) return err;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> platform_make_temp(const std::string& dir, const std::string& prefix) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += prefix + "XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return std::string(buf.data());
}

FilePtr platform_open_unnamed_temp(const std::string& dir, const std::string& prefix) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += prefix + "XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    (void)::unlink(buf.data());
    std::FILE* fp = ::fdopen(fd, "w+b");
    if (!fp) ::close(fd);
    return FilePtr(fp);
}

int platform_copy_mode(const std::string& model, const std::string& target) {
    struct stat st {};
    if (::stat(model.c_str(), &st) != 0) return errno;
    // The owner first: changing it may clear set-id bits that chmod then restores.
    if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) return errno;
    if (::chmod(target.c_str(), st.st_mode & 07777) != 0) return errno;
    return 0;
}

bool platform_long_names(const std::string& dir) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path += ".DUMB.TEST.NAME";
    // Only opened, never created: the probe leaves nothing behind in the spool.
    // Never waits on a FIFO and never follows a link planted under the probe name.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return !(errno == EINVAL || errno == ENAMETOOLONG);
}

std::string platform_strerror(int err) {
    return std::strerror(err);
}

int platform_errno() {
    return errno;
}

// ---------------------------------------------------------------- processes

std::string shell_quote(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

namespace {

// Runs a command through /bin/sh, in dir when one is given, and waits for it: its exit status,
// or -1 when it could not be run or did not exit normally.
int run_shell(const std::string* dir, const std::string& command) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        if (dir && ::chdir(dir->c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

}  // namespace

int platform_system(const std::string& command) {
    return run_shell(nullptr, command);
}

int platform_system_in(const std::string& dir, const std::string& command) {
    return run_shell(&dir, command);
}

ChildPipe::~ChildPipe() {
    if (pid_ >= 0 || fp_) (void)close();
}

bool ChildPipe::open(const std::string& command, Direction direction) {
    if (fp_ || pid_ >= 0) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        if (direction == Direction::Read)
            dup2(fds[1], STDOUT_FILENO);
        else
            dup2(fds[0], STDIN_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    if (direction == Direction::Read) {
        ::close(fds[1]);
        fp_ = fdopen(fds[0], "r");
        if (!fp_) ::close(fds[0]);
    } else {
        ::close(fds[0]);
        fp_ = fdopen(fds[1], "w");
        if (!fp_) ::close(fds[1]);
    }
    return fp_ != nullptr;
}

FilterResult platform_filter(const std::string& command, std::string_view input, int seconds,
                             size_t maxOutput) {
    FilterResult result;
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return result;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        return result;
    }
    if (pid == 0) {
        // A group of its own, so a timeout also ends whatever the shell started.
        (void)setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDERR_FILENO);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    (void)setpgid(pid, pid);
    ::close(in[0]);
    ::close(out[1]);
    int toChild = in[1];
    const int fromChild = out[0];
    (void)::fcntl(toChild, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        ::close(toChild);
        toChild = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t written = 0;
    std::string piece(65536, '\0');
    bool open = true;
    while (open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        struct pollfd fds[2] = {{fromChild, POLLIN, 0}, {toChild, POLLOUT, 0}};
        int n = ::poll(fds, toChild >= 0 ? 2 : 1, int(std::min<long long>(left.count(), INT_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (toChild >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(toChild, input.data() + written, input.size() - written);
            if (w > 0) written += size_t(w);
            // A filter that stops reading early (EPIPE) still gets to give its output.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                ::close(toChild);
                toChild = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t r = ::read(fromChild, piece.data(), piece.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                open = false;
            } else if (result.output.size() < maxOutput) {
                size_t take = std::min(size_t(r), maxOutput - result.output.size());
                result.output.append(piece.data(), take);
                if (take < size_t(r)) result.cut = true;
            } else {
                result.cut = true;
            }
        }
    }
    if (toChild >= 0) ::close(toChild);
    ::close(fromChild);
    // A filter that closed its output may still run: it gets the rest of its time.
    int status = 0;
    while (!result.timedOut) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return result;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        struct timespec pause {
            0, 10 * 1000 * 1000
        };
        (void)nanosleep(&pause, nullptr);
    }
    if (result.timedOut) {
        (void)::kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return result;
        }
        return result;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

int ChildPipe::close() {
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    if (pid_ < 0) return -1;
    int status = 0;
    pid_t pid = pid_;
    pid_ = -1;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// ---------------------------------------------------------------- program and arguments

std::optional<std::string> platform_program_dir(const std::string& argv0, std::string* tried) {
    char buf[PATH_MAX];  // left unfilled: readlink says how much it wrote
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && size_t(n) < sizeof buf) {
        std::string exe(buf, size_t(n));
        size_t slash = exe.rfind('/');
        if (slash != std::string::npos) return exe.substr(0, slash + 1);
    }
    if (tried) *tried = argv0;
    size_t slash = argv0.rfind('/');
    if (slash != std::string::npos) return argv0.substr(0, slash + 1);
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = path;
    while (true) {
        size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + argv0;
        if (tried) *tried = candidate;
        if (::access(candidate.c_str(), X_OK) == 0) return dir + "/";
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> platform_glob(const std::string& pattern) {
    std::vector<std::string> out;
    glob_t g{};
    if (::glob(pattern.c_str(), GLOB_NOCHECK, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    } else {
        out.push_back(pattern);
    }
    globfree(&g);
    return out;
}

std::vector<ParsedOption> platform_getopt(const std::vector<std::string>& args,
                                          const char* optstring, size_t* firstOperand) {
    std::vector<ParsedOption> result;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string opts = std::string("+") + optstring;
    opterr = 0;
    optind = 0;  // full re-initialisation of glibc getopt
    int argc = int(copies.size());
    int c;
    while ((c = getopt(argc, argv.data(), opts.c_str())) != -1) {
        if (c == '?' || c == ':') continue;
        ParsedOption o;
        o.letter = char(c);
        if (optarg) o.argument = optarg;
        result.push_back(std::move(o));
    }
    if (firstOperand) *firstOperand = size_t(optind);
    return result;
}

// ---------------------------------------------------------------- lock and signals

InstanceLock::~InstanceLock() {
    (void)release();
}

bool InstanceLock::acquire(std::string* path, std::string* error) {
    std::string dir = "/tmp";
    if (const char* tmp = std::getenv("TMP"); tmp && *tmp) dir = tmp;
    if (dir.back() != '/') dir += '/';
    std::string file = dir + "kestra.lock";
    if (path) *path = file;
    // Readable by all and locked through a read-only descriptor: a lock file left by a run as
    // root never locks out the gateway's own user.
    // Without blocking: a FIFO at the lock path must not hang every start.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (error) *error = "not a regular file";
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    long rc = errno;
    std::fprintf(stderr, "Program already running (rc=%ld)!\n", rc);
    std::fprintf(stderr, "Waiting on Semaphore (rc=%ld)!\n", 0L);
    std::fflush(stderr);
    int r;
    while ((r = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        if (platform_stop_requested()) break;
    }
    std::fprintf(stderr, "Semaphore requested (rc=%ld)!\n", r == 0 ? 0L : long(errno));
    std::fflush(stderr);
    return true;
}

InstanceLock::Wait InstanceLock::acquire_within(int seconds, std::string* path,
                                                std::string* error) {
    std::string dir = "/tmp";
    if (const char* tmp = std::getenv("TMP"); tmp && *tmp) dir = tmp;
    if (dir.back() != '/') dir += '/';
    std::string file = dir + "kestra.lock";
    if (path) *path = file;
    fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        if (error) *error = std::strerror(errno);
        return Wait::NoFile;
    }
    // Polled in short steps (growing to a tenth of a second) so that the bound holds without
    // a timer and a waiting delivery starts soon after the holder ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long stepMs = 2;
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return Wait::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (platform_stop_requested() || std::chrono::steady_clock::now() >= deadline) break;
        struct timespec ts = {0, stepMs * 1000000L};
        (void)nanosleep(&ts, nullptr);
        stepMs = std::min(stepMs * 2, 100L);
    }
    ::close(fd_);
    fd_ = -1;
    return Wait::Busy;
}

int InstanceLock::release() {
    if (fd_ < 0) return 0;
    int rc = flock(fd_, LOCK_UN) == 0 ? 0 : errno;
    ::close(fd_);
    fd_ = -1;
    return rc;
}

namespace {
volatile sig_atomic_t g_stopRequested = 0;
void (*g_emergencyCleanup)() = nullptr;

void write_stderr(const char* text) {
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void crash_handler(int sig) {
    write_stderr(sig == SIGSEGV ? "Kestra: memory fault, exiting\n"
                                : "Kestra: arithmetic fault, exiting\n");
    if (g_emergencyCleanup) g_emergencyCleanup();
    _exit(3);
}

void stop_handler(int) {
    if (g_stopRequested) {
        write_stderr("Kestra: stopped\n");
        if (g_emergencyCleanup) g_emergencyCleanup();
        _exit(4);
    }
    g_stopRequested = 1;
}
}  // namespace

void platform_exit_now(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

void platform_install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = crash_handler;
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGFPE, &sa, nullptr);
    struct sigaction st {};
    sigemptyset(&st.sa_mask);
    st.sa_handler = stop_handler;
    st.sa_flags = 0;  // no SA_RESTART: a blocking wait returns and sees the flag
    sigaction(SIGHUP, &st, nullptr);
    sigaction(SIGINT, &st, nullptr);
    sigaction(SIGTERM, &st, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool platform_stop_requested() {
    return g_stopRequested != 0;
}

void platform_set_emergency_cleanup(void (*cleanup)()) {
    g_emergencyCleanup = cleanup;
}

// ---------------------------------------------------------------- files as streams

int platform_sync(std::FILE* fp) {
    if (!fp) return EBADF;
    if (std::fflush(fp) != 0) return errno;
    if (int err = disk_hook_fd(DiskEvent::SyncFile, ::fileno(fp))) return err;
    if (::fsync(fileno(fp)) != 0) return errno;
    return 0;
}

std::optional<std::string> platform_current_dir() {
    std::vector<char> buf(PATH_MAX + 1);
    if (!::getcwd(buf.data(), buf.size())) return std::nullopt;
    return std::string(buf.data());
}

FilePtr platform_fopen(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    return FilePtr(std::fopen(path.c_str(), mode));
}

int platform_write_new_file(const std::string& path, std::string_view text) {
    if (path.empty()) return ENOENT;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int err = 0;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) (void)::unlink(path.c_str());
    return err;
}

namespace {

// Opens path for reading only when it is a regular file: without waiting (O_NONBLOCK keeps
// the open from hanging on a FIFO; a regular file's reads never block, so the flag may stay)
// and, unless followLinks, without following a symbolic link. The descriptor, or -1 with
// errno set (EISDIR for a directory, EINVAL for any other special file); *st receives the
// file's status.
int open_regular_fd(const std::string& path, bool followLinks, FileId* id, struct stat* st) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        int err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (id) *id = FileId{uint64_t(st->st_dev), uint64_t(st->st_ino)};
    return fd;
}

}  // namespace

FilePtr platform_open_regular(const std::string& path, bool followLinks, FileId* id) {
    struct stat st {};
    const int fd = open_regular_fd(path, followLinks, id, &st);
    if (fd < 0) return nullptr;
    std::FILE* fp = ::fdopen(fd, "r");
    if (!fp) {
        int err = errno;
        ::close(fd);
        errno = err;
    }
    return FilePtr(fp);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    reset();
}

void InputFile::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

InputFile platform_open_input(const std::string& path, bool followLinks, FileId* id) {
    InputFile file;
    struct stat st {};
    const int fd = open_regular_fd(path, followLinks, id, &st);
    if (fd < 0) return file;
    file.fd_ = fd;
    file.size_ = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    return file;
}

long platform_read_input(const InputFile& file, char* data, size_t size) {
    if (file.fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return long(::read(file.fd_, data, size));
}

long platform_read_input_at(const InputFile& file, uint64_t offset, char* data, size_t size) {
    if (file.fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return long(::pread(file.fd_, data, size, off_t(offset)));
}

struct CountedOutput::Sink {
    int fd = -1;
    uint64_t written = 0;
    int error = 0;  // the first write error
};

namespace {

// The stream's writes: all of the piece, or an error (a short count marks the stream).
ssize_t counted_write(void* cookie, const char* data, size_t size) {
    auto* sink = static_cast<CountedOutput::Sink*>(cookie);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(sink->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (sink->error == 0) sink->error = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
        sink->written += uint64_t(n);
    }
    return done == size ? ssize_t(size) : -1;
}

int counted_close(void* cookie) {
    auto* sink = static_cast<CountedOutput::Sink*>(cookie);
    int rc = ::close(sink->fd);
    if (rc != 0 && sink->error == 0) sink->error = errno;
    sink->fd = -1;
    return rc;
}

}  // namespace

CountedOutput::CountedOutput() = default;

CountedOutput::~CountedOutput() {
    if (fp_) std::fclose(fp_);
}

int CountedOutput::create(const std::string& path, size_t buffer) {
    if (fp_) return EBUSY;
    if (path.empty()) return ENOENT;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    sink_ = std::make_unique<Sink>();
    sink_->fd = fd;
    cookie_io_functions_t io{};
    io.write = counted_write;
    io.close = counted_close;
    fp_ = ::fopencookie(sink_.get(), "w", io);
    if (!fp_) {
        int err = errno;
        ::close(fd);
        (void)::unlink(path.c_str());
        sink_.reset();
        return err;
    }
    // A buffer of its own: the stream need not look at the file to size one.
    buffer = std::max<size_t>(buffer, 1);
    buffer_ = std::make_unique_for_overwrite<char[]>(buffer);
    std::setvbuf(fp_, buffer_.get(), _IOFBF, buffer);
    return 0;
}

uint64_t CountedOutput::written() const {
    return sink_ ? sink_->written : 0;
}

int CountedOutput::close() {
    if (!fp_) return EBADF;
    std::FILE* fp = std::exchange(fp_, nullptr);
    int err = std::ferror(fp) ? EIO : 0;
    if (std::fflush(fp) != 0 && err == 0) err = EIO;
    if (std::fclose(fp) != 0 && err == 0) err = EIO;
    if (sink_->error != 0) err = sink_->error;
    return err;
}

int platform_sync_close(FilePtr file) {
    if (!file) return EBADF;
    std::FILE* fp = file.release();
    int err = 0;
    if (std::fflush(fp) != 0) err = errno;
    if (err == 0) err = disk_hook_fd(DiskEvent::SyncFile, ::fileno(fp));
    if (err == 0 && ::fsync(::fileno(fp)) != 0) err = errno;
    if (std::fclose(fp) != 0 && err == 0) err = errno;
    return err;
}

namespace {

// Calls sync (fsync or syncfs) on a descriptor of the directory: 0 or the error number.
int sync_directory(const std::string& dir, int (*sync)(int)) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = sync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
}

}  // namespace

int platform_sync_dir(const std::string& dir) {
    if (int err = disk_hook(DiskEvent::SyncDir, dir.empty() ? "." : dir)) return err;
    return sync_directory(dir, ::fsync);
}

int platform_sync_path(const std::string& path) {
    if (int err = disk_hook(DiskEvent::SyncFile, path)) return err;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno;
    int err = ::fsync(fd) != 0 ? errno : 0;
    ::close(fd);
    return err;
}

int platform_sync_filesystem(const std::string& dir) {
    if (int err = disk_hook(DiskEvent::SyncFileSystem, dir.empty() ? "." : dir)) return err;
    return sync_directory(dir, ::syncfs);
}

long platform_read_raw(std::FILE* fp, char* data, size_t size) {
    return long(::read(::fileno(fp), data, size));
}

bool platform_read_line(std::FILE* fp, std::string& line) {
    // getdelim takes a line from the stream's buffer a piece at a time (NUL bytes included),
    // not a byte and a lock per call; its buffer is kept for the next line.
    static std::unique_ptr<char, decltype(&std::free)> buffer(nullptr, &std::free);
    static size_t capacity = 0;
    char* p = buffer.release();
    const ssize_t n = ::getdelim(&p, &capacity, '\n', fp);
    buffer.reset(p);
    if (n <= 0) {
        line.clear();
        return false;
    }
    line.assign(p, size_t(n));
    return true;
}

bool platform_read_text_line(std::FILE* fp, std::string& line) {
    if (!platform_read_line(fp, line)) return false;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return true;
}

}  // namespace kestra
