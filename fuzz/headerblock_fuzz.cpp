// SPDX-License-Identifier: GPL-2.0-or-later
// headerblock_fuzz: address lists and header values of arbitrary content, as a Fido user's
// header block may hold them.
//
// Asserts what the writers promise: every mailbox the splitter gives is part of the input, a
// header line made ready to write has no line over 998 octets, no control byte and no line
// that is not a continuation, folding only adds line ends, and a quoted-printable line is
// printable ASCII within 76 columns. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/headerblock_fuzz fuzz/corpus/headerblock
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
#include "scan/headerblock.h"

using namespace kestra;

namespace {

void check_header_line(const std::string& line) {
    if (longest_line(line) > kRfcLineMax) std::abort();
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(line[i]);
        if (u == '\n') {
            if (i + 1 >= line.size() || (line[i + 1] != ' ' && line[i + 1] != '\t')) std::abort();
            continue;
        }
        if (u < 0x20 || u == 0x7F) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    for (const ListedAddress& item : split_address_list(text)) {
        if (text.find(item.text) == std::string::npos) std::abort();
        for (const std::string& m : item.members)
            if (m.empty() || text.find(m) == std::string::npos) std::abort();
    }

    for (const char* name : {"Subject", "Cc", "References", "Organization"}) {
        if (auto line = header_field(name, text, "CP437")) check_header_line(*line);
    }

    std::string oneLine = text;
    std::erase(oneLine, '\n');
    std::string folded = fold_header("Subject: " + oneLine);
    std::erase(folded, '\n');
    if (folded != "Subject: " + oneLine) std::abort();

    std::string qp = quoted_printable_line(oneLine);
    if (longest_line(qp) > 76) std::abort();
    for (char c : qp) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u != '\n' && (u < 0x20 || u > 0x7E) && u != '\t') std::abort();
    }
    return 0;
}
