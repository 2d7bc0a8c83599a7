// SPDX-License-Identifier: GPL-2.0-or-later
// execfile_fuzz: one execute file of any content through process_execute_file, in each of the
// three spool layouts (mapped names, true names, Taylor UUCP), with a mail data file
// "D.hostaB0001" in place where each layout keeps it.
//
// Asserts that a data file the job names always lies in the spool (in the site's directory
// with true names and Taylor's layout). Only mail and batched SMTP jobs are read: news jobs
// are ignored (they would start an unpack command) and no UnpackMail command is set. The
// messages are read through the RFC message reader. Nothing is removed. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/execfile_fuzz fuzz/corpus/execfile
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "toss/rfcmsg.h"
#include "uucp/batches.h"
#include "uucp/spoolnames.h"
#include "uucp/spoolwalk.h"

namespace fs = std::filesystem;
using namespace kestra;
using kestra::fuzz::ReadingSink;

namespace {

void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
    }
}

bool lies_below(const std::string& path, const std::string& dir) {
    std::string normal = fs::path(path).lexically_normal().string();
    return normal.size() > dir.size() && normal.compare(0, dir.size(), dir) == 0;
}

void set_up(const std::string& spool) {
    gateway_reset();
    cfg.logFile.use_stream(nullptr);
    cfg.NotifyLevel = -1;
    cfg.SpoolDir = spool;
    cfg.MailHost = "hosta";
    cfg.NewsHost = "hosta";
    cfg.Nodename = "gw";
    cfg.SecureHosts = true;
    cfg.mailOnly = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string spool = [] {
        fs::path dir = fs::temp_directory_path() / "kestra_execfile_fuzz" / "spool";
        fs::create_directories(dir);
        return dir.string() + "/";
    }();
    static const std::string site = spool + "hosta/";
    static const bool placed = [] {
        static const char kMail[] =
            "From joe Tue Dec 15 10:00:00 2026\nFrom: joe@hosta\n"
            "Subject: hi\n\nbody\n";
        set_up(spool);
        put(site + "D.hostaB0001", kMail);
        put(site + "D./D.hostaB0001", kMail);
        put(spool + importpath("D.hostaB0001", "hosta"), kMail);
        return true;
    }();
    (void)placed;

    const std::string xpath = site + "X.hostaX0001";
    put(xpath, std::string_view(reinterpret_cast<const char*>(data), size));
    for (int layout = 0; layout < 3; ++layout) {
        set_up(spool);
        cfg.UUCPTruenames = layout == 1;
        cfg.UUCPTaylorSpool = layout == 2;
        std::string dataPath;
        ReadingSink sink;
        (void)process_execute_file(xpath, "hosta", &dataPath, sink);
        if (!dataPath.empty() && !lies_below(dataPath, layout == 0 ? spool : site)) std::abort();
    }
    gateway_reset();
    return 0;
}
