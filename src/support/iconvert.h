// SPDX-License-Identifier: GPL-2.0-or-later
// iconvert: conversion of text between character sets, by name, through the C library's iconv.
//
// DESCRIPTION
//   text_convert converts a whole text from one character set to another. A character that
//   the target cannot hold becomes its look-alike where the C library knows one (quotes,
//   dashes, accented letters), otherwise "?"; a byte that is not valid in the source becomes
//   "?". Converters are opened once per pair of names and kept for the run, so converting
//   many lines costs one open. charset_known tells whether a name can be converted at all.
//   The UTF-8 helpers: utf8_valid checks a text, utf8_cut finds where a text may be cut
//   without splitting a character.
//
// DIAGNOSTICS
//   None: an unknown character-set name gives no result; the caller reports it.
//
// SECURITY
//   Names and texts come from outside (MIME parameters, encoded words, CHRS lines). A name is
//   only ever handed to iconv_open, never used as a path or a command. Conversion never
//   produces a control byte for a printable character: replacements are "?" or look-alikes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestra {

// The text converted from character set from to character set to; none when either name is
// unknown to the C library.
[[nodiscard]] std::optional<std::string> text_convert(std::string_view text, std::string_view from,
                                                      std::string_view to);

// Whether the C library can convert from this character set to UTF-8.
[[nodiscard]] bool charset_known(std::string_view name);

// Whether every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view text);

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool utf8_valid(std::string_view text);

// The text with every byte that does not begin a well-formed UTF-8 sequence (the shortest
// form of a character, at most four bytes, no surrogate) replaced by "?".
[[nodiscard]] std::string utf8_sanitize(std::string_view text);

// The largest length of at most max that does not end inside a UTF-8 sequence of text; max
// itself (or the text's length) when text is not valid UTF-8.
[[nodiscard]] size_t utf8_cut(std::string_view text, size_t max);

}  // namespace kestra
