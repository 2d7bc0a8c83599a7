// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: uuencoded blocks of a mail body (extract_uuencoded_files, uudecode_lines).
// The input is the body, one line per line feed; decoded files go to a private directory and
// are removed again.
#include <cstdint>
#include <string>

#include "driver/gateway.h"
#include "fuzz_common.h"
#include "support/platform.h"
#include "toss/attach.h"

using namespace kestra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string dir = [] {
        std::string d = "/tmp/kestra-fuzz-uu";
        (void)platform_mkdir(d);
        return d + "/";
    }();
    cfg.AttachDir = dir;
    StringList body =
        fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<DecodedFile> files;
    extract_uuencoded_files(body, files);
    remove_decoded_files(files);
    return 0;
}
