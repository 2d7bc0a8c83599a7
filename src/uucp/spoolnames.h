// SPDX-License-Identifier: GPL-2.0-or-later
// spoolnames: the gateway's mapping of spool names, with its settings.
//
// DESCRIPTION
//   importpath and exportpath map with the gateway's variant (cfg.SpoolDir, cfg.Nodename,
//   "Panic!\n"); the mapping itself lives in spoolmap.h, which this header includes.
//
// DIAGNOSTICS
//   The mapping's messages go to standard error as they arise.
//
// SECURITY
//   See spoolmap.h.
#pragma once

#include <string>
#include <string_view>

#include "uucp/spoolmap.h"

namespace kestra {

// The gateway's variant: cfg.SpoolDir, cfg.Nodename, "Panic!\n".
[[nodiscard]] SpoolNameVariant spool_gateway_variant();

// The gateway's mapping with its messages on standard error. importpath returns the local
// name relative to cfg.SpoolDir (callers prepend the spool directory); exportpath returns the
// canonical name (the result is used even after a mapping-error report).
[[nodiscard]] std::string importpath(std::string_view canonical, std::string_view remote);
[[nodiscard]] std::string exportpath(std::string_view local, std::string_view remote);

}  // namespace kestra
