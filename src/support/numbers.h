// SPDX-License-Identifier: GPL-2.0-or-later
// numbers: the one reader of decimal (and other radix) numbers from text.
//
// DESCRIPTION
//   number_read reads an integer with an optional sign ("+" or "-") at the start of a text
//   through std::from_chars and checks it against an explicit range. In the Whole form the
//   text must be the number and nothing else; in the Leading form the digits are read as far
//   as they go and the rest of the text is left to the caller (the result tells how many
//   characters the number took). number_read_clamped is the leading-digits form of settings
//   and options: no digits give 0 and a value beyond the range is clamped to it.
//
// DIAGNOSTICS
//   None: a text that holds no number in range gives no result (number_read) or 0 / the
//   nearest bound (number_read_clamped).
//
// SECURITY
//   Texts come from outside (packets, configuration, addresses). Values are read into 64
//   bits with the overflow reported by std::from_chars; no value wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestra {

enum class NumberForm {
    Whole,    // the text is the number
    Leading,  // the number begins the text; what follows its digits is not read
};

struct NumberRead {
    int64_t value = 0;
    size_t length = 0;  // characters taken, sign included
};

// A number in [lo, hi] at the start of text (radix 2 to 36); none when no digit follows the
// sign, when the value lies outside the range, or (Whole) when more follows it.
[[nodiscard]] std::optional<NumberRead> number_read(std::string_view text, int64_t lo, int64_t hi,
                                                    NumberForm form = NumberForm::Whole,
                                                    int radix = 10);

// The decimal number at the start of text with an optional sign, clamped to [lo, hi]; 0
// (clamped) when no digit follows the sign.
[[nodiscard]] int64_t number_read_clamped(std::string_view text, int64_t lo, int64_t hi);

}  // namespace kestra
