// SPDX-License-Identifier: GPL-2.0-or-later
// toss_bench: `kestra -k toss` over a spool of rmail jobs, next to the floor of reading and
// removing the same files with cat and rm.
//
// Usage: toss_bench KESTRA [jobs [directory]] -- default 2,000 jobs in $TMP (or /tmp). Each
// job is an execute file and a mail of 2 to 4 KB for one of 20 users. The spool is written
// twice; one copy is read with cat and removed with rm, the other is gated by the given
// kestra binary in one run. Prints mails per second of both, their ratio, kestra's processor
// time per mail and its peak resident size as /usr/bin/time reports them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench_mark.h"
#include "support/platform.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The table's order and length feed make_mail's draws, so adding or moving a word changes the
// generated mails and makes timings harder to compare with earlier runs.
const char* const kWords[] = {
    "the",   "gateway", "packet", "message", "mail",    "node",  "fidonet", "uucp",
    "reply", "thread",  "point",  "net",     "zone",    "sysop", "modem",   "bulletin",
    "board", "file",    "system", "archive", "version", "route", "a",       "of",
    "and",   "to",      "in",     "is",      "that",    "with",  "tonight", "weekend",
};
// Shared by the To: line, the rmail recipient and the FidoUser entries, so each recipient in a job
// has an entry in the configuration.
constexpr int kUsers = 20;

std::string make_mail(std::mt19937& rng, long serial) {
    std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
    std::uniform_int_distribution<int> size(2048, 4096);
    std::uniform_int_distribution<int> width(40, 74);
    const std::string num = std::to_string(serial);
    std::string mail = "From sender" + std::to_string(serial % 97) +
                       "@example.org Tue Dec 15 10:00:00 2026 remote from uplink\n"
                       "Received: from mx.example.org by uplink; Tue, 15 Dec 2026 10:00:00\n"
                       "From: Some Sender <sender" +
                       std::to_string(serial % 97) +
                       "@example.org>\n"
                       "To: user" +
                       std::to_string(serial % kUsers) +
                       "@gw.example.net\n"
                       "Subject: About the gateway, part " +
                       num +
                       "\nDate: Tue, 15 Dec 2026 10:00:00 +0100\n"
                       "Message-ID: <" +
                       num +
                       ".bench@example.org>\n"
                       "Mime-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
                       "Content-Transfer-Encoding: 7bit\n\n";
    // The target covers the headers too. The loop stops after the line that reaches it, so a mail
    // can run over by up to 82 bytes: 4095 bytes plus a line of 73 + 1 + 8 characters and its line
    // feed make 4178.
    size_t target = size_t(size(rng));
    while (mail.size() < target) {
        std::string line;
        int w = width(rng);
        while (int(line.size()) < w) {
            if (!line.empty()) line += ' ';
            line += kWords[word(rng)];
        }
        mail += line + "\n";
    }
    return mail;
}

// A file that cannot be opened yields false before fwrite is reached, and a short write counts as
// failure too.
bool write(const std::string& path, const std::string& text) {
    FilePtr fp = platform_fopen(path, "wb");
    return fp && std::fwrite(text.data(), 1, text.size(), fp.get()) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: toss_bench KESTRA [jobs [directory]]\n");
        return 2;
    }
    // Made absolute because the toss command changes to the work directory first, where a relative
    // path would no longer lead to the binary.
    const std::string kestra = fs::absolute(argv[1]).string();
    const long jobs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    std::string base = argc > 3 ? argv[3] : platform_getenv("TMP").value_or("/tmp");
    const fs::path root = fs::path(base) / "toss_bench";
    // Files left from an earlier run would be counted as unprocessed jobs or as packets. Only the
    // toss_bench subdirectory is cleared, not the directory the caller gave.
    fs::remove_all(root);
    for (const char* d : {"spool/uplink", "floor", "in", "out"}) fs::create_directories(root / d);

    // The fixed seed gives the same mails on each run with the same standard library.
    std::mt19937 rng(42);
    uint64_t bytes = 0;
    for (long i = 0; i < jobs; ++i) {
        char id[16];
        // Job 42 becomes D.uplinkA00042 and X.uplinkX00042; the modulo keeps the number at five
        // digits.
        std::snprintf(id, sizeof id, "%05ld", i % 100000);
        const std::string data = make_mail(rng, i);
        // The F line must name the data file exactly as it is written below, and the rmail
        // recipient matches the To: line of make_mail.
        const std::string execute = std::string("U uucp uplink\nF D.uplinkA") + id +
                                    "\nC rmail user" + std::to_string(i % kUsers) + "\n";
        bytes += data.size();
        for (const fs::path& dir : {root / "spool/uplink", root / "floor"}) {
            if (!write((dir / (std::string("D.uplinkA") + id)).string(), data) ||
                !write((dir / (std::string("X.uplinkX") + id)).string(), execute)) {
                std::fprintf(stderr, "cannot write the spool\n");
                return 1;
            }
        }
    }
    std::string cfg =
        "Nodename gw\nDomain example.net\nUUCP-Uplink uplink\nTonode 2:240/1\n"
        "UUCPaddr 2:240/5\nUUCPTruenames yes\nLoglevel 2\n";
    // Every path lies below root, so the final remove_all takes the packets and the log along with
    // the spool.
    cfg += "Inbound " + (root / "in").string() + "\nOutbound " + (root / "out").string() +
           "\nSpoolDir " + (root / "spool").string() + "\nLogfile " +
           (root / "kestra.log").string() + "\n";
    // User 0 gets 2:240/100 and user 19 gets 2:240/119.
    for (int u = 0; u < kUsers; ++u)
        cfg += "FidoUser user" + std::to_string(u) + " User_" + std::to_string(u) + " 2:240/" +
               std::to_string(100 + u) + "\n";
    if (!write((root / "kestra.cfg").string(), cfg)) return 1;

    // The floor: read every file once and remove it.
    const std::string floorDir = shell_quote((root / "floor").string());
    bench::phase_begin("cat-rm");
    // The && chain reports a failure of any step in rc, and keeps rm from running if the cd or the
    // reading failed.
    auto t0 = Clock::now();
    // find hands the names over in batches: 100,000 of them pass no single argument list.
    int rc = platform_system("cd " + floorDir +
                             " && find . -type f -exec cat -- {} + >/dev/null"
                             " && find . -type f -exec rm -f -- {} +");
    // Taken before phase_end, so that call does not count towards the time.
    const double floorSecs = seconds_since(t0);
    bench::phase_end("cat-rm", static_cast<unsigned long>(jobs));

    const std::string rss = (root / "rss.txt").string();
    bench::phase_begin("toss");
    t0 = Clock::now();
    // time exits with the status of the command it ran, so krc is kestra's own result. With -o its
    // figures go to a separate file, apart from anything kestra prints.
    int krc = platform_system(
        "cd " + shell_quote(root.string()) + " && TMP=" + shell_quote(root.string()) +
        " /usr/bin/time -f '%M %U %S' -o " + shell_quote(rss) + " " + shell_quote(kestra) +
        " -k -c " + shell_quote((root / "kestra.cfg").string()) + " toss");
    const double tossSecs = seconds_since(t0);
    bench::phase_end("toss", static_cast<unsigned long>(jobs));

    size_t left = 0, packets = 0;
    // Counts directory entries, so a job left whole adds two, its D. and its X. file. The path
    // test holds for each entry and merely adds one.
    for (const auto& e : fs::directory_iterator(root / "spool/uplink")) left += !e.path().empty();
    for (const auto& e : fs::directory_iterator(root / "in")) packets += !e.path().empty();
    std::string peak = "unknown";
    double cpuSecs = 0;
    if (FilePtr fp = platform_fopen(rss, "r")) {
        long kb = 0;
        double user = 0, system = 0;
        // All three numbers must parse; otherwise the peak stays "unknown" and the processor time
        // 0.
        if (std::fscanf(fp.get(), "%ld %lf %lf", &kb, &user, &system) == 3) {
            peak = std::to_string(kb) + " KB";
            cpuSecs = user + system;
        }
    }

    std::printf("jobs:             %ld (%.1f MB of mail)\n", jobs, double(bytes) / 1e6);
    std::printf("cat + rm floor:   %8.0f mails/s (%.2f s, exit %d)\n", jobs / floorSecs, floorSecs,
                rc);
    std::printf("kestra -k toss:   %8.0f mails/s (%.2f s, exit %d)\n", jobs / tossSecs, tossSecs,
                krc);
    // The job count cancels out, leaving toss speed over floor speed: 0.5 s for the floor and 2 s
    // for the toss give 0.25.
    std::printf("ratio to floor:   %8.2f\n", floorSecs / tossSecs);
    std::printf("toss on CPU:      %8.1f us per mail (%.2f s user + system)\n",
                cpuSecs * 1e6 / double(jobs), cpuSecs);
    std::printf("peak resident:    %s\n", peak.c_str());
    std::printf("packets written:  %zu, jobs left: %zu\n", packets, left);
    fs::remove_all(root);
    // Success needs a clean exit, an emptied spool directory and exactly one inbound file per job.
    // The floor's status rc is printed but does not affect the result.
    return krc == 0 && left == 0 && long(packets) == jobs ? 0 : 1;
}
