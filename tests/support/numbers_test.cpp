// SPDX-License-Identifier: GPL-2.0-or-later
// The number reader: forms, signs, ranges, overflow, radix, and the clamping form.
#include "support/numbers.h"

#include <climits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/lists.h"

namespace kestra {
namespace {

// Checks number parsing against an inclusive range, in a strict form that reports failure and in a
// clamping form that yields a number for any of the texts tried. The strict reader returns the
// value together with the characters used, and no value at all on bad syntax, overflow or a number
// out of range. The last test fixes what counts as a blank, which the strict reader does not skip.
TEST(NumbersTest, ReadsWithinTheRangeInBothForms) {
    struct Case {
        std::string text;
        NumberForm form;
        int64_t lo, hi;
        std::optional<int64_t> want;
        // The length includes the sign, so "+42" uses 3 characters. It tells a caller of the
        // leading form where the rest of the text begins.
        size_t wantLength;
    };
    // The lowest 64-bit number is one further from zero than the highest, so the digits of
    // INT64_MIN are accepted with a minus sign and refused without it.
    const Case cases[] = {
        {"42", NumberForm::Whole, 0, 100, 42, 2},
        {"+42", NumberForm::Whole, 0, 100, 42, 3},
        {"-7", NumberForm::Whole, -10, 10, -7, 2},
        {"42x", NumberForm::Whole, 0, 100, std::nullopt, 0},
        {"42x", NumberForm::Leading, 0, 100, 42, 2},
        {"", NumberForm::Leading, 0, 100, std::nullopt, 0},
        {"-", NumberForm::Leading, -10, 10, std::nullopt, 0},
        {"+-5", NumberForm::Leading, -10, 10, std::nullopt, 0},
        {" 5", NumberForm::Leading, 0, 10, std::nullopt, 0},
        {"101", NumberForm::Whole, 0, 100, std::nullopt, 0},
        {"-11", NumberForm::Whole, -10, 10, std::nullopt, 0},
        {"2147483647", NumberForm::Whole, INT32_MIN, INT32_MAX, INT32_MAX, 10},
        {"2147483648", NumberForm::Whole, INT32_MIN, INT32_MAX, std::nullopt, 0},
        {"-2147483648", NumberForm::Whole, INT32_MIN, INT32_MAX, INT32_MIN, 11},
        {"-9223372036854775808", NumberForm::Whole, INT64_MIN, INT64_MAX, INT64_MIN, 20},
        {"9223372036854775808", NumberForm::Whole, INT64_MIN, INT64_MAX, std::nullopt, 0},
        {"99999999999999999999999", NumberForm::Leading, INT64_MIN, INT64_MAX, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto n = number_read(c.text, c.lo, c.hi, c.form);
        ASSERT_EQ(n.has_value(), c.want.has_value());
        // A refused text has neither value nor length to compare.
        if (!n) continue;
        EXPECT_EQ(n->value, *c.want);
        EXPECT_EQ(n->length, c.wantLength);
    }
}

TEST(NumbersTest, OtherRadixes) {
    auto hex = number_read("1fz", 0, 1000, NumberForm::Leading, 16);
    // Reading stops at "z", which is no hexadecimal digit: 1 * 16 + 15 = 31.
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->value, 31);
    EXPECT_EQ(hex->length, 2u);
    auto octal = number_read("777", 0, 1000, NumberForm::Whole, 8);
    ASSERT_TRUE(octal);
    EXPECT_EQ(octal->value, 511);
    // In radix 8 the digit 8 is not a digit at all, so nothing is read.
    EXPECT_FALSE(number_read("8", 0, 1000, NumberForm::Whole, 8));
}

TEST(NumbersTest, ClampedFormReadsLeadingDigitsAndClamps) {
    struct Case {
        std::string text;
        int64_t want;
    };
    // Digits too many for 64 bits still clamp to the bound on the side of their sign.
    const Case cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"-", 0},
        {"+5", 5},
        {"-5", -5},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(number_read_clamped(c.text, INT_MIN, INT_MAX), c.want);
    }
    // Text without digits counts as 0, as "abc" does above, and 0 is then raised to the lower
    // bound 3.
    EXPECT_EQ(number_read_clamped("junk", 3, 9), 3);
    EXPECT_EQ(number_read_clamped("200", 0, 99), 99);
}

TEST(NumbersTest, BlanksAreSpacesAndTabsOnly) {
    EXPECT_EQ(trim_blanks(" \t a b \t"), "a b");
    // Line ends are not blanks, so they also shield the spaces behind them from trimming.
    EXPECT_EQ(trim_blanks("\n a \r"), "\n a \r");
    EXPECT_EQ(trim_blanks("   "), "");
    EXPECT_TRUE(is_blank('\t'));
    EXPECT_FALSE(is_blank('\n'));
}

}  // namespace
}  // namespace kestra
