// SPDX-License-Identifier: GPL-2.0-or-later
// cancels: the cancel database (see cancels.h).
#include "toss/cancels.h"

#include <cstdio>
#include <optional>
#include <set>

#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {

namespace {

// The time stamp in front of each entry.
constexpr size_t kStampLength = 8;

struct CancelTable {
    std::optional<std::string> path;  // the file the table was read from; none: not read
    std::set<std::string, std::less<>> entries;
};

CancelTable g_table;

void ensure_loaded() {
    if (g_table.path && *g_table.path == cfg.MessageIDfile) return;
    g_table.entries.clear();
    g_table.path = cfg.MessageIDfile;
    FilePtr file = platform_fopen(cfg.MessageIDfile, "rb");
    if (!file) return;
    std::string line;
    while (platform_read_text_line(file.get(), line))
        g_table.entries.insert(line.size() > kStampLength ? line.substr(kStampLength)
                                                          : std::string());
}

}  // namespace

bool cancel_db_contains(std::string_view messageId) {
    if (cfg.MessageIDfile.empty()) return false;
    ensure_loaded();
    // Every entry that begins with the Message-ID sorts at or after it, and before any entry
    // that does not.
    auto it = g_table.entries.lower_bound(messageId);
    return it != g_table.entries.end() && std::string_view(*it).starts_with(messageId);
}

int cancel_db_append(std::string_view messageId) {
    if (cfg.MessageIDfile.empty()) return -1;
    ensure_loaded();
    FilePtr file = platform_fopen(cfg.MessageIDfile, "ab");
    if (!file) return -1;
    bool ok = std::fprintf(file.get(), "%08lx", static_cast<unsigned long>(cfg.startTime)) > 0;
    ok = ok && std::fwrite(messageId.data(), 1, messageId.size(), file.get()) == messageId.size();
    ok = ok && std::fputc('\n', file.get()) != EOF;
    if (std::fclose(file.release()) != 0 || !ok) return -1;
    g_table.entries.emplace(messageId);
    return 0;
}

void cancel_db_reset() {
    g_table = CancelTable{};
}

}  // namespace kestra
