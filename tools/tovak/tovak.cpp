// SPDX-License-Identifier: GPL-2.0-or-later
// tovak: prints the local spool name of canonical UUCP spool names, or the canonical name of
// local spool names.
//
//   tovak [-d DIR] mode system name...
//
// A mode of "-o" (any letter case) maps local names (relative, or full paths below the spool
// directory) to canonical names; any other mode maps canonical names to local names relative
// to the spool directory. DIR replaces the spool directory /var/spool/uucp, which is probed
// for long-name support and stripped from full paths. Each result goes to standard output on a
// line of its own; the mapping's messages go to standard error as they arise. Nothing is
// renamed and no configuration is read.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "uucp/spoolmap.h"

namespace {

constexpr std::string_view kDefaultSpoolDir = "/var/spool/uucp";

void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

[[nodiscard]] bool is_export_mode(std::string_view mode) {
    return mode.size() == 2 && mode[0] == '-' && (mode[1] == 'o' || mode[1] == 'O');
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    std::string spoolDir(kDefaultSpoolDir);
    if (args.size() > 2 && args[1] == "-d") {
        spoolDir = std::string(args[2]);
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    // The program name, mode, system and at least one name.
    if (!(args.size() > 3)) {
        put(stderr, "tovak: argc > 3 not met\nusage: tovak [-d DIR] mode system name...\n");
        return 1;
    }

    const kestra::SpoolNameVariant variant = kestra::spool_tool_variant(spoolDir);
    const bool exportMode = is_export_mode(args[1]);
    const std::string_view system = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        std::string result, errors;
        if (exportMode)
            (void)kestra::spool_export(variant, args[i], system, &result, &errors);
        else
            (void)kestra::spool_import(variant, args[i], system, &result, &errors);
        std::fflush(stdout);
        put(stderr, errors);
        result += '\n';
        put(stdout, result);
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
