// SPDX-License-Identifier: GPL-2.0-or-later
// lists: the list containers of the gateway and the text functions that go with them.
//
// DESCRIPTION
//   StringList, PairList and VectorList keep owned texts in the order appended; appending is
//   amortised constant time. An absent text is stored as "". Lookups compare ASCII letters
//   without regard to case. read_lines/read_pairs fill a list from a text file in pieces of at
//   most 511 characters. The text functions edit std::string values or return new ones.
//
// DIAGNOSTICS
//   Nothing here logs or prints. A file that cannot be opened gives an empty list.
//
// SECURITY
//   All functions take arbitrary bytes (outside input) and never read or write out of bounds;
//   characters are classified through unsigned char.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

using StringList = std::vector<std::string>;

struct Pair {
    std::string key;
    std::string value;
};
using PairList = std::vector<Pair>;

using VectorList = std::vector<std::vector<std::string>>;

inline constexpr size_t kReadLinePiece = 511;

// --- containers ---
void stringlist_append(std::string_view text, StringList& list);
void pairlist_append(std::string_view key, std::string_view value, PairList& list);
void vectorlist_append(VectorList& list, std::vector<std::string> items);

// ASCII case-insensitive equality and prefix test.
[[nodiscard]] bool equals_nocase(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_nocase(std::string_view text, std::string_view prefix);

// First element whose text (StringList) or key (PairList) equals text ignoring case.
[[nodiscard]] const std::string* list_find_nocase(std::string_view text, const StringList& list);
[[nodiscard]] const Pair* list_find_nocase(std::string_view text, const PairList& list);
// First pair whose value equals text ignoring case.
[[nodiscard]] const Pair* pairlist_find_value_nocase(std::string_view text, const PairList& list);
// First element that agrees with text in its first n characters ignoring case (an element
// shorter than n must equal text in full).
[[nodiscard]] const std::string* list_find_prefix_nocase(std::string_view text, size_t n,
                                                         const StringList& list);
[[nodiscard]] const Pair* list_find_prefix_nocase(std::string_view text, size_t n,
                                                  const PairList& list);

// --- file readers (text mode: a CR before LF is dropped) ---
// Pieces of at most 511 characters, leading blanks and tabs skipped, cut at the line feed.
// A file that cannot be opened gives an empty list and leaves *count untouched.
[[nodiscard]] StringList read_lines(const std::string& path, int* count = nullptr);
[[nodiscard]] PairList read_pairs(const std::string& path, int* count = nullptr);

// --- text functions ---
// Position of the first character that is neither blank nor tab (s.size() when none).
[[nodiscard]] size_t skip_blanks(std::string_view s, size_t pos = 0);
[[nodiscard]] std::string_view skip_blanks_view(std::string_view s);
// A blank is a space or a tab.
[[nodiscard]] inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// s without its leading and trailing blanks.
[[nodiscard]] std::string_view trim_blanks(std::string_view s);
void ensure_trailing(std::string& s, char c);
void strip_trailing(std::string& s, char c);
// Splits s at its first space (not tab): s keeps the text before it; returns the text after
// it with blanks skipped. None (s unchanged) when s has no space.
[[nodiscard]] std::optional<std::string> split_word(std::string& s);
void tabs_to_spaces(std::string& s);
// The words of s: runs of characters other than the separators (a space by default), with no
// empty words however the separators run.
[[nodiscard]] std::vector<std::string> split_words(std::string_view s,
                                                   std::string_view separators = " ");
// Backslash escapes: "\x" gives x unchanged; any other `from` becomes `to`; a final backslash
// is kept.
std::string& unescape_replace(std::string& s, char from, char to);
// Index of the first separator at or after pos (skip_leading: leading sep, blanks and tabs are
// passed first; honour_quotes: double quotes toggle a state in which sep does not count).
[[nodiscard]] std::optional<size_t> find_separator(std::string_view s, size_t pos, char sep,
                                                   bool skip_leading, bool honour_quotes);
// Splits into fields as the configuration and header code need (see lists.cpp).
[[nodiscard]] std::vector<std::string> split_fields(std::string_view s, char sep, bool skip_empty,
                                                    bool honour_quotes);
[[nodiscard]] std::vector<std::string> split_fields_plain(std::string_view s, char sep,
                                                          bool skip_empty);
[[nodiscard]] bool starts_with_any_nocase(std::string_view text,
                                          const std::vector<std::string_view>& words);
// The first word of which text is a non-empty prefix ignoring case; none otherwise.
[[nodiscard]] std::optional<std::string_view> find_abbrev_nocase(
    std::string_view text, const std::vector<std::string_view>& words);
// base + one when count is exactly 1, else base + many.
[[nodiscard]] std::string plural_suffix(long count, std::string_view base = "",
                                        std::string_view one = "", std::string_view many = "s");
std::string& to_backslashes(std::string& s);
// Backslashes to slashes; a leading pair of backslashes (a network path) stays.
std::string& to_slashes(std::string& s);
// Decodes in (length a multiple of 4, else nothing); '-' stops, '=' pads. Appends the bytes
// of the complete groups to out and returns their number.
size_t base64_decode(std::string& out, std::string_view in);
// CRC-32 (reflected 0xEDB88320): crc is preset by the caller (0xFFFFFFFF) and receives the
// complement of the register. An empty text returns -1 and leaves crc unchanged.
int crc32_text(std::string_view s, uint32_t& crc);

// The text a printf pattern makes of its values, sized exactly before it is formatted; empty
// when formatting fails. args is consumed as vsnprintf consumes it.
[[nodiscard]] std::string format_exact(const char* format, va_list args);

}  // namespace kestra
