// SPDX-License-Identifier: GPL-2.0-or-later
// active: the table of carried newsgroups and the active file behind it.
//
// DESCRIPTION
//   activeGroups is the in-memory form of the active file (one newsgroup name per line):
//   load_active_groups reads it once at start-up and sorts it; find_active_group answers
//   whether a newsgroup is carried (a binary search ignoring letter case, then the groups
//   taken on during the run); subscribe_new_group takes a group on when the first matching
//   AutoSubscribe rule says yes; save_active_groups writes the file back, sorted and with the
//   new groups, when the run took any on, and creates it (empty when nothing was taken on)
//   when it did not exist at start-up. The previous file is kept under the ".BAK" name.
//   The new file is written under a temporary name first and moved into place only when it
//   is complete, so a failed write never leaves the gateway without its active file.
//
// DIAGNOSTICS
//   "Read %d newsgroup%s", "Finished sorting %d group%s" (level 0), "Append %s" (level 1),
//   "Append %d new group%s to %s" (level 3, notify), "Created active file %s" (level 3); a file
//   that cannot be written: "Could not open %s for write" or "Could not write %s" (level 5,
//   notify), the old file untouched.
//
// SECURITY
//   Names come from articles (outside input). valid_newsgroup_name refuses names with a
//   control byte, a blank, a "/" or an empty, "." or ".." component; such a name is never
//   looked up, taken on or written. The active file is the sysop's; its lines are taken as
//   they stand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/lists.h"

namespace kestra {

struct ActiveGroups {
    StringList groups;                       // names in file order; the new names appended at save
    int32_t count = 0;                       // names in groups
    std::vector<const std::string*> sorted;  // groups sorted ignoring case
    StringList newGroups;                    // names taken on in this run, in that order
    int32_t newCount = 0;
    bool fileMissing = false;  // no active file at start-up: save creates it
};

extern ActiveGroups activeGroups;

void load_active_groups();
// 0 when the name is carried, -1 otherwise.
[[nodiscard]] int find_active_group(std::string_view name);
// 0 when the name has just been taken on, -1 otherwise.
[[nodiscard]] int subscribe_new_group(std::string_view name);
void save_active_groups();

// A newsgroup name that may become an area and a line of the active file: no control byte,
// no blank, no "/", no empty, "." or ".." component.
[[nodiscard]] bool valid_newsgroup_name(std::string_view name);

// The backup name of the active file: its extension (from the last full stop of the file
// name on) replaced by ".BAK".
[[nodiscard]] std::string active_backup_path(const std::string& path);

}  // namespace kestra
