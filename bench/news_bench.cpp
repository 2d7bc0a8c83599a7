// SPDX-License-Identifier: GPL-2.0-or-later
// news_bench: tosses a news batch of realistic articles into echomail of three carried groups
// and compares the rate with a plain read of the same file.
//
// Usage: news_bench [megabytes [directory [peer]]] -- default 100 MB in $TMP (or /tmp). The
// batch is written once as a plain "#! rnews N" batch, read plainly in 64 KiB pieces, then
// tossed through the job dispatcher (framing, header checks, cancel database, newsgroup table,
// packet writing) into a packet in directory/news_bench.in. The peak resident size shows
// that memory is bounded by one article, not by the batch. A peer command, when given (a
// shell command such as another gateway's ifnews), is then run once with the same batch on
// its standard input, and timed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_mark.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/fsutil.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "uucp/jobstream.h"
#include "uucp/spoolwalk.h"

using namespace kestra;

namespace {

// Three carried groups, sometimes crossposted, sometimes with a group that is not carried.
std::string groups(std::mt19937& rng) {
    // Every entry names at least one group from the active file that main writes, so no article is
    // wholly uncarried. Only the fourth names two carried groups; the last two pair a carried
    // group with one absent from that file, news.software.b or alt.test.
    static const char* const kChoices[] = {
        "comp.bbs.fidonet",
        "comp.mail.uucp",
        "de.comm.gateways",
        "comp.bbs.fidonet,comp.mail.uucp",
        "comp.mail.uucp,news.software.b",
        "alt.test,de.comm.gateways",
    };
    // Both bounds are inclusive and 5 is the last index of kChoices. The range has to follow the
    // list: a longer list would leave its new entries undrawn, a shorter one would be read past
    // its end.
    return kChoices[std::uniform_int_distribution<int>(0, 5)(rng)];
}

// The words hold no spaces and at most eight letters, which limits how far a line in make_article
// can run past its drawn width.
const char* const kWords[] = {
    "the",      "gateway", "packet",   "message", "news",     "batch",    "spool",  "node",
    "fidonet",  "uucp",    "article",  "header",  "reply",    "thread",   "point",  "net",
    "zone",     "echo",    "netmail",  "sysop",   "modem",    "bulletin", "board",  "file",
    "transfer", "system",  "protocol", "archive", "compress", "version",  "config", "route",
    "a",        "of",      "and",      "to",      "in",       "is",       "that",   "with",
};

// Everything random comes from the caller's generator, so the text depends on the seed and on the
// number of draws made before. The body is built first because the Lines header needs n.
std::string make_article(std::mt19937& rng, long serial) {
    std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
    std::uniform_int_distribution<int> lines(15, 90);
    std::uniform_int_distribution<int> width(40, 74);
    std::uniform_int_distribution<int> pick(0, 9);
    std::string body;
    int n = lines(rng);
    for (int i = 0; i < n; ++i) {
        std::string line = pick(rng) < 2 ? "> " : "";
        int w = width(rng);
        // The width is tested before a word is added, so a line ends at or past w. With w = 74 and
        // 73 characters so far, a space and an eight-letter word bring it to 82. The quote mark
        // already ends in a space and gets no second one.
        while (int(line.size()) < w) {
            if (!line.empty() && line.back() != ' ') line += ' ';
            line += kWords[word(rng)];
        }
        body += line + "\n";
        if (pick(rng) == 0) body += "\n";
    }
    const std::string num = std::to_string(serial);
    std::string head;
    // The serial makes each Message-ID unique, while the poster repeats after 977 articles: serial
    // 978 is poster1 again. References names the two serials before, so article 3 refers to 2 and
    // 1, and its second line starts with a tab because that is how a header is continued. The
    // final empty line separates head from body.
    head.append("Path: news.example.org!feeder.example.net!not-for-mail\n")
        .append("From: Some Poster <poster")
        .append(std::to_string(serial % 977))
        .append("@example.org>\n")
        .append("Newsgroups: ")
        .append(groups(rng))
        .append("\n")
        .append("Subject: Re: gating news between uucp and fidonet, part ")
        .append(num)
        .append("\nDate: Tue, 15 Dec 2026 04:05:06 +0100\n")
        .append("Organization: Example Networks\n")
        .append("Lines: ")
        .append(std::to_string(n))
        .append("\nMessage-ID: <")
        .append(num)
        .append(".bench@news.example.org>\n")
        .append("References: <")
        .append(std::to_string(serial - 1))
        .append(".bench@news.example.org>\n\t<")
        .append(std::to_string(serial - 2))
        .append(".bench@news.example.org>\n")
        .append("Mime-Version: 1.0\n")
        .append("Content-Type: text/plain; charset=us-ascii\n")
        .append("Content-Transfer-Encoding: 7bit\n")
        .append("User-Agent: bench/1.0\n")
        .append("X-Trace: news.example.org 1797307506 1234 192.0.2.1\n")
        .append("Xref: news.example.org comp.bbs.fidonet:")
        .append(num)
        .append("\n\n");
    return head + body;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// VmHWM is the high-water mark of the whole process so far, building the batch included. Cutting
// the six characters of the label leaves the kernel's padding and unit in place, which is why the
// fallback text starts with a space too.
std::string peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
    return " unknown";
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    std::string dir = argc > 2 ? argv[2] : platform_getenv("TMP").value_or("/tmp");
    std::string path = dir + "/news_bench.batch";
    // The size counts in units of 2^20 bytes: 100 gives 104,857,600.
    const uint64_t target = uint64_t(megabytes) << 20;
    long articles = 0;
    {
        FilePtr out = platform_fopen(path, "wb");
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // A fixed seed gives the same articles on every run with the same standard library, so
        // runs can be compared.
        std::mt19937 rng(42);
        uint64_t written = 0;
        // The total is checked before each article, so the batch passes the target by less than
        // one marker and article. An article is never cut short.
        for (long serial = 1; written < target; ++serial, ++articles) {
            std::string article = make_article(rng, serial);
            std::string mark("#! rnews ");
            // The count covers the article alone, without the marker line: 3,000 bytes of article
            // follow "#! rnews 3000". The toss relies on it to find the next marker.
            mark.append(std::to_string(article.size())).append(1, '\n');
            std::fwrite(mark.data(), 1, mark.size(), out.get());
            std::fwrite(article.data(), 1, article.size(), out.get());
            written += mark.size() + article.size();
        }
    }
    const double mb = double(platform_file_size(path).value_or(0)) / (1 << 20);
    std::printf("batch: %s, %.1f MB, %ld articles\n", path.c_str(), mb, articles);

    bench::phase_begin("plain-read");
    auto t0 = std::chrono::steady_clock::now();
    // The byte total is printed later, so it can be held against the size of the batch.
    uint64_t plain = 0;
    {
        FilePtr in = platform_fopen(path, "rb");
        std::string piece(kJobReadPiece, '\0');
        size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0) plain += n;
    }
    const double plainSecs = seconds_since(t0);
    bench::phase_end("plain-read", static_cast<unsigned long>(articles));

    // The gateway as a sysop would set it up for news.
    gateway_reset();
    // The closing slash is needed, since the clean-up below joins this string and a file name
    // directly.
    cfg.Inbound = dir + "/news_bench.in/";
    (void)make_dir_path(cfg.Inbound);
    cfg.UUCPaddr = FidoAddress{2, 240, 5, 0, std::nullopt};
    cfg.Tonode = FidoAddress{2, 240, 1, 0, std::nullopt};
    cfg.UUCPname = "UUCP Gateway";
    cfg.Origin = kBanner;
    cfg.fullDomain = "gate.example.org";
    cfg.Loglevel = 5;
    cfg.startTime = platform_now();
    cfg.ActiveFile = dir + "/news_bench.active";
    cfg.MessageIDfile = dir + "/news_bench.msgid";
    {
        // Both files belong to this block so that they are closed, and their buffered text written
        // out, before the group list is loaded.
        FilePtr a = platform_fopen(cfg.ActiveFile, "wb");
        std::fputs("comp.bbs.fidonet\ncomp.mail.uucp\nde.comm.gateways\n", a.get());
        FilePtr m = platform_fopen(cfg.MessageIDfile, "wb");
        for (int i = 0; i < 1000; ++i)
            std::fprintf(m.get(), "6b20bc72<%d.cancelled@news.example.org>\n", i);
    }
    load_active_groups();
    cancel_db_reset();
    pkt_seed_counters();

    bench::phase_begin("toss");
    t0 = std::chrono::steady_clock::now();
    // The processor clock leaves out time spent waiting for the disk, so the gap between tossSecs
    // and tossCpu shows how much of the toss was waiting.
    const std::clock_t c0 = std::clock();
    ConvertSink converters;
    JobDisposition d = dispatch_job(path, JobKind::News, nullptr, converters);
    const double tossSecs = seconds_since(t0);
    const double tossCpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    bench::phase_end("toss", static_cast<unsigned long>(articles));

    uint64_t pktBytes = 0;
    // Sizes are added up after the timed phase. Each packet is removed once counted, because the
    // directory itself is removed at the end and must be empty by then.
    for (const DirEntry& e : platform_list_dir(cfg.Inbound, "*.PKT", ListOrder::None)) {
        pktBytes += uint64_t(platform_file_size(cfg.Inbound + e.name).value_or(0));
        (void)platform_remove(cfg.Inbound + e.name);
    }
    std::printf("plain read:  %8.1f MB/s (%.2f s, %llu bytes)\n", mb / plainSecs, plainSecs,
                static_cast<unsigned long long>(plain));
    std::printf(
        "toss:        %8.1f MB/s, %.0f articles/s (%.2f s; %d received, %d gated, "
        "%d crossposted; %.1f MB of packets)\n",
        mb / tossSecs, double(articles) / tossSecs, tossSecs, int(counters.newsReceived),
        int(counters.newsGated), int(counters.newsCrossposted), double(pktBytes) / (1 << 20));
    std::printf("toss on CPU: %8.1f MB/s, %.0f articles/s (%.2f s of processor time)\n",
                mb / tossCpu, double(articles) / tossCpu, tossCpu);
    // This is taken before the peer runs and describes this process alone.
    std::printf("peak resident:%s\n", peak_rss().c_str());
    if (argc > 3) {
        bench::phase_begin("peer");
        t0 = std::chrono::steady_clock::now();
        // The batch path is quoted because the directory may hold spaces or shell characters. The
        // peer stays unquoted so that it can carry arguments; in a pipeline "a | b" the
        // redirection would feed b, not a.
        const int rc = platform_system(std::string(argv[3]) + " < " + shell_quote(path));
        const double peerSecs = seconds_since(t0);
        bench::phase_end("peer", static_cast<unsigned long>(articles));
        std::printf("peer:        %8.1f MB/s, %.0f articles/s (%.2f s, exit %d: %s)\n",
                    mb / peerSecs, double(articles) / peerSecs, peerSecs, rc, argv[3]);
    }
    (void)platform_remove(path);
    (void)platform_remove(cfg.ActiveFile);
    (void)platform_remove(cfg.MessageIDfile);
    (void)platform_remove(cfg.Inbound);
    // The exit status reflects the toss alone; the peer's exit code is just printed.
    return d == JobDisposition::Done ? 0 : 1;
}
