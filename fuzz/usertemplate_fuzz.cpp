// SPDX-License-Identifier: GPL-2.0-or-later
// usertemplate_fuzz: UnknownUsernameTemplate both ways (the Internet name built for a Fido
// user, and the read-back of a Fido user from an Internet name), and the "%" template
// expansion under it.
//
// Input: the first byte chooses a template (or the third line as template), the next four
// bytes an address; then three lines: a Fido name, an Internet name to read back, a template.
// Asserts that the name built for a Fido name of plain words (letters, digits, ". = - '",
// single blanks) with a template holding the whole name and address reads back to the same
// name and address, and that an expansion is never
// longer than the template with every directive replaced by the longest value. Build with
// clang:
//   cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DKESTRA_FUZZ=ON
//   build/fuzz/fuzz/usertemplate_fuzz -close_fd_mask=2 fuzz/corpus/usertemplate
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "address/usermap.h"
#include "driver/gateway.h"
#include "support/template.h"

using namespace kestra;

namespace {

std::string_view take_line(std::string_view& in) {
    size_t end = in.find('\n');
    std::string_view line = in.substr(0, end);
    in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
    return line;
}

// Words of letters, digits and ". = - '" between single blanks.
bool plain_name(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
        name.find("  ") != std::string_view::npos)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ' ' || c == '.' || c == '=' || c == '-' || c == '\'';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static const char* const kTemplates[] = {
        "%C.%L@p%P.f%F.n%N.z%Z.%H.%D",
        "%L@f%F.n%N.z%Z.%H.%D",
        "%C_%L@z%Z.n%N.f%F.p%P.%H.%D",
        "%1C%L@p%P.f%F.%H.%D",
    };
    gateway_reset();
    cfg.logFile.use_stream(nullptr);
    cfg.NotifyLevel = -1;
    cfg.Nodename = "gw";
    cfg.Domain = "dom";
    cfg.fullDomain = "gw.dom";
    const FidoAddress address{data[1] % 8, data[2] * 2, data[3] * 3, data[4] % 4, std::nullopt};
    std::string_view in(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string_view fidoName = take_line(in);
    const std::string_view text = take_line(in);
    const std::string_view ownTemplate = take_line(in);
    const bool own = (data[0] & 7) >= 4;
    const std::string_view templ = own ? ownTemplate : kTemplates[data[0] & 3];

    (void)usermap_read_template(templ, text);
    const std::string built = usermap_expand_template(templ, fidoName, address);
    auto back = usermap_read_template(templ, built);
    // Only a template with the whole given names and the whole address promises to give back
    // what it was built of.
    const bool whole = !own && (data[0] & 1) == 0;
    if (whole && plain_name(fidoName)) {
        if (!back || back->fidoName != fidoName || back->address.zone != address.zone ||
            back->address.net != address.net || back->address.node != address.node ||
            back->address.point != address.point)
            std::abort();
    }

    // The expansion itself, with the lines as values of the letters "abc".
    const std::vector<std::string> values = {std::string(fidoName), std::string(text),
                                             std::string(ownTemplate)};
    size_t longest = 0;
    for (const std::string& v : values) longest = std::max(longest, v.size());
    const std::string expanded = expand_template(ownTemplate, "abc", values);
    if (expanded.size() > ownTemplate.size() * (longest + 1)) std::abort();
    gateway_reset();
    return 0;
}
