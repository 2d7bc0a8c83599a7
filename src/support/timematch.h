// SPDX-License-Identifier: GPL-2.0-or-later
// timematch: one strptime-style matcher for the dates of mail headers and packets.
//
// DESCRIPTION
//   time_match matches the beginning of a text against one pattern and fills a struct tm
//   (the fields the pattern names; the others stay 0). Conversions: %a (day name), %b (month
//   name), full or three-letter, ignoring case; %d %m %y %H %M %S %I (up to two digits within
//   their range, spaces before them skipped); %Y (three or four digits); %p (AM/PM); %D
//   (%m/%d/%y); %%. A blank in the pattern matches any run of white space; any other
//   character matches itself. %y below 69 counts as 20yy. The text after the match is ignored.
//
// DIAGNOSTICS
//   False when the text does not match; *tm is then unchanged.
//
// SECURITY
//   Texts come from outside (Date: headers, packet dates). The matcher reads each text
//   position at most once per pattern character and never reads past the view; numbers have
//   at most four digits.
#pragma once

#include <ctime>
#include <string_view>

namespace kestra {

[[nodiscard]] bool time_match(std::string_view text, std::string_view pattern, std::tm* tm);

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12): the
// calendar arithmetic that turns a broken-down time into seconds without the C library.
[[nodiscard]] long long days_from_civil(long long y, unsigned m, unsigned d);

}  // namespace kestra
