// outbound: the walk of the Fido outbound (see outbound.h).
#include "driver/outbound.h"

#include <cerrno>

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
        for (const DirEntry& e : platform_list_dir(loc.dir, loc.base + ".bsy", ListOrder::None))
            if (!e.isDir) busy = true;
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

// Writes the lines as the flow file's new contents, atomically.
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
    ok = ok && platform_rename(*temp, path) == 0;
    if (!ok) (void)platform_remove(*temp);
    return ok;
}

// attaches collects the entries that are neither bundles nor packets: the files that the
// netmails of the loose packets (BASE.?UT) carry, which the Fido system lists in a flow file
// of their own (BASE.?LO) beside the packet.
void handle_flow_file(const OutboundLocation& loc, const std::string& path,
                      const FidoMessageConsumer& consumer, StringList& attaches) {
    log_line(0, "%s", path.c_str());
    StringList lines = read_flow_file(path);
    std::vector<FlowEntryResult> results(lines.size(), FlowEntryResult::Failed);
    bool allHandled = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (platform_stop_requested()) {
            allHandled = false;
            break;
        }
        results[i] = unpack_arcmail(lines[i], lines, consumer);
        if (results[i] == FlowEntryResult::Failed) allHandled = false;
        if (results[i] == FlowEntryResult::NotPacket) attaches.push_back(lines[i]);
    }
    if (allHandled || !cfg.killFiles) {
        (void)kill_file(path);
        return;
    }
    // The entries to try again, with the file attaches that may belong to them.
    StringList keep;
    int retried = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (results[i] == FlowEntryResult::Handled) continue;
        keep.push_back(lines[i]);
        if (results[i] == FlowEntryResult::Failed) ++retried;
    }
    if (rewrite_flow_file(loc.dir, path, keep))
        log_notify(4, "Kept %d entries of %s for the next run", retried, path.c_str());
    else
        log_notify(4, "Could not rewrite %s", path.c_str());
}

// Files of the kind, oldest first; directories left out.
std::vector<std::string> list_kind(const OutboundLocation& loc, const char* extMask) {
    std::vector<std::string> paths;
    for (const DirEntry& e :
         platform_list_dir(loc.dir, loc.base + extMask, ListOrder::MtimeAscending))
        if (!e.isDir) paths.push_back(loc.dir + e.name);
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
    FilePtr fp = platform_fopen(path, "rb");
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

    StringList attaches;
    for (const std::string& path : list_kind(loc, ".?LO")) {
        if (platform_stop_requested()) return;
        handle_flow_file(loc, path, consumer, attaches);
    }
    // Without flow-file entries a file attach is looked for in the outbound directory itself.
    const StringList* flow = attaches.empty() ? nullptr : &attaches;
    for (const std::string& path : list_kind(loc, ".?UT")) {
        if (platform_stop_requested()) return;
        log_line(0, "%s", path.c_str());
        if (pkt_read_file(path, flow, consumer) == PktReadStatus::Done) (void)kill_file(path);
    }
}

}  // namespace kestra
