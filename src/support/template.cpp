// SPDX-License-Identifier: GPL-2.0-or-later
// template: expansion of "%" templates and the length estimate of printf formats (see
// template.h).
#include "support/template.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace kestra {

namespace {

// Expands "%" templates into a string and, separately, adds up allowances for the conversions of a
// printf format. expand_template walks the template once, copying literal characters and resolving
// each directive as it meets it; a bad directive is reported and the walk goes on. The estimate
// walks its format in a similar way but also draws on the argument list, which must stay in step
// with the conversions. Neither half keeps state between calls.
constexpr int kMaxPositionDigits = 4;

// Without a NUL, find gives npos and substr keeps the whole view.
std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Writes text to standard error as it stands (no line end).
void to_stderr(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string expand_template(std::string_view templ, std::string_view letters,
                            const std::vector<std::string>& values) {
    templ = up_to_nul(templ);
    letters = up_to_nul(letters);
    std::string out;
    out.reserve(templ.size());
    size_t i = 0;
    while (i < templ.size()) {
        char c = templ[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        // Tested before the digits, so that "%%" is not read as a directive. A lone "%" at the end
        // fails this test and stops at the length check below.
        if (i < templ.size() && templ[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        int pos = 0;
        // The digit cap keeps pos at 9999 or less, so the int cannot overflow. A fifth digit is
        // taken as the letter: "%12345" gives pos 1234 and letter '5'.
        for (int digits = 0; digits < kMaxPositionDigits && i < templ.size() && is_digit(templ[i]);
             ++digits) {
            pos = pos * 10 + (templ[i++] - '0');
        }
        if (i >= templ.size()) break;  // an incomplete directive writes nothing
        char letter = templ[i++];
        // The index in letters is also the index in values, so both must keep the same order; for
        // a repeated letter the first place counts.
        size_t at = letters.find(letter);
        if (at == std::string_view::npos) {
            to_stderr("Unknown replace char ");
            to_stderr(std::string_view(&letter, 1));
            continue;
        }
        std::string_view value = at < values.size() ? up_to_nul(values[at]) : std::string_view();
        // With the value "abc", pos 3 writes 'c' and pos 4 is reported. An empty value accepts
        // only pos 0.
        if (pos == 0) {
            out += value;
        } else if (static_cast<size_t>(pos) <= value.size()) {
            out += value[static_cast<size_t>(pos) - 1];
        } else {
            to_stderr("Bad pos. " + std::to_string(pos) + " in replace %" + letter + " with ");
            to_stderr(value);
        }
    }
    return out;
}

// Each fetch must name the type the caller passed: va_arg moves on by that type, and one wrong
// fetch misplaces those after it. The caller still owns args and must call va_end, but cannot go
// on reading from it.
size_t format_length_estimate_v(const char* format, va_list args) {
    if (format == nullptr) return 0;
    enum class Size { kPlain, kLong, kLongLong, kLongDouble };
    size_t sum = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // Flags, digits, the precision point and the size letters. The size letters only
        // decide how the argument is fetched; the allowance does not depend on them.
        Size size = Size::kPlain;
        // strchr also finds the terminating NUL of its set, so the end of the format has to be
        // tested first.
        for (; *p != '\0' && std::strchr(" +-0#.123456789hlL", *p) != nullptr; ++p) {
            if (*p == 'l') size = size == Size::kLong ? Size::kLongLong : Size::kLong;
            if (*p == 'L') size = Size::kLongDouble;
        }
        switch (*p) {
            case '\0':  // the format ends inside a conversion
                // Returning here keeps the loop's ++p from stepping past the terminator.
                return sum;
            case '%':
                sum += 1;
                break;
            case '*': {
                // A width or precision given as argument; the character after the star is
                // passed over and takes no argument of its own.
                int value = va_arg(args, int);
                if (value > 0) sum += static_cast<size_t>(value);
                // With the star last in the format, p stays on it and the loop's ++p then meets
                // the terminator.
                if (p[1] != '\0') ++p;
                break;
            }
            case 'c':
                // A char or short arrives as int through the default promotions, which is why 'h'
                // leaves size at kPlain.
                if (size == Size::kLong) {
                    (void)va_arg(args, wint_t);
                } else {
                    (void)va_arg(args, int);
                }
                sum += 1;
                break;
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                if (size == Size::kLong) {
                    (void)va_arg(args, long);
                } else if (size == Size::kLongLong || size == Size::kLongDouble) {
                    (void)va_arg(args, long long);
                } else {
                    (void)va_arg(args, int);
                }
                sum += (*p == 'x' || *p == 'X') ? 10 : 9;
                break;
            case 'p':
                (void)va_arg(args, const void*);
                sum += 10;
                break;
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'F':
            case 'G':
                // A float arrives as double, so only 'L' changes the fetch.
                if (size == Size::kLongDouble) {
                    (void)va_arg(args, long double);
                } else {
                    (void)va_arg(args, double);
                }
                sum += 18;
                break;
            case 's':
                if (size == Size::kLong) {
                    const wchar_t* ws = va_arg(args, const wchar_t*);
                    sum += ws != nullptr ? std::wcslen(ws) : 7;
                } else {
                    const char* s = va_arg(args, const char*);
                    // strlen runs to the NUL even when the format gives a precision, so the
                    // argument must be terminated: "%.3s" with "abcdef" adds 6.
                    sum += s != nullptr ? std::strlen(s) : 7;
                }
                break;
            default:
                break;
        }
    }
    return sum;
}

size_t format_length_estimate(const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t sum = format_length_estimate_v(format, args);
    va_end(args);
    return sum;
}

}  // namespace kestra
