// SPDX-License-Identifier: GPL-2.0-or-later
// regex: the pattern language of the configuration (AutoSubscribe, MIMEIgnore).
//
// DESCRIPTION
//   regex_compile turns a pattern into a compiled program (magic byte 0x9C first); regex_match
//   tells whether some part of a text matches. RegexList keeps patterns with their programs.
//   Branches with '|' and line feed, * + ? greedy with backtracking, up to 9 groups, . ^ $,
//   \< \>, backslash escapes, bracket sets. Matching is case-sensitive.
//
// DIAGNOSTICS
//   Errors go to an error hook as fixed texts ("unmatched ()", ...); the default hook ignores
//   them. Failed compilation gives none, a failed match 0. A program whose magic byte is wrong
//   is refused at match time ("corrupted program"); the matcher checks every jump and opcode
//   it reads, so a damaged program gives 0, never a read out of bounds.
//
// SECURITY
//   Patterns come from the sysop; texts come from outside (newsgroup names, content types).
//   Matching is bounded: no pattern that compiles can make matching take exponential time
//   (all start positions are simulated together: time is at most text length x program size).
//   The text ends at its first NUL byte, as does the pattern.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

struct Regex;  // compiled program; opaque
struct RegexDeleter {
    void operator()(Regex* r) const;
};
using RegexPtr = std::unique_ptr<Regex, RegexDeleter>;

using RegexErrorHook = void (*)(const char* text);
void regex_set_error_hook(RegexErrorHook hook);  // null restores the default (ignore)

[[nodiscard]] RegexPtr regex_compile(std::string_view pattern);
[[nodiscard]] int regex_match(const Regex* program, std::string_view text);

struct RegexEntry {
    std::string pattern;
    RegexPtr program;  // null when the pattern did not compile
};
using RegexList = std::vector<RegexEntry>;

void regexlist_append(std::string_view pattern, RegexList& list);
[[nodiscard]] const RegexEntry* regexlist_find(std::string_view text, const RegexList& list);
void regexlist_free(RegexList& list);

// For tests: overwrite one byte of a compiled program (offset 0 is the magic byte). Returns
// false when the offset lies outside the program.
bool regex_test_poke(Regex* program, size_t offset, unsigned char value);
// For tests: the instructions the last regex_match visited (each one at most once per text
// position, so never more than (text length + 1) x regex_test_program_size), and the size in
// bytes of a compiled program (0 for null).
[[nodiscard]] size_t regex_test_last_steps();
[[nodiscard]] size_t regex_test_program_size(const Regex* program);

}  // namespace kestra
