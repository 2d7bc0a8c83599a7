// SPDX-License-Identifier: GPL-2.0-or-later
// pktwrite: the Type 2+ packet writer and the packet-name and MSGID counters.
//
// DESCRIPTION
//   pkt_open_next creates the next packet in Inbound: it advances packetCounter past every
//   name already in use (a packet of that name in any letter case, or any other file of that
//   base name), writes the 58-byte header into "XXXXXXXX.tmp" and hands back the handle.
//   pkt_msg_header writes one packed-message header with the gateway's control lines; the
//   pkt_write_... family, pkt_printf and pkt_append_file write the body. The caller ends each
//   message with the byte 0 and the packet with the word 0, then calls pkt_close, which
//   publishes the file as "XXXXXXXX.PKT" by a rename that never replaces a file. A handle that
//   is dropped without pkt_close discards its temporary file, so the Fido tosser never sees a
//   half-written packet.
//   A packet that carries gated messages (pkt_add_key: their keys in the record of gated
//   messages, gatedlog.h) is staged instead: pkt_close leaves it under its ".tmp" name, which
//   Fido tossers ignore, and the publishing round (pkt_publish_staged, also asked by
//   kill_flush before any input goes) syncs what was written, writes the keys to the record,
//   naming each packet by its staged name, and only then renames the packets. A crash before
//   the record's sync leaves packets the next start removes (their input is still there); a
//   crash after it leaves packets the next start publishes (pkt_clear_leftovers), so a message
//   is neither lost nor gated twice. A staged name the record holds is never given again.
//   The counters (packetCounter, msgidCounter) live for the whole run; pkt_seed_counters sets
//   them at start-up from the packets in Inbound and the start time.
//
// DIAGNOSTICS
//   The byte writers report short writes on standard error and never log; a short write
//   sticks to the handle, and pkt_close then removes the packet and returns -1 so that the
//   caller keeps its input. pkt_open_next logs "Creating PKT %s" (level 2) and its failure
//   (level 5); pkt_msg_header and pkt_append_file log programmer errors and unreadable files.
//
// SECURITY
//   Message texts come from outside. The text writers never write a NUL (a NUL inside a text
//   is dropped) and the fixed fields end at the first NUL of their value and at their length
//   limit, so no text can end a message early and start a forged one. Formatting is sized
//   exactly before it is done. Packet names are built only from hexadecimal digits; a packet
//   file never replaces an existing file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/fidoaddr.h"
#include "kestra_version.h"
#include "pkt/pktformat.h"

namespace kestra {

inline constexpr size_t kPktDateMax = 19;
inline constexpr size_t kPktNameMax = 35;
inline constexpr size_t kPktSubjectMax = 71;
inline constexpr size_t kPktAppendPiece = 65536;
inline constexpr const char* kPktPid = "Kestra " KESTRA_VERSION_TEXT;

// The two process-wide counters: 8 characters of 0-9 and a-f (A-F when seeded so).
extern std::string packetCounter;
extern std::string msgidCounter;
// The small state file that keeps MSGID serials unique across runs (the driver sets it to
// "kestra.msgid" in the state directory, StateDir); empty keeps no state.
extern std::string msgidStateFile;
inline constexpr const char* kMsgidStateName = "kestra.msgid";

// One packet being written. Only the functions below use it.
class PktFile {
  public:
    PktFile() = default;
    PktFile(const PktFile&) = delete;
    PktFile& operator=(const PktFile&) = delete;
    // Discards unfinished work: closes and removes the temporary file.
    ~PktFile();

    std::FILE* fp = nullptr;
    std::string tmpPath;    // Inbound + counter + ".tmp"
    std::string finalPath;  // Inbound + counter + ".PKT"
    bool failed = false;    // a write came up short
    uint64_t written = 0;   // bytes handed to the file
    // The stream's buffer, left unzeroed: its pages are touched only as far as it fills.
    std::unique_ptr<char[]> buffer;
    std::vector<std::string> keys;  // record keys of the gated messages it carries
};
using PktHandle = std::unique_ptr<PktFile>;

// Advances a counter string in place (see the module description of next_counter) and
// returns it. `highest` is the highest digit; at or below '`' 'z' is used.
std::string& next_counter(std::string& text, char highest);

// Start-up: packetCounter from the last "*.PKT" in cfg.Inbound (or cfg.startTime),
// msgidCounter from cfg.startTime. listOnce is for a run that writes its packets right after
// its start (a delivery on standard input): the same listing then gives the names taken in
// Inbound and the leftovers pkt_clear_leftovers deals with, where any other run lists Inbound
// again for each, to see what came in meanwhile.
void pkt_seed_counters(bool listOnce = false);

// Start of a run, after gated_open: of the packets an interrupted run left under the ".tmp"
// names the writer creates (8 digits, modified no later than cfg.startTime) in cfg.Inbound,
// those the record names are published (their keys were recorded, their input may be gone)
// and the rest are removed, each with a level-3 line; the count removed is returned.
int pkt_clear_leftovers();

// A publishing round is due when this many staged packets, or this much written output, wait.
inline constexpr size_t kPktRoundPackets = 1024;
inline constexpr uint64_t kPktRoundBytes = 32u << 20;

// The packet carries the gated message of this record key: pkt_close stages it (while the
// record is open; without one it publishes at once, as a packet without keys).
void pkt_add_key(PktFile* pkt, const std::string& key);

// The publishing round of the staged packets: sync, keys into the record, renames. False when
// a staged packet could not be made durable (logged; it is removed) -- then, and for the rest
// of the run, the inputs are to be kept.
[[nodiscard]] bool pkt_publish_staged();

// Forgets the staged packets and a failed round (tests; a new run).
void pkt_staged_reset();

// Creates the next packet; `path` receives the final path. With dest null the origin is used
// for both addresses. Null when the file cannot be created or its header not written.
[[nodiscard]] PktHandle pkt_open_next(std::string& path, const FidoAddress& orig,
                                      const FidoAddress* dest);

// The packet every part of the gateway writes: from UUCPaddr to Tonode, the Fido system whose
// inbound receives it. A packet header names the next hop only; each message keeps its own
// final destination in its header and its INTL/FMPT/TOPT lines.
[[nodiscard]] PktHandle pkt_open_to_tonode(std::string& path);

// Writes one packed-message header and the control lines AREA or INTL/FMPT/TOPT, MSGID,
// CHRS, TZUTC and PID. date 0 means now. An empty msgid generates one; an empty area makes a
// netmail; an empty charset writes no CHRS line.
// Minutes the local time zone is ahead of UTC at a time (negative west of Greenwich).
[[nodiscard]] int pkt_utc_offset(std::time_t when);

// The TZUTC text of an offset in minutes: "hhmm", with "-" before it west of Greenwich.
[[nodiscard]] std::string pkt_tzutc_text(int minutes);

void pkt_msg_header(PktFile* pkt, const FidoAddress& orig, const FidoAddress& dest,
                    uint16_t attribute, std::time_t date, std::string_view subject,
                    std::string_view msgid, std::string_view fromName, std::string_view toName,
                    std::string_view area, std::string_view charset);

// The date of a message: a moment, and the zone its writer stated, in minutes east of
// Greenwich. With a zone, the header's date is the writer's wall-clock time (the moment in
// that zone) and TZUTC states that zone, so both name the same moment; without one, local
// time and the local offset at that moment.
struct PktDate {
    std::time_t when = 0;  // 0: now
    std::optional<int> zone;
};
void pkt_msg_header(PktFile* pkt, const FidoAddress& orig, const FidoAddress& dest,
                    uint16_t attribute, const PktDate& date, std::string_view subject,
                    std::string_view msgid, std::string_view fromName, std::string_view toName,
                    std::string_view area, std::string_view charset);

// Text writers: a NUL inside the text is dropped.
void pkt_write_string(PktFile* pkt, std::string_view text);
void pkt_printf(PktFile* pkt, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Raw writers.
void pkt_write_char(PktFile* pkt, unsigned char c);
void pkt_write_word(PktFile* pkt, uint16_t value);
size_t pkt_write_bytes(PktFile* pkt, size_t length, const void* data);
// At most `maximum` characters of text (up to its first NUL), then one NUL.
void pkt_write_field(PktFile* pkt, std::string_view text, size_t maximum);

// A filter may rewrite each piece of an appended file in place.
using PktFilter = std::function<void(std::string& piece)>;
// Copies a text file into the message body in pieces of at most 65,535 bytes, line ends
// turned into carriage returns (a CR before a LF is dropped).
void pkt_append_file(PktFile* pkt, const std::string& path, const PktFilter& filter = {});

// Closes the packet and clears the handle. 0: published under its final name (staged for the
// next publishing round when it carries keys). -1: a write or the close failed, or it could
// not be published; the file is removed and the caller keeps its input.
[[nodiscard]] int pkt_close(PktHandle& pkt);

}  // namespace kestra
