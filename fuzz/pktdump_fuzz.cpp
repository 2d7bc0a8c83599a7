// SPDX-License-Identifier: GPL-2.0-or-later
// pktdump_fuzz: arbitrary bytes as a packet file through the packet dump (header, raw message
// reader and the gateway's message reader side by side, the text converted from the charset
// of its CHRS line and escaped where it is printed).
//
// The tool's source is compiled in here with its main renamed, so that the dump routine is
// fuzzed exactly as the tool runs it. Its output goes to /dev/null. Build with clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/pktdump_fuzz -close_fd_mask=2 fuzz/corpus/pktdump
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#define main pktdump_main
#include "../tools/pktdump/pktdump.cpp"
#undef main

namespace {

std::string packet_path() {
    std::string tmp = kestra::platform_getenv("TMPDIR").value_or("");
    if (tmp.empty()) tmp = "/tmp";
    return kestra::platform_make_temp(tmp, "pktdump_fuzz").value_or(tmp + "/pktdump_fuzz.pkt");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = packet_path();
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
    kestra::Options plain;
    kestra::Options verbose;
    verbose.verbose = true;
    (void)kestra::dump_packet(path, plain);
    (void)kestra::dump_packet(path, verbose);
    std::remove(path.c_str());
    return 0;
}
