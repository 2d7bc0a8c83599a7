// SPDX-License-Identifier: GPL-2.0-or-later
// scan_bench: the scan side's throughput -- a packet of 10,000 netmails and one of 10,000
// echomails gated into mail and news jobs -- next to a plain copy of the same packets, with
// the peak memory after a small packet and after the large ones (it must stay flat), and next
// to a copy of the spool files each packet made, synced in the same rounds (out-copy). The
// gating time includes syncing what was written; run it under eatmydata for the same run
// without syncs.
// Usage: scan_bench [messages] [dir]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_mark.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "scan/fidorfc.h"
#include "scan/pktread.h"
#include "support/durable.h"
#include "support/platform.h"
#include "uucp/jobwriter.h"
#include "uucp/sequence.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory in kB (VmHWM of /proc/self/status).
long peak_kb() {
    FilePtr f = platform_fopen("/proc/self/status", "rb");
    std::string line;
    while (f && platform_read_text_line(f.get(), line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stol(line.substr(6));
    return -1;
}

std::string body_text(unsigned i) {
    std::string body = "Hello there,\r\rthis is message " + std::to_string(i) +
                       " of the benchmark, with some ordinary text\r";
    for (int l = 0; l < 12; ++l)
        body += "a line of mail text about the gateway, packets, nodes and points " +
                std::to_string(l) + "\r";
    body += "\r-- \rA. Sender\r";
    return body;
}

// A packet of n messages from the hub to the gateway; echo: to an area, else netmail to an
// Internet address.
std::string write_packet(unsigned n, bool echo) {
    std::string path;
    const FidoAddress gw = cfg.UUCPaddr;
    PktHandle pkt = pkt_open_next(path, cfg.Tonode, &gw);
    if (!pkt) return "";
    const FidoAddress from{2, 240, 6, 0, std::nullopt};
    for (unsigned i = 0; i < n; ++i) {
        pkt_msg_header(pkt.get(), from, gw, echo ? 0 : kAttrPrivate, 0, "A subject of the bench",
                       "", "Bench User", echo ? "All" : "bob@example.com",
                       echo ? "KESTRA.BENCH" : "", "IBMPC 2");
        pkt_write_string(pkt.get(), body_text(i));
        if (echo)
            pkt_write_string(pkt.get(),
                             "--- Kestra\r * Origin: A BBS somewhere (2:240/6)\r"
                             "SEEN-BY: 240/1 5 6\r\x01PATH: 240/6\r");
        pkt_write_char(pkt.get(), 0);
    }
    pkt_write_word(pkt.get(), 0);
    if (pkt_close(pkt) != 0) return "";
    return path;
}

struct Run {
    unsigned long messages = 0;
    double seconds = 0;
};

Run gate_packet(const std::string& path) {
    Run run;
    auto start = Clock::now();
    PktReadStatus st =
        pkt_read(path, nullptr, [&run](FidoMessage& m, const FidoAddress& o, const std::string& l) {
            ++run.messages;
            return fido_to_rfc(m, o, l);
        });
    // As a run ends: the last jobs are published and everything written reaches the disk.
    bool durable = uucp_jobs_publish() && durable_sync() == 0;
    run.seconds = seconds_since(start);
    if (!durable) run.messages = 0;
    if (st != PktReadStatus::Done) run.messages = 0;
    return run;
}

double copy_seconds(const std::string& path, const fs::path& target) {
    std::vector<char> block(65536);
    auto start = Clock::now();
    FilePtr in = platform_fopen(path, "rb");
    FilePtr out = platform_fopen(target.string(), "wb");
    if (!in || !out) return -1;
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), in.get())) > 0)
        if (std::fwrite(block.data(), 1, n, out.get()) != n) return -1;
    if (std::fclose(out.release()) != 0) return -1;
    return seconds_since(start);
}

// The floor of the output side: the spool files a packet made, copied into fresh files and
// synced the way the job writer syncs them, once per 1,024 jobs. It is what writing those
// bytes as files costs on this disk, with no conversion at all.
double output_copy_seconds(const fs::path& spool, const fs::path& target) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(spool))
        if (entry.is_regular_file()) files.push_back(entry.path());
    fs::create_directories(target);
    std::vector<char> block(65536);
    auto start = Clock::now();
    size_t n = 0;
    for (const fs::path& from : files) {
        FilePtr in = platform_fopen(from.string(), "rb");
        FilePtr out = platform_fopen((target / from.filename()).string(), "wbx");
        if (!in || !out) return -1;
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), in.get())) > 0)
            if (std::fwrite(block.data(), 1, got, out.get()) != got) return -1;
        if (std::fclose(out.release()) != 0) return -1;
        if (++n % (3 * kPublishRoundJobs) == 0 && platform_sync_filesystem(target.string()) != 0)
            return -1;
    }
    if (platform_sync_filesystem(target.string()) != 0) return -1;
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned n = argc > 1 ? unsigned(std::stoul(argv[1])) : 10000;
    fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    fs::path work = base / ("kestra-scan-bench-" + std::to_string(platform_now()));
    for (const char* d : {"in", "spool", "copy"}) fs::create_directories(work / d);

    gateway_reset();
    cfg.Nodename = "gw";
    cfg.Domain = "dom";
    cfg.fullDomain = "gw.dom";
    cfg.Inbound = (work / "in").string() + "/";
    cfg.SpoolDir = (work / "spool").string() + "/";
    cfg.Outbound = cfg.Inbound;
    cfg.UUCPaddr = FidoAddress{2, 240, 5, 0, std::nullopt};
    cfg.Tonode = FidoAddress{2, 240, 1, 0, std::nullopt};
    cfg.startTime = platform_now();
    // The jobs go to one neighbour through the job writer, sequence numbers from the start.
    cfg.MailHost = cfg.NewsHost = cfg.UUCPUplink = "uplink";
    uucp_jobs_reset();
    spool_sequence_set(0, "00000");
    spool_sequence_set(1, "00000");
    FidoUser user;
    user.fidoName = "Bench User";
    user.user = "bench";
    user.host = "gw.dom";
    user.address = FidoAddress{2, 240, 6, 0, std::nullopt};
    cfg.FidoUsers.push_back(user);
    pkt_seed_counters();

    std::string small = write_packet(n / 10, false);
    std::string netmail = write_packet(n, false);
    std::string echomail = write_packet(n, true);
    if (small.empty() || netmail.empty() || echomail.empty()) return 1;

    Run warm = gate_packet(small);
    long peakSmall = peak_kb();
    int status = warm.messages == n / 10 ? 0 : 1;
    std::printf("%-9s %6s %9s %11s %9s %10s %12s %10s\n", "packet", "msgs", "MB", "msgs/s",
                "gate s", "copy s", "out-copy s", "peak kB");
    std::printf("%-9s %6lu %9.2f %11.0f %9.3f %10s %12s %10ld\n", "small", warm.messages,
                double(fs::file_size(small)) / 1e6, double(warm.messages) / warm.seconds,
                warm.seconds, "-", "-", peakSmall);
    // Each large packet writes into a spool of its own, copied for the floor after both runs,
    // so that the floor neither slows a run nor adds to its memory.
    struct Row {
        const char* name;
        std::string path;
        Run run;
        long peak = 0;
    };
    std::vector<Row> rows = {{"netmail", netmail, {}}, {"echomail", echomail, {}}};
    for (Row& row : rows) {
        cfg.SpoolDir = (work / ("spool-" + std::string(row.name))).string() + "/";
        bench::phase_begin(row.name);
        row.run = gate_packet(row.path);
        bench::phase_end(row.name, row.run.messages);
        row.peak = peak_kb();
        if (row.run.messages != n) status = 1;
    }
    for (const Row& row : rows) {
        const std::string copyPhase = std::string(row.name) + "-copy";
        bench::phase_begin(copyPhase.c_str());
        double copy = copy_seconds(row.path, work / "copy" / fs::path(row.path).filename());
        bench::phase_end(copyPhase.c_str(), row.run.messages);
        const std::string outPhase = std::string(row.name) + "-out-copy";
        bench::phase_begin(outPhase.c_str());
        double outCopy = output_copy_seconds(work / ("spool-" + std::string(row.name)),
                                             work / "floor" / row.name);
        bench::phase_end(outPhase.c_str(), row.run.messages);
        std::printf("%-9s %6lu %9.2f %11.0f %9.3f %10.3f %12.3f %10ld\n", row.name,
                    row.run.messages, double(fs::file_size(row.path)) / 1e6,
                    double(row.run.messages) / row.run.seconds, row.run.seconds, copy, outCopy,
                    row.peak);
    }
    std::printf("mail jobs %d, news jobs %d\n", counters.mailSent, counters.newsSent);
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
