// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: a body that lies in a spill file walks exactly like the same body in memory.
// The input is a body as mimebody_fuzz takes it (the first byte chooses the MIME facts; with
// bit 3 the mail's own header lines come first, up to the first empty line). Its lines go
// into a list and into a BodyLines that spills from its first line on; the spilled lines
// must read back as they went in, also from a position in the middle, and the body walk must
// write the same netmail text from both. AttachDir does not exist, as in mimebody_fuzz.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "support/platform.h"
#include "toss/bodylines.h"
#include "toss/mimebody.h"

using namespace kestra;

namespace {

std::string walk(const BodyLines* spilled, const StringList& lines, const MimeInfo& mime,
                 bool utf8) {
    FidoUser user;
    RecipientContext ctx{&user, "From", {}, 1, "LATIN-1"};
    PktFile pkt;
    pkt.fp = std::tmpfile();
    if (!pkt.fp) std::abort();
    const std::string charset = utf8 ? "UTF-8" : "IBMPC";
    const bool ok = spilled ? write_mime_body(pkt, *spilled, mime, charset, ctx)
                            : write_mime_body(pkt, lines, mime, charset, ctx);
    std::string out = ok ? "ok:" : "failed:";
    std::rewind(pkt.fp);
    for (int c; (c = std::fgetc(pkt.fp)) != EOF;) out += char(c);
    std::fclose(pkt.fp);
    pkt.fp = nullptr;
    return out;
}

StringList read_back(BodyCursor cursor) {
    StringList out;
    std::string_view line;
    while (cursor.next(line)) out.emplace_back(line);
    if (cursor.failed()) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const fuzz::MimeInput in = fuzz::body_walk_input(data, size);
    const MimeInfo& mime = in.mime;
    const StringList& body = in.body;

    body_set_memory_max(1);
    BodyLines spilled;
    spilled.spill_into(platform_getenv("TMPDIR").value_or("/tmp"));
    for (const std::string& l : body) spilled.add(l);
    if (!body.empty() && (!spilled.spilled() || spilled.failed())) std::abort();
    if (spilled.size() != body.size() || read_back(spilled.cursor()) != body) std::abort();
    // From the middle on, through a position a first cursor reported.
    BodyCursor first = spilled.cursor();
    std::string_view line;
    for (size_t i = 0; i < body.size() / 2; ++i)
        if (!first.next(line)) std::abort();
    if (read_back(first.at(first.position())) !=
        StringList(body.begin() + std::ptrdiff_t(body.size() / 2), body.end()))
        std::abort();

    const bool utf8 = flags & 16;
    if (walk(&spilled, body, mime, utf8) != walk(nullptr, body, mime, utf8)) std::abort();
    body_set_memory_max(0);
    gateway_reset();
    return 0;
}
