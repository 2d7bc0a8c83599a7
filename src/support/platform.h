// SPDX-License-Identifier: GPL-2.0-or-later
// platform: every call into the operating system the gateway makes.
//
// DESCRIPTION
//   Time (with a clock tests can pin), files and directory listings, directory creation,
//   renames that never replace, temporary files, child processes and pipes, the
//   single-instance lock, signal handling, the program directory, argument expansion and
//   option parsing, and a hook on syncs, renames and removals for the tests. The rest of the
//   gateway includes no system header of its own.
//
// DIAGNOSTICS
//   Functions report by result (bool, optional, errno values); nothing here logs.
//
// SECURITY
//   Commands run through /bin/sh -c: the sysop's command text is used as written, and every
//   argument the gateway appends goes through shell_quote. Listings never follow a name out
//   of the listed directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// ---------------------------------------------------------------- time
// The current time; tests pin it with platform_set_now (0 releases the pin).
[[nodiscard]] std::time_t platform_now();
void platform_set_now(std::time_t pinned);
[[nodiscard]] std::tm platform_localtime(std::time_t t);
// Broken-down local time to seconds; daylight saving is decided for that date (tm_isdst -1).
[[nodiscard]] std::time_t platform_mktime(std::tm tm);
// strftime in the "C" locale.
[[nodiscard]] std::string platform_strftime(const char* format, const std::tm& tm);
// Reads the time zone from TZ again (after a test changes it).
void platform_tzset();

// ---------------------------------------------------------------- environment
[[nodiscard]] std::optional<std::string> platform_getenv(const char* name);
// "Linux 6.1.0" (kernel name and release).
[[nodiscard]] std::string platform_system_name();

// ---------------------------------------------------------------- files
struct DirEntry {
    std::string name;  // without directory
    bool isDir = false;
    int64_t mtimeNs = 0;
    int64_t size = 0;
};
enum class ListOrder { None, NameAscending, NameDescending, MtimeAscending };
// Entries of dir whose names match the shell mask without regard to case ("*.PKT", "X.*");
// "." and ".." are left out. Ties of the time order go by name. isDir is always filled in
// (a symbolic link counts as what it points to); the time and size only for the time order or
// withTimes, as they cost a stat of every entry.
[[nodiscard]] std::vector<DirEntry> platform_list_dir(const std::string& dir,
                                                      const std::string& mask, ListOrder order,
                                                      bool withTimes = false);
// Hands each entry of dir whose name matches the mask (as platform_list_dir) to visit, in the
// order the directory gives them, without holding the listing. False when dir cannot be read.
// The time and size are filled in only withTimes.
bool platform_each_dir_entry(const std::string& dir, const std::string& mask,
                             const std::function<void(const DirEntry&)>& visit,
                             bool withTimes = true);
[[nodiscard]] bool platform_exists(const std::string& path);
[[nodiscard]] bool platform_is_dir(const std::string& path);
[[nodiscard]] bool platform_is_file(const std::string& path);
[[nodiscard]] std::optional<int64_t> platform_file_size(const std::string& path);
// The file's modification time in nanoseconds since the epoch, or none.
[[nodiscard]] std::optional<int64_t> platform_file_mtime_ns(const std::string& path);
// What a name is, without following a symbolic link (Missing also when it cannot be asked).
enum class FileKind { Missing, Regular, Directory, Fifo, Symlink, Socket, Device };
[[nodiscard]] FileKind platform_file_kind(const std::string& path);
// True when both paths name the same existing file (device and inode).
[[nodiscard]] bool platform_same_file(const std::string& a, const std::string& b);
// 0 or the errno value.
int platform_mkdir(const std::string& path);
int platform_remove(const std::string& path);
// Removes an empty directory; 0 or the errno value.
int platform_rmdir(const std::string& path);
// Renames without ever replacing an existing target: 0, EEXIST when the target exists, or
// another errno value.
int platform_rename_noreplace(const std::string& from, const std::string& to);
int platform_rename(const std::string& from, const std::string& to);
// mkstemp in dir with the given name prefix; the created file's path, or none.
[[nodiscard]] std::optional<std::string> platform_make_temp(const std::string& dir,
                                                            const std::string& prefix);
// Gives target the permission bits of model and, where the system permits it, its owner and
// group: 0, or the errno value of reading model or setting the bits (a refused change of owner
// is not an error).
int platform_copy_mode(const std::string& model, const std::string& target);
// Probe for long file names in dir: false when the system answers EINVAL or ENAMETOOLONG.
[[nodiscard]] bool platform_long_names(const std::string& dir);
[[nodiscard]] std::string platform_strerror(int err);
[[nodiscard]] int platform_errno();

// ---------------------------------------------------------------- processes
// Quotes one argument for /bin/sh with single quotes ("'" written as '\'').
[[nodiscard]] std::string shell_quote(std::string_view arg);
// Runs command through /bin/sh -c and waits: its exit status, or -1 when it could not start or
// did not exit normally.
[[nodiscard]] int platform_system(const std::string& command);

// Same, with dir as the command's working directory (127 when it cannot change there).
[[nodiscard]] int platform_system_in(const std::string& dir, const std::string& command);

// A command run through /bin/sh -c with a pipe to its standard input or from its standard
// output. The child is always waited for: by close(), or by the destructor.
class ChildPipe {
  public:
    enum class Direction { Read, Write };
    ChildPipe() = default;
    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;
    ~ChildPipe();

    // Starts the command; false when it could not be started.
    [[nodiscard]] bool open(const std::string& command, Direction direction);
    // The stream to read from or write to (null when not open).
    std::FILE* stream() const { return fp_; }
    // Closes the stream and waits: the exit status, -1 when the command did not exit normally
    // (killed by a signal) or was never started.
    int close();

  private:
    std::FILE* fp_ = nullptr;
    int pid_ = -1;
};

// Runs a filter command (through /bin/sh -c) with input on its standard input and its
// standard output collected, its standard error discarded; at most `seconds` seconds, after
// which its process group is killed. Output beyond maxOutput bytes is read and dropped.
struct FilterResult {
    int status = -1;        // the exit status; -1 when not started or ended by a signal
    bool timedOut = false;  // killed when its time was up
    bool cut = false;       // more output than maxOutput
    std::string output;
};
[[nodiscard]] FilterResult platform_filter(const std::string& command, std::string_view input,
                                           int seconds, size_t maxOutput);

// ---------------------------------------------------------------- program and arguments
// Directory of the running executable with a trailing '/': /proc/self/exe, else the
// directory part of argv0 when it holds a '/', else the first executable of that name along
// PATH. None when nothing is found; *tried receives the name that was tried last.
[[nodiscard]] std::optional<std::string> platform_program_dir(const std::string& argv0,
                                                              std::string* tried);
// Words matching a wildcard pattern; the pattern itself when nothing matches.
[[nodiscard]] std::vector<std::string> platform_glob(const std::string& pattern);

struct ParsedOption {
    char letter = 0;
    std::string argument;
};
// getopt with a leading '+' (options end at the first non-option word) and opterr 0 (unknown
// letters are ignored). *firstOperand receives the index of the first command word.
[[nodiscard]] std::vector<ParsedOption> platform_getopt(const std::vector<std::string>& args,
                                                        const char* optstring,
                                                        size_t* firstOperand);

// ---------------------------------------------------------------- lock and signals
// The single-instance lock: an exclusive flock on "kestra.lock" in TMP (or /tmp).
class InstanceLock {
  public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Takes the lock, waiting as long as another process holds it; the three waiting
    // messages go to standard error. False (with *error set) when the lock file cannot be
    // opened or is no regular file (a FIFO, a directory or a link there never blocks a start);
    // *path receives its path. A stop signal during the wait ends it without the
    // lock (the third message carries EINTR); the caller then checks platform_stop_requested.
    [[nodiscard]] bool acquire(std::string* path, std::string* error);
    // Takes the lock without a word on standard error, waiting at most `seconds` for another
    // process to let it go. Held: Taken; the wait ran out (or a stop signal broke it): Busy;
    // the lock file cannot be opened: NoFile (with *error set). *path receives its path.
    enum class Wait { Taken, Busy, NoFile };
    [[nodiscard]] Wait acquire_within(int seconds, std::string* path, std::string* error);
    // 0, or the errno value of the release.
    int release();

  private:
    int fd_ = -1;
};

// SIGSEGV/SIGFPE end the process with exit code 3; SIGHUP/SIGINT/SIGTERM set a flag that the
// gateway checks between files and messages (a second such signal ends at once with 4).
// SIGPIPE is ignored.
void platform_install_signal_handlers();
[[nodiscard]] bool platform_stop_requested();
// Run at once when a second stop signal or a crash ends the process (removes the busy file).
void platform_set_emergency_cleanup(void (*cleanup)());
// Ends the process with the code once the output streams are flushed, without the exit
// handlers and the destructors of objects of static storage.
[[noreturn]] void platform_exit_now(int code);

// ---------------------------------------------------------------- files as streams
struct FileCloser {
    void operator()(std::FILE* fp) const {
        if (fp) std::fclose(fp);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
[[nodiscard]] FilePtr platform_fopen(const std::string& path, const char* mode);
// Creates path exclusively (mode 0666 under the umask) and writes text into it, in as few
// calls as the system allows: 0, or the errno value (EEXIST when the name is taken; a file
// that could not be written whole is removed).
[[nodiscard]] int platform_write_new_file(const std::string& path, std::string_view text);
// A read-write stream on a new file made by mkstemp in dir with the given name prefix and
// unlinked at once: it lives only as long as the stream. None when it cannot be made.
[[nodiscard]] FilePtr platform_open_unnamed_temp(const std::string& dir, const std::string& prefix);
// Opens an input file for reading only when it is a regular file: without blocking (a FIFO
// never hangs the run) and, unless followLinks, without following a symbolic link. None when
// it cannot be opened or is no regular file; platform_errno() then tells why (EISDIR for a
// directory, ELOOP for a link, EINVAL for any other special file).
// With id, the file's identity is stored there (what platform_same_file compares).
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
[[nodiscard]] FilePtr platform_open_regular(const std::string& path, bool followLinks = false,
                                            FileId* id = nullptr);
// An input file held by its descriptor alone, for data that is only framed or copied (a
// job's data): no stdio stream is set up for it. Closed with the object.
class InputFile {
  public:
    InputFile() = default;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    explicit operator bool() const { return fd_ >= 0; }
    // The size the file had when it was opened.
    [[nodiscard]] uint64_t size() const { return size_; }
    void reset();

  private:
    friend InputFile platform_open_input(const std::string&, bool, FileId*);
    friend long platform_read_input(const InputFile&, char*, size_t);
    friend long platform_read_input_at(const InputFile&, uint64_t, char*, size_t);
    int fd_ = -1;
    uint64_t size_ = 0;
};
// Opens an input file as platform_open_regular does (a regular file only, without blocking,
// without following a link unless followLinks; platform_errno() tells why not), without a
// stream.
[[nodiscard]] InputFile platform_open_input(const std::string& path, bool followLinks = false,
                                            FileId* id = nullptr);
// One read(2) of up to size bytes: the count read, 0 at the end of the data, -1 with errno set
// (EINTR when a signal broke the wait).
[[nodiscard]] long platform_read_input(const InputFile& file, char* data, size_t size);
// One pread(2) of up to size bytes from the offset, which leaves the position of the reads
// above where it is; the same results.
[[nodiscard]] long platform_read_input_at(const InputFile& file, uint64_t offset, char* data,
                                          size_t size);

// A file created exclusively (mode 0666 under the umask) and written through a stream of its
// own, in pieces of the buffer size given, that counts the bytes it hands to the file: what
// was written is known without a look at the file. The stream lives until close() or the
// object's end.
class CountedOutput {
  public:
    CountedOutput();
    CountedOutput(const CountedOutput&) = delete;
    CountedOutput& operator=(const CountedOutput&) = delete;
    ~CountedOutput();

    // Creates path: 0, or the errno value (EEXIST when the name is taken).
    [[nodiscard]] int create(const std::string& path, size_t buffer);
    // The stream (null before create and after close).
    [[nodiscard]] std::FILE* stream() const { return fp_; }
    // The bytes that reached the file so far (all of them once close() succeeded).
    [[nodiscard]] uint64_t written() const;
    // Flushes and closes the file: 0, or the first errno value (a write error before counts).
    [[nodiscard]] int close();

    struct Sink;  // the descriptor and the count, behind the stream

  private:
    std::unique_ptr<Sink> sink_;
    std::unique_ptr<char[]> buffer_;  // left unzeroed: a job's data stream gets one each
    std::FILE* fp_ = nullptr;
};

// Flushes the stream and syncs its file to the disk: 0 or the errno value.
[[nodiscard]] int platform_sync(std::FILE* fp);
// The process's working directory (absolute), or none.
[[nodiscard]] std::optional<std::string> platform_current_dir();
// One read(2) of up to size bytes from the descriptor under fp, past stdio's buffer (so a
// stream read this way must never be read through stdio): the count read, 0 at the end of
// the data, -1 with errno set (EINTR when a signal broke the wait).
[[nodiscard]] long platform_read_raw(std::FILE* fp, char* data, size_t size);
// Reads one line of any length including its '\n'; false at end of file with nothing read.
[[nodiscard]] bool platform_read_line(std::FILE* fp, std::string& line);
// Same, dropping the line feed and a carriage return directly before it (text mode).
[[nodiscard]] bool platform_read_text_line(std::FILE* fp, std::string& line);

// The finish step of a written file: flushes the stream, syncs the file to the disk and
// closes it (the stream is closed and released in any case). 0, or the first error number.
[[nodiscard]] int platform_sync_close(FilePtr file);
// Syncs a directory, so that names created or renamed in it survive a crash. 0 or the error
// number.
[[nodiscard]] int platform_sync_dir(const std::string& dir);
// Syncs a closed file by its name. 0, ENOENT when it is gone, or the error number.
[[nodiscard]] int platform_sync_path(const std::string& path);
// Syncs the whole file system that holds dir (data and names) in one round: far cheaper than
// syncing many files one by one. Reports the write-back errors of that file system that no
// one has seen yet. 0 or the error number.
[[nodiscard]] int platform_sync_filesystem(const std::string& dir);

// The calls that decide what survives a crash, as the disk hook sees them.
enum class DiskEvent { SyncFile, SyncDir, SyncFileSystem, Rename, Remove };
// A hook told of every sync, rename and removal before it is made: the file (for a stream
// sync, the file the stream writes), the directory, or for a rename the new name. A non-zero
// result fails the call with that error number, as a failing disk would. Tests use it to see
// the order of these calls and to fail chosen ones; null (the default) removes it.
void platform_set_disk_hook(std::function<int(DiskEvent, const std::string&)> hook);

}  // namespace kestra
