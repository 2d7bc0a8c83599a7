// SPDX-License-Identifier: GPL-2.0-or-later
// timematch: the strptime-style matcher behind every date the gateway reads (see timematch.h).
#include "support/timematch.h"

#include <array>

#include "support/lists.h"

namespace kestra {

namespace {

// Matches a date text against a strptime-style pattern and turns civil dates into day numbers.
// time_match runs match_pattern with one shared position in the text; the number and name helpers
// move that position, and the first mismatch ends the match without backtracking. Hours of the
// 12-hour clock wait in a TimeState until the whole pattern has matched. Both name tables follow
// the order of struct tm, so an index is directly a tm_wday or tm_mon value.
constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Up to maxDigits digits after any blanks, within [lo, hi].
bool get_number(std::string_view text, size_t& pos, int lo, int hi, int maxDigits, int* out) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    int value = 0;
    int digits = 0;
    // The digit limit lets fields stand without separators: "20240131" against "%Y%m%d" splits
    // into 2024, 01 and 31.
    while (digits < maxDigits && pos < text.size() && is_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
        ++digits;
    }
    // The range is checked after all digits are taken: "32" for a day fails and is not retried as
    // 3. pos has moved by then, so the caller has to give up the match.
    if (digits == 0 || value < lo || value > hi) return false;
    *out = value;
    return true;
}

// A full name or its three-letter abbreviation, ignoring case.
template <size_t N>
bool get_name(std::string_view text, size_t& pos, const std::array<std::string_view, N>& names,
              int* out) {
    std::string_view rest = text.substr(pos);
    // Full names go first; otherwise "Monday" would match as "Mon" and leave "day" for the next
    // pattern character. "Sept" matches only in the second loop and leaves its "t".
    for (size_t i = 0; i < N; ++i) {
        if (starts_with_nocase(rest, names[i])) {
            pos += names[i].size();
            *out = int(i);
            return true;
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (starts_with_nocase(rest, names[i].substr(0, 3))) {
            pos += 3;
            *out = int(i);
            return true;
        }
    }
    return false;
}

// %p may stand before or after %I, so neither can settle tm_hour alone; time_match combines them
// at the end.
struct TimeState {
    bool haveI = false;
    int hour12 = 0;
    bool pm = false;
};

// pos and tm may be partly advanced when this returns false, so callers must discard both.
bool match_pattern(std::string_view text, size_t& pos, std::string_view pattern, std::tm* tm,
                   TimeState& st) {
    for (size_t f = 0; f < pattern.size(); ++f) {
        char fc = pattern[f];
        // The run may be empty: "01Jan" matches "%d %b".
        if (is_space(fc)) {
            while (pos < text.size() && is_space(text[pos])) ++pos;
            continue;
        }
        // A "%" that ends the pattern has no conversion letter and is matched as a literal.
        if (fc != '%' || f + 1 >= pattern.size()) {
            if (pos >= text.size() || text[pos] != fc) return false;
            ++pos;
            continue;
        }
        int v = 0;
        switch (pattern[++f]) {
            case 'a':
                if (!get_name(text, pos, kDayNames, &v)) return false;
                tm->tm_wday = v;
                break;
            case 'b':
                if (!get_name(text, pos, kMonthNames, &v)) return false;
                tm->tm_mon = v;
                break;
            case 'd':
                if (!get_number(text, pos, 1, 31, 2, &v)) return false;
                tm->tm_mday = v;
                break;
            case 'm':
                if (!get_number(text, pos, 1, 12, 2, &v)) return false;
                tm->tm_mon = v - 1;
                break;
            case 'y':
                if (!get_number(text, pos, 0, 99, 2, &v)) return false;
                // tm_year counts from 1900: "99" gives 99 (1999) and "24" gives 124 (2024).
                tm->tm_year = v >= 69 ? v : v + 100;
                break;
            case 'Y': {
                // A year of one or two digits is left to the %y patterns that follow.
                size_t before = pos;
                if (!get_number(text, pos, 0, 9999, 4, &v)) return false;
                // This count still includes the blanks get_number skipped; the next loop takes
                // them off. For " 98" it falls from 3 to 2 and the year is refused.
                size_t digits = pos - before;
                while (digits > 0 && text[before] == ' ') ++before, --digits;
                if (digits < 3) return false;
                tm->tm_year = v - 1900;
                break;
            }
            case 'H':
                if (!get_number(text, pos, 0, 23, 2, &v)) return false;
                tm->tm_hour = v;
                st.haveI = false;
                break;
            case 'I':
                if (!get_number(text, pos, 1, 12, 2, &v)) return false;
                st.haveI = true;
                // 12 becomes 0, so that 12 AM gives hour 0 and 12 PM gives 0 + 12.
                st.hour12 = v % 12;
                break;
            case 'M':
                if (!get_number(text, pos, 0, 59, 2, &v)) return false;
                tm->tm_min = v;
                break;
            case 'S':
                if (!get_number(text, pos, 0, 61, 2, &v)) return false;
                tm->tm_sec = v;
                break;
            case 'p': {
                // No blanks are skipped here: " PM" needs a blank before %p in the pattern.
                std::string_view rest = text.substr(pos);
                if (starts_with_nocase(rest, "AM")) {
                    st.pm = false;
                } else if (starts_with_nocase(rest, "PM")) {
                    st.pm = true;
                } else {
                    return false;
                }
                pos += 2;
                break;
            }
            case 'D':
                // The nested call shares pos, tm and st, so matching goes on where it left off.
                if (!match_pattern(text, pos, "%m/%d/%y", tm, st)) return false;
                break;
            case '%':
                if (pos >= text.size() || text[pos] != '%') return false;
                ++pos;
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

bool time_match(std::string_view text, std::string_view pattern, std::tm* tm) {
    // Matching fills a local copy, so a failure halfway leaves the caller's struct alone.
    std::tm t{};
    TimeState st;
    size_t pos = 0;
    if (!match_pattern(text, pos, pattern, &t, st)) return false;
    // Without a %p the hour counts as AM.
    if (st.haveI) t.tm_hour = st.hour12 + (st.pm ? 12 : 0);
    *tm = t;
    return true;
}

// Years are counted from 1 March, which puts the leap day last. For 1970-01-01 y becomes 1969, era
// 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe
    // 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February 11; (153 * month + 2) / 5 is the number of days before
    // that month, 31 for April.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace kestra
