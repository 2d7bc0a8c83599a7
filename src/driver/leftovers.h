// SPDX-License-Identifier: GPL-2.0-or-later
// leftovers: the temporary files an interrupted run of the gateway left behind.
//
// DESCRIPTION
//   clear_own_temporaries removes, at the start of a run, the temporary files the gateway
//   makes under names of its own and removes again before it ends: the new flow file
//   (".kestra-flow-") in the outbound directory of UUCPaddr, the new record of gated
//   messages (".kestra-gated-") and the active file (next to the active file), and in
//   StateDir the copies a delivery or a hand-over to the mail and news commands works on
//   ("rnews", "mail", "article", "newsbatch", "mailbatch", "mtaerr") and the MSGID
//   reservation's new file. A name counts only with the six characters a temporary name
//   gets after its prefix, and only a regular file modified before the run started.
//   The staged packets in Inbound and the staged jobs in the spool are cleared by their
//   writers (pkt_clear_leftovers, uucp_jobs_clear_leftovers).
//
// DIAGNOSTICS
//   Each file removed is logged at level 3 ("Removed %s, left by an interrupted run").
//
// SECURITY
//   Runs under the instance lock, so no temporary file of a live run is touched; the names
//   are matched exactly and links are not followed.
#pragma once

namespace kestra {

// Removes the temporaries; the count removed is returned.
int clear_own_temporaries();

}  // namespace kestra
