// SPDX-License-Identifier: GPL-2.0-or-later
// numbers: the one reader of numbers from text (see numbers.h).
#include "support/numbers.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace kestra {

namespace {

struct Magnitude {
    bool negative = false;
    uint64_t value = 0;
    bool overflow = false;
    size_t length = 0;  // 0: no digit
};

// The sign is taken by hand because from_chars accepts none for an unsigned value. "-12x" gives
// negative, value 12 and length 3.
Magnitude read_magnitude(std::string_view text, int radix) {
    Magnitude m;
    size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        m.negative = text[0] == '-';
        i = 1;
    }
    const char* first = text.data() + i;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), m.value, radix);
    // A sign without digits also ends here, with length still 0.
    if (end == first) return m;
    // On overflow from_chars leaves value at 0 but still passes all the digits, so callers must
    // test the flag before using value.
    m.overflow = ec == std::errc::result_out_of_range;
    m.length = static_cast<size_t>(end - text.data());
    return m;
}

}  // namespace

std::optional<NumberRead> number_read(std::string_view text, int64_t lo, int64_t hi,
                                      NumberForm form, int radix) {
    Magnitude m = read_magnitude(text, radix);
    if (m.length == 0 || m.overflow) return std::nullopt;
    if (form == NumberForm::Whole && m.length != text.size()) return std::nullopt;
    constexpr uint64_t kMaxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    // The negative side reaches one further, to 9223372036854775808, the magnitude of the smallest
    // int64_t.
    if (m.value > kMaxPositive + (m.negative ? 1 : 0)) return std::nullopt;
    // Negating while still unsigned lets that magnitude through without signed overflow.
    const int64_t v = m.negative ? int64_t(0 - m.value) : int64_t(m.value);
    if (v < lo || v > hi) return std::nullopt;
    return NumberRead{v, m.length};
}

int64_t number_read_clamped(std::string_view text, int64_t lo, int64_t hi) {
    Magnitude m = read_magnitude(text, 10);
    // std::clamp needs lo <= hi. With the range 1 to 9, a text without digits gives 1.
    if (m.length == 0) return std::clamp<int64_t>(0, lo, hi);
    constexpr uint64_t kMaxPositive = uint64_t(std::numeric_limits<int64_t>::max());
    if (m.overflow || m.value > kMaxPositive) return m.negative ? lo : hi;
    const int64_t v = m.negative ? -int64_t(m.value) : int64_t(m.value);
    return std::clamp(v, lo, hi);
}

}  // namespace kestra
