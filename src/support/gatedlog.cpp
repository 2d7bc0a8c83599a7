// SPDX-License-Identifier: GPL-2.0-or-later
// gatedlog: the record of gated messages (see gatedlog.h).
#include "support/gatedlog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

constexpr size_t kKeyDigits = 32;
// The key of the line that closes an output's lines: only then do they count.
const std::string kClosingKey(kKeyDigits, '0');
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;

struct Record {
    std::string path;
    FilePtr out;
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> outputs;
    std::vector<std::string> gathered;  // lines not yet written
    // The outputs the gathered lines name, with the time of their last line: each gets its
    // closing line after all the key lines.
    std::vector<std::pair<std::string, std::time_t>> closing;
    bool broken = false;  // a commit failed
};
Record g_record;

struct Line {
    std::time_t time = 0;
    std::string_view key, output;
};

// "<seconds> <32 hex digits> <output>" (without the line feed); none for anything else.
std::optional<Line> parse_line(std::string_view text) {
    Line line;
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + blank, seconds);
    if (ec != std::errc() || end != text.data() + blank || seconds < 0) return std::nullopt;
    line.time = std::time_t(seconds);
    text.remove_prefix(blank + 1);
    if (text.size() < kKeyDigits + 2 || text[kKeyDigits] != ' ') return std::nullopt;
    line.key = text.substr(0, kKeyDigits);
    for (char c : line.key)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    line.output = text.substr(kKeyDigits + 1);
    if (line.output.find_first_of(" \t\r") != std::string_view::npos) return std::nullopt;
    return line;
}

// Writes the kept lines as the record's new contents: temporary file, sync, rename, sync of
// the directory.
int rewrite(const std::string& path, const std::vector<std::string>& lines) {
    size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::optional<std::string> temp = platform_make_temp(dir, ".kestra-gated-");
    if (!temp) return platform_errno();
    FilePtr fp = platform_fopen(*temp, "wb");
    int err = fp ? 0 : platform_errno();
    for (const std::string& line : lines)
        if (err == 0 && std::fwrite(line.data(), 1, line.size(), fp.get()) != line.size())
            err = EIO;
    if (fp) {
        int closeErr = platform_sync_close(std::move(fp));
        if (err == 0) err = closeErr;
    }
    if (err == 0) err = platform_rename(*temp, path);
    if (err != 0) {
        (void)platform_remove(*temp);
        return err;
    }
    return platform_sync_dir(dir);
}

}  // namespace

void GatedDigest::add(std::string_view part) {
    static constexpr unsigned __int128 kPrime = (unsigned __int128)(1) << 88 | 0x13b;
    for (char c : part) {
        hash_ ^= static_cast<unsigned char>(c);
        hash_ *= kPrime;
    }
    hash_ *= kPrime;  // the zero byte that ends the part
}

std::string GatedDigest::key() const {
    unsigned __int128 hash = hash_;
    std::string key(kKeyDigits, '0');
    for (size_t i = kKeyDigits; i-- > 0;) {
        key[i] = "0123456789abcdef"[unsigned(hash & 15)];
        hash >>= 4;
    }
    return key;
}

std::string gated_key(std::initializer_list<std::string_view> parts) {
    GatedDigest digest;
    for (std::string_view part : parts) digest.add(part);
    return digest.key();
}

int gated_open(const std::string& path, std::time_t now, int keepDays, size_t* pruned,
               size_t* torn) {
    gated_close();
    size_t prunedLines = 0, tornLines = 0;
    std::vector<std::string> kept;
    const std::time_t cutoff = now - std::time_t(keepDays) * kSecondsPerDay;
    if (FilePtr in = platform_open_regular(path)) {
        // The lines of an output count once its closing line follows them: a run killed while
        // writing them leaves none of its keys known, so the output is removed and its input
        // gated whole again, never published with part of its keys missing.
        std::unordered_map<std::string, std::vector<std::string>> open;
        std::string text;
        while (platform_read_line(in.get(), text)) {
            std::optional<Line> line;
            if (!text.empty() && text.back() == '\n')
                line = parse_line(std::string_view(text).substr(0, text.size() - 1));
            if (!line) {
                ++tornLines;
                continue;
            }
            if (line->time < cutoff) {
                ++prunedLines;
                continue;
            }
            const std::string output(line->output);
            if (line->key != kClosingKey) {
                open[output].push_back(text);
                continue;
            }
            auto it = open.find(output);
            if (it != open.end()) {
                for (std::string& keyLine : it->second) {
                    g_record.keys.emplace(keyLine.substr(keyLine.find(' ') + 1, kKeyDigits));
                    kept.push_back(std::move(keyLine));
                }
                open.erase(it);
            }
            g_record.outputs.insert(output);
            kept.push_back(text);
        }
        for (const auto& [output, lines] : open) tornLines += lines.size();
    } else if (int err = platform_errno(); err != ENOENT) {
        g_record.keys.clear();
        g_record.outputs.clear();
        return err;
    }
    if (pruned) *pruned = prunedLines;
    if (torn) *torn = tornLines;
    if (prunedLines + tornLines > 0) {
        if (int err = rewrite(path, kept); err != 0) {
            g_record.keys.clear();
            g_record.outputs.clear();
            return err;
        }
    }
    g_record.out = platform_fopen(path, "ab");
    if (!g_record.out) {
        int err = platform_errno();
        gated_close();
        return err;
    }
    g_record.path = path;
    return 0;
}

bool gated_is_open() {
    return bool(g_record.out);
}

bool gated_known(const std::string& key) {
    return g_record.keys.count(key) != 0;
}

void gated_note(const std::string& key) {
    if (g_record.out) g_record.keys.insert(key);
}

bool gated_names(const std::string& output) {
    return g_record.outputs.count(output) != 0;
}

void gated_add(const std::string& key, const std::string& output, std::time_t now) {
    if (!g_record.out || key.size() != kKeyDigits || key == kClosingKey || output.empty()) return;
    g_record.gathered.push_back(std::to_string(static_cast<long long>(now)) + " " + key + " " +
                                output + "\n");
    auto it = std::find_if(g_record.closing.begin(), g_record.closing.end(),
                           [&output](const auto& c) { return c.first == output; });
    if (it == g_record.closing.end())
        g_record.closing.emplace_back(output, now);
    else
        it->second = std::max(it->second, now);
    g_record.keys.insert(key);
}

int gated_commit() {
    if (!g_record.out || g_record.gathered.empty()) return 0;
    int err = 0;
    for (const auto& [output, time] : g_record.closing)
        g_record.gathered.push_back(std::to_string(static_cast<long long>(time)) + " " +
                                    kClosingKey + " " + output + "\n");
    for (const std::string& line : g_record.gathered)
        if (err == 0 && std::fwrite(line.data(), 1, line.size(), g_record.out.get()) != line.size())
            err = EIO;
    if (err == 0) err = platform_sync(g_record.out.get());
    // What reached the record names output that exists, a torn last line is dropped by the
    // next run, and no line is written after a failure, so none is glued onto a torn one.
    if (err != 0) {
        g_record.out.reset();
        g_record.broken = true;
    }
    g_record.gathered.clear();
    g_record.closing.clear();
    return err;
}

bool gated_broken() {
    return g_record.broken;
}

size_t gated_size() {
    return g_record.keys.size();
}

void gated_close() {
    g_record = Record{};
}

}  // namespace kestra
