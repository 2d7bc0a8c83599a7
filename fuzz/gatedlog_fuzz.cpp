// SPDX-License-Identifier: GPL-2.0-or-later
// gatedlog_fuzz: a record of gated messages of any content (as a crash or a full disk may
// leave it) through gated_open, twice.
//
// Asserts that the first reading leaves a record the second reads without a torn line and
// with the same keys and outputs known, that a key gated after it is known to the next
// reading, and that no temporary file of the rewrite stays behind. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/gatedlog_fuzz fuzz/corpus/gatedlog
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "support/gatedlog.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

// The time the fuzzed lines are read at: lines some days around it are kept or dropped.
constexpr std::time_t kNow = 1797307506;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("gatedlog_fuzz." + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path path = work_dir() / "kestra.gated";
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
    }
    size_t pruned = 0, torn = 0;
    if (gated_open(path.string(), kNow, 14, &pruned, &torn) != 0) std::abort();
    const size_t keys = gated_size();
    const bool named = gated_names("0000001f.tmp");
    gated_close();

    if (gated_open(path.string(), kNow, 14, &pruned, &torn) != 0) std::abort();
    if (torn != 0 || gated_size() != keys || gated_names("0000001f.tmp") != named) std::abort();
    const std::string key = gated_key({"fuzz", std::to_string(size)});
    const bool known = gated_known(key);
    gated_add(key, "0000001f.tmp", kNow);
    if (gated_commit() != 0) std::abort();
    gated_close();

    if (gated_open(path.string(), kNow, 14, &pruned, &torn) != 0) std::abort();
    if (torn != 0 || !gated_known(key) || !gated_names("0000001f.tmp") ||
        gated_size() != keys + (known ? 0 : 1))
        std::abort();
    gated_close();
    for (const fs::directory_entry& e : fs::directory_iterator(work_dir()))
        if (e.path().filename() != "kestra.gated") std::abort();
    return 0;
}
