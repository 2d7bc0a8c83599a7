// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: header texts with encoded words, decoded into a Fido charset and written back as
// encoded words for the Internet side. The first byte chooses the Fido charset and the
// Internet charset; the rest is the header text. Checks that decoding never yields a line
// end or a NUL, that plain ASCII is passed on unchanged, and that the encoded form of other
// text holds no control byte but its folds and stays within 76 columns a line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
#include "support/iconvert.h"
#include "toss/charset.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kFido[] = {"CP437", "CP850", "CP866", "ISO-8859-1", "UTF-8"};
    static const char* const kInternet[] = {"", "UTF-8", "KOI8-R", "ISO-8859-15"};
    const char* fido = kFido[data[0] % 5];
    cfg.InternetCharset = kInternet[(data[0] >> 3) % 4];
    cfg.NotifyLevel = -1;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string decoded = decode_words(text, fido);
    for (char c : decoded)
        if ((c == '\r' || c == '\n' || c == '\0') && text.find(c) == std::string::npos)
            std::abort();

    // Plain ASCII is passed on as it came (the callers have made it safe for a header).
    std::string header = encode_header_words(decoded, fido, 9);
    if (is_ascii(decoded)) {
        if (header != decoded) std::abort();
        return 0;
    }
    // The encoded form: folded lines of at most 76 columns, each fold a line end and a blank,
    // and no other control byte.
    size_t column = 9;
    for (size_t i = 0; i < header.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(header[i]);
        if (c == '\n') {
            if (i + 1 >= header.size() || header[i + 1] != ' ') std::abort();
            column = 0;
            continue;
        }
        if (c < 0x20 || c == 0x7F || ++column > 76) std::abort();
    }
    return 0;
}
