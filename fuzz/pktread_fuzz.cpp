// SPDX-License-Identifier: GPL-2.0-or-later
// pktread_fuzz: any bytes as a packet file through pkt_read with the scan side's consumer
// (fido_to_rfc), as `kestra scan` reads an outbound packet.
//
// The gateway is 2:240/5, the packets of the corpus are addressed to it. The first byte of
// the packet password (which the reader ignores) sets Linebreak (its value modulo 80, 0 for no
// wrapping). Asserts that no body line holds a CR or passes Linebreak by more than the blank
// it was cut after. The spool jobs and bounces written go to a private directory and are
// removed again. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/pktread_fuzz fuzz/corpus/pktread
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "pkt/pktformat.h"
#include "pkt/pktwrite.h"
#include "scan/fidorfc.h"
#include "scan/pktread.h"
#include "support/platform.h"

namespace fs = std::filesystem;
using namespace kestra;

namespace {

void set_up(const fs::path& work, int linebreak) {
    kestra::fuzz::scan_gateway_set_up(work);
    cfg.logFile.use_stream(nullptr);
    cfg.NotifyLevel = -1;
    cfg.Outbound = (work / "out").string() + "/";
    cfg.MailHost = "hosta";
    cfg.NewsHost = "hosta";
    cfg.Linebreak = linebreak;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path work = fs::temp_directory_path() / "kestra_pktread_fuzz";
    for (const char* sub : {"spool", "in", "out"}) fs::create_directories(work / sub);
    const std::string path = (work / "out" / "0000fffe.pkt").string();
    if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, fp);
        std::fclose(fp);
    }
    const int linebreak = size > kPktOffPassword ? data[kPktOffPassword] % 80 : 0;
    set_up(work, linebreak);

    FidoMessageConsumer consumer = [linebreak](FidoMessage& msg, const FidoAddress& pktOrig,
                                               const std::string& lastLine) {
        for (std::string_view line : msg.bodyLines) {
            if (line.find('\r') != std::string_view::npos) std::abort();
            if (linebreak > 0 && line.size() > size_t(linebreak) + 1) std::abort();
        }
        return fido_to_rfc(msg, pktOrig, lastLine);
    };
    (void)pkt_read(path, nullptr, consumer);
    gateway_reset();

    std::error_code ec;
    for (const char* sub : {"spool", "in", "out"}) fs::remove_all(work / sub, ec);
    return 0;
}
