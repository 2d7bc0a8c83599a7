// SPDX-License-Identifier: GPL-2.0-or-later
// sequence: the spool sequence numbers (see sequence.h).
#include "uucp/sequence.h"

#include <array>
#include <cctype>

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"
#include "uucp/spoollayout.h"

namespace kestra {

namespace {
// The numbering state of the whole run, one string per slot. It starts empty; init_spool_sequence
// or spool_sequence_set fills it and spool_sequence_next advances it in place.
std::array<std::string, 2> g_spoolSequence;

// A slot number other than 1 means slot 0, so the index stays in range.
std::string& slot_ref(int slot) {
    return g_spoolSequence[slot == 1 ? 1 : 0];
}
}  // namespace

std::string spool_sequence_part(std::string_view name, std::string_view site) {
    // The front is skipped by length and not compared: for the site "site", "C.siteA1234" loses 7
    // characters and gives "1234".
    size_t skip = site.size() + 3;  // "C.", the system name, the grade
    if (name.size() <= skip) return {};
    std::string_view part = name.substr(skip, kSpoolSequenceChars);
    // The cast matters because isalnum is undefined for a negative char.
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    return std::string(part);
}

void init_spool_sequence(int slot, const std::string& site) {
    std::string& value = slot_ref(slot);
    value.clear();
    const SpoolLayout& layout = spool_layout();
    if (!cfg.UUCPTruenames) (void)layout.make_dirs(site);
    for (const SpoolCommandFile& f : layout.command_files(site)) {
        if (f.decoded)
            log_line(0, "Decode for seq# %s -> %s", f.local.c_str(), f.canonical.c_str());
        // A refused name gives an empty part, which cannot replace the value below.
        std::string part = spool_sequence_part(f.canonical, site);
        // Sequence parts compare as the names do; the highest one is in use.
        if (part.size() > value.size() || (part.size() == value.size() && part > value))
            value = part;
    }
    if (value.empty()) {
        // "%05lx" of the masked clock: five lower-case hexadecimal digits.
        unsigned long clock = static_cast<unsigned long>(platform_now()) & kSpoolSequenceClockMask;
        // Filled from the right, four bits a step: 0x1abc becomes "01abc". The mask keeps the
        // first digit 0.
        value.assign(kSpoolSequenceChars, '0');
        for (size_t i = kSpoolSequenceChars; i-- > 0; clock >>= 4)
            value[i] = "0123456789abcdef"[clock & 15];
    }
}

int spool_sequence_slot(bool isMail) {
    return !isMail && cfg.separateNewsHost ? 1 : 0;
}

// The reference is to the slot itself, so a later advance shows through it.
const std::string& spool_sequence(int slot) {
    return slot_ref(slot);
}

void spool_sequence_set(int slot, std::string value) {
    slot_ref(slot) = std::move(value);
}

std::string spool_sequence_next(int slot) {
    std::string& value = slot_ref(slot);
    if (value.empty()) value = "0000";
    next_counter(value, 'z');
    return value.substr(0, kSpoolSequenceChars);
}

}  // namespace kestra
