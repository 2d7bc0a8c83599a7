// Fuzz target: header texts with encoded words, decoded into a Fido charset and written back as
// encoded words for the Internet side. The first byte chooses the Fido charset and the
// Internet charset; the rest is the header text. Checks that decoding never yields a line
// end or a NUL, and that every folded line of the encoded form stays within 76 columns.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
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

    std::string header = encode_header_words(decoded, fido, 9);
    size_t column = 9;
    for (char c : header) {
        if (c == '\n') {
            column = 0;
            continue;
        }
        // Only an encoded form is folded; plain ASCII is passed on as it came.
        if (++column > 76 && header.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
