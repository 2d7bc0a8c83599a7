// SPDX-License-Identifier: GPL-2.0-or-later
// gatedlog_fuzz: a record of gated messages of any content (as a crash or a full disk may
// leave it) through gated_open, twice.
//
// Asserts that a reading for lookups answers as the whole reading does, that the first whole
// reading leaves a record the second reads without a torn line and with the same keys and
// outputs known, that a key gated after it is known to the next reading, and that no
// temporary file of the rewrite stays behind. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/gatedlog_fuzz fuzz/corpus/gatedlog
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

void write_record(const fs::path& path, const uint8_t* data, size_t size) {
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
    }
}

// The questions asked of a record: the words of its text that could be keys or outputs,
// and two of neither.
std::vector<std::string> words_of(const uint8_t* data, size_t size) {
    std::vector<std::string> words = {"0000001f.tmp", gated_key({"none"})};
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty() && words.size() < 12) {
        const size_t end = text.find_first_of(" \n");
        if (end != 0) words.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return words;
}

std::vector<bool> answers(const std::vector<std::string>& words) {
    std::vector<bool> said;
    for (const std::string& w : words) {
        said.push_back(gated_known(w));
        said.push_back(gated_names(w));
    }
    return said;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path path = work_dir() / "kestra.gated";
    const std::vector<std::string> words = words_of(data, size);
    write_record(path, data, size);
    size_t pruned = 0, torn = 0;
    if (gated_open(path.string(), kNow, 14, &pruned, &torn, GatedReading::Lookup) != 0)
        std::abort();
    const std::vector<bool> looked = answers(words);
    gated_close();
    write_record(path, data, size);
    if (gated_open(path.string(), kNow, 14, &pruned, &torn) != 0) std::abort();
    if (answers(words) != looked) std::abort();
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
