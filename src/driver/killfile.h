// SPDX-License-Identifier: GPL-2.0-or-later
// killfile: the one place where a processed input file is removed.
//
// DESCRIPTION
//   kill_file is declared in driver/gateway.h beside the log functions, so every walk calls it
//   without including the driver; this header stays for code that names it directly.
//
// DIAGNOSTICS
//   See gateway.h.
//
// SECURITY
//   The path is built by the caller from a directory listing; nothing here interprets it.
#pragma once

#include "driver/gateway.h"
