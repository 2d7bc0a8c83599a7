// SPDX-License-Identifier: GPL-2.0-or-later
// report: the end-of-run report.
//
// DESCRIPTION
//   report_end_of_run appends the per-user traffic lines to the statistics file, writes the
//   newsgroups taken on in the run back to the active file, logs the mail
//   and news summaries and, when texts were collected through log_notify, writes them as one
//   netmail from UUCPname to Sysopname into a packet from UUCPaddr to Tonode in Inbound.
//
// DIAGNOSTICS
//   A statistics file that cannot be opened is logged through log_notify and the rest of the
//   report still runs; a notify packet that cannot be written is logged at level 5 (its texts
//   stay in the log).
//
// SECURITY
//   The collected texts already have their control bytes made visible by the log; the packet
//   writer keeps them from breaking the packet's structure.
#pragma once

namespace kestra {

// False when the statistics file could not be written (the rest is done all the same).
[[nodiscard]] bool report_end_of_run();

}  // namespace kestra
