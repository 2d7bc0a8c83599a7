// SPDX-License-Identifier: GPL-2.0-or-later
// outbound: the walk of `scan` over the Fido outbound -- the flow files and packets that the
// Fido system has left there for the gateway's own address, under a busy file.
//
// DESCRIPTION
//   outbound_location gives the directory and base name of an address: Outbound and
//   "%04x%04x" of net and node for a node, Outbound + "%04x%04x.pnt/" and "%08x" of the point
//   for a point (the zone takes no part). scan_outbound makes that directory, takes the busy
//   file when -B asks for it (created exclusively as BASE.bsy and held open; a busy file of
//   any letter case means another program works there), then handles the flow files
//   (BASE.?LO) and after them the packets (BASE.?UT), each kind oldest first, masks without
//   regard to case. Every entry of a flow file goes to unpack_arcmail. The entries that are
//   neither bundles nor packets (the files the Fido system attached to netmail, listed in
//   BASE.?LO beside the BASE.?UT that carries the netmail) go with the packets as their flow
//   lines, so that their file attaches are found. A packet read to its end goes to kill_file;
//   a damaged one is kept as ".bad" by the reader. Each message read goes to the consumer the
//   caller passes. After the packets each flow file is settled: one whose entries were all
//   dealt with goes to kill_file; with -k, one that still has work is rewritten in place,
//   atomically and with the mode and owner of the old file, to list just that -- the bundles
//   and packets that failed (with the file attaches beside them), and the file attaches that
//   a packet kept for a retry names, so that the retry finds them. An entry whose file no
//   longer exists is dropped with one notify line instead of being tried on every run.
//
// DIAGNOSTICS
//   "Could not create %s", "%s is busy. Exiting", "%s could not be created. Exiting" (notify),
//   "Reading %s%s" (level 3), each file's path (level 0), "Kept %d entries of %s for the next
//   run", "%s: %s no longer exists, entry dropped" and "Could not rewrite %s" (level 4,
//   notify). The busy file is named as it is on disk. A stop request ends the walk between
//   files; the busy file is removed on every way out, a second signal included.
//
// SECURITY
//   Names come from listings of the outbound directory, filtered by the gateway's own base
//   name; flow-file entries go to unpack_arcmail, which quotes them for the shell.
#pragma once

#include <string>

#include "address/fidoaddr.h"
#include "scan/pktread.h"
#include "support/lists.h"

namespace kestra {

struct OutboundLocation {
    std::string dir;   // ends with '/'
    std::string base;  // without extension
};

[[nodiscard]] OutboundLocation outbound_location(const std::string& outbound,
                                                 const FidoAddress& address);

// Walks the outbound for cfg.UUCPaddr; messages go to consumer.
void scan_outbound(const FidoMessageConsumer& consumer);

// The lines of a flow file: leading blanks skipped, line ends dropped, empty lines left out.
[[nodiscard]] StringList read_flow_file(const std::string& path);

}  // namespace kestra
