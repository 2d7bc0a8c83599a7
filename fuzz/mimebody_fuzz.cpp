// Fuzz target: the body walk (write_mime_body) over any body and MIME facts. The first byte
// chooses the facts (quoted-printable, Base64, application, a boundary "b", Latin-1, TabSize);
// the rest is the body, one line per line feed. The netmail goes to /dev/null; AttachDir does
// not exist, so binary parts take the "cannot create" path and are walked as text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/gateway.h"
#include "toss/mimebody.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t flags = data[0];
    cfg.AttachDir = "/nonexistent/kestra-fuzz/";
    cfg.TabSize = (flags >> 5) & 7;
    MimeInfo mime;
    mime.quotedPrintable = flags & 1;
    mime.base64 = flags & 2;
    mime.application = flags & 4;
    if (flags & 8) mime.boundary = "b";
    StringList body;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        body.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    FidoUser user;
    RecipientContext ctx{&user, "From", {}, 1, "LATIN-1"};
    PktFile pkt;
    pkt.fp = std::fopen("/dev/null", "wb");
    (void)write_mime_body(pkt, body, mime, (flags & 16) ? "Latin-1" : "IBMPC", ctx);
    std::fclose(pkt.fp);
    pkt.fp = nullptr;
    return 0;
}
