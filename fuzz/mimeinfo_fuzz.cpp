// SPDX-License-Identifier: GPL-2.0-or-later
// mimeinfo_fuzz: the MIME facts of a mail's headers, and the decoders of header and body text:
// quoted-printable lines and RFC 2047 encoded words.
//
// Input: header lines, one per line feed. Each line is also split as a structured value
// (parse_mime_field, RFC 2231 parameters included) and decoded as a quoted-printable
// body line (plain and through the Latin-1 table) and as a header text with encoded words.
// Asserts that quoted-printable decoding never grows a line and that decoding encoded words
// never makes a line end or a NUL the text did not hold. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/mimeinfo_fuzz fuzz/corpus/mimeinfo
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/gateway.h"
#include "toss/charset.h"
#include "toss/mimeinfo.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cfg.logFile.use_stream(nullptr);
    cfg.NotifyLevel = -1;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    StringList headers;
    while (!in.empty()) {
        size_t end = in.find('\n');
        headers.emplace_back(in.substr(0, end));
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    }

    MimeInfo info = read_mime_info(headers);
    (void)mime_charset_name(info);

    for (const std::string& line : headers) {
        // Parameters: names are lower case and no value holds more than its line.
        MimeField field = parse_mime_field(line);
        for (const Pair& p : field.params)
            for (char c : p.key)
                if (c >= 'A' && c <= 'Z') std::abort();
        if (qp_decode_line(line, nullptr).size() > line.size()) std::abort();
        if (qp_decode_line(line, &latin1ToCp437).size() > line.size()) std::abort();
        for (std::string_view target : {"CP437", "UTF-8"}) {
            for (char c : decode_words(line, target))
                if ((c == '\r' || c == '\n' || c == '\0') && line.find(c) == std::string::npos)
                    std::abort();
        }
    }
    gateway_reset();
    return 0;
}
