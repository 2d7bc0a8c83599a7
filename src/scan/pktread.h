// SPDX-License-Identifier: GPL-2.0-or-later
// pktread: the packet and message reader of the scan side.
//
// DESCRIPTION
//   pkt_read_header decodes a packet header. pkt_read checks a Type 2+ packet's header, reads each
//   packed message into a FidoMessage (fixed fields, header strings, control lines, area, origin,
//   body lines wrapped by Linebreak, file attaches, addresses, date) and hands it to the consumer
//   the caller passes (the conversion to RFC mail and news). pkt_read_file is what the outbound
//   walk calls: it reads one packet file and renames a damaged one to ".bad" so that it is never
//   deleted.
//
// DIAGNOSTICS
//   Progress at level 0; refusals ("Error reading PKT header", "Can only handle type 2+
//   (fsc-48)", "Wrong destination aka %s") and damage through log_notify. The result tells
//   the caller whether the packet was read to its end, refused or damaged, or not opened.
//
// SECURITY
//   Packets come from outside. Bytes are read through the bounds-checked PktStream; strings
//   of any length, a packet cut at any byte and garbage after the last message end the read
//   cleanly, and memory stays within the size of the file. File-attach names are outside
//   input: a flow file's own lines are matched by name, and without flow lines only a plain
//   file name (no directory part, no "..") is looked up in Outbound.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "address/fidoaddr.h"
#include "pkt/pktbytes.h"
#include "support/lists.h"

namespace kestra {

inline constexpr size_t kPktTestPrefix = 78;

struct FidoMessage {
    uint16_t origNode = 0;
    uint16_t destNode = 0;
    uint16_t origNet = 0;
    uint16_t destNet = 0;
    uint16_t attribute = 0;
    uint16_t cost = 0;
    std::string fromName;
    std::string toName;
    std::string subject;  // a file attach keeps its first name only
    std::string dateText;
    std::optional<std::string> area;
    std::optional<std::string> charset;
    std::optional<std::string> tzutc;  // the sender's offset from UTC, as its TZUTC line says
    std::optional<std::string> origin;
    std::optional<std::string> intl;
    std::optional<std::string> msgid;
    std::optional<std::string> reply;
    FidoAddress orig;
    FidoAddress dest;
    std::time_t date = 0;
    StringList controlLines;
    MessageLines bodyLines;
    // continues[i]: bodyLines[i] is a piece that wrapping cut from the same text line as
    // bodyLines[i - 1]. Shorter than bodyLines (or empty) where nothing was cut.
    std::vector<bool> continues;
    StringList attachments;
};

// Receives each message with the packet's originating address and the last body line that
// came from a non-empty text line. False: the message could not be dealt with (its output
// could not be written); the reader goes on with the next message either way, but the
// packet is then reported as Kept so that nothing of it is lost.
using FidoMessageConsumer =
    std::function<bool(FidoMessage& msg, const FidoAddress& pktOrig, const std::string& lastLine)>;

enum class PktReadStatus {
    CannotOpen,  // the file stays where it is
    Done,        // read to its end: the caller may delete it
    Damaged,     // refused or cut short: the caller keeps it as ".bad"
    Kept,        // read to its end, but a message was not dealt with: the file stays
};

enum class MsgReadStatus {
    Ok,            // the message ended with its NUL
    Truncated,     // the file ended inside the text; the record holds what was there
    HeaderDefect,  // a fixed field or header string is missing; the record is unusable
};

// A packet header as the readers use it: the addresses with the aux net applied (a net field
// of 0xFFFF stands for the aux net), the type and capability words and what identifies the
// sending program.
struct PktHeader {
    FidoAddress orig;
    FidoAddress dest;
    uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month from 0
    uint16_t baud = 0;
    uint16_t type = 0;
    uint16_t capWord = 0;
    uint16_t capValid = 0;  // as it stands: the byte-swapped copy of the capability word
    uint8_t productLow = 0, productHigh = 0;
    uint8_t revisionMajor = 0, revisionMinor = 0;
    uint32_t productData = 0;
    bool passwordSet = false;
    // The capability word and its copy agree (bit 15 aside): a Type 2+ header.
    bool capOk = false;
};

// Decodes the first kPktHeaderSize bytes of a packet; none when there are fewer.
[[nodiscard]] std::optional<PktHeader> pkt_read_header(std::span<const uint8_t> bytes);

// Reads one packet. flowLines: the lines of the flow file that listed the bundle the packet
// came from, or null for a loose packet.
[[nodiscard]] PktReadStatus pkt_read(const std::string& path, const StringList* flowLines,
                                     const FidoMessageConsumer& consumer);

// Reads one message from just behind its type word. byteCount receives the approximate count
// of text bytes, lastLine the last body line that came from a non-empty text line.
[[nodiscard]] MsgReadStatus pkt_read_message(PktStream& in, FidoMessage& msg,
                                             const FidoAddress& pktOrig,
                                             const StringList* flowLines, unsigned long& byteCount,
                                             std::string& lastLine);

// The outbound walk's step for one packet file: Done (delete it with kill_file), Damaged
// (already renamed to ".bad"; or left in place when no ".bad" name was free), CannotOpen
// and Kept (it stays).
[[nodiscard]] PktReadStatus pkt_read_file(const std::string& path, const StringList* flowLines,
                                          const FidoMessageConsumer& consumer);

// Parses a packed message's date text ("%d %b %y  %H:%M:%S") as local time.
[[nodiscard]] std::optional<std::time_t> pkt_parse_date(std::string_view text);

}  // namespace kestra
