// SPDX-License-Identifier: GPL-2.0-or-later
// testutil: fixtures shared by the gateway's tests.
//
// TestEnv gives each test its own temporary directory, its own TMP (the instance lock lives
// there), TZ=UTC, a pinned clock and fresh settings. LogCapture points the log at a file in
// that directory and records every line (level and bare text). run_program runs one of the
// built programs with arguments, environment and standard input and collects its output.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "address/fidoaddr.h"

namespace kestra::test {

// The address zone:net/node.point without a domain.
inline FidoAddress addr(int32_t zone, int32_t net, int32_t node, int32_t point = 0) {
    return FidoAddress{zone, net, node, point, std::nullopt};
}

// Who must reach a test's directory: the test alone, or also peers that run as users of their
// own (uustat is set-user-id uucp, exim delivers as its user, innd runs as news). Those cannot
// enter a build tree inside a private directory (a home of mode 0700), so a directory for them
// lies under /tmp and is open to every user (mode 0755), whatever the mode of the build tree.
enum class Reach { Self, Peers };

// A directory under the build tree (Reach::Peers: under /tmp, mode 0755; or base/prefixXXXXXX)
// that is removed with its contents at the end.
class TempDir {
  public:
    explicit TempDir(Reach reach = Reach::Self);
    TempDir(const std::string& base, const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// Per-test environment: temporary directory, TMP, TZ, pinned clock, reset settings. A fixture
// whose peers work in the test's directory constructs it with Reach::Peers.
class TestEnv : public ::testing::Test {
  protected:
    explicit TestEnv(Reach reach = Reach::Self) : reach_(reach) {}
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TempDir> dir;
    // 2026-12-15 04:05:06 UTC
    static constexpr std::time_t kPinnedNow = 1797307506;

  private:
    Reach reach_;
};

struct LogEntry {
    int level;
    std::string text;
};

// Records every log line while it lives; the log goes to a file in the given directory.
class LogCapture {
  public:
    explicit LogCapture(const std::string& dir);
    ~LogCapture();
    const std::vector<LogEntry>& entries() const { return entries_; }
    bool has(int level, const std::string& text) const;
    bool has_text(const std::string& text) const;
    // Texts containing the fragment.
    bool contains(const std::string& fragment) const;
    std::string dump() const;
    void clear() { entries_.clear(); }
    // The raw log file written so far.
    std::string file_contents() const;

  private:
    static void observe(int level, const std::string& text, void* self);
    std::vector<LogEntry> entries_;
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit code, or -1 when killed
    std::string out;
    std::string err;
};

// Runs a program with arguments (each shell-quoted), extra environment and standard input.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      const std::string& input = "", const std::string& cwd = "");

std::string kestra_bin();
std::string tool_bin(const std::string& name);       // tovak, skeltrip
std::string data_path(const std::string& relative);  // tests/data/...

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);  // sorted names

// True when the program is on PATH; in CI (CI=true) a missing peer fails the calling test.
bool have_program(const std::string& name);
#define KESTRA_REQUIRE_PEER(name)                                                 \
    do {                                                                          \
        if (!::kestra::test::have_program(name)) {                                \
            if (::kestra::test::in_ci()) FAIL() << "peer " << name << " missing"; \
            GTEST_SKIP() << "peer " << name << " not installed";                  \
        }                                                                         \
    } while (0)
bool in_ci();

// Makes control bytes visible for golden comparisons: CR as "\r", 0x01 as "^A", others "\xNN".
std::string visible(const std::string& bytes);

}  // namespace kestra::test
