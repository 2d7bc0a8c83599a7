// SPDX-License-Identifier: GPL-2.0-or-later
#include "toss/charset.h"

#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/iconvert.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;
using test::visible;

// For the tests that capture the log or change cfg, which need the directory and state of TestEnv.
// The tests of the bare tables use plain TEST.
class CharsetTest : public TestEnv {};

// Letters by meaning: the Latin-1 byte and the code page 437 byte of one character.
struct SameLetter {
    // Names the character in a failure message through SCOPED_TRACE.
    const char* name;
    unsigned char latin1;
    unsigned char cp437;
};
const SameLetter kSameLetters[] = {
    {"e acute", 0xE9, 0x82},
    {"o grave", 0xF2, 0x95},
    {"o acute", 0xF3, 0xA2},
    {"u acute", 0xFA, 0xA3},
    {"i acute", 0xED, 0xA1},
    {"u circumflex", 0xFB, 0x96},
    {"u grave", 0xF9, 0x97},
    {"degree", 0xB0, 0xF8},
    {"sharp s", 0xDF, 0xE1},
    {"cent", 0xA2, 0x9B},
    {"feminine ordinal", 0xAA, 0xA6},
    {"not sign", 0xAC, 0xAA},
    {"middle dot", 0xB7, 0xFA},
    {"no-break space", 0xA0, 0xFF},
    {"A umlaut", 0xC4, 0x8E},
    {"n tilde", 0xF1, 0xA4},
    {"pound", 0xA3, 0x9C},
    {"inverted question", 0xBF, 0xA8},
};

TEST(Charset, EveryCharacterOfBothCodePagesMapsToItselfBothWays) {
    for (const SameLetter& l : kSameLetters) {
        SCOPED_TRACE(l.name);
        // The tables cover the high half alone, so the index is the byte minus 0x80: e acute,
        // 0xE9, is entry 0x69 and holds 0x82, and entry 0x02 of the other table leads back to
        // 0xE9. The casts make a failure print numbers instead of characters.
        EXPECT_EQ(unsigned(latin1ToCp437[l.latin1 - 0x80]), unsigned(l.cp437));
        EXPECT_EQ(unsigned(cp437ToLatin1[l.cp437 - 0x80]), unsigned(l.latin1));
    }
    // Checked against the C library's code pages: every Latin-1 character that code page 437
    // holds goes to it and back unchanged; no entry is a control byte.
    for (unsigned b = 0xA0; b <= 0xFF; ++b) {
        std::string one(1, char(b));
        std::optional<std::string> inCp437 = text_convert(one, "ISO-8859-1", "CP437");
        ASSERT_TRUE(inCp437);
        unsigned char mapped = latin1ToCp437[b - 0x80];
        EXPECT_GE(mapped, 0x20u) << std::hex << b;
        // A single high byte means that code page 437 has this very character, and the table must
        // agree. Anything else is a substitute, where the table may choose its own look-alike.
        if (inCp437->size() == 1 && static_cast<unsigned char>((*inCp437)[0]) >= 0x80) {
            EXPECT_EQ(unsigned(mapped), unsigned(static_cast<unsigned char>((*inCp437)[0])))
                << "Latin-1 0x" << std::hex << b;
            EXPECT_EQ(unsigned(cp437ToLatin1[mapped - 0x80]), b)
                << "back from 0x" << std::hex << unsigned(mapped);
        }
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        // The conversion to UTF-8 confirms that the byte is a character of code page 437 before
        // its table entry is judged.
        std::optional<std::string> inLatin1 =
            text_convert(std::string(1, char(b)), "CP437", "UTF-8");
        ASSERT_TRUE(inLatin1);
        unsigned char mapped = cp437ToLatin1[b - 0x80];
        // An entry must be printable ASCII or at least 0xA0. That leaves out 0x7F and the range
        // 0x80 to 0x9F, which are control characters in Latin-1.
        EXPECT_TRUE(mapped >= 0xA0 || (mapped >= 0x20 && mapped < 0x7F)) << std::hex << b;
    }
}

// One table entry is one byte, so a look-alike here is a single character: the euro becomes 'E',
// while decode_words below can spell it "EUR".
TEST(Charset, LookAlikesWhereTheOtherCodePageHasNoSuchCharacter) {
    struct Case {
        const char* name;
        const CharTable* table;
        unsigned char from;
        char want;
    };
    const Case cases[] = {
        {"box drawing corner", &cp437ToLatin1, 0xDA, '+'},
        {"box drawing line", &cp437ToLatin1, 0xC4, '-'},
        {"double vertical", &cp437ToLatin1, 0xBA, '|'},
        {"section sign", &latin1ToCp437, 0xA7, 'S'},
        {"Windows-1252 left double quote", &latin1ToCp437, 0x93, '"'},
        {"Windows-1252 right single quote", &latin1ToCp437, 0x92, '\''},
        {"Windows-1252 en dash", &latin1ToCp437, 0x96, '-'},
        {"Windows-1252 euro", &latin1ToCp437, 0x80, 'E'},
        {"A grave", &latin1ToCp437, 0xC0, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte goes in as plain char, which is negative for values from 0x80 where char is
        // signed. The table must still be indexed by the unsigned value.
        EXPECT_EQ(translate_char(char(c.from), *c.table), c.want);
    }
}

TEST(Charset, Cp437ToLatin1TranslatesHighBytesInPlace) {
    // The literal is split after \xE1 because the letter e that follows is a hexadecimal digit and
    // would be drawn into the escape.
    std::string text =
        "Gr\x81\xE1"
        "e \x82t\x82 \xFF!";
    std::string& same = cp437_to_latin1(text);
    // The same address proves that the function changes its argument and returns it, so callers
    // need no copy.
    EXPECT_EQ(&same, &text);
    EXPECT_EQ(text,
              "Gr\xFC\xDF"
              "e \xE9t\xE9 \xA0!");
}

TEST(Charset, QpDecodeLine) {
    struct Case {
        const char* name;
        std::string line;
        // A null table leaves the high bytes as they are, so "caf=E9" gives 0xE9 without a table
        // and 0x82 with latin1ToCp437.
        const CharTable* table;
        std::string want;
    };
    // The table applies to high bytes, escaped or raw, and not to ASCII. Escapes that are cut
    // short or not hexadecimal are copied as they stand, and a '=' at the end stays so that the
    // soft break can still be seen.
    const Case cases[] = {
        {"escape to IBMPC", "caf=E9", &latin1ToCp437, "caf\x82"},
        {"escape to Latin-1", "caf=E9", nullptr, "caf\xE9"},
        {"lower-case digits", "caf=e9", nullptr, "caf\xE9"},
        {"raw high byte translated", "caf\xE9", &latin1ToCp437, "caf\x82"},
        {"raw high byte without table", "caf\xE9", nullptr, "caf\xE9"},
        {"ascii escape never translated", "a=3Db=20c", &latin1ToCp437, "a=b c"},
        {"soft break kept", "joined=", &latin1ToCp437, "joined="},
        {"short escape at end", "x=4", nullptr, "x=4"},
        {"not hexadecimal", "=G1=1G", nullptr, "=G1=1G"},
        {"underscore stays", "a_b", nullptr, "a_b"},
        {"empty", "", &latin1ToCp437, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through visible so that a failure shows control and high bytes in readable
        // form.
        EXPECT_EQ(visible(qp_decode_line(c.line, c.table)), visible(c.want));
    }
}

TEST_F(CharsetTest, DecodeWords) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
        // An empty list means that the log isn't checked, not that nothing may be logged.
        std::vector<test::LogEntry> wantLog;
    };
    // Adjacent words are joined as bytes before the charset is converted: 0xC3 in one word and
    // 0xA9 in the next make one e acute, 0x82 in code page 437. The Base64 log entry shows the
    // bytes before conversion, the level 1 entry the finished text.
    const Case cases[] = {
        {"no encoded word", "plain subject", "plain subject", {}},
        {"no end of word", "a =?iso-8859-1?Q?x", "a =?iso-8859-1?Q?x", {}},
        {"no charset end", "=?iso-8859-1?=", "=?iso-8859-1?=", {}},
        {"Q with prefix and suffix, underscores are blanks",
         "Re: =?ISO-8859-1?Q?Caf=E9_au_lait?= now",
         "Re: Caf\x82 au lait now",
         {{1, "'Re: Caf\x82 au lait now'"}}},
        {"every word, adjacent words joined",
         "=?iso-8859-1?q?a=E9?= =?iso-8859-1?q?b=E9?= and =?iso-8859-1?q?c?=",
         "a\x82"
         "b\x82 and c",
         {}},
        {"encoded text beginning with an escape", "=?ISO-8859-1?Q?=E9t=E9?=!", "\x82t\x82!", {}},
        {"US-ASCII labelled 8-bit read as Latin-1", "=?US-ASCII?Q?=E9?=", "\x82", {}},
        {"B decoded and translated",
         "Subject =?ISO-8859-1?B?Q2Fm6Q==?= x",
         "Subject Caf\x82 x",
         {{0, "Base64 'Q2Fm6Q==' to 'Caf\xE9'"}, {1, "'Subject Caf\x82 x'"}}},
        {"UTF-8 word", "=?utf-8?q?J=C3=B6rg?=", "J\x94rg", {}},
        {"UTF-8 character split over two words",
         "=?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=",
         "\x82\x82",
         {}},
        {"UTF-8 character split inside, joined", "=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=", "\x82", {}},
        {"ISO-8859-15 euro to a look-alike", "=?ISO-8859-15?Q?5=A4?=", "5EUR", {}},
        {"KOI8-R to CP437 spelt in Latin letters", "=?koi8-r?Q?=F0=D2=C9?=", "Pri", {}},
        {"emoji becomes one question mark", "=?utf-8?q?hi_=F0=9F=98=80?=", "hi ?", {}},
        {"language suffix", "=?utf-8*de?q?=C3=BC?=", "\x81", {}},
        {"unknown charset",
         "=?x-no-such?b?SGFsbG8=?=",
         "Hallo",
         {{0, "Base64 'SGFsbG8=' to 'Hallo'"},
          {4, "Unsupported charset x-no-such"},
          {1, "'Hallo'"}}},
        {"unknown encoding",
         "x =?us-ascii?X?abc?= y",
         "x =?us-ascii?X?abc?= y",
         {{4, "Unsupported encoding ?X?"}}},
        {"decoded control bytes become blanks", "=?us-ascii?Q?a=0D=01b=09c?=", "a  b\tc", {}},
        {"UTF-8 C1 control becomes no control", "=?utf-8?q?a=C2=85b?=", "a?b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for each row, so that the entries counted below belong to this call alone.
        LogCapture log(dir->path());
        EXPECT_EQ(visible(decode_words(c.text)), visible(c.want));
        if (c.wantLog.empty()) continue;
        // The entries must match in number and order. The assert also guards the indexing in the
        // loop.
        ASSERT_EQ(log.entries().size(), c.wantLog.size()) << log.dump();
        for (size_t i = 0; i < c.wantLog.size(); ++i) {
            EXPECT_EQ(log.entries()[i].level, c.wantLog[i].level) << i;
            EXPECT_EQ(visible(log.entries()[i].text), visible(c.wantLog[i].text)) << i;
        }
    }
}

// Bytes without a usable label are read as UTF-8 if they are valid UTF-8, otherwise as Latin-1.
// "K\xE4se" isn't valid, so 0xE4 is taken as a umlaut and becomes C3 A4 in UTF-8.
TEST_F(CharsetTest, UnlabelledBytesInHeadersFollowTheTextRule) {
    struct Case {
        const char* name;
        std::string text;
        std::string target;
        std::string want;
    };
    // The last two rows show the difference a label makes: in a word that says utf-8 a lone 0xC3
    // becomes '?', while in unlabelled text the same byte is read as the Latin-1 letter and
    // becomes C3 83.
    const Case cases[] = {
        {"raw UTF-8 into code page 437",
         "\xC3\x9C"
         "berweisung",
         "CP437",
         "\x9A"
         "berweisung"},
        {"raw Latin-1 into code page 437",
         "\xDC"
         "berweisung",
         "CP437",
         "\x9A"
         "berweisung"},
        {"raw Latin-1 into UTF-8", "K\xE4se", "UTF-8", "K\xC3\xA4se"},
        {"raw text beside a word", "\xC3\xA4 =?utf-8?q?=C3=B6?=", "UTF-8", "\xC3\xA4 \xC3\xB6"},
        {"unknown-8bit word holding UTF-8", "=?unknown-8bit?q?=C3=B6?=", "ISO-8859-1", "\xF6"},
        {"bogus charset word holding Latin-1", "=?x-bogus?q?=F6?=", "UTF-8", "\xC3\xB6"},
        {"a word cut inside a character", "=?utf-8?q?a=C3?= b", "UTF-8", "a? b"},
        {"malformed UTF-8 is unlabelled text like any other", "a\xC3(", "UTF-8", "a\xC3\x83("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = decode_words(c.text, c.target);
        EXPECT_EQ(visible(out), visible(c.want));
        // Asked for UTF-8 alone, since the bytes of the other targets need not be valid UTF-8.
        if (c.target == "UTF-8") {
            EXPECT_TRUE(utf8_valid(out));
        }
    }
}

TEST_F(CharsetTest, UnsupportedCharsetGoesToTheNotifyList) {
    // Must be set before the call. The message has level 4, and with a NotifyLevel of 0 it goes
    // into notifyList as well as the log.
    cfg.NotifyLevel = 0;
    LogCapture log(dir->path());
    // The unknown charset doesn't cost the text: the word is still decoded.
    EXPECT_EQ(decode_words("=?x-no-such?Q?abc?="), "abc");
    ASSERT_EQ(notifyList.size(), 1u);
    EXPECT_EQ(notifyList[0], "Unsupported charset x-no-such");
}

TEST(Charset, EncodeWord) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // The input is code page 437 and the escapes are Latin-1, so 0x82 gives =E9. Whether to escape
    // is decided by the input byte: 0x9E maps to the plain letter P and is still written =50. An
    // underscore is escaped because a decoder reads a bare one as a blank.
    const Case cases[] = {
        {"address", "2:240/5", "2=3A240=2F5"},
        {"specials", "()<>@,;:\"[]/=_", "=28=29=3C=3E=40=2C=3B=3A=22=5B=5D=2F=3D=5F"},
        {"blank, backslash, control, DEL", " \\\x01\x1F\x7F", "=20=5C=01=1F=7F"},
        {"high bytes through the table", "\x82\x9E\xFF", "=E9=50=A0"},
        {"ordinary characters copied", "Abc.z-9+!#$%&'*?^`{|}~", "Abc.z-9+!#$%&'*?^`{|}~"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_word(c.text), c.want);
    }
}

}  // namespace
}  // namespace kestra
