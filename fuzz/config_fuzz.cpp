// SPDX-License-Identifier: GPL-2.0-or-later
// config_fuzz: the configuration line reader with its keywords, FidoUser entries and
// mailing-list control lines, over arbitrary file contents.
//
// The input is written to a file and read through handle_file with cfgline, then each line is
// also given to the mailing-list line handler. Lines naming a log file are dropped: they would
// make the target append to files of its choosing. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/config_fuzz fuzz/corpus/config
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/cfgfile.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "support/lists.h"

namespace fs = std::filesystem;
using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path work = fs::temp_directory_path() / "kestra_config_fuzz";
    static const bool made = fs::create_directories(work) || true;
    (void)made;
    std::string text;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty()) {
        size_t end = in.find('\n');
        std::string_view line = in.substr(0, end);
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
        if (starts_with_nocase(trim_blanks(line), "logfile")) continue;
        text.append(line);
        text += '\n';
    }
    const std::string path = (work / "k.cfg").string();
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
    }
    gateway_reset();
    cfg.logFile.use_stream(nullptr);
    (void)handle_file(path, cfgline, true);
    (void)handle_file(path, mailinglist_line, true);
    gateway_reset();
    return 0;
}
