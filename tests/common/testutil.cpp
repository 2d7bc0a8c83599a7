// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/testutil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/gateway.h"
#include "support/platform.h"

namespace fs = std::filesystem;

namespace kestra::test {

// Provides the scratch directories, per-test environment, log recorder and program runner that the
// tests build on. TestEnv::SetUp creates the directory before it points TMP there, and TearDown
// restores the global settings before it deletes the directory. LogCapture works through two
// globals, cfg.logFile and the log observer, so its lifetime has to lie inside that of the
// directory it writes to. run_program exchanges input and output with the child through files in a
// TempDir of its own, using write_file and read_file.
TempDir::TempDir(Reach reach)
    : TempDir(reach == Reach::Peers ? "/tmp" : std::string(KESTRA_BINARY_DIR) + "/testtmp",
              reach == Reach::Peers ? "kestra-peer-" : "t-") {
    // mkdtemp creates the directory with mode 0700, so other users could not enter it until this
    // widens the mode.
    if (reach == Reach::Peers) fs::permissions(path_, fs::perms(0755));
}

TempDir::TempDir(const std::string& base, const std::string& prefix) {
    fs::create_directories(base);
    std::string templ = base + "/" + prefix + "XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // copy of the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // Going on with an empty path_ would make file("x") name "/x" in the root directory.
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

void TestEnv::SetUp() {
    dir = std::make_unique<TempDir>(reach_);
    setenv("TMP", dir->path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    platform_tzset();
    platform_set_now(kPinnedNow);
    gateway_reset();
}

void TestEnv::TearDown() {
    gateway_reset();
    platform_set_now(0);
    log_set_observer(nullptr, nullptr);
    dir.reset();
}

LogCapture::LogCapture(const std::string& dir) {
    path_ = dir + "/capture.log";
    if (!cfg.logFile.open_append(path_)) std::abort();
    log_set_observer(&LogCapture::observe, this);
}

LogCapture::~LogCapture() {
    // The observer holds a raw pointer to this object, so it is unregistered before entries_ is
    // destroyed.
    log_set_observer(nullptr, nullptr);
    cfg.logFile.close();
}

void LogCapture::observe(int level, const std::string& text, void* self) {
    static_cast<LogCapture*>(self)->entries_.push_back({level, text});
}

bool LogCapture::has(int level, const std::string& text) const {
    for (const auto& e : entries_)
        if (e.level == level && e.text == text) return true;
    return false;
}

bool LogCapture::has_text(const std::string& text) const {
    for (const auto& e : entries_)
        if (e.text == text) return true;
    return false;
}

bool LogCapture::contains(const std::string& fragment) const {
    for (const auto& e : entries_)
        if (e.text.find(fragment) != std::string::npos) return true;
    return false;
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto& e : entries_) out += std::to_string(e.level) + " " + e.text + "\n";
    return out;
}

std::string LogCapture::file_contents() const {
    // Lines may still sit in the stdio buffer, and read_file opens the file separately by its
    // path.
    std::fflush(cfg.logFile.get());
    return read_file(path_);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      const std::string& cwd) {
    TempDir io;
    // Written even for empty input, because the shell's "<" redirection fails on a missing file.
    write_file(io.file("in"), input);
    std::string cmd;
    // If the cd fails, the program does not run and no output file is created, so out and err come
    // back empty and only the status tells.
    if (!cwd.empty()) cmd += "cd " + shell_quote(cwd) + " && ";
    cmd += "env";
    for (const auto& [k, v] : env) cmd += " " + shell_quote(k + "=" + v);
    cmd += " " + shell_quote(program);
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " <" + shell_quote(io.file("in")) + " >" + shell_quote(io.file("out")) + " 2>" +
           shell_quote(io.file("err"));
    RunResult r;
    r.status = platform_system(cmd);
    r.out = read_file(io.file("out"));
    r.err = read_file(io.file("err"));
    return r;
}

std::string kestra_bin() {
    return std::string(KESTRA_BINARY_DIR) + "/kestra";
}
std::string tool_bin(const std::string& name) {
    return std::string(KESTRA_BINARY_DIR) + "/" + name;
}
std::string data_path(const std::string& relative) {
    return std::string(KESTRA_TEST_DATA) + "/" + relative;
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(contents.data(), std::streamsize(contents.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A missing file and an empty one both give "", so a test that must tell them apart needs
    // file_exists.
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    return fs::exists(path);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    // The directory iterator's order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool have_program(const std::string& name) {
    return platform_system("command -v " + shell_quote(name) + " >/dev/null 2>&1") == 0;
}

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string visible(const std::string& bytes) {
    std::string out;
    char buf[8];
    // As a signed char, a byte such as 0xE4 would be negative and print as FFFFFFE4 instead of E4.
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            // A line feed stays a real one, so golden texts keep their line structure.
            out += "\n";
        } else if (c == 1) {
            out += "^A";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace kestra::test
