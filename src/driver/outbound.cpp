// SPDX-License-Identifier: GPL-2.0-or-later
// outbound: the walk of the Fido outbound (see outbound.h).
#include "driver/outbound.h"

#include <cerrno>
#include <set>
#include <vector>

#include "driver/gateway.h"
#include "driver/killfile.h"
#include "scan/arcmail.h"
#include "support/fsutil.h"
#include "support/platform.h"

namespace kestra {

namespace {

// The busy file of the running walk, removed by the emergency exit too.
std::string g_busyPath;

void remove_busy_file() {
    if (!g_busyPath.empty()) (void)platform_remove(g_busyPath);
}

std::string hex(unsigned long value, int width) {
    std::string text;
    do {
        text.insert(text.begin(), "0123456789abcdef"[value & 15]);
        value >>= 4;
    } while (value != 0);
    if (int(text.size()) < width) text.insert(0, size_t(width) - text.size(), '0');
    return text;
}

// The busy file: held open while the walk runs, removed when it ends.
class BusyFile {
  public:
    BusyFile() = default;
    BusyFile(const BusyFile&) = delete;
    BusyFile& operator=(const BusyFile&) = delete;
    ~BusyFile() {
        if (!fp_) return;
        fp_.reset();
        remove_busy_file();
        g_busyPath.clear();
        platform_set_emergency_cleanup(nullptr);
    }
    // False when another program holds the node or the file cannot be made (logged).
    [[nodiscard]] bool take(const OutboundLocation& loc) {
        std::string path = loc.dir + loc.base + ".bsy";
        bool busy = false;
        for (const DirEntry& e : platform_list_dir(loc.dir, loc.base + ".bsy", ListOrder::None)) {
            if (e.isDir) continue;
            busy = true;
            path = loc.dir + e.name;  // named as it is on disk
        }
        int err = 0;
        if (!busy) {
            fp_ = platform_fopen(path, "wbx");
            if (!fp_) {
                err = platform_errno();
                busy = err == EEXIST;
            }
        }
        if (busy) {
            log_notify(3, "%s is busy. Exiting", path.c_str());
            return false;
        }
        if (!fp_) {
            log_notify(3, "%s could not be created. Exiting", path.c_str());
            return false;
        }
        g_busyPath = path;
        platform_set_emergency_cleanup(remove_busy_file);
        return true;
    }

  private:
    FilePtr fp_;
};

// Writes the lines as the flow file's new contents, atomically, with the mode and (where
// permitted) the owner of the file it replaces: the Fido mailer may run as another user.
bool rewrite_flow_file(const std::string& dir, const std::string& path, const StringList& lines) {
    std::optional<std::string> temp = platform_make_temp(dir, ".kestra-flow-");
    if (!temp) return false;
    FilePtr fp = platform_fopen(*temp, "wb");
    bool ok = bool(fp);
    for (const std::string& line : lines) {
        if (!ok) break;
        ok = std::fwrite(line.data(), 1, line.size(), fp.get()) == line.size() &&
             std::fputc('\n', fp.get()) != EOF;
    }
    ok = ok && platform_sync(fp.get()) == 0;
    if (fp) ok = std::fclose(fp.release()) == 0 && ok;
    ok = ok && platform_copy_mode(path, *temp) == 0;
    ok = ok && platform_rename(*temp, path) == 0;
    if (!ok) (void)platform_remove(*temp);
    return ok;
}

// One flow file of the walk: its entries and what became of each.
struct FlowFileRun {
    std::string path;
    StringList lines;
    std::vector<FlowEntryResult> results;
};

// Hands every entry of a flow file to unpack_arcmail. attaches collects the entries that are
// neither bundles nor packets: the files that the netmails of the loose packets (BASE.?UT)
// carry, which the Fido system lists in a flow file of their own (BASE.?LO) beside the packet.
FlowFileRun read_flow_entries(const std::string& path, const FidoMessageConsumer& consumer,
                              StringList& attaches) {
    log_line(0, "%s", path.c_str());
    FlowFileRun run{path, read_flow_file(path), {}};
    run.results.assign(run.lines.size(), FlowEntryResult::Failed);
    for (size_t i = 0; i < run.lines.size(); ++i) {
        if (platform_stop_requested()) break;
        run.results[i] = unpack_arcmail(run.lines[i], run.lines, consumer);
        if (run.results[i] == FlowEntryResult::NotPacket) attaches.push_back(run.lines[i]);
    }
    return run;
}

// After the packets: a flow file whose entries are all dealt with goes to kill_file. With -k,
// one that still has work is rewritten to list just that: the bundles and packets that failed,
// and the file attaches that a packet kept for a retry names (or all of them, beside a failed
// entry or after a stop). An entry whose file is gone is dropped with one notify line.
void finish_flow_file(const OutboundLocation& loc, const FlowFileRun& run,
                      const std::set<std::string>& held, bool keepAllAttaches) {
    bool failed = false;
    for (FlowEntryResult r : run.results) failed = failed || r == FlowEntryResult::Failed;
    StringList keep;
    std::vector<std::string> gone;
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const std::string& entry = run.lines[i];
        switch (run.results[i]) {
            case FlowEntryResult::Handled:
                break;
            case FlowEntryResult::Missing:
                gone.push_back(entry);
                break;
            case FlowEntryResult::Failed:
                keep.push_back(entry);
                break;
            case FlowEntryResult::NotPacket:
                if (!failed && !keepAllAttaches && !held.count(entry)) break;
                if (platform_exists(std::string(flow_entry_path(entry))))
                    keep.push_back(entry);
                else
                    gone.push_back(entry);
                break;
        }
    }
    if (!cfg.killFiles) {
        (void)kill_file(run.path);
        return;
    }
    for (const std::string& entry : gone)
        log_notify(4, "%s: %.*s no longer exists, entry dropped", run.path.c_str(), log_cut(entry),
                   entry.c_str());
    if (keep.empty()) {
        (void)kill_file(run.path);
        return;
    }
    if (rewrite_flow_file(loc.dir, run.path, keep))
        log_notify(4, "Kept %d entries of %s for the next run", int(keep.size()), run.path.c_str());
    else
        log_notify(4, "Could not rewrite %s", run.path.c_str());
}

// Files of the kind, oldest first. Only regular files are read: a FIFO would hang the walk
// with the instance lock held, and a link could gate a file from elsewhere; anything else is
// logged and left alone.
std::vector<std::string> list_kind(const OutboundLocation& loc, const char* extMask) {
    std::vector<std::string> paths;
    for (const DirEntry& e :
         platform_list_dir(loc.dir, loc.base + extMask, ListOrder::MtimeAscending)) {
        std::string path = loc.dir + e.name;
        FileKind kind = platform_file_kind(path);
        if (kind == FileKind::Regular)
            paths.push_back(std::move(path));
        else if (kind != FileKind::Missing)
            log_notify(4, "%s %s, left alone", path.c_str(),
                       open_failure_text(path, ELOOP).c_str());
    }
    if (!paths.empty()) log_line(3, "Reading %s%s%s", loc.dir.c_str(), loc.base.c_str(), extMask);
    return paths;
}

}  // namespace

OutboundLocation outbound_location(const std::string& outbound, const FidoAddress& address) {
    OutboundLocation loc;
    std::string node = hex(uint16_t(address.net), 4) + hex(uint16_t(address.node), 4);
    loc.dir = outbound;
    if (!loc.dir.empty() && loc.dir.back() != '/') loc.dir += '/';
    if (address.point > 0) {
        loc.dir += node + ".pnt/";
        loc.base = hex(uint32_t(address.point), 8);
    } else {
        loc.base = node;
    }
    return loc;
}

StringList read_flow_file(const std::string& path) {
    StringList lines;
    FilePtr fp = platform_open_regular(path);
    if (!fp) return lines;
    std::string line;
    while (platform_read_text_line(fp.get(), line)) {
        std::string_view text = skip_blanks_view(line);
        if (!text.empty()) lines.emplace_back(text);
    }
    return lines;
}

void scan_outbound(const FidoMessageConsumer& consumer) {
    OutboundLocation loc = outbound_location(cfg.Outbound, cfg.UUCPaddr);
    if (make_dir_path(loc.dir) != 0) log_notify(4, "Could not create %s", loc.dir.c_str());

    BusyFile busy;
    if (cfg.busyFiles && !busy.take(loc)) return;
    // However the walk ends, what was written reaches the disk before the input goes.
    struct FlushAtEnd {
        ~FlushAtEnd() { (void)kill_flush(); }
    } flushAtEnd;

    // Packets an earlier run left in the unpacking area (one kept whole or in part) are read
    // first, whether or not a flow file lists anything new.
    arcmail_reset();
    read_work_area(nullptr, consumer);

    StringList attaches;
    std::vector<FlowFileRun> flowFiles;
    bool stopped = false;
    for (const std::string& path : list_kind(loc, ".?LO")) {
        if (platform_stop_requested()) {
            stopped = true;
            break;
        }
        flowFiles.push_back(read_flow_entries(path, consumer, attaches));
    }
    // Without flow-file entries a file attach is looked for in the outbound directory itself.
    // The entries a packet names live as long as the packet: one kept for a retry keeps them.
    const StringList* flow = attaches.empty() ? nullptr : &attaches;
    std::set<std::string> held;
    for (const std::string& path : stopped ? std::vector<std::string>{} : list_kind(loc, ".?UT")) {
        if (platform_stop_requested()) {
            stopped = true;
            break;
        }
        log_line(0, "%s", path.c_str());
        std::vector<std::string> named;
        auto recording = [&named, &consumer](FidoMessage& m, const FidoAddress& o,
                                             const std::string& last) {
            named.insert(named.end(), m.attachments.begin(), m.attachments.end());
            return consumer(m, o, last);
        };
        PktReadStatus status = pkt_read_file(path, flow, recording);
        if (status == PktReadStatus::Done) {
            (void)kill_file(path);
        } else if (status != PktReadStatus::Damaged) {
            held.insert(named.begin(), named.end());
        }
    }
    for (const FlowFileRun& run : flowFiles) finish_flow_file(loc, run, held, stopped);
}

}  // namespace kestra
