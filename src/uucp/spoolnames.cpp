// SPDX-License-Identifier: GPL-2.0-or-later
// spoolnames: the gateway's spool-name mapping with its settings (see spoolnames.h).
#include "uucp/spoolnames.h"

#include <cstdio>

#include "driver/gateway.h"

namespace kestra {

// Builds a fresh variant from cfg for each mapping call, so a changed setting counts from the next
// call on.
SpoolNameVariant spool_gateway_variant() {
    SpoolNameVariant v;
    v.spoolDir = cfg.SpoolDir;
    v.nodeName = cfg.Nodename;
    // longNames stays unset, which leaves the choice to long_names_supported(spoolDir).
    return v;
}

std::string importpath(std::string_view canonical, std::string_view remote) {
    std::string out, errors;
    (void)spool_import(spool_gateway_variant(), canonical, remote, &out, &errors);
    // Written by length, not as a format: local names may hold '%'.
    if (!errors.empty()) std::fwrite(errors.data(), 1, errors.size(), stderr);
    return out;
}

std::string exportpath(std::string_view local, std::string_view remote) {
    std::string out, errors;
    (void)spool_export(spool_gateway_variant(), local, remote, &out, &errors);
    if (!errors.empty()) std::fwrite(errors.data(), 1, errors.size(), stderr);
    // Returned even when the mapping failed; only standard error shows that.
    return out;
}

}  // namespace kestra
