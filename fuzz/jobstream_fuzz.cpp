// SPDX-License-Identifier: GPL-2.0-or-later
// jobstream_fuzz: the framing of a job's data stream (rmail, news batches, batched SMTP) and
// the RFC message reader behind it, plus the execute-file line reader and the news batch
// header. The first byte chooses the framing; the rest is the stream. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/jobstream_fuzz fuzz/corpus/jobstream
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "support/platform.h"
#include "toss/rfcmsg.h"
#include "uucp/batches.h"
#include "uucp/jobstream.h"
#include "uucp/newsbatch.h"
#include "uucp/spoolwalk.h"

namespace fs = std::filesystem;
using namespace kestra;
using kestra::fuzz::ReadingSink;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const fs::path work = fs::temp_directory_path() / "kestra_jobstream_fuzz";
    static const bool made = fs::create_directories(work) || true;
    (void)made;
    cfg.logFile.use_stream(nullptr);
    cfg.MailHost = "hosta";
    const BatchFraming framings[] = {BatchFraming::Rmail, BatchFraming::News, BatchFraming::Bsmtp};
    const BatchFraming framing = framings[data[0] % 3];
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string path = (work / "D.job").string();
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(stream.data(), 1, stream.size(), fp);
        std::fclose(fp);
    }
    if (std::FILE* fp = std::fopen(path.c_str(), "rb")) {
        JobStream in(fp, 1u << 20);
        ReadingSink sink;
        (void)read_job_messages(in, framing, path, "bob", sink);
        std::fclose(fp);
    }
    // The same data as the spool walk reads a data file: by its descriptor alone, ending at
    // the size it had when opened.
    if (InputFile file = platform_open_input(path)) {
        JobStream in(file, 1u << 20);
        ReadingSink sink;
        (void)read_job_messages(in, framing, path, "bob", sink);
    }

    ExecuteFile x;
    std::string_view rest = stream;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        execute_file_line(rest.substr(0, end), &x);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    (void)job_kind(x.command);
    (void)rmail_recipients(x.command);
    (void)news_batch_form(stream.substr(0, stream.find('\n')));
    (void)rnews_count(stream.substr(0, stream.find('\n')));
    gateway_reset();
    return 0;
}
