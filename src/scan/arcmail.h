// SPDX-License-Identifier: GPL-2.0-or-later
// arcmail: the entries of a flow file -- arcmail bundles unpacked with the UnArc command and
// single packets, read from a work area of their own.
//
// DESCRIPTION
//   unpack_arcmail handles one flow-file entry (a path, possibly after one marker "#", "^" or
//   "~"). A bundle (extension beginning with .su .mo .tu .we .th .fr .sa, any case) is
//   unpacked by "UNARC 'path' >/dev/null 2>/dev/null" run inside the work area; a packet
//   (".pkt") is copied there. Then every packet in the work area is read, oldest first, with
//   the flow lines, and each one read to its end is deleted. The bundle or listed packet
//   itself goes to kill_file. The work area is the directory "kestra.unarc" in the state
//   directory (StateDir), made when missing: packets that happen to lie in the directory the
//   gateway is started from are never read or deleted, and packets an earlier run left in the
//   work area are read along with the new ones (before a new bundle can overwrite them).
//
// DIAGNOSTICS
//   "%s is no fido PKT" (level 3), "%s: rc=%d (%s)" and "Could not exec '%s': exited with %d"
//   (level 5, notify), "Arcmail %s", "Kill %s", "Could not kill %s, err=%d (%s)". The result
//   tells the flow-file walk whether the entry was handled.
//
// SECURITY
//   Flow files are written by the local Fido system, but their entries name files that came
//   from outside; the path goes to the UnArc command shell-quoted. Packets in the work area
//   are read by the bounds-checked packet reader; a damaged one is kept as ".bad".
#pragma once

#include <string>
#include <string_view>

#include "scan/pktread.h"
#include "support/lists.h"

namespace kestra {

// The name of the work area in the state directory.
inline constexpr const char* kArcmailWorkDir = "kestra.unarc";
// cfg.StateDir + kArcmailWorkDir + "/".
[[nodiscard]] std::string arcmail_work_dir();

enum class FlowEntryResult {
    Handled,    // unpacked or copied, and its packets read (or left in the work area)
    NotPacket,  // neither bundle nor packet (a file attach): only reported
    Failed,     // not unpacked or not copied: the entry must be tried again
    Missing,    // the file it names no longer exists: nothing to try again
};

// The path of an entry: without one leading "#", "^" or "~".
[[nodiscard]] std::string_view flow_entry_path(std::string_view entry);
[[nodiscard]] bool is_arcmail_bundle(std::string_view path);
[[nodiscard]] bool is_packet_name(std::string_view path);

[[nodiscard]] FlowEntryResult unpack_arcmail(const std::string& entry, const StringList& flowLines,
                                             const FidoMessageConsumer& consumer);

// Reads the packets in the work area, oldest first, each once a run; one whose messages were
// all gated is removed with the run's inputs (kill_own_file), once its output is durable.
void read_work_area(const StringList* flowLines, const FidoMessageConsumer& consumer);
// Forgets which packets this run read (start of the outbound walk).
void arcmail_reset();

}  // namespace kestra
