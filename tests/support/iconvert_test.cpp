// SPDX-License-Identifier: GPL-2.0-or-later
// Character-set conversion through iconv: replacements, cut-off and invalid input, UTF-8 cuts.
#include "support/iconvert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestra {
namespace {

// Runs tables of byte strings through the conversion and UTF-8 helpers and compares whole results.
// Both tests walk local rows and trace the row's name, so a failure tells which input broke.
// Non-ASCII text is spelled as byte escapes, which keeps the inputs independent of the encoding of
// the source.
TEST(IconvertTest, ConvertsAndReplacesWhatTheTargetCannotHold) {
    struct Case {
        const char* name;
        std::string text;
        const char* from;
        const char* to;
        // No value means that a charset name is unknown. Converting empty text succeeds and gives
        // an engaged, empty string.
        std::optional<std::string> want;
    } cases[] = {
        {"UTF-8 to Latin-1", "caf\xC3\xA9", "UTF-8", "ISO-8859-1", "caf\xE9"},
        {"Latin-1 to UTF-8", "caf\xE9", "ISO-8859-1", "UTF-8", "caf\xC3\xA9"},
        {"Windows-1252 quotes to Latin-1 look-alikes", "\x93q\x94", "WINDOWS-1252", "ISO-8859-1",
         "\"q\""},
        {"no look-alike: a question mark", "a\xF0\x9F\x98\x80z", "UTF-8", "CP437", "a?z"},
        {"invalid UTF-8 byte", "a\xFFz", "UTF-8", "ISO-8859-1", "a?z"},
        {"UTF-8 cut off at the end", "ab\xC3", "UTF-8", "ISO-8859-1", "ab?"},
        {"overlong form", "a\xC0\xAFz", "UTF-8", "ISO-8859-1", "a??z"},
        {"CP866 to UTF-8", "\x8F\xE0\xA8", "CP866", "UTF-8", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"empty", "", "UTF-8", "CP437", ""},
        {"unknown source", "x", "X-NO-SUCH", "UTF-8", std::nullopt},
        {"unknown target", "x", "UTF-8", "X-NO-SUCH", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_convert(c.text, c.from, c.to), c.want);
    }
    EXPECT_TRUE(charset_known("koi8-r"));
    EXPECT_FALSE(charset_known("x-no-such"));
}

TEST(IconvertTest, Utf8ValidityAndCuts) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        // Both are byte counts: the limit asked for and the length that may be kept. With "a", C3,
        // A9 and a limit of 2, the cut falls back to 1 rather than split the letter.
        size_t max, cut;
    } cases[] = {
        {"ASCII", "abcdef", true, 3, 3},
        {"cut inside a two-byte letter", "a\xC3\xA9z", true, 2, 1},
        {"cut after it", "a\xC3\xA9z", true, 3, 3},
        {"cut inside a four-byte emoji", "\xF0\x9F\x98\x80!", true, 3, 0},
        {"shorter than the maximum", "\xC3\xA9", true, 10, 2},
        {"not UTF-8: cut where asked", "a\x82\x82\x82", false, 2, 2},
        {"surrogate", "\xED\xA0\x80", false, 1, 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, 2, 2},
        // Overlong forms spell a letter (here "/") with more bytes than it needs: never valid.
        {"overlong two-byte", "\xC0\xAF", false, 1, 1},
        {"overlong three-byte", "\xE0\x80\xAF", false, 1, 1},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false, 1, 1},
        {"shortest three-byte form", "\xE0\xA0\x80", true, 3, 3},
        {"shortest four-byte form", "\xF0\x90\x80\x80", true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_valid(c.text), c.valid);
        // The cut may be 0 when the first character does not fit, so a caller looping over pieces
        // must not count on progress.
        EXPECT_EQ(utf8_cut(c.text, c.max), c.cut);
    }
}

}  // namespace
}  // namespace kestra
