// SPDX-License-Identifier: GPL-2.0-or-later
// log: the settings record, the run counters and the two log functions (see gateway.h).
#include <cstdarg>

#include "driver/gateway.h"
#include "support/platform.h"
#include "support/lists.h"

namespace kestra {

GatewayConfig cfg;
RunCounters counters;
StringList notifyList;

namespace {
LogObserver g_observer = nullptr;
void* g_observerContext = nullptr;

// Formats the message, makes control bytes visible and cuts it so that prefix and text stay
// within one log line.
std::string format_text(const char* format, va_list args, size_t room) {
    std::string text = format_exact(format, args);
    if (text.size() > room) text.resize(room);
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) c = '?';
    }
    return text;
}

// A line of this level passes the threshold: level >= 5 - setting, reckoned so that no
// configured value (Loglevel -2147483648) overflows.
bool passes(int level, int setting) {
    return static_cast<long long>(level) >= 5 - static_cast<long long>(setting);
}

// Writes the line; returns the bare text when it was written.
std::optional<std::string> write_line(int level, const char* format, va_list args) {
    if (!cfg.logFile.is_open() || !passes(level, cfg.Loglevel)) return std::nullopt;
    if (level < 0) level = 0;
    if (level > 5) level = 5;
    std::string prefix = platform_strftime("+ %d %b %H:%M:%S ", platform_localtime(platform_now()));
    prefix += kProgramTag;
    prefix += "   ";
    prefix[0] = " -~+#!"[level];
    size_t room = kLogLineMax > prefix.size() ? kLogLineMax - prefix.size() : 0;
    std::string text = format_text(format, args, room);
    std::FILE* fp = cfg.logFile.get();
    std::fputs(prefix.c_str(), fp);
    std::fwrite(text.data(), 1, text.size(), fp);
    std::fputc('\n', fp);
    if (g_observer) g_observer(level, text, g_observerContext);
    return text;
}

void echo(int level, const std::string& text) {
    if (cfg.verbose >= 0 && passes(level, cfg.verbose)) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}
}  // namespace

void log_line(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = write_line(level, format, args);
    va_end(args);
    if (text) echo(level, *text);
}

void log_notify(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto text = write_line(level, format, args);
    va_end(args);
    if (!text) return;
    if (cfg.NotifyLevel >= 0) notifyList.push_back(*text);
    echo(level, *text);
}

void log_set_observer(LogObserver observer, void* context) {
    g_observer = observer;
    g_observerContext = context;
}

bool LogStream::open_append(const std::string& path) {
    std::FILE* fp = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
    if (!fp) return false;
    close();
    fp_ = fp;
    owned_ = true;
    return true;
}

void LogStream::use_stderr() {
    close();
    fp_ = stderr;
    owned_ = false;
}

void LogStream::use_stream(std::FILE* fp) {
    close();
    fp_ = fp;
    owned_ = false;
}

void LogStream::close() {
    if (fp_ && owned_)
        std::fclose(fp_);
    else if (fp_)
        std::fflush(fp_);
    fp_ = nullptr;
    owned_ = false;
}

void gateway_reset() {
    cfg = GatewayConfig{};
    counters = RunCounters{};
    notifyList.clear();
    kill_forget();
}

}  // namespace kestra
