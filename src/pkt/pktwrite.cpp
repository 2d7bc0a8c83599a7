// SPDX-License-Identifier: GPL-2.0-or-later
// pktwrite: the Type 2+ packet writer (see pktwrite.h).
#include "pkt/pktwrite.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>

#include "driver/gateway.h"
#include "support/durable.h"
#include "support/gatedlog.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "support/platform.h"
#include "support/timematch.h"

namespace kestra {

std::string packetCounter;
std::string msgidCounter;
std::string msgidStateFile;

namespace {

// Serials reserved in the state file at a time: one small write per this many MSGIDs.
constexpr uint32_t kMsgidReserve = 256;
// The last serial the state file reserves for this run (0: none reserved yet).
uint32_t g_msgidReserved = 0;
bool g_msgidStateFailed = false;
bool g_inboundMissingTold = false;

uint32_t counter_value(std::string_view text) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

// The last serial an earlier run reserved, 0 when there is no readable state.
uint32_t read_msgid_state() {
    if (msgidStateFile.empty()) return 0;
    FilePtr fp = platform_open_regular(msgidStateFile);
    if (!fp) return 0;
    char text[16] = {};
    size_t n = std::fread(text, 1, 8, fp.get());
    return n == 8 ? counter_value(std::string_view(text, 8)) : 0;
}

// Writes the reservation under a temporary name and renames it over the state file.
bool write_msgid_state(uint32_t reserved) {
    const std::string temp = msgidStateFile + ".tmp";
    (void)platform_remove(temp);
    FilePtr fp = platform_fopen(temp, "wbx");
    if (!fp) return false;
    char text[16];
    std::snprintf(text, sizeof text, "%08lx\n", static_cast<unsigned long>(reserved));
    bool ok = std::fputs(text, fp.get()) >= 0;
    ok = platform_sync_close(std::move(fp)) == 0 && ok;
    ok = ok && platform_rename(temp, msgidStateFile) == 0;
    if (!ok) (void)platform_remove(temp);
    return ok;
}

// Advances the MSGID counter; reaching the end of the reservation reserves the next block
// first, so that no later run can hand out a serial of this one.
void next_msgid_serial() {
    next_counter(msgidCounter, 'f');
    if (msgidStateFile.empty() || g_msgidStateFailed) return;
    uint32_t value = counter_value(msgidCounter);
    if (g_msgidReserved != 0 && value <= g_msgidReserved) return;
    uint32_t reserved = value + kMsgidReserve - 1;
    if (reserved < value) reserved = 0xFFFFFFFFu;
    if (!write_msgid_state(reserved)) {
        g_msgidStateFailed = true;
        log_notify(5, "Could not write %s, MSGID serials may repeat", msgidStateFile.c_str());
        return;
    }
    g_msgidReserved = reserved;
}

// Output buffer of a packet file.
constexpr size_t kPktWriteBuffer = 65536;
// Names tried before pkt_open_next gives up.
constexpr int kMaxNameTries = 4096;

void put16(std::array<uint8_t, kPktHeaderSize>& h, size_t offset, uint32_t value) {
    h[offset] = uint8_t(value & 0xFF);
    h[offset + 1] = uint8_t((value >> 8) & 0xFF);
}

std::string hex8(std::time_t t) {
    std::string s(8, '0');
    unsigned long v = static_cast<unsigned long>(t) & 0xFFFFFFFFUL;
    for (int i = 7; i >= 0; --i, v >>= 4) s[size_t(i)] = "0123456789abcdef"[v & 0xF];
    return s;
}

bool is_hex_name(std::string_view s) {
    if (s.size() < 8) return false;
    for (size_t i = 0; i < 8; ++i) {
        const unsigned char c = fold_ascii(s[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The base names (up to the first dot, folded to lower case) of the files in Inbound that
// lie at or ahead of the packet counter: listed once per run and directory. The counter only
// moves forward, so names behind it never matter again and the set stays as small as the
// files ahead of it. A listing per packet would make a run quadratic in its packets.
struct TakenNames {
    std::string dir;
    bool listed = false;
    std::unordered_set<std::string> bases;
};
TakenNames g_taken;

// A run that writes its packets right after its start (a delivery on standard input) lists
// Inbound once: the listing that seeds the counter also gives the taken names and the staged
// packets an interrupted run left. Any other run lists again when it needs them, as files
// may have come in meanwhile.
struct StartListing {
    bool kept = false;
    std::string dir;
    // The folded base names as long as the counter, eight bytes each in their order (a
    // delivery into a full Inbound lists hundreds), and the names of staged packets.
    std::vector<uint64_t> bases;
    std::vector<std::string> staged;
};
StartListing g_startListing;

constexpr size_t kCounterDigits = 8;

// Eight bytes as a number that orders as the bytes do.
uint64_t packed(std::string_view eight) {
    uint64_t value = 0;
    for (size_t i = 0; i < kCounterDigits; ++i)
        value = value << 8 | static_cast<unsigned char>(eight[i]);
    return value;
}

// The folded base name of an entry, packed, when it is as long as the counter.
std::optional<uint64_t> packed_base(std::string_view name) {
    const size_t dot = name.find('.');
    if ((dot == std::string_view::npos ? name.size() : dot) != kCounterDigits) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < kCounterDigits; ++i) value = value << 8 | fold_ascii(name[i]);
    return value;
}

std::string unpacked(uint64_t value) {
    std::string eight(kCounterDigits, '\0');
    for (size_t i = kCounterDigits; i-- > 0; value >>= 8) eight[i] = char(value & 0xFF);
    return eight;
}

std::string folded_base(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    for (char& c : base) c = char(fold_ascii(c));
    return base;
}

// A name is taken when any file of Inbound has the counter as its base name, whatever the
// letter case: a packet a mailer dropped, our own temporary file, or a packet the tosser
// renamed to ".bad". Files that appeared after the listing are caught under the names a
// mailer or tosser gives them that nothing else would catch; the exclusive creation of the
// ".tmp" name and publishing the ".PKT" name without replacing decide those two.
bool name_taken(const std::string& counter) {
    const std::string base = folded_base(counter);
    if (!g_taken.listed || g_taken.dir != cfg.Inbound) {
        g_taken = TakenNames{cfg.Inbound, true, {}};
        // Only a base as long as the counter, which always has kCounterDigits characters, can
        // ever be taken by it; the bases are compared packed.
        if (base.size() == kCounterDigits) {
            const uint64_t mine = packed(base);
            auto take = [mine](uint64_t other) {
                if (other >= mine) g_taken.bases.insert(unpacked(other));
            };
            if (g_startListing.kept && g_startListing.dir == cfg.Inbound) {
                for (uint64_t other : g_startListing.bases) take(other);
            } else {
                (void)platform_each_dir_entry(
                    cfg.Inbound, "*",
                    [&take](const DirEntry& e) {
                        if (std::optional<uint64_t> other = packed_base(e.name)) take(*other);
                    },
                    false);
            }
        }
    }
    if (g_taken.bases.count(base)) return true;
    // A staged name the record holds stays its packet's for as long as the record keeps it.
    if (gated_names(counter + ".tmp")) return true;
    for (const char* suffix : {"", ".pkt", ".bad"})
        if (platform_exists(cfg.Inbound + counter + suffix)) return true;
    return false;
}

// Advances packetCounter to the next name nobody uses.
bool advance_to_free_name() {
    for (int i = 0; i < kMaxNameTries; ++i) {
        next_counter(packetCounter, 'f');
        if (!name_taken(packetCounter)) return true;
    }
    return false;
}

// "0000001f.tmp": a name the writer itself gives a packet it is still writing.
bool own_temp_packet_name(const std::string& name) {
    if (name.size() != 12 || !ends_with_nocase(name, ".tmp")) return false;
    for (size_t i = 0; i < 8; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void set_names(PktFile& pkt) {
    pkt.tmpPath = cfg.Inbound + packetCounter + ".tmp";
    pkt.finalPath = cfg.Inbound + packetCounter + ".PKT";
}

std::array<uint8_t, kPktHeaderSize> packet_header(const FidoAddress& orig,
                                                  const FidoAddress& dest) {
    std::array<uint8_t, kPktHeaderSize> h{};
    std::tm tm = platform_localtime(platform_now());
    put16(h, kPktOffOrigNode, uint32_t(orig.node));
    put16(h, kPktOffDestNode, uint32_t(dest.node));
    put16(h, kPktOffYear, uint32_t(tm.tm_year));
    put16(h, kPktOffMonth, uint32_t(tm.tm_mon));
    put16(h, kPktOffDay, uint32_t(tm.tm_mday));
    put16(h, kPktOffHour, uint32_t(tm.tm_hour));
    put16(h, kPktOffMinute, uint32_t(tm.tm_min));
    put16(h, kPktOffSecond, uint32_t(tm.tm_sec));
    put16(h, kPktOffBaud, 0);
    put16(h, kPktOffType, kPktType2);
    put16(h, kPktOffOrigNet, uint32_t(orig.net));
    put16(h, kPktOffDestNet, uint32_t(dest.net));
    h[kPktOffProductLow] = 0xFE;
    h[kPktOffRevisionMajor] = 1;
    // kPktOffPassword: no password
    put16(h, kPktOffQOrigZone, uint32_t(orig.zone));
    put16(h, kPktOffQDestZone, uint32_t(dest.zone));
    put16(h, kPktOffAuxNet, 0);
    put16(h, kPktOffCapValid, kPktCapValidType2Plus);
    h[kPktOffProductHigh] = 0x00;
    h[kPktOffRevisionMinor] = 9;
    put16(h, kPktOffCapWord, kPktCapType2Plus);
    put16(h, kPktOffOrigZone, uint32_t(orig.zone));
    put16(h, kPktOffDestZone, uint32_t(dest.zone));
    put16(h, kPktOffOrigPoint, uint32_t(orig.point));
    put16(h, kPktOffDestPoint, uint32_t(dest.point));
    // kPktOffProductData: 0
    return h;
}

// Writes text without its NUL bytes.
void write_text(PktFile* pkt, std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nul = text.find('\0', start);
        size_t end = nul == std::string_view::npos ? text.size() : nul;
        if (end > start) pkt_write_bytes(pkt, end - start, text.data() + start);
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
}

std::string control_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string control_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = format_exact(format, args);
    va_end(args);
    return text;
}

// A closed packet that waits under its staged name for the publishing round.
struct StagedPacket {
    std::string tmpPath;
    std::string finalPath;
    std::vector<std::string> keys;
};
std::vector<StagedPacket> g_staged;
bool g_stageFailed = false;  // set for the rest of the run once a round lost packets
bool g_inGate = false;       // kill_flush is asking: the round's own removals follow

// Renames a staged packet to its final name, never over a file: a taken name moves the
// counter on. False when it cannot be placed.
bool publish(StagedPacket& p) {
    for (int i = 0; i < kMaxNameTries; ++i) {
        int err = platform_rename_noreplace(p.tmpPath, p.finalPath);
        if (err == 0) return true;
        if (err != EEXIST || !advance_to_free_name()) return false;
        p.finalPath = cfg.Inbound + packetCounter + ".PKT";
        log_line(2, "Creating PKT %s", p.finalPath.c_str());
    }
    return false;
}

RemovalGate staged_gate() {
    g_inGate = true;
    const bool published = pkt_publish_staged();
    g_inGate = false;
    return published ? RemovalGate::Go : RemovalGate::Keep;
}

}  // namespace

PktFile::~PktFile() {
    if (fp) {
        std::fclose(fp);
        fp = nullptr;
        (void)platform_remove(tmpPath);
    }
}

std::string& next_counter(std::string& text, char highest) {
    char top = char(std::tolower(static_cast<unsigned char>(highest)));
    if (static_cast<unsigned char>(top) <= 0x60) top = 'z';
    for (size_t i = text.size(); i-- > 0;) {
        char c = text[i];
        char folded = char(std::tolower(static_cast<unsigned char>(c)));
        if (static_cast<unsigned char>(folded) < static_cast<unsigned char>(top)) {
            text[i] = c == '9' ? 'a' : char(c + 1);
            return text;
        }
        text[i] = '0';
    }
    return text;  // the carry passed the first character: all zeros
}

int pkt_clear_leftovers() {
    if (cfg.Inbound.empty()) return 0;
    int removed = 0;
    const int64_t startNs = int64_t(cfg.startTime) * 1000000000;
    std::vector<DirEntry> staged;
    if (g_startListing.kept && g_startListing.dir == cfg.Inbound) {
        for (const std::string& name : g_startListing.staged) {
            DirEntry e;
            e.name = name;
            e.mtimeNs = platform_file_mtime_ns(cfg.Inbound + name).value_or(0);
            staged.push_back(std::move(e));
        }
        std::sort(staged.begin(), staged.end(),
                  [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    } else {
        staged = platform_list_dir(cfg.Inbound, "*.tmp", ListOrder::NameAscending, true);
    }
    for (const DirEntry& e : staged) {
        // Nothing of this run is written yet, and the instance lock keeps other runs out.
        if (!own_temp_packet_name(e.name) || e.mtimeNs >= startNs + 1000000000) continue;
        const std::string path = cfg.Inbound + e.name;
        if (platform_file_kind(path) != FileKind::Regular) continue;
        if (gated_names(e.name)) {
            // Its keys reached the record: the packet is published, never gated again.
            StagedPacket staged{path, cfg.Inbound + e.name.substr(0, 8) + ".PKT", {}};
            if (publish(staged)) {
                durable_written(staged.finalPath);
                log_line(3, "Published %s, left staged by an interrupted run",
                         staged.finalPath.c_str());
            } else {
                log_notify(4, "Could not publish %s, left staged by an interrupted run",
                           path.c_str());
            }
            continue;
        }
        if (platform_remove(path) != 0) continue;
        log_line(3, "Removed %s, left by an interrupted run", path.c_str());
        ++removed;
    }
    return removed;
}

void pkt_add_key(PktFile* pkt, const std::string& key) {
    if (pkt) pkt->keys.push_back(key);
}

bool pkt_publish_staged() {
    if (g_staged.empty()) return !g_stageFailed;
    std::vector<StagedPacket> group;
    group.swap(g_staged);
    // The packets reach the disk under their staged names first.
    if (int err = durable_sync(); err != 0) {
        log_notify(4, "Could not sync the packets written, err=%d (%s): %zu packet%s dropped", err,
                   platform_strerror(err).c_str(), group.size(), group.size() == 1 ? "" : "s");
        for (const StagedPacket& p : group) (void)platform_remove(p.tmpPath);
        g_stageFailed = true;
        return false;
    }
    // Then their keys, each line naming the staged packet the next start looks for.
    const std::time_t now = platform_now();
    for (const StagedPacket& p : group) {
        const std::string name = p.tmpPath.substr(p.tmpPath.rfind('/') + 1);
        for (const std::string& key : p.keys) gated_add(key, name, now);
    }
    const bool recorded = gated_is_open();
    if (recorded) {
        if (int err = gated_commit(); err != 0) {
            // Published without their keys they would be gated again: they go, their input
            // stays.
            log_notify(4,
                       "Could not write the record of gated messages, err=%d (%s): %zu packet%s "
                       "dropped",
                       err, platform_strerror(err).c_str(), group.size(),
                       group.size() == 1 ? "" : "s");
            for (const StagedPacket& p : group) (void)platform_remove(p.tmpPath);
            g_stageFailed = true;
            return false;
        }
    }
    for (StagedPacket& p : group) {
        if (publish(p)) {
            // A recorded packet is published by the next start should its new name not reach
            // the disk; any other is synced under its new name before its input goes.
            if (!recorded) durable_written(p.finalPath);
            continue;
        }
        log_notify(4, "Could not publish %s", p.tmpPath.c_str());
        if (recorded) continue;  // the next start publishes it
        (void)platform_remove(p.tmpPath);
        g_stageFailed = true;
    }
    // The inputs whose packets this round covered go now, not at the end of the walk.
    if (!g_stageFailed && !g_inGate) (void)kill_flush();
    return !g_stageFailed;
}

void pkt_staged_reset() {
    g_staged.clear();
    g_stageFailed = false;
}

void pkt_seed_counters(bool listOnce) {
    g_taken.listed = false;
    g_startListing = StartListing{};
    pkt_staged_reset();
    std::string start = hex8(cfg.startTime);
    packetCounter = start;
    // The highest name seeds the counter. Only a name a mailer or this gateway could have
    // made counts; any other could turn into a path of its own once advanced.
    std::string highest;
    auto seed = [&highest](const DirEntry& e) {
        if (!e.isDir && ends_with_nocase(e.name, ".PKT") && is_hex_name(e.name) && e.name > highest)
            highest = e.name;
    };
    if (listOnce) {
        g_startListing.kept = true;
        g_startListing.dir = cfg.Inbound;
        (void)platform_each_dir_entry(
            cfg.Inbound, "*",
            [&seed](const DirEntry& e) {
                if (std::optional<uint64_t> base = packed_base(e.name))
                    g_startListing.bases.push_back(*base);
                if (own_temp_packet_name(e.name)) g_startListing.staged.push_back(e.name);
                seed(e);
            },
            false);
    } else {
        (void)platform_each_dir_entry(cfg.Inbound, "*.PKT", seed, false);
    }
    if (highest.size() >= 12) packetCounter = highest.substr(0, 8);
    // Serials never repeat across runs: start past what an earlier run reserved.
    uint32_t last = read_msgid_state();
    msgidCounter = last != 0 && last >= counter_value(start) ? hex8(std::time_t(last)) : start;
    g_msgidReserved = 0;
    g_msgidStateFailed = false;
    g_inboundMissingTold = false;
}

PktHandle pkt_open_next(std::string& path, const FidoAddress& orig, const FidoAddress* dest) {
    if (!dest) dest = &orig;
    if (cfg.Inbound.empty()) {
        // Never into the working directory, where no tosser looks. Said once a run, on
        // standard error too: the notify netmail that would carry it cannot be written.
        if (!g_inboundMissingTold) {
            std::fputs("Inbound not defined, no PKT written\n", stderr);
            g_inboundMissingTold = true;
        }
        log_line(5, "Inbound not defined, no PKT written");
        return nullptr;
    }
    bool haveName = advance_to_free_name();
    auto pkt = std::make_unique<PktFile>();
    set_names(*pkt);
    path = pkt->finalPath;
    log_line(2, "Creating PKT %s", path.c_str());
    FilePtr file;
    // "x": the temporary name is created exclusively; a file that appeared meanwhile moves
    // the counter on.
    for (int i = 0; haveName && i < kMaxNameTries && !file; ++i) {
        file = platform_fopen(pkt->tmpPath, "wbx");
        if (file || platform_errno() != EEXIST) break;
        if (!advance_to_free_name()) break;
        set_names(*pkt);
        path = pkt->finalPath;
    }
    if (!file) {
        std::fputs("Could not write PKT-Header!\n", stderr);
        log_line(5, "Could not open next PKT %s!", packetCounter.c_str());
        return nullptr;
    }
    pkt->fp = file.release();
    pkt->buffer = std::make_unique_for_overwrite<char[]>(kPktWriteBuffer);
    std::setvbuf(pkt->fp, pkt->buffer.get(), _IOFBF, kPktWriteBuffer);
    auto header = packet_header(orig, *dest);
    if (pkt_write_bytes(pkt.get(), header.size(), header.data()) != header.size()) {
        log_line(5, "Could not open next PKT %s!", packetCounter.c_str());
        return nullptr;  // the destructor removes the temporary file
    }
    return pkt;
}

PktHandle pkt_open_to_tonode(std::string& path) {
    return pkt_open_next(path, cfg.UUCPaddr, &cfg.Tonode);
}

namespace {

// The calendar fields of a moment read as UTC (the civil-from-days algorithm).
std::tm utc_calendar(std::time_t when) {
    long long t = static_cast<long long>(when);
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    long long y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs % 3600 / 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    tm.tm_wday = static_cast<int>((days % 7 + 11) % 7);
    return tm;
}

}  // namespace

int pkt_utc_offset(std::time_t when) {
    std::tm tm = platform_localtime(when);
    // The local calendar time read as UTC, less the moment: the zone's offset.
    long long days = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                     static_cast<unsigned>(tm.tm_mday));
    long long asUtc = days * 86400 + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    return static_cast<int>((asUtc - static_cast<long long>(when)) / 60);
}

std::string pkt_tzutc_text(int minutes) {
    std::string text = minutes < 0 ? "-" : "";
    long offset = minutes < 0 ? -static_cast<long>(minutes) : minutes;
    text += static_cast<char>('0' + offset / 600 % 10);
    text += static_cast<char>('0' + offset / 60 % 10);
    text += static_cast<char>('0' + offset % 60 / 10);
    text += static_cast<char>('0' + offset % 10);
    return text;
}

void pkt_msg_header(PktFile* pkt, const FidoAddress& orig, const FidoAddress& dest,
                    uint16_t attribute, std::time_t date, std::string_view subject,
                    std::string_view msgid, std::string_view fromName, std::string_view toName,
                    std::string_view area, std::string_view charset) {
    pkt_msg_header(pkt, orig, dest, attribute, PktDate{date, std::nullopt}, subject, msgid,
                   fromName, toName, area, charset);
}

void pkt_msg_header(PktFile* pkt, const FidoAddress& orig, const FidoAddress& dest,
                    uint16_t attribute, const PktDate& date, std::string_view subject,
                    std::string_view msgid, std::string_view fromName, std::string_view toName,
                    std::string_view area, std::string_view charset) {
    if (!pkt) {
        log_line(5, "Programmer error: PKT==NULL!");
        return;
    }
    pkt_write_word(pkt, 2);
    std::array<uint8_t, 12> fixed{};
    auto put = [&fixed](size_t offset, uint32_t v) {
        fixed[offset] = uint8_t(v & 0xFF);
        fixed[offset + 1] = uint8_t((v >> 8) & 0xFF);
    };
    put(0, uint32_t(orig.node));
    put(2, uint32_t(dest.node));
    put(4, uint32_t(orig.net));
    put(6, uint32_t(dest.net));
    put(8, attribute);
    put(10, 0);  // cost
    if (pkt_write_bytes(pkt, fixed.size(), fixed.data()) != fixed.size())
        std::fputs("Could not write Msg-Header!\n", stderr);

    const std::time_t when = date.when ? date.when : platform_now();
    const int zone = date.zone ? *date.zone : pkt_utc_offset(when);
    std::string dateText =
        platform_strftime("%d %b %y  %T", date.zone ? utc_calendar(when + std::time_t(zone) * 60)
                                                    : platform_localtime(when));
    pkt_write_field(pkt, dateText, kPktDateMax);
    pkt_write_field(pkt, toName, kPktNameMax);
    pkt_write_field(pkt, fromName, kPktNameMax);
    pkt_write_field(pkt, subject, kPktSubjectMax);

    if (!area.empty()) {
        pkt_write_string(pkt, "AREA:");
        pkt_write_string(pkt, area);
        pkt_write_string(pkt, "\r");
    } else {
        pkt_write_string(pkt, control_line("\x01INTL %d:%d/%d %d:%d/%d\r", dest.zone, dest.net,
                                           dest.node, orig.zone, orig.net, orig.node));
        if (orig.point != 0)
            pkt_write_string(pkt, control_line("\x01"
                                               "FMPT %d\r",
                                               orig.point));
        if (dest.point != 0) pkt_write_string(pkt, control_line("\x01TOPT %d\r", dest.point));
    }
    if (!msgid.empty()) {
        pkt_write_string(pkt, "\x01MSGID: ");
        pkt_write_string(pkt, msgid);
        pkt_write_string(pkt, "\r");
    } else {
        next_msgid_serial();
        pkt_write_string(pkt, "\x01MSGID: " + fidotoa(orig) + " " + msgidCounter + "\r");
    }
    if (!charset.empty()) {
        pkt_write_string(pkt,
                         "\x01"
                         "CHRS: ");
        pkt_write_string(pkt, charset);
        // UTF-8 is the one multi-byte set that FidoNet names, at level 4.
        pkt_write_string(pkt, charset.size() == 5 && (charset[0] | 0x20) == 'u' &&
                                      (charset[1] | 0x20) == 't' && (charset[2] | 0x20) == 'f' &&
                                      charset.substr(3) == "-8"
                                  ? " 4\r"
                                  : " 2\r");
    }
    pkt_write_string(pkt, "\x01TZUTC: " + pkt_tzutc_text(zone) + "\r");
    pkt_write_string(pkt, std::string("\x01PID: ") + kPktPid + "\r");
}

void pkt_write_string(PktFile* pkt, std::string_view text) {
    write_text(pkt, text);
}

void pkt_printf(PktFile* pkt, const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::string text = format_exact(format, args);
    va_end(args);
    write_text(pkt, text);
}

size_t pkt_write_bytes(PktFile* pkt, size_t length, const void* data) {
    if (!pkt || !pkt->fp) return 0;
    if (length == 0) return 0;
    size_t n = std::fwrite(data, 1, length, pkt->fp);
    pkt->written += n;
    if (n != length) {
        pkt->failed = true;
        std::fprintf(stderr, "Error writing %lu bytes to PKT\n",
                     static_cast<unsigned long>(length));
    }
    return n;
}

void pkt_write_char(PktFile* pkt, unsigned char c) {
    if (pkt_write_bytes(pkt, 1, &c) != 1) std::fprintf(stderr, "Could not write char %c!\n", c);
}

void pkt_write_word(PktFile* pkt, uint16_t value) {
    std::array<uint8_t, 2> b{uint8_t(value & 0xFF), uint8_t(value >> 8)};
    if (pkt_write_bytes(pkt, b.size(), b.data()) != b.size())
        std::fprintf(stderr, "Could not write %hu!\n", value);
}

void pkt_write_field(PktFile* pkt, std::string_view text, size_t maximum) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.size() > maximum) text = text.substr(0, utf8_cut(text, maximum));
    pkt_write_bytes(pkt, text.size(), text.data());
    pkt_write_char(pkt, 0);
}

void pkt_append_file(PktFile* pkt, const std::string& path, const PktFilter& filter) {
    if (!pkt) {
        log_line(5, "Programmer error: PKT==NULL!");
        return;
    }
    if (path.empty()) return;
    log_line(0, "Append %s to PKT", path.c_str());
    FilePtr in = platform_open_regular(path, true);
    if (!in) {
        log_line(5, "Could not open %s!", path.c_str());
        return;
    }
    // Pieces of at most 65,535 bytes, as a 65,536-byte line buffer gives them. A carriage
    // return that ends a full piece is held back until the next byte shows whether it belongs
    // to a CR LF line end.
    std::string piece;
    piece.reserve(kPktAppendPiece);
    bool heldCR = false;
    auto emit = [&]() {
        for (char& ch : piece)
            if (ch == '\n') ch = '\r';
        if (filter) filter(piece);
        pkt_write_string(pkt, piece);
        piece.clear();
    };
    auto add = [&](char ch) {
        piece += ch;
        if (piece.size() == kPktAppendPiece - 1) emit();
    };
    int c;
    while ((c = std::getc(in.get())) != EOF) {
        if (heldCR) {
            heldCR = false;
            if (c == '\n') {
                piece += '\n';
                emit();
                continue;
            }
            add('\r');
        }
        if (c == '\n') {
            if (!piece.empty() && piece.back() == '\r') piece.pop_back();
            piece += '\n';
            emit();
        } else if (c == '\r' && piece.size() == kPktAppendPiece - 2) {
            heldCR = true;
        } else {
            add(char(c));
        }
    }
    if (heldCR) add('\r');
    if (!piece.empty()) emit();
    if (std::fclose(in.release()) != 0) log_line(5, "Could not close %s!", path.c_str());
}

int pkt_close(PktHandle& handle) {
    if (!handle) return -1;
    PktFile& pkt = *handle;
    bool ok = !pkt.failed;
    if (pkt.fp) {
        if (std::fflush(pkt.fp) != 0 || std::ferror(pkt.fp)) ok = false;
        if (std::fclose(pkt.fp) != 0) {
            std::fputs("Could not close Announce-PKT!\n", stderr);
            ok = false;
        }
        pkt.fp = nullptr;
    } else {
        ok = false;
    }
    // Once the record cannot be written, a packet whose keys it would miss is not published:
    // its input stays for a later run.
    if (!pkt.keys.empty() && gated_broken()) ok = false;
    if (ok && !pkt.keys.empty() && gated_is_open()) {
        // Staged: the publishing round records its keys, then renames it.
        kill_set_gate(staged_gate);
        durable_written(pkt.tmpPath, pkt.written);
        for (const std::string& key : pkt.keys) gated_note(key);
        g_staged.push_back(StagedPacket{pkt.tmpPath, pkt.finalPath, std::move(pkt.keys)});
        handle.reset();
        if (g_staged.size() >= kPktRoundPackets || durable_pending_bytes() >= kPktRoundBytes)
            (void)pkt_publish_staged();
        return 0;
    }
    // Published under the final name, never over a file that appeared meanwhile.
    StagedPacket p{pkt.tmpPath, pkt.finalPath, {}};
    const int result = ok && publish(p) ? 0 : -1;
    if (result != 0)
        (void)platform_remove(pkt.tmpPath);
    else
        durable_written(p.finalPath, pkt.written);  // synced before its input is removed
    handle.reset();
    return result;
}

}  // namespace kestra
