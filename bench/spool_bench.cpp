// SPDX-License-Identifier: GPL-2.0-or-later
// spool_bench: frames and reads a news batch of realistic articles and compares the rate with
// a plain read of the same file.
//
// Usage: spool_bench [megabytes [directory]] -- default 120 MB in $TMP (or /tmp). The batch is
// written once, then read three times in the same run: plainly in 64 KiB pieces, line by
// line through the job framing alone, and through the job framing and the RFC message reader,
// article by article. The peak resident size shows that memory is bounded by one article, not
// by the batch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_mark.h"
#include "driver/gateway.h"
#include "support/platform.h"
#include "toss/convert.h"
#include "toss/rfcmsg.h"
#include "uucp/batches.h"
#include "uucp/jobstream.h"

using namespace kestra;

namespace {

// No word holds a space or exceeds eight letters, so the overshoot of a line in make_article stays
// small.
const char* const kWords[] = {
    "the",      "gateway", "packet",   "message", "news",     "batch",    "spool",  "node",
    "fidonet",  "uucp",    "article",  "header",  "reply",    "thread",   "point",  "net",
    "zone",     "echo",    "netmail",  "sysop",   "modem",    "bulletin", "board",  "file",
    "transfer", "system",  "protocol", "archive", "compress", "version",  "config", "route",
    "a",        "of",      "and",      "to",      "in",       "is",       "that",   "with",
};

// The body comes first, since its number of drawn lines goes into the Lines header. The caller's
// generator supplies all the variation and the serial supplies the identity of the article.
std::string make_article(std::mt19937& rng, long serial) {
    std::uniform_int_distribution<int> word(0, int(std::size(kWords)) - 1);
    // Both ends of these ranges are inclusive: an article draws 15 to 90 lines. That is why the
    // word range above stops one short of the array size.
    std::uniform_int_distribution<int> lines(15, 90);
    std::uniform_int_distribution<int> width(40, 74);
    std::uniform_int_distribution<int> pick(0, 9);
    std::string body;
    int n = lines(rng);
    for (int i = 0; i < n; ++i) {
        // Draws 0 and 1 out of ten start a quoted line, about one in five. The mark ends in a
        // space, which the loop below checks for before adding its own.
        std::string line = pick(rng) < 2 ? "> " : "";
        int w = width(rng);
        // Words are added until the width is reached, never cut to fit. A line drawn at 40 that
        // stands at 39 still takes a space and a whole word, up to 48 characters.
        while (int(line.size()) < w) {
            if (!line.empty() && line.back() != ' ') line += ' ';
            line += kWords[word(rng)];
        }
        body += line + "\n";
        if (pick(rng) == 0) body += "\n";
    }
    const std::string num = std::to_string(serial);
    std::string head;
    // Serial 1 refers back to 0 and -1, ids that no article in the batch carries; from serial 3
    // on, both references name earlier articles. The tab after the line break makes the second
    // reference part of the same header, so the reader has a folded header to join.
    head.append("Path: news.example.org!feeder.example.net!not-for-mail\n")
        .append("From: Some Poster <poster")
        .append(std::to_string(serial % 977))
        .append("@example.org>\n")
        .append("Newsgroups: comp.bbs.fidonet,comp.mail.uucp\n")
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

// The kernel keeps this mark for the life of the process, so the value printed at the end covers
// all three reads and the writing of the batch.
std::string peak_rss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
    return " unknown";
}

// read_job_messages hands each message to this sink, which reads it and keeps nothing but two
// totals.
class ReadingSink final : public MessageSink {
  public:
    uint64_t bytes = 0;
    size_t largest = 0;
    // The interface asks for a mail handler as well. The batch is framed as news, so the work
    // measured here goes through article().
    MessageEnd mail(JobStream& in, std::string& line, const std::string& recipients,
                    bool dotMode) override {
        return convert_mail(in, line, recipients, dotMode);
    }
    MessageEnd article(JobStream& in, std::string& line) override {
        // The message is local, so its memory is released before the next article is read. Keeping
        // it in the sink or collecting messages would spoil the peak figure.
        RfcMessage msg;
        // The separator given here is the same text that main writes before each article. The
        // result goes back to the framing code unchanged, as that decides how to carry on.
        MessageEnd end = read_rfc_message(in, line, "#! rnews ", msg, false);
        bytes += msg.bytes;
        if (msg.bytes > largest) largest = msg.bytes;
        return end;
    }
};

}  // namespace

int main(int argc, char** argv) {
    long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120;
    std::string dir = argc > 2 ? argv[2] : platform_getenv("TMP").value_or("/tmp");
    std::string path = dir;
    path.append("/spool_bench.batch");
    // 120 gives 125,829,120 bytes, in the same 2^20 units as the rates below.
    const uint64_t target = uint64_t(megabytes) << 20;
    unsigned long articles = 0;

    {
        // The file lives in this block so that it is closed, with its buffer written out, before
        // its size is taken and the first read begins.
        FilePtr out = platform_fopen(path, "wb");
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        // The constant seed keeps the batch alike from run to run, so that rates can be compared.
        std::mt19937 rng(42);
        uint64_t written = 0;
        // The check comes before each article, so the last one is written whole and the file ends
        // a little past the target.
        for (long serial = 1; written < target; ++serial, ++articles) {
            std::string article = make_article(rng, serial);
            std::string mark("#! rnews ");
            // The number is the length of the article without its marker line, which is how the
            // framing knows where the next marker starts.
            mark.append(std::to_string(article.size())).append(1, '\n');
            std::fwrite(mark.data(), 1, mark.size(), out.get());
            std::fwrite(article.data(), 1, article.size(), out.get());
            written += mark.size() + article.size();
        }
    }
    const double size = double(platform_file_size(path).value_or(0));
    const double mb = size / (1 << 20);
    std::printf("batch: %s, %.1f MB\n", path.c_str(), mb);

    // A plain read of the file in 64 KiB pieces.
    bench::phase_begin("plain-read");
    auto t0 = std::chrono::steady_clock::now();
    uint64_t plain = 0;
    {
        FilePtr in = platform_fopen(path, "rb");
        std::string piece(kJobReadPiece, '\0');
        size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), in.get())) > 0) plain += n;
    }
    double plainSecs = seconds_since(t0);
    bench::phase_end("plain-read", articles);

    // Framing alone: every line of the batch through the job stream, looked at where it lies.
    bench::phase_begin("framed");
    t0 = std::chrono::steady_clock::now();
    uint64_t lines = 0;
    uint64_t framedBytes = 0;
    {
        FilePtr in = platform_fopen(path, "rb");
        // The stream reads through the open file, so it is declared after it and destroyed before
        // it.
        JobStream stream(in.get());
        std::string_view line;
        uint64_t n = 0;
        // Anything other than a line ends the loop. Only the count n is kept, never the view, so
        // no text is copied in this phase.
        while (stream.next(line, &n) == JobStream::Read::Line) {
            ++lines;
            framedBytes += n;
        }
    }
    double frameSecs = seconds_since(t0);
    bench::phase_end("framed", articles);

    // Framing and reading every article.
    bench::phase_begin("framed-and-read");
    t0 = std::chrono::steady_clock::now();
    // Both outlive the block because the report and the exit status need them after the file is
    // closed.
    JobMessages jm;
    ReadingSink sink;
    {
        FilePtr in = platform_fopen(path, "rb");
        JobStream stream(in.get());
        jm = read_job_messages(stream, BatchFraming::News, path, "", sink);
    }
    double framedSecs = seconds_since(t0);
    // The units are the messages the framing reported, not the number written, so a batch that
    // stopped early shows up in the phase line.
    bench::phase_end("framed-and-read", static_cast<unsigned long>(jm.messages));

    // All three rates divide the same file size, so their ratios are simply the ratios of the
    // times.
    std::printf("plain read:       %8.1f MB/s (%.2f s, %llu bytes)\n", mb / plainSecs, plainSecs,
                static_cast<unsigned long long>(plain));
    std::printf("framed alone:     %8.1f MB/s (%.2f s, %llu lines, %llu bytes)\n", mb / frameSecs,
                frameSecs, static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(framedBytes));
    std::printf("framed and read:  %8.1f MB/s (%.2f s, %d articles, largest %zu bytes)\n",
                mb / framedSecs, framedSecs, jm.messages, sink.largest);
    std::printf("peak resident:   %s\n", peak_rss().c_str());
    (void)platform_remove(path);
    // The run succeeds only if the framing finished the batch; the speeds have no influence on the
    // exit status.
    return jm.outcome == JobMessages::Outcome::Finished ? 0 : 1;
}
