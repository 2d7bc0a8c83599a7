// SPDX-License-Identifier: GPL-2.0-or-later
// regex_fuzz: the pattern compiler and the matcher over any pattern and text.
//
// Input: the pattern, a NUL byte, the text; after a second NUL byte, two bytes (offset, value)
// damage one byte of the compiled program before it is matched again. Asserts the matcher's
// bound: each instruction is visited at most once per text position, so a match never takes
// more than (text length + 1) x program size steps. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/regex_fuzz fuzz/corpus/regex
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/regex.h"

using namespace kestra;

namespace {

void match_within_bound(const Regex* program, std::string_view text) {
    (void)regex_match(program, text);
    if (regex_test_last_steps() > (text.size() + 1) * regex_test_program_size(program))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string_view pattern = in.substr(0, nul);
    std::string_view rest = nul == std::string_view::npos ? std::string_view{} : in.substr(nul + 1);
    size_t second = rest.find('\0');
    std::string_view text = rest.substr(0, second);

    RegexPtr program = regex_compile(pattern);
    if (!program) return 0;
    match_within_bound(program.get(), text);
    if (second != std::string_view::npos && rest.size() >= second + 3) {
        auto offset = static_cast<unsigned char>(rest[second + 1]);
        auto value = static_cast<unsigned char>(rest[second + 2]);
        if (regex_test_poke(program.get(), offset, value)) match_within_bound(program.get(), text);
    }
    return 0;
}
