// SPDX-License-Identifier: GPL-2.0-or-later
// cfgfile: the configuration line reader (see cfgfile.h).
#include "config/cfgfile.h"

#include <cstdarg>
#include <vector>

#include "config/keywords.h"
#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"

namespace kestra {

namespace {

constexpr std::string_view kIncludeWord = "include";
constexpr size_t kIncludeNameMax = 260;

// The files being read, outermost first, each with the number of its current line.
struct Position {
    std::string path;
    int line = 0;
};
std::vector<Position> g_reading;

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the next piece of at most kConfigLineMax characters, ending at a line feed (which is
// consumed and dropped together with a carriage return just before it). False at the end.
bool read_piece(std::FILE* fp, std::string& line) {
    line.clear();
    int c;
    while (line.size() < kConfigLineMax && (c = std::getc(fp)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += char(c);
    }
    if (line.size() < kConfigLineMax) return !line.empty();
    // A full piece: a line feed (or CR LF) right after it still belongs to this line.
    c = std::getc(fp);
    if (c == '\n') {
        if (line.back() == '\r') line.pop_back();
        return true;
    }
    if (c != EOF) std::ungetc(c, fp);
    return true;
}

// "include", then a blank or tab: the include name after it, else none.
std::optional<std::string> include_name(const std::string& line) {
    // The line comes without trailing white space: "include" alone had a blank or tab after it.
    if (!starts_with_nocase(line, kIncludeWord)) return std::nullopt;
    if (line.size() > kIncludeWord.size() && line[kIncludeWord.size()] != ' ' &&
        line[kIncludeWord.size()] != '\t')
        return std::nullopt;
    size_t pos = kIncludeWord.size();
    while (pos < line.size() && is_white(line[pos])) ++pos;
    return line.substr(pos, kIncludeNameMax);
}

// A relative include name is looked up beside the including file, then in the working
// directory, then in the program directory.
std::string resolve_include(const std::string& name, const std::string& including) {
    if (name.empty() || name[0] == '/') return name;
    size_t slash = including.rfind('/');
    if (slash != std::string::npos) {
        std::string beside = including.substr(0, slash + 1) + name;
        if (platform_exists(beside)) return beside;
    }
    if (platform_exists(name) || cfg.programDir.empty()) return name;
    return cfg.programDir + name;
}

bool being_read(const std::string& path) {
    for (const Position& p : g_reading)
        if (p.path == path || platform_same_file(p.path, path)) return true;
    return false;
}

// Keeps the list of files being read in step with the recursion, whatever way it returns.
class ReadingGuard {
  public:
    explicit ReadingGuard(const std::string& path) { g_reading.push_back({path, 0}); }
    ~ReadingGuard() { g_reading.pop_back(); }
    ReadingGuard(const ReadingGuard&) = delete;
    ReadingGuard& operator=(const ReadingGuard&) = delete;
};

int read_file(const std::string& path, const LineHandler& handler, bool skipping) {
    if (path.empty()) {
        log_line(5, "handle_file: No filename given");
        return -1;
    }
    if (!handler) {
        log_line(5, "Programmer error, handling function==NULL");
        return -1;
    }
    // Reported to the sysop's netmail as well: a lost user table or list file must not go
    // unnoticed.
    FilePtr fp = platform_open_regular(path, true);
    if (!fp) {
        int err = platform_errno();
        config_error(5, true, "Could not open %s, errno=%d (%s)", path.c_str(), err,
                     platform_strerror(err).c_str());
        return -1;
    }
    ReadingGuard guard(path);
    std::string line;
    while (read_piece(fp.get(), line)) {
        ++g_reading.back().line;
        if (platform_stop_requested()) return 0;
        while (!line.empty() && is_white(line.back())) line.pop_back();
        if (line.empty()) continue;
        if (skipping && (line.size() == 1 || line[0] == ';')) continue;
        if (std::optional<std::string> name = include_name(line)) {
            std::string target = resolve_include(*name, path);
            if (g_reading.size() > size_t(kIncludeDepthMax)) {
                config_error(5, false, "Include %s nested deeper than %d levels, skipped",
                             target.c_str(), kIncludeDepthMax);
                continue;
            }
            if (being_read(target)) {
                config_error(5, false, "Include %s skipped: it is already being read",
                             target.c_str());
                continue;
            }
            // An error inside an included file stops only that file.
            (void)read_file(target, handler, skipping);
            continue;
        }
        if (handler(line) == -1) return -1;
    }
    if (std::ferror(fp.get())) {
        int err = platform_errno();
        config_error(5, true, "Read error in %s, errno=%d (%s)", path.c_str(), err,
                     platform_strerror(err).c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int handle_file(const std::string& path, const LineHandler& handler, bool skipping) {
    return read_file(path, handler, skipping);
}

namespace {

int g_valueErrors = 0;

}  // namespace

void config_report(int level, bool notify, const std::string& text) {
    const bool toStderr = level >= 4 && cfg.logFile.get() != stderr;
    // What goes to standard error is not echoed on standard output as well.
    const int verbose = cfg.verbose;
    if (toStderr) cfg.verbose = -1;
    if (notify)
        log_notify(level, "%s", text.c_str());
    else
        log_line(level, "%s", text.c_str());
    cfg.verbose = verbose;
    if (!toStderr) return;
    std::string shown = text;
    for (char& c : shown) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) c = '?';
    }
    std::fprintf(stderr, "%s\n", shown.c_str());
}

void config_error(int level, bool notify, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_exact(format, args);
    va_end(args);
    if (!g_reading.empty()) {
        const Position& p = g_reading.back();
        text += " (" + p.path + " line " + std::to_string(p.line) + ")";
    }
    config_report(level, notify, text);
}

void config_value_error(std::string_view keyword, std::string_view value,
                        std::string_view expected) {
    ++g_valueErrors;
    config_error(5, false, "Bad value for %.*s: '%.*s', expected %.*s", int(keyword.size()),
                 keyword.data(), int(value.size()), value.data(), int(expected.size()),
                 expected.data());
}

int config_value_errors() {
    return g_valueErrors;
}

void config_value_errors_reset() {
    g_valueErrors = 0;
}

int cfgline(std::string& line) {
    line.erase(0, skip_blanks(line));
    tabs_to_spaces(line);
    while (!line.empty() && is_white(line.back())) line.pop_back();
    if (line.empty()) return 0;
    std::optional<std::string> value = split_word(line);
    if (!value) {
        config_error(5, false, "Empty keyword %s at cfgline()", line.c_str());
        return -1;
    }
    if (!value->empty() && value->front() == '"') value->erase(0, 1);
    if (!value->empty() && value->back() == '"') value->pop_back();
    if (!config_keyword(line, *value))
        config_error(5, false, "Unknown configuration word %s", line.c_str());
    return 0;
}

}  // namespace kestra
