// SPDX-License-Identifier: GPL-2.0-or-later
// spoolmap_fuzz: the mapping between canonical UUCP spool names and local spool file names.
//
// Input: the first byte chooses the remote system and whether the spool takes long names; the
// rest is a canonical name (mapped to a local name) and, read as a local name, mapped back.
// Asserts that every local name importpath builds stays below the spool directory (the remote
// name, an optional type letter, one encoded name of the local characters) and that a name of
// the form UUCP gives its files (type letter, ".", the system name, up to 14 letters and
// digits) comes back unchanged through exportpath when the spool takes long names. Build with
// clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/spoolmap_fuzz fuzz/corpus/spoolmap
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "uucp/spoolmap.h"

using namespace kestra;

namespace {

constexpr std::string_view kSpool = "/var/spool/uucp/";

// True when local is "<remote cut to 8>/", an optional "<A-Z>/" and one name of the local
// characters (with the dot of the 8.3 form).
bool safe_local_name(std::string_view local, std::string_view remote) {
    std::string_view system = remote.substr(0, kSpoolSystemMax);
    if (local.substr(0, system.size()) != system || local.size() <= system.size() ||
        local[system.size()] != '/')
        return false;
    local.remove_prefix(system.size() + 1);
    if (local.size() >= 2 && local[0] >= 'A' && local[0] <= 'Z' && local[1] == '/')
        local.remove_prefix(2);
    if (local.empty()) return false;
    for (char c : local)
        if (c != '.' && kSpoolLocalChars.find(c) == std::string_view::npos) return false;
    return local.find('.') == std::string_view::npos || local.find('.') == kSpoolShortBase;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kRemotes[] = {"hosta", "ab", "longsystemname", "x"};
    const std::string_view remote = kRemotes[data[0] & 3];
    const bool longNames = (data[0] & 4) == 0;
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

    SpoolNameVariant gateway;
    gateway.spoolDir = std::string(kSpool);
    gateway.nodeName = "gwnode";
    gateway.longNames = longNames;
    std::string local;
    std::string errors;
    if (spool_import(gateway, name, remote, &local, &errors) && !safe_local_name(local, remote))
        std::abort();
    std::string canonical;
    (void)spool_export(gateway, name, remote, &canonical, &errors);
    (void)spool_export(gateway, std::string(kSpool) + std::string(name), remote, &canonical,
                       &errors);
    (void)spool_shorten_name(name, false);

    // The names UUCP makes: the round trip is exact.
    static constexpr std::string_view kAlnum =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string uucpName;
    uucpName +=
        static_cast<char>('A' + static_cast<unsigned char>(name.empty() ? 0 : name[0]) % 26);
    uucpName += '.';
    uucpName += remote.substr(0, kSpoolSystemMax);
    for (size_t i = 1; i < name.size() && i <= 14; ++i)
        uucpName += kAlnum[static_cast<unsigned char>(name[i]) % kAlnum.size()];
    if (!longNames) return 0;
    SpoolNameVariant tool = spool_tool_variant(std::string(kSpool));
    tool.longNames = true;
    std::string mapped;
    std::string back;
    errors.clear();
    if (!spool_import(tool, uucpName, remote, &mapped, &errors) || !safe_local_name(mapped, remote))
        std::abort();
    if (!spool_export(tool, mapped, remote, &back, &errors) || back != uucpName) std::abort();
    return 0;
}
