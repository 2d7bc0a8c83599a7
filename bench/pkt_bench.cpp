// SPDX-License-Identifier: GPL-2.0-or-later
// pkt_bench: throughput of the packet writer and reader next to a plain copy of the same bytes.
//
// Writes a packet set of realistic netmail and echomail (at least 100 MB unless a size in MB
// is given), reads it back with the packet reader, and copies the same files with plain
// block reads and writes, all in the same run and directory. Usage: pkt_bench [MB] [dir]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_mark.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "scan/pktread.h"
#include "support/platform.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A body of typical mail text: lines of 40 to 75 characters, a quote block, a signature.
std::string make_body(size_t bytes, unsigned seed) {
    static const char* words[] = {"the",     "gateway", "packet", "message", "mail",  "news",
                                  "FidoNet", "UUCP",    "node",   "point",   "sysop", "area",
                                  "tosser",  "reply",   "echo",   "netmail", "with",  "from",
                                  "to",      "and",     "that",   "about",   "this",  "there"};
    std::string body;
    std::string line;
    // Unsigned arithmetic wraps, so no seed can overflow. Seed 0 starts from x = 1, and the same
    // seed and size give the same text on each run.
    unsigned x = seed * 2654435761u + 1;
    // Only finished lines count towards the size, so the body ends somewhat longer than asked: the
    // last line, the partial one and the signature come on top.
    while (body.size() < bytes) {
        x = x * 1103515245u + 12345u;
        // The word is taken from the upper bits, as the low bits of such a generator repeat after
        // a short cycle.
        const char* w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        // Three bits must be zero, so about one line start in eight becomes a quote.
        if (line.empty() && (x & 0x700) == 0) line = " > ";
        // The limit is drawn afresh for each word, from 40 to 75. A line of 38 characters and a
        // seven-letter word need 46, so it breaks for limits of 40 to 45. The rejected word is
        // dropped and the next pass draws another. An empty line cannot reach the limit, so each
        // break has text to write.
        if (line.size() + 1 + std::string(w).size() > 40 + (x >> 8) % 36) {
            body += line + "\r";
            line.clear();
            if ((x & 0xF000) == 0) body += "\r";
            continue;
        }
        if (!line.empty() && line.back() != ' ') line += ' ';
        line += w;
    }
    body += line + "\r\r-- \rA. Sender, somewhere\r";
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    size_t totalMB = argc > 1 ? size_t(std::stoul(argv[1])) : 100;
    fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    // The time in the name gives the run a directory of its own, which matters because the whole
    // tree is deleted at the end.
    fs::path work = base / ("kestra-pkt-bench-" + std::to_string(platform_now()));
    fs::create_directories(work / "in");
    fs::create_directories(work / "copy");

    gateway_reset();
    cfg.Inbound = (work / "in").string() + "/";
    cfg.Outbound = (work / "out").string() + "/";
    cfg.UUCPaddr = FidoAddress{2, 240, 5, 0, std::nullopt};
    cfg.Tonode = FidoAddress{2, 240, 1, 0, std::nullopt};
    cfg.startTime = platform_now();
    pkt_seed_counters();

    // Megabytes are decimal here, matching the division by 1e6 in the report.
    const size_t target = totalMB * 1000 * 1000;
    const size_t perPacket = 1000 * 1000;
    std::vector<std::string> bodies;
    // The bodies are made before the clock starts, so that their cost stays out of the write
    // phase. Sizes spread from 800 bytes upwards: i = 15 asks for 6,755 and i = 16 wraps round to
    // 1,152.
    for (unsigned i = 0; i < 64; ++i) bodies.push_back(make_body(800 + (i * 397) % 6000, i));
    const FidoAddress gw = cfg.UUCPaddr;
    const FidoAddress hub = cfg.Tonode;
    // Packets go from the hub to the gateway so that the reader accepts them.
    std::vector<std::string> paths;
    size_t written = 0;
    unsigned long messages = 0;
    bench::phase_begin("write");
    auto start = Clock::now();
    while (written < target) {
        std::string path;
        PktHandle pkt = pkt_open_next(path, hub, &gw);
        if (!pkt) return 1;
        size_t inPacket = kPktHeaderSize;
        while (inPacket < perPacket) {
            const std::string& body = bodies[messages % bodies.size()];
            // Messages 0, 3, 6 and so on are netmail, the two between them echomail. The choice
            // sets the attribute, addressee and area below, and whether an origin, SEEN-BY and
            // PATH follow the text.
            bool echo = messages % 3 != 0;
            // The sender cycles through zones 1 to 4, nets 100 to 149 and nodes 1 to 300, with
            // point 1 on every seventh message. Message 7 comes from zone 4, net 107, node 8,
            // point 0 + 1.
            FidoAddress from{1 + int(messages % 4), 100 + int(messages % 50),
                             1 + int(messages % 300), int(messages % 7 == 0), std::nullopt};
            pkt_msg_header(pkt.get(), from, gw, echo ? 0 : kAttrPrivate, 0,
                           "Re: a subject of ordinary length", "", "Some Fido User",
                           echo ? "All" : "Gate User", echo ? "KESTRA.BENCH" : "", "LATIN-1");
            pkt_write_string(pkt.get(), body);
            if (echo) {
                pkt_printf(pkt.get(), "--- Kestra\r * Origin: A BBS somewhere (%d:%d/%d)\r",
                           from.zone, from.net, from.node);
                pkt_write_string(pkt.get(),
                                 "SEEN-BY: 240/1 5 6 7 100 101 102 103 104 105 200 201 300\r"
                                 "\x01PATH: 240/1 100/1\r");
            }
            // A zero byte ends the text of a message; without it the reader would run on into the
            // next header.
            pkt_write_char(pkt.get(), 0);
            // The 230 is a flat allowance for all that surrounds the body. It only decides when to
            // start a new packet or stop; the rates use the real file sizes.
            inPacket += body.size() + 230;
            ++messages;
        }
        // A zero word where the next message would begin marks the end of the packet.
        pkt_write_word(pkt.get(), 0);
        if (pkt_close(pkt) != 0) return 1;
        paths.push_back(path);
        written += inPacket;
    }
    double writeSeconds = seconds_since(start);
    bench::phase_end("write", messages);
    uintmax_t bytes = 0;
    // Sizes are read after the writer has closed each packet, and outside the timed phases.
    for (const auto& p : paths) bytes += fs::file_size(p);

    unsigned long readMessages = 0;
    unsigned long bodyLines = 0;
    bench::phase_begin("read");
    start = Clock::now();
    for (const auto& p : paths) {
        PktReadStatus st =
            pkt_read(p, nullptr, [&](FidoMessage& m, const FidoAddress&, const std::string&) {
                // The callback only counts, so the phase measures the reader itself. The message
                // count is checked against the number written when main returns.
                ++readMessages;
                bodyLines += m.bodyLines.size();
                return true;
            });
        if (st != PktReadStatus::Done) return 1;
    }
    double readSeconds = seconds_since(start);
    bench::phase_end("read", readMessages);

    // Plain copy of the same bytes: 64 KB blocks in, 64 KB blocks out.
    std::vector<char> block(65536);
    bench::phase_begin("copy");
    start = Clock::now();
    for (const auto& p : paths) {
        FilePtr in = platform_fopen(p, "rb");
        FilePtr out = platform_fopen((work / "copy" / fs::path(p).filename()).string(), "wb");
        if (!in || !out) return 1;
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), in.get())) > 0)
            if (std::fwrite(block.data(), 1, n, out.get()) != n) return 1;
        // Closing by hand shows a write error that appears only when the last buffered bytes go
        // out. release() gives up ownership first, so the file is not closed twice.
        if (std::fclose(out.release()) != 0) return 1;
    }
    double copySeconds = seconds_since(start);
    bench::phase_end("copy", messages);

    double mb = double(bytes) / 1e6;
    std::printf("packet set: %zu packets, %lu messages, %.1f MB\n", paths.size(), messages, mb);
    std::printf("write: %7.1f MB/s  (%.2f s)\n", mb / writeSeconds, writeSeconds);
    std::printf("read:  %7.1f MB/s  (%.2f s, %lu messages, %lu body lines)\n", mb / readSeconds,
                readSeconds, readMessages, bodyLines);
    std::printf("copy:  %7.1f MB/s  (%.2f s)\n", mb / copySeconds, copySeconds);
    // With an error code, a failed clean-up neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(work, ec);
    return readMessages == messages ? 0 : 1;
}
