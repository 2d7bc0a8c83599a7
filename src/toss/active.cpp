// SPDX-License-Identifier: GPL-2.0-or-later
// active: the table of carried newsgroups (see active.h).
#include "toss/active.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "driver/gateway.h"
#include "support/platform.h"
#include "support/regex.h"

namespace kestra {

// Holds the carried newsgroups in memory, answers whether a name is among them, and writes the
// list back when it has grown or its file was absent. Loading fills groups and builds sorted, a
// table of pointers into groups that serves the binary search. Groups subscribed later wait in
// newGroups until save_active_groups merges them, rebuilds the table and replaces the file. All of
// this works on the one global table, and loading again discards additions not yet saved.
ActiveGroups activeGroups;

namespace {

// Compares ignoring ASCII letter case: <0, 0 or >0.
int compare_nocase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // tolower is undefined for negative values, hence the casts to unsigned char.
        int ca = std::tolower(static_cast<unsigned char>(a[i]));
        int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca - cb;
    }
    // A name that is a prefix of another sorts first: "comp.lang" comes before "comp.lang.c".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Must run again after each change to groups, since growth of that vector can move the strings the
// pointers refer to.
void build_sorted(ActiveGroups& t) {
    t.sorted.clear();
    t.sorted.reserve(t.groups.size());
    for (const std::string& g : t.groups) t.sorted.push_back(&g);
    // Names that differ only in case compare equal and keep their order from groups.
    std::stable_sort(
        t.sorted.begin(), t.sorted.end(),
        [](const std::string* a, const std::string* b) { return compare_nocase(*a, *b) < 0; });
    if (t.count >= 2)
        log_line(0, "Finished sorting %d group%s", int(t.count), plural_suffix(t.count).c_str());
}

}  // namespace

bool valid_newsgroup_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ' || c == '/') return false;
    }
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        std::string_view part = name.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part catches a leading, trailing or doubled dot: "a..b" splits into "a", "" and
        // "b".
        if (part.empty() || part == "..") return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string active_backup_path(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    std::string base = path;
    // Only a dot after the last slash starts an extension: "news.d/active" becomes
    // "news.d/active.BAK", while "active.txt" becomes "active.BAK".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    return base + ".BAK";
}

void load_active_groups() {
    activeGroups = ActiveGroups{};
    // Remembered so that a later save creates the file even when no group was added.
    activeGroups.fileMissing = !platform_exists(cfg.ActiveFile);
    int count = 0;
    activeGroups.groups = read_lines(cfg.ActiveFile, &count);
    activeGroups.count = int32_t(activeGroups.groups.size());
    log_line(0, "Read %d newsgroup%s", int(activeGroups.count),
             plural_suffix(activeGroups.count).c_str());
    build_sorted(activeGroups);
}

// Returns 0 when the group is carried and -1 when not; it gives no index.
int find_active_group(std::string_view name) {
    const ActiveGroups& t = activeGroups;
    const int32_t count = int32_t(t.sorted.size());
    int32_t low = 0;
    int32_t high = count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        int c = compare_nocase(*t.sorted[size_t(mid)], name);
        if (c == 0) return 0;
        if (c < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // The loop can end on a slot it has not compared. With "a" and "c" and the name "a", mid is 1,
    // high drops to 0 and the loop stops; this last probe finds slot 0. The range test covers an
    // empty table and a name beyond the last entry.
    int32_t last = (low + high) / 2;
    if (last >= 0 && last < count && compare_nocase(*t.sorted[size_t(last)], name) == 0) return 0;
    // Groups added since the last load or save are not in sorted yet, so they are searched one by
    // one.
    for (const std::string& g : t.newGroups)
        if (equals_nocase(g, name)) return 0;
    return -1;
}

// The first rule that matches decides, so the order of the rules matters; with no match the group
// is refused. The name is not checked for being carried already, so look it up with
// find_active_group first.
int subscribe_new_group(std::string_view name) {
    for (const AutoSubscribeEntry& rule : cfg.AutoSubscribe) {
        // A rule without a compiled program is passed over. A match anywhere in the name counts,
        // so a pattern meant for the start needs "^".
        if (!rule.program || !regex_match(rule.program.get(), name)) continue;
        if (!rule.yes) return -1;
        // Kept out of groups because growing that vector could leave the pointers in sorted
        // dangling.
        activeGroups.newGroups.emplace_back(name);
        ++activeGroups.newCount;
        log_line(1, "Append %.*s", log_cut(name), std::string(name).c_str());
        return 0;
    }
    return -1;
}

void save_active_groups() {
    ActiveGroups& t = activeGroups;
    if (t.newCount == 0 && !t.fileMissing) return;
    const std::string& path = cfg.ActiveFile;
    // Taken before newCount is reset below, as the messages at the end depend on it.
    const bool onlyCreate = t.newCount == 0;
    if (!onlyCreate)
        log_notify(3, "Append %d new group%s to %s", int(t.newCount),
                   plural_suffix(t.newCount).c_str(), path.c_str());
    t.fileMissing = false;
    // The sorted table points into groups: rebuild it after the names have moved.
    for (std::string& g : t.newGroups) t.groups.push_back(std::move(g));
    t.newGroups.clear();
    t.count = int32_t(t.groups.size());
    t.newCount = 0;
    build_sorted(t);

    // The new file is complete under a temporary name before the old one is touched.
    size_t slash = path.rfind('/');
    // The temporary file goes into the target's own directory, because a rename cannot cross file
    // systems. A bare file name gives ".", and "/active" gives "/".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir.empty()) dir = "/";
    std::optional<std::string> tmp = platform_make_temp(dir, "active.");
    if (!tmp) {
        log_notify(5, "Could not open %s for write", path.c_str());
        return;
    }
    bool ok = false;
    {
        FilePtr file = platform_fopen(*tmp, "wb");
        if (file) {
            ok = true;
            // Names are written in sorted order, so the file's former order is not kept.
            for (const std::string* name : t.sorted) {
                if (std::fwrite(name->data(), 1, name->size(), file.get()) != name->size() ||
                    std::fputc('\n', file.get()) == EOF) {
                    ok = false;
                    break;
                }
            }
            // Buffered data may fail only when flushed or closed, so both results count. release()
            // hands the handle over so that FilePtr does not close it a second time.
            if (std::fflush(file.get()) != 0) ok = false;
            if (std::fclose(file.release()) != 0) ok = false;
        }
    }
    if (!ok) {
        (void)platform_remove(*tmp);
        log_notify(5, "Could not write %s", path.c_str());
        return;
    }
    const std::string backup = active_backup_path(path);
    // The old file becomes the backup and replaces the previous one; that is removed first, as
    // some platforms refuse to rename onto an existing file.
    if (platform_exists(path)) {
        (void)platform_remove(backup);
        (void)platform_rename(path, backup);
    }
    if (platform_rename(*tmp, path) != 0) {
        (void)platform_remove(*tmp);
        log_notify(5, "Could not write %s", path.c_str());
    } else if (onlyCreate) {
        log_line(3, "Created active file %s", path.c_str());
    }
}

}  // namespace kestra
