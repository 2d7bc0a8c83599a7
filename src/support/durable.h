// SPDX-License-Identifier: GPL-2.0-or-later
// durable: the record of output files that must reach the disk before input is removed.
//
// DESCRIPTION
//   Writers call durable_written with each output file they have finished (closed and given
//   its final name: packets, spool jobs, decoded files). durable_sync syncs every recorded
//   file and then each directory that holds one, once, and clears the record; a large group
//   is synced by syncing the file systems that hold its directories, once each. Grouping the
//   syncs this way (one round for many outputs) keeps the cost of durability small; the
//   removal of input (kill_file) calls durable_sync before it removes anything.
//   durable_pending_bytes and durable_pending_files tell how much awaits a sync.
//
// DIAGNOSTICS
//   Nothing here logs. durable_sync returns 0 or the first error number; a recorded file that
//   no longer exists (consumed or renamed meanwhile) is no error.
//
// SECURITY
//   Files are opened read-only without following links.
#pragma once

#include <cstdint>
#include <string>

namespace kestra {

// A finished output file; its size is looked up. The second form takes the bytes the writer
// knows it wrote, without a look at the file.
void durable_written(const std::string& path);
void durable_written(const std::string& path, uint64_t bytes);
[[nodiscard]] int durable_sync();
[[nodiscard]] uint64_t durable_pending_bytes();
[[nodiscard]] size_t durable_pending_files();
// Forgets the record without syncing (tests, and a run that starts afresh).
void durable_reset();

}  // namespace kestra
