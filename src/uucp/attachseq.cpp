// SPDX-License-Identifier: GPL-2.0-or-later
// attachseq: the attachment sequence file (see attachseq.h).
#include "uucp/attachseq.h"

#include <cstdio>

#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {

void attach_sequence_advance(std::string& value) {
    value.resize(kAttachSequenceLength, '0');
    for (size_t i = kAttachSequenceLength; i-- > 0;) {
        char& c = value[i];
        if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'Y')) {
            ++c;
            return;
        }
        c = '0';  // 9, Z and anything else carry
    }
}

namespace {

// The directory part of path with its trailing slash ("" for a bare name).
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Writes value into a fresh temporary file beside path and renames it over path.
bool store_sequence(const std::string& path, const std::string& value) {
    std::string dir = directory_of(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : dir.size());
    std::optional<std::string> tmp = platform_make_temp(dir, base + ".");
    if (!tmp) return false;
    bool ok = false;
    if (FilePtr fp = platform_fopen(*tmp, "wb")) {
        ok = std::fwrite(value.data(), 1, value.size(), fp.get()) == value.size();
        ok = std::fclose(fp.release()) == 0 && ok;
    }
    if (ok) ok = platform_rename(*tmp, path) == 0;
    if (!ok) (void)platform_remove(*tmp);
    return ok;
}

}  // namespace

std::string next_attach_sequence(const std::string& path) {
    std::string value;
    if (FilePtr fp = platform_fopen(path, "rb")) {
        value.resize(kAttachSequenceLength + 1);
        value.resize(std::fread(value.data(), 1, value.size(), fp.get()));
    }
    if (value.size() < kAttachSequenceLength)
        value.assign(kAttachSequenceLength, '0');
    else
        value.resize(kAttachSequenceLength);
    attach_sequence_advance(value);
    log_line(0, "Sequence %s", value.c_str());
    if (!store_sequence(path, value)) log_line(5, "Could not write back new sequence number");
    return value;
}

}  // namespace kestra
