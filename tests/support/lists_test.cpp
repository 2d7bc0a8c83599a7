// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/lists.h"

#include "common/testutil.h"

namespace kestra {
namespace {

using test::TestEnv;

// Checks the list, line-reading and text helpers by exact results, edge cases included. The tests
// that read files use this fixture for its directory: they write a small file there, read it back
// and compare entries and count. The others are plain tests on local values. Where a helper edits
// its argument and also returns something, both the result and the changed argument tend to
// matter, so the tests look at both.
class ListsTest : public TestEnv {};

TEST(Lists, AppendKeepsOrderAndAbsentTextIsEmpty) {
    StringList list;
    stringlist_append("a", list);
    // An absent text still takes a place in the list, so the positions of later entries do not
    // shift.
    stringlist_append({}, list);
    stringlist_append("b", list);
    EXPECT_EQ(list, (StringList{"a", "", "b"}));

    PairList pairs;
    pairlist_append("k", {}, pairs);
    pairlist_append({}, "v", pairs);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].key, "k");
    EXPECT_EQ(pairs[0].value, "");
    EXPECT_EQ(pairs[1].key, "");
    EXPECT_EQ(pairs[1].value, "v");
}

TEST(Lists, LookupsIgnoreAsciiCaseOnly) {
    StringList list{"From: x", "Subject: y", "TO: z"};
    // The lookup returns a pointer into the list, null when nothing matches, so the assertion has
    // to come before the dereference.
    ASSERT_NE(list_find_nocase("subject: Y", list), nullptr);
    EXPECT_EQ(*list_find_nocase("subject: Y", list), "Subject: y");
    // The whole entry must match: "Subject" is merely the start of "Subject: y" and finds nothing.
    EXPECT_EQ(list_find_nocase("Subject", list), nullptr);
    EXPECT_EQ(list_find_nocase("x", StringList{}), nullptr);
    // Bytes above 0x7F are compared exactly (no locale folding).
    EXPECT_FALSE(equals_nocase("\xC4", "\xE4"));

    PairList pairs{{"alpha", "One"}, {"Beta", "two"}, {"beta", "three"}};
    ASSERT_NE(list_find_nocase("BETA", pairs), nullptr);
    // "Beta" and "beta" both match, and the earlier pair wins, hence "two" and not "three".
    EXPECT_EQ(list_find_nocase("BETA", pairs)->value, "two");
    ASSERT_NE(pairlist_find_value_nocase("one", pairs), nullptr);
    EXPECT_EQ(pairlist_find_value_nocase("one", pairs)->key, "alpha");
    EXPECT_EQ(pairlist_find_value_nocase("four", pairs), nullptr);
}

TEST(Lists, PrefixLookupComparesFirstNCharacters) {
    StringList headers{"From", "To: joe", "from: ann"};
    // A node shorter than n must equal the text in full: "From" is not "From:".
    const std::string* hit = list_find_prefix_nocase("FROM:", 5, headers);
    // "From" comes first but has four characters where five are compared, so the search goes on to
    // "from: ann".
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(*hit, "from: ann");
    ASSERT_NE(list_find_prefix_nocase("to:", 3, headers), nullptr);
    EXPECT_EQ(*list_find_prefix_nocase("to:", 3, headers), "To: joe");
    // A text shorter than n does not match a longer node.
    EXPECT_EQ(list_find_prefix_nocase("To", 3, headers), nullptr);
    // With n at 4 the entry "From" is matched in full, although the same entry failed for "FROM:"
    // with n at 5.
    EXPECT_NE(list_find_prefix_nocase("from", 4, headers), nullptr);

    PairList pairs{{"Content-Type", "a"}};
    EXPECT_NE(list_find_prefix_nocase("content-", 8, pairs), nullptr);
}

TEST_F(ListsTest, ReadLinesInPiecesWithBlanksSkippedAndCrDropped) {
    // Lines are read in pieces of at most 511 characters, so 600 characters come back as two
    // entries of 511 and 89.
    std::string longLine(600, 'x');
    // A line of exactly 511 fills a piece before its newline is reached. The newline is then read
    // alone and gives the empty entry that follows this one in the expected list.
    std::string exact(511, 'y');
    test::write_file(dir->file("f"),
                     "  one\r\n\ttwo  \n\n" + longLine + "\n" + exact + "\n  a\r b\r\nlast");
    // Starts at a value no count can have, so the check below proves that the reader stored one.
    int count = -7;
    StringList lines = read_lines(dir->file("f"), &count);
    // Leading blanks go and trailing ones stay, as in "two  ". A CR is dropped just before the
    // newline but kept inside "a\r b", and the last line counts though no newline ends it.
    StringList want{"one", "two  ", "",    std::string(511, 'x'), std::string(89, 'x'), exact,
                    "",    "a\r b", "last"};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(count, static_cast<int>(want.size()));
}

TEST_F(ListsTest, ContinuationPieceLosesItsLeadingBlanks) {
    // The break after 511 characters falls right before the blanks. Since leading blanks are
    // skipped for a continuation too, joining the pieces does not restore the original line.
    test::write_file(dir->file("f"), std::string(511, 'x') + "   tail\n");
    EXPECT_EQ(read_lines(dir->file("f")), (StringList{std::string(511, 'x'), "tail"}));
}

TEST_F(ListsTest, MissingFileGivesEmptyListAndLeavesCount) {
    // A file that cannot be read leaves the count alone. That is how a caller can tell it from an
    // empty file, which gives the same empty list but sets the count to 0.
    int count = 42;
    EXPECT_TRUE(read_lines(dir->file("absent"), &count).empty());
    EXPECT_EQ(count, 42);
    EXPECT_TRUE(read_pairs(dir->file("absent"), &count).empty());
    EXPECT_EQ(count, 42);
    EXPECT_TRUE(read_lines("", &count).empty());
    EXPECT_EQ(count, 42);

    test::write_file(dir->file("empty"), "");
    EXPECT_TRUE(read_lines(dir->file("empty"), &count).empty());
    EXPECT_EQ(count, 0);
}

TEST_F(ListsTest, ReadPairsSplitsAtFirstSpace) {
    // The first line covers the blanks: those in front and the run after the key are dropped, the
    // one at the end of the value stays, and the CR goes with the newline.
    test::write_file(dir->file("p"), "  alt.test   fido.test \r\nkey\tvalue\nlonely\n");
    int count = 0;
    PairList pairs = read_pairs(dir->file("p"), &count);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pairs[0].key, "alt.test");
    EXPECT_EQ(pairs[0].value, "fido.test ");
    // A tab does not separate key and value, so the whole line becomes the key and the value is
    // empty.
    EXPECT_EQ(pairs[1].key, "key\tvalue");
    EXPECT_EQ(pairs[1].value, "");
    EXPECT_EQ(pairs[2].key, "lonely");
    EXPECT_EQ(pairs[2].value, "");
}

TEST(Text, TrailingBlanksAndWords) {
    std::string s;
    // An empty string gets the character too, so an empty directory name turns into "/".
    ensure_trailing(s, '/');
    EXPECT_EQ(s, "/");
    s = "dir/";
    ensure_trailing(s, '/');
    EXPECT_EQ(s, "dir/");
    s = "a//";
    strip_trailing(s, '/');
    // One trailing character is removed per call, not the whole run: "a//" becomes "a/".
    EXPECT_EQ(s, "a/");
    strip_trailing(s, '\\');
    EXPECT_EQ(s, "a/");

    EXPECT_EQ(skip_blanks(" \t x "), 3u);
    // For text of nothing but blanks the result is its length, which is a valid start for a
    // substring but not an index to read.
    EXPECT_EQ(skip_blanks(" \t "), 3u);
    EXPECT_EQ(skip_blanks_view("\t a b"), "a b");

    s = "key\tvalue";
    // Without a space there is no second word: the result has no value and the text stays as it
    // was.
    EXPECT_FALSE(split_word(s).has_value());
    EXPECT_EQ(s, "key\tvalue");
    s = "key   value ";
    auto rest = split_word(s);
    // The argument is cut down to the first word, and the remainder is returned without the blanks
    // between them.
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, "value ");
    EXPECT_EQ(s, "key");
    s = "key ";
    rest = split_word(s);
    ASSERT_TRUE(rest.has_value());
    // A space was found with nothing behind it, so the remainder is present but empty, unlike the
    // case with no space at all.
    EXPECT_EQ(*rest, "");

    s = "a\tb\t";
    tabs_to_spaces(s);
    EXPECT_EQ(s, "a b ");
}

TEST(Text, SplitWords) {
    using V = std::vector<std::string>;
    struct Case {
        // The separators are a set of characters, not one string: " \t" splits at a space as well
        // as at a tab.
        std::string in, separators;
        V want;
    };
    const Case cases[] = {
        {"  john  John_Doe 2:240/5 -N ", " ", {"john", "John_Doe", "2:240/5", "-N"}},
        {"a\tb c", " ", {"a\tb", "c"}},  // a tab is no separator unless named
        {"\t-k \t -v\t5 ", " \t", {"-k", "-v", "5"}},
        {"   ", " ", {}},
        {"", " ", {}},
        {"word", " ", {"word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Runs of separators, also at either end, produce no empty words, so text of three spaces
        // gives an empty list.
        EXPECT_EQ(split_words(c.in, c.separators), c.want);
    }
}

TEST(Text, UnescapeReplace) {
    struct Case {
        std::string in;
        char from, to;
        std::string want;
    };
    // A backslash protects the next character from replacement and is itself removed. In the
    // second row the first backslash protects the second, so the underscore after them is
    // replaced. A lone backslash at the end has nothing to protect and stays.
    const Case cases[] = {
        {"a_b\\_c", '_', ' ', "a b_c"}, {"a\\\\_b", '_', ' ', "a\\ b"},
        {"end\\", '_', ' ', "end\\"},   {"x y z", ' ', '.', "x.y.z"},
        {"\\x\\ y", ' ', '_', "x y"},   {"", '_', ' ', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        EXPECT_EQ(unescape_replace(s, c.from, c.to), c.want);
        // The text is changed in place as well as returned, so both have to equal the expected
        // string.
        EXPECT_EQ(s, c.want);
    }
}

TEST(Text, FindSeparator) {
    EXPECT_EQ(find_separator("a,b", 0, ',', false, false), 1u);
    // The separators at the front are passed over here, so the hit is the comma after "a" at index
    // 4. Without the skip flag, as in the next check, a leading comma is itself the hit.
    EXPECT_EQ(find_separator(",, a,b", 0, ',', true, false), 4u);
    EXPECT_EQ(find_separator(",a", 0, ',', false, false), 0u);
    // With the quote flag the comma at index 2 lies inside quotes and is ignored. Without the flag
    // it is the first hit.
    EXPECT_EQ(find_separator("\"a,b\",c", 0, ',', false, true), 5u);
    EXPECT_EQ(find_separator("\"a,b\",c", 0, ',', false, false), 2u);
    // A quote that is not closed runs to the end of the text and hides both commas.
    EXPECT_FALSE(find_separator("\"a,b,c", 0, ',', false, true).has_value());
    EXPECT_FALSE(find_separator("abc", 0, ',', false, false).has_value());
    // The search starts at index 2, but the result still counts from the beginning of the text.
    EXPECT_EQ(find_separator("a,b,c", 2, ',', false, false), 3u);
}

TEST(Text, SplitFields) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string in;
        char sep;
        bool skipEmpty, quotes;
        V want;
    };
    // Skipping empty fields does not reach the end of the text: "a b " still yields a last empty
    // field, and empty text yields one empty field, not none. In "a; b" the blank behind the
    // separator goes too, while a blank at the very start stays.
    const Case cases[] = {
        {"runs count as one", "a  b", ' ', true, false, {"a", "b"}},
        {"empty fields kept", "a  b", ' ', false, false, {"a", "", "b"}},
        {"trailing separator", "a b ", ' ', true, false, {"a", "b", ""}},
        {"trailing separator plain", "a b ", ' ', false, false, {"a", "b", ""}},
        {"quotes keep words together",
         "one \"two three\" four",
         ' ',
         true,
         true,
         {"one", "\"two three\"", "four"}},
        {"quotes ignored without flag",
         "one \"two three\"",
         ' ',
         true,
         false,
         {"one", "\"two", "three\""}},
        {"leading separators skipped", ";;a;b", ';', true, false, {"a", "b"}},
        {"leading separators kept", ";a", ';', false, false, {"", "a"}},
        {"blanks after separator skipped", "a; b;  c", ';', true, false, {"a", "b", "c"}},
        {"leading blank stays", " a;b", ';', true, false, {" a", "b"}},
        {"fields not trimmed at end", "a ;b", ';', true, false, {"a ", "b"}},
        {"empty text", "", ' ', true, true, {""}},
        {"no separator", "word", ' ', false, false, {"word"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_fields(c.in, c.sep, c.skipEmpty, c.quotes), c.want);
        // The plain splitter takes no quote flag, so it is compared just on the rows where quotes
        // have no special meaning, and there it must agree with the full one.
        if (!c.quotes) {
            EXPECT_EQ(split_fields_plain(c.in, c.sep, c.skipEmpty), c.want);
        }
    }
}

TEST(Text, WordTablesAndPlural) {
    std::vector<std::string_view> words{"Subject", "Sender", "From"};
    EXPECT_EQ(find_abbrev_nocase("sub", words), "Subject");
    // "S" begins both "Subject" and "Sender". The earlier word wins, so the order of the table
    // decides what a short form means.
    EXPECT_EQ(find_abbrev_nocase("S", words), "Subject");
    EXPECT_EQ(find_abbrev_nocase("FROM", words), "From");
    EXPECT_FALSE(find_abbrev_nocase("Fromage", words).has_value());
    // An empty abbreviation finds nothing, whereas an empty prefix in the check further down
    // matches any text.
    EXPECT_FALSE(find_abbrev_nocase("", words).has_value());

    EXPECT_TRUE(starts_with_any_nocase("re: hello", {"Fwd:", "RE:"}));
    EXPECT_FALSE(starts_with_any_nocase("hello", {"Fwd:", "RE:"}));
    EXPECT_TRUE(starts_with_any_nocase("anything", {"x", ""}));
    EXPECT_FALSE(starts_with_any_nocase("anything", {}));

    EXPECT_EQ(plural_suffix(0, "", "", "s"), "s");
    // The singular form belongs to 1 alone. Zero and negative numbers take the plural.
    EXPECT_EQ(plural_suffix(-1, "", "", "s"), "s");
    EXPECT_EQ(plural_suffix(1, "", "", "s"), "");
    EXPECT_EQ(plural_suffix(2), "s");
    // The result is the stem plus the chosen ending: "entr" with "y" for one, with "ies" for five.
    EXPECT_EQ(plural_suffix(1, "entr", "y", "ies"), "entry");
    EXPECT_EQ(plural_suffix(5, "entr", "y", "ies"), "entries");
}

TEST(Text, Slashes) {
    struct Case {
        std::string in, slashes;
    };
    // Two backslashes at the start mark a network path and are kept. With three, the third is
    // already converted, giving two backslashes and a slash.
    const Case cases[] = {
        {"\\\\server\\share\\x", "\\\\server/share/x"},
        {"\\dir\\file", "/dir/file"},
        {"\\\\\\x", "\\\\/x"},
        {"a\\b/c", "a/b/c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        EXPECT_EQ(to_slashes(s), c.slashes);
    }
    std::string s = "a/b\\c/";
    EXPECT_EQ(to_backslashes(s), "a\\b\\c\\");
}

TEST(Text, Base64Decode) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Decoding works in groups of four characters. A stop character drops its whole group:
    // "QUJDRA-x" keeps the three bytes of "QUJD" and nothing of "RA-x". In "Q!JD" the values 16,
    // 0, 9 and 3 pack into the bytes 40, 02 and 43.
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJ", ""},           // length not a multiple of 4
        {"--boundary", ""},    // length 10
        {"--boundary--", ""},  // stop character at once
        {"QUJDQUJD", "ABCABC"},
        {"QUJDRA-x", "ABC"},  // stop inside the second group: not counted
        {"QQ==QUJD", "A"},    // padding ends decoding
        {"QUI=QUJD", "AB"},
        {"////", "\xFF\xFF\xFF"},
        {"+A==", "\xF8"},
        {"Q!JD", std::string("@\x02\x43", 3)},  // other characters count as 0
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Decoded bytes are appended to what the string holds, and the returned count covers the
        // new bytes alone.
        std::string out = "pre";
        EXPECT_EQ(base64_decode(out, c.in), c.want.size());
        EXPECT_EQ(out, "pre" + c.want);
    }
}

TEST(Text, Crc32) {
    // The caller supplies the all-ones start value, and the finished checksum comes back in the
    // same variable, so it has to be set again before each text.
    uint32_t crc = 0xFFFFFFFF;
    EXPECT_EQ(crc32_text("123456789", crc), 0);
    EXPECT_EQ(crc, 0xCBF43926u);

    crc = 0xFFFFFFFF;
    // Empty text is reported as -1 and leaves the variable untouched, so the start value must not
    // be taken for a checksum.
    EXPECT_EQ(crc32_text("", crc), -1);
    EXPECT_EQ(crc, 0xFFFFFFFFu);

    crc = 0xFFFFFFFF;
    EXPECT_EQ(crc32_text("The quick brown fox jumps over the lazy dog", crc), 0);
    EXPECT_EQ(crc, 0x414FA339u);

    // The text ends at a NUL.
    crc = 0xFFFFFFFF;
    // The view is 13 bytes long, but the bytes from the NUL on do not count, so the checksum
    // equals that of the nine digits.
    EXPECT_EQ(crc32_text(std::string_view("123456789\0xyz", 13), crc), 0);
    EXPECT_EQ(crc, 0xCBF43926u);
}

}  // namespace
}  // namespace kestra
