// SPDX-License-Identifier: GPL-2.0-or-later
// sequence: the spool sequence numbers that name the files of the UUCP jobs the gateway queues.
//
// DESCRIPTION
//   One sequence string per neighbour: slot 0 for the mail neighbour, slot 1 for a separate
//   news neighbour (otherwise news uses slot 0). init_spool_sequence recovers, at start-up,
//   where the spool's numbering stands: the highest sequence part among the neighbour's
//   command files (whatever their grade letter), read back through the spool layout; with no
//   command file in the spool, a value derived from the clock ("%05lx" of the time masked
//   with 0x1FFF). spool_sequence_next advances a slot with next_counter (digits 0-9, a-z) and
//   gives the five characters a file name uses. Nothing is saved: each run recovers again.
//
// DIAGNOSTICS
//   "Decode for seq# %s -> %s" (level 0) when a mapped name was read back. Nothing else.
//
// SECURITY
//   Command-file names come from the spool, which the UUCP transport shares: a sequence part
//   is taken only when it is made of letters and digits, so no name read back can put a path
//   separator or an empty value into the names of new files. The slot keeps at most the five
//   characters a name uses.
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// Characters of the sequence part that a spool file name takes.
inline constexpr size_t kSpoolSequenceChars = 5;
// Mask of the clock value that starts a sequence when the spool holds no command file.
inline constexpr unsigned long kSpoolSequenceClockMask = 0x1FFF;

// Recovers slot 0 (mail neighbour) or 1 (separate news neighbour) for the neighbour site.
void init_spool_sequence(int slot, const std::string& site);
// The slot a job of the kind uses.
[[nodiscard]] int spool_sequence_slot(bool isMail);
// The current value of a slot.
[[nodiscard]] const std::string& spool_sequence(int slot);
// Sets a slot (tests).
void spool_sequence_set(int slot, std::string value);
// Advances the slot and returns the value a file name takes (its first five characters).
[[nodiscard]] std::string spool_sequence_next(int slot);
// The sequence part of a canonical command-file name of the site ("C." site grade seq), cut
// to five characters; empty when the name has none or it holds other than letters and digits.
[[nodiscard]] std::string spool_sequence_part(std::string_view name, std::string_view site);

}  // namespace kestra
