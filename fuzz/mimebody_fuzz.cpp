// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the body walk (write_mime_body) over any body and MIME facts. The first byte
// chooses the facts: with bit 3 set the input holds the mail's own header lines up to the
// first empty line (nested multiparts, forwarded messages, RFC 2231 parameters all come from
// the input), otherwise quoted-printable, Base64 and application come from bits 0 to 2. Bit 4
// writes the netmail in UTF-8 instead of code page 437, bits 5 to 7 give TabSize. AttachDir
// does not exist, so binary parts take the "cannot create" path and are walked as text.
// Asserts what no mail may ever do: a control byte 0x01 that does not begin a line, a NUL or a
// line feed in the text, and (in UTF-8) text that is not valid UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "support/iconvert.h"
#include "toss/mimebody.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const fuzz::MimeInput in = fuzz::body_walk_input(data, size);
    const MimeInfo& mime = in.mime;
    const StringList& body = in.body;
    const bool utf8 = flags & 16;
    FidoUser user;
    RecipientContext ctx{&user, "From", {}, 1, "LATIN-1"};
    PktFile pkt;
    pkt.fp = std::tmpfile();
    if (!pkt.fp) return 0;
    (void)write_mime_body(pkt, body, mime, utf8 ? "UTF-8" : "IBMPC", ctx);
    std::string out;
    std::rewind(pkt.fp);
    for (int c; (c = std::fgetc(pkt.fp)) != EOF;) out += char(c);
    std::fclose(pkt.fp);
    pkt.fp = nullptr;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\0' || out[i] == '\n') std::abort();
        if (out[i] == '\x01' && i > 0 && out[i - 1] != '\r') std::abort();
    }
    if (utf8 && !utf8_valid(out)) std::abort();
    gateway_reset();
    return 0;
}
