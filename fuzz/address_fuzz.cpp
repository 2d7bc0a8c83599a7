// address_fuzz: Fido addresses, RFC addresses and dates, and both Message-ID conversions.
//
// Asserts that a MSGID made from any Message-ID never holds a control byte (it becomes a
// kludge line, where a CR or 0x01 would end it or forge another one). Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/address_fuzz fuzz/corpus/address
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "address/fidoaddr.h"
#include "address/msgid.h"
#include "driver/gateway.h"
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
    (void)valid_message_id(text);
    return 0;
}
