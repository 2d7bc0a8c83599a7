// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestra {
namespace {

// Exercises a regular-expression library through its compile, match and pattern-list calls. A hook
// set before each test collects the library's error texts in one global vector, so a test can
// check both the returned value and what was reported. Tables of patterns cover matching and
// compile faults. The other tests damage compiled programs through a poke function, bound the
// matcher's step count, and search a list of patterns. Because the vector is shared, a test that
// counts errors must empty it between counts.
std::vector<std::string> g_errors;

void record_error(const char* text) {
    g_errors.emplace_back(text);
}

class RegexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The vector outlives the fixture object, so errors from an earlier test would otherwise
        // upset the size and emptiness checks.
        g_errors.clear();
        regex_set_error_hook(record_error);
    }
    void TearDown() override { regex_set_error_hook(nullptr); }
};

struct MatchCase {
    const char* pattern;
    // A std::string, so that a case can hold an embedded NUL: std::string("a\0b", 3) keeps three
    // bytes, where a plain literal would be cut after the 'a'.
    std::string text;
    int want;
};

TEST_F(RegexTest, MatchesSomePartOfTheText) {
    // Matching is a search, so an unanchored pattern may start anywhere: "multipart/mixed;
    // x=text/html" matches through its tail, while "^comp\\." refuses "alt.comp.os".
    const MatchCase cases[] = {
        // content types and newsgroups, case-sensitive
        {"text/html|image/.*", "image/gif", 1},
        {"text/html|image/.*", "Text/html; charset", 0},
        {"text/html|image/.*", "multipart/mixed; x=text/html", 1},
        {"text/html\nimage/.*", "image/gif", 1},  // line feed separates branches
        {"text/html\nimage/.*", "text/plain", 0},
        {"^comp\\.", "comp.os", 1},
        {"^comp\\.", "alt.comp.os", 0},
        {"^comp\\.", "compXos", 0},
        {"os$", "comp.os", 1},
        {"os$", "comp.os2", 0},
        // ^ and $ anywhere in the pattern
        {"a^b", "ab", 0},
        {"x|^b", "ab", 0},
        {"x|^a", "ab", 1},
        {"(^a|b)c", "bc", 1},
        {"(^a|b)c", "xac", 0},
        {"a$|b", "ab", 1},
        {"(a$)?b", "ab", 1},
        {"a$b", "ab", 0},
        {"^$", "", 1},
        {"^$", "x", 0},
        // word boundaries
        {"\\<os", "comp.os", 1},
        {"\\<os", "comp.dos", 0},
        {"\\<os", "os", 1},
        {"os\\>", "os/2", 1},
        {"os\\>", "os2", 0},
        {"os\\>", "os", 1},
        {"\\<_x", "a._x", 1},
        {"\\>", "", 1},
        {"\\<", "", 0},
        {"\\<", "..", 0},
        // bracket sets
        {"[^a-z]", "abc1", 1},
        {"[^a-z]", "abc", 0},
        {"[^a-z]", "", 0},  // a complemented set never matches the end
        {"[]x]", "]", 1},
        {"[]x]", "x", 1},
        {"[]x]", "y", 0},
        {"[^]x]", "]x", 0},
        {"[^]x]", "]xy", 1},
        {"[a-]", "-", 1},
        {"[a-]", "b", 0},
        {"[-a]", "-", 1},
        {"[^-a]", "-a", 0},
        {"[a\\]", "\\", 1},   // backslash is a member
        {"[a-c-e]", "d", 1},  // a range starts at the character before '-'
        {"[a-c-e]", "-", 0},
        {"[\x80-\xff]", "caf\xe9", 1},
        {"[^a]", "caf\xe9", 1},
        {"x[.]y", "x.y", 1},
        {"x[.]y", "xzy", 0},
        // repetition and groups
        {"a|", "zzz", 1},  // the empty branch matches every text
        {"()", "", 1},
        {"ab*c", "ac", 1},
        {"ab*c", "abbbc", 1},
        {"ab+c", "ac", 0},
        {"ab+c", "abbc", 1},
        {"ab?c", "abbc", 0},
        {"colou?r", "color", 1},
        {"(ab)+$", "xabab", 1},
        {"^(ab)+$", "ababa", 0},
        {"(a*)?b", "b", 1},
        {"(a|b)*c", "abbac", 1},
        {"(a|bc)+d", "abcbd", 0},
        {"(a|bc)+d", "abcad", 1},
        {"a.*b.*c", "a--b--c", 1},
        {"a.*b.*c", "a--c--b", 0},
        {".", "", 0},
        {"x*", "", 1},
        // escapes
        {"\\.", "a", 0},
        {"\\.", ".", 1},
        {"\\\\", "a\\b", 1},
        {"\\*", "*", 1},
        {"a\\|b", "a|b", 1},
        {"a\\|b", "a", 0},
        {"{}]", "{}]", 1},
        // the text ends at its first NUL byte
        {"b", std::string("a\0b", 3), 0},
        {"a$", std::string("a\0b", 3), 1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string("pattern «") + c.pattern + "» text «" + c.text + "»");
        RegexPtr re = regex_compile(c.pattern);
        // Stops at the first pattern that does not compile, since matching a null program would
        // only add a second error. The message shows the last recorded error, if there is one.
        ASSERT_NE(re, nullptr) << (g_errors.empty() ? "" : g_errors.back());
        EXPECT_EQ(regex_match(re.get(), c.text), c.want);
    }
    // Nothing clears the vector inside the loop, so this one check covers every case: neither a
    // match nor a plain mismatch may report an error.
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(RegexTest, CompileErrorsReachTheHook) {
    struct Case {
        std::string pattern;
        const char* error;
    };
    // An operand of * or + must consume at least one character. "(a|)*" fails through its empty
    // branch and "^*" because an anchor consumes nothing.
    const Case cases[] = {
        {"(a*)*", "*+ operand could be empty"},
        {"(a*)+", "*+ operand could be empty"},
        {"(a|)*", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"\\<+", "*+ operand could be empty"},
        {"()*", "*+ operand could be empty"},
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"a?*", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"a|*b", "?+* follows nothing"},
        {"a\n+b", "?+* follows nothing"},
        {"(?a)", "?+* follows nothing"},
        {"ab\\", "trailing \\"},
        {"(((((((((())))))))))", "too many ()"},
        {"()()()()()()()()()(", "too many ()"},
        {"(a", "unmatched ()"},
        {"a)", "unmatched ()"},
        {"(a))", "unmatched ()"},
        {"[z-a]", "invalid [] range"},
        {"[a--]", "invalid [] range"},
        {"[x", "unmatched []"},
        {"[]", "unmatched []"},
        {"[^]", "unmatched []"},
        {"[a-", "unmatched []"},
        // the first fault met from the left wins
        {"(a**", "nested *?+"},
        {"[z-a", "invalid [] range"},
        {std::string(40000, 'a'), "regexp too big"},
        {std::string(40000, 'a') + "(", "unmatched ()"},
    };
    for (const Case& c : cases) {
        // Cuts the pattern to 40 characters, as two of the cases are about 40000 long.
        SCOPED_TRACE("pattern «" + c.pattern.substr(0, 40) + "»");
        g_errors.clear();
        EXPECT_EQ(regex_compile(c.pattern), nullptr);
        // A failed compile reports exactly once, however deep the fault is nested. The assertion
        // also guards the index on the next line.
        ASSERT_EQ(g_errors.size(), 1u);
        EXPECT_EQ(g_errors[0], c.error);
    }
}

TEST_F(RegexTest, CompilesWhatTheChecksAllow) {
    // These sit just inside the limits. "(a*b)*" is accepted because b is always consumed, and
    // "(a*)?" because ? does not repeat. One more '(' after this run of empty groups is "too many
    // ()", and 10000 letters fit where 40000 do not.
    const std::string ok[] = {"(a*)?", "(a*b)*",
                              "^?a",   "(^a)*",
                              "a+b*",  "()()()()()()()()()",
                              "",      "[a-a]",
                              "a|\n",  std::string(10000, 'a')};
    for (const std::string& p : ok) {
        SCOPED_TRACE(p.substr(0, 40));
        EXPECT_NE(regex_compile(p), nullptr) << (g_errors.empty() ? "" : g_errors.back());
    }
}

TEST_F(RegexTest, CorruptedProgramIsRefused) {
    RegexPtr re = regex_compile("abc");
    ASSERT_NE(re, nullptr);
    // Shows that the program matches before the damage, so the 0 below can only come from the
    // changed byte.
    EXPECT_EQ(regex_match(re.get(), "xabcx"), 1);
    ASSERT_TRUE(regex_test_poke(re.get(), 0, 0x9B));
    EXPECT_EQ(regex_match(re.get(), "xabcx"), 0);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], "corrupted program");
    // An offset beyond the program is refused with false. The loop in the next test relies on this
    // to find the end.
    EXPECT_FALSE(regex_test_poke(re.get(), 1u << 20, 0));

    // The "corrupted program" entry is still in the vector and would spoil the exact comparison
    // below.
    g_errors.clear();
    EXPECT_EQ(regex_match(nullptr, "x"), 0);
    EXPECT_EQ(g_errors, std::vector<std::string>{"NULL parameter"});
}

// Damage every byte after the header in turn: the matcher must refuse or answer, never read
// outside the program (the sanitizers watch this) or loop.
TEST_F(RegexTest, DamagedInstructionsNeverReadOutOfBounds) {
    const unsigned char values[] = {0x00, 0x01, 0x04, 0x09, 0x0A, 0x7F, 0x80, 0xFF};
    // Mixes a group, branches, a set, repeats, a word boundary and an end anchor, so that the
    // damage reaches many kinds of instruction.
    const std::string pattern = "(a|b[x-z])*c+d?\\<e$";
    RegexPtr probe = regex_compile(pattern);
    ASSERT_NE(probe, nullptr);
    // The probe only measures the program: a poke that returns false ends the loop. Its own bytes
    // become zero along the way, so it is never matched. Offset 0 is left out because a wrong
    // value there is refused before matching starts.
    for (size_t offset = 1; regex_test_poke(probe.get(), offset, 0); ++offset) {
        for (unsigned char v : values) {
            // A fresh program for each value, so that at most one byte differs from a sound one.
            RegexPtr re = regex_compile(pattern);
            ASSERT_TRUE(regex_test_poke(re.get(), offset, v));
            int r = regex_match(re.get(), "abyaccde");
            EXPECT_TRUE(r == 0 || r == 1);
        }
    }
}

TEST_F(RegexTest, PathologicalPatternsStayPolynomial) {
    // A backtracking matcher without memoisation needs about 2^40 steps for each of these;
    // the matcher visits each instruction at most once per text position.
    auto match = [](const RegexPtr& re, const std::string& text) {
        int result = regex_match(re.get(), text);
        // A count of zero would meet the upper bound below without showing anything.
        EXPECT_GT(regex_test_last_steps(), 0u);
        // The text has size + 1 positions, because the end counts as one. For 40 letters the limit
        // is 41 times the program size.
        EXPECT_LE(regex_test_last_steps(), (text.size() + 1) * regex_test_program_size(re.get()));
        return result;
    };
    const std::string as(40, 'a');
    std::string nested;
    // Forty optional letters followed by forty required ones: 40 letters match only if every
    // optional one stays empty, and 39 cannot match at all.
    for (int i = 0; i < 40; ++i) nested += "a?";
    nested += as;
    RegexPtr re = regex_compile(nested);
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(match(re, as), 1);
    EXPECT_EQ(match(re, std::string(39, 'a')), 0);

    // A run of letters can be split into ones and twos in exponentially many ways, and the final
    // "b" makes each of them fail at $.
    RegexPtr alt = regex_compile("^(a|aa)+$");
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(match(alt, std::string(5000, 'a') + "b"), 0);

    RegexPtr star = regex_compile("(a+)+b");
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(match(star, std::string(20000, 'a')), 0);

    // Six stars can divide 20000 characters in a number of ways that grows with the sixth power of
    // the length, and no x is there to end the search.
    RegexPtr dots = regex_compile(".*.*.*.*.*.*x");
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(match(dots, std::string(20000, 'y')), 0);
}

TEST_F(RegexTest, ListKeepsPatternsThatDoNotCompile) {
    RegexList list;
    // An unclosed set does not compile, yet the entry is added with a null program, so the list
    // positions still follow the calls.
    regexlist_append("[x", list);
    regexlist_append("text/.*", list);
    regexlist_append("text/plain", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].pattern, "[x");
    EXPECT_EQ(list[0].program, nullptr);

    const RegexEntry* hit = regexlist_find("text/plain", list);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->pattern, "text/.*");  // the first that matches
    // The text equals the first entry's pattern, but an entry without a program matches nothing,
    // not even its own spelling.
    EXPECT_EQ(regexlist_find("[x", list), nullptr);
    EXPECT_EQ(regexlist_find("image/gif", list), nullptr);

    regexlist_free(list);
    EXPECT_TRUE(list.empty());
    // A freed list can still be searched and behaves like an empty one.
    EXPECT_EQ(regexlist_find("text/plain", list), nullptr);
}

}  // namespace
}  // namespace kestra
