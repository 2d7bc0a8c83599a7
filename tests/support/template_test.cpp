// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestra {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(TemplateTest, ExpandsDirectives) {
    struct Case {
        std::string templ;
        std::string want;
        std::string wantStderr;
    };
    const std::vector<std::string> name = {"John", "Smith"};
    const Case cases[] = {
        {"%1F%L", "JSmith", ""},
        {"%2F%L", "oSmith", ""},
        {"%F.%L", "John.Smith", ""},
        {"%0F|%F|%0000F", "John|John|John", ""},
        {"%4F", "n", ""},
        {"%0004F", "n", ""},
        {"<%5F>", "<>", "Bad pos. 5 in replace %F with John"},
        {"%9999L!", "!", "Bad pos. 9999 in replace %L with Smith"},
        {"a%Xb%Lc", "abSmithc", "Unknown replace char X"},
        {"%f", "", "Unknown replace char f"},  // letters are case-sensitive
        {"%12345F", "F", "Unknown replace char 5"},
        {"%1%", "", "Unknown replace char %"},
        {"100%%", "100%", ""},
        {"%%F", "%F", ""},
        {"plain text, no directives", "plain text, no directives", ""},
        {"", "", ""},
        // a template that ends inside a directive ends there
        {"ab%", "ab", ""},
        {"ab%12", "ab", ""},
        {std::string("a%F\0%L", 6), "aJohn", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("template «" + c.templ + "»");
        CaptureStderr();
        std::string got = expand_template(c.templ, "FL", name);
        EXPECT_EQ(GetCapturedStderr(), c.wantStderr);
        EXPECT_EQ(got, c.want);
    }
}

TEST(TemplateTest, ValuesFollowTheFirstOccurrenceOfTheirLetter) {
    // "d" and "D" are different letters; a repeated letter takes its first value; a letter
    // without a value counts as empty.
    const std::vector<std::string> values = {"one", "TWO", "three"};
    CaptureStderr();
    EXPECT_EQ(expand_template("%d/%D/%Z/%1Z", "dDdZ", values), "one/TWO//");
    EXPECT_EQ(GetCapturedStderr(), "Bad pos. 1 in replace %Z with ");
    // A value that would overflow any fixed output area is simply kept whole.
    const std::string big(100000, 'x');
    EXPECT_EQ(expand_template("[%A]", "A", {big}), "[" + big + "]");
}

TEST(TemplateTest, EstimatesFormatLength) {
    EXPECT_EQ(format_length_estimate("%s\r", "abc"), 3u);
    EXPECT_EQ(format_length_estimate("SEEN-BY: %d/%d\r", 240, 5), 18u);
    EXPECT_EQ(format_length_estimate("%s", static_cast<const char*>(nullptr)), 7u);
    EXPECT_EQ(format_length_estimate("no conversions at all"), 0u);
    EXPECT_EQ(format_length_estimate("%c%%%x%X%p%o%i%u", 'a', 1, 2, nullptr, 3, 4, 5u), 59u);
    EXPECT_EQ(format_length_estimate("%e|%10.3f|%G|%Lg", 1.0, 2.0, 3.0, 4.0L), 72u);
    EXPECT_EQ(format_length_estimate("%-20s|%08lx|%lld|%hd", "abcd", 1L, 2LL, 3), 32u);
    EXPECT_EQ(format_length_estimate("%q%y", "unused"), 0u);
    // The star counts its argument and passes over the next character, so the string of
    // "%.*s" is taken by the next conversion.
    EXPECT_EQ(format_length_estimate(" * Origin: %.*s (%s)\r", 5, "origin text", "2:240/5"), 16u);
    EXPECT_EQ(format_length_estimate("%*d", 12, 99), 12u);
    EXPECT_EQ(format_length_estimate("%*d", -4, 99), 0u);
    // A format that ends inside a conversion stops there.
    EXPECT_EQ(format_length_estimate("%s%", "ab"), 2u);
    EXPECT_EQ(format_length_estimate("%s%-5", "ab"), 2u);
    EXPECT_EQ(format_length_estimate("%*", 3), 3u);
}

}  // namespace
}  // namespace kestra
