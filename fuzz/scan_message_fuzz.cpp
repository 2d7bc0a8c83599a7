// SPDX-License-Identifier: GPL-2.0-or-later
// scan_message_fuzz: one Fido message of arbitrary content through the Fido-to-Internet
// conversion (header block, recipients, decisions, header lines, replies into Fido).
//
// Input layout: the first byte chooses netmail (even) or echomail (odd) and whether the CHRS
// says LATIN-1; then from name, to name, subject, MSGID and REPLY as lines ending in "\n",
// then the text, lines ending in "\r". Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/scan_message_fuzz fuzz/corpus/scan_message
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "pkt/pktwrite.h"
#include "scan/fidorfc.h"
#include "support/platform.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

std::string_view take_line(std::string_view& in, char end) {
    size_t pos = in.find(end);
    std::string_view line = in.substr(0, pos);
    in.remove_prefix(pos == std::string_view::npos ? in.size() : pos + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path work =
        fs::temp_directory_path() / ("kestra-fuzz-" + std::to_string(platform_now()));
    if (size == 0) return 0;
    fs::create_directories(work / "spool");
    fs::create_directories(work / "in");
    kestra::fuzz::scan_gateway_set_up(work);

    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    FidoMessage msg;
    msg.fromName = std::string(take_line(in, '\n'));
    msg.toName = std::string(take_line(in, '\n'));
    msg.subject = std::string(take_line(in, '\n'));
    if (std::string_view id = take_line(in, '\n'); !id.empty()) msg.msgid = std::string(id);
    if (std::string_view id = take_line(in, '\n'); !id.empty()) msg.reply = std::string(id);
    if (data[0] & 1) msg.area = "FUZZ.AREA";
    if (data[0] & 2) msg.charset = "LATIN-1 2";
    msg.orig = FidoAddress{2, 240, 6, 0, std::nullopt};
    msg.dest = cfg.UUCPaddr;
    msg.date = 1797307506;
    std::string last;
    while (!in.empty()) {
        msg.bodyLines.emplace_back(take_line(in, '\r'));
        if (!msg.bodyLines.back().empty()) last = msg.bodyLines.back();
    }
    (void)fido_to_rfc(msg, cfg.Tonode, last);

    std::error_code ec;
    fs::remove_all(work / "spool", ec);
    fs::remove_all(work / "in", ec);
    return 0;
}
