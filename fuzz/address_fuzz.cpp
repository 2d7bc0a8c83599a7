// SPDX-License-Identifier: GPL-2.0-or-later
// address_fuzz: Fido addresses, RFC addresses and dates, and both Message-ID conversions.
//
// Asserts that a MSGID made from any Message-ID never holds a control byte (it becomes a
// kludge line, where a CR or 0x01 would end it or forge another one), and the round trips
// both conversions promise: Fido MSGID to Message-ID and back, Message-ID to MSGID and back.
// Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/address_fuzz fuzz/corpus/address
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address/fidoaddr.h"
#include "address/msgid.h"
#include "driver/gateway.h"
#include "support/lists.h"
#include "toss/charset.h"
#include "toss/rfcaddr.h"
#include "toss/rfcmsg.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cfg.Nodename = "gw";
    cfg.Domain = "dom";
    cfg.fullDomain = "gw.dom";

    FidoAddress address = parse_fido_address(text);
    (void)fidotoa(address);

    RfcAddress rfc = parse_rfc_address(text);
    (void)rfc;
    (void)parse_rfc_date(text);

    for (std::string_view extra : {std::string_view(), std::string_view("AREA.NAME")}) {
        for (char c : message_id_to_msgid(text, extra))
            if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
    std::string messageId = msgid_to_message_id(text, address, "From", "To", "Subject", 0);
    for (char c : message_id_to_msgid("<" + messageId + ">"))
        if (static_cast<unsigned char>(c) < 0x20) std::abort();

    // Round trips. A Fido MSGID without control bytes comes back as it was through the
    // MSGID_ form (unless it carries a Message-ID of its own or is too long for that form).
    std::string_view msgid = trim_blanks(text);
    const bool carriesId = msgid.find('<') != std::string_view::npos &&
                           msgid.find('@') != std::string_view::npos &&
                           msgid.find('>') != std::string_view::npos;
    // Control bytes stay escaped; an 8-bit character comes back only when the character
    // tables hold it both ways (box drawing has no Latin-1 counterpart).
    bool lossy = false;
    for (char c : msgid)
        lossy = lossy || static_cast<unsigned char>(c) < 0x20 ||
                translate_char(translate_char(c, cp437ToLatin1), latin1ToCp437) != c;
    if (!msgid.empty() && !carriesId && !lossy && messageId.starts_with("MSGID_") &&
        message_id_to_msgid("<" + messageId + ">") != msgid)
        std::abort();
    // A Message-ID a news server takes comes back whole through its MSGID, unless it has the
    // look of the gateway's own forms.
    if (valid_message_id(text) && !starts_with_nocase(text, "MSGID_") &&
        !starts_with_nocase(text, "NOMSGID_")) {
        std::string back = msgid_to_message_id(message_id_to_msgid("<" + text + ">"), address,
                                               "From", "To", "Subject", 0);
        if (back != text) std::abort();
    }
    return 0;
}
