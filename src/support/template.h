// SPDX-License-Identifier: GPL-2.0-or-later
// template: expansion of "%" templates and the length estimate of printf formats.
//
// DESCRIPTION
//   expand_template copies a template, replacing each directive "%[pos]L" by the value of the
//   letter L (one value per character of the letters text, in the same order; a missing value
//   is ""). A position of 1 to 4 digits selects one character of the value (counting from 1);
//   no position or 0 selects the whole value; "%%" is one percent sign. A template that ends
//   inside a directive ends there. format_length_estimate gives the allowance per conversion
//   of a printf format that the packet writer sizes its buffer by.
//
// DIAGNOSTICS
//   An unknown letter and a position beyond the value are reported on standard error
//   ("Unknown replace char %c", "Bad pos. %d in replace %%%c with %s", no line end); the
//   directive writes nothing and the expansion goes on. Nothing is logged.
//
// SECURITY
//   Templates come from the sysop; values (sender names, subjects) come from outside. The
//   result is a std::string sized as needed: no value can overrun anything. The template and
//   the letters text end at their first NUL byte. The estimate is only an estimate: whoever
//   formats into a buffer of that size must use a bounded formatting call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

[[nodiscard]] std::string expand_template(std::string_view templ, std::string_view letters,
                                          const std::vector<std::string>& values);

// Sum of the allowances of the conversions in format: %c 1, %d %i %o %u 9, %x %X %p 10,
// %e %f %g %E %F %G 18, %s the string's length (7 when null), %% 1, '*' the int argument (the
// character after the star is skipped and takes no argument), anything else 0. Literal text
// and digit widths add nothing.
[[nodiscard]] size_t format_length_estimate(const char* format, ...);
[[nodiscard]] size_t format_length_estimate_v(const char* format, va_list args);

}  // namespace kestra
