#include "toss/charset.h"

#include <string>
#include <vector>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;
using test::visible;

class CharsetTest : public TestEnv {};

// The two tables written out again, 16 entries a row from byte 0x80, apart from the module.
const std::vector<std::string> kLatin1ToCp437Rows = {
    "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F",  // 0x80
    "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F",  // 0x90
    "AD AD 63 9C 3F 9D 7C 15 22 63 61 AE 21 2D 52 3F",  // 0xA0
    "6F F1 FD 33 27 E6 3F 6F 2C 31 A7 AF AC AB 3F A8",  // 0xB0
    "41 41 41 41 8E 8F 92 80 45 90 45 45 49 49 49 49",  // 0xC0
    "44 A5 4F 4F 4F 4F 99 2A 30 55 55 55 9A 59 3F E1",  // 0xD0
    "85 A0 83 61 84 86 91 87 8A 82 88 89 8D 8D 8C 8B",  // 0xE0
    "3F A4 95 A2 93 6F 94 F6 6F 97 A3 96 81 79 3F 98",  // 0xF0
};
const std::vector<std::string> kCp437ToLatin1Rows = {
    "C7 FC E9 E2 E4 E0 E5 E7 EA EB E8 EF EE EC C4 C5",  // 0x80
    "C9 E6 C6 F4 F6 F3 DB D9 FF D6 DC A2 A3 A5 50 66",  // 0x90
    "E1 CC F2 F9 F1 D1 AA BA BF 2D AC BD BC A1 AB BB",  // 0xA0
    "23 23 23 7C 7C 7C 7C 2B 2B 7C 7C 2B 2B 2B 2B 2B",  // 0xB0
    "2B 2D 2D 7C 2D 2B 7C 7C 2B 2B 3D 3D 7C 3D 2B 3D",  // 0xC0
    "2D 3D 2D 2B 2B 2B 2B 7C 2B 2B 2B 23 6E 7C 7C 7E",  // 0xD0
    "61 DF 47 70 53 73 B5 74 3F 3F 4F F0 3F F8 65 3F",  // 0xE0
    "3D B1 3E 3C 7C 7C F7 7E B0 2E 2D 3F 6E B2 B7 20",  // 0xF0
};

void expect_table_matches_rows(const CharTable& table, const std::vector<std::string>& rows) {
    ASSERT_EQ(rows.size(), 8u);
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 16u * 3 - 1);
        for (size_t k = 0; k < 16; ++k) {
            unsigned want = std::stoul(rows[r].substr(k * 3, 2), nullptr, 16);
            size_t index = r * 16 + k;
            EXPECT_EQ(unsigned(table[index]), want)
                << "entry for byte 0x" << std::hex << (0x80 + index);
        }
    }
}

TEST(Charset, TablesMatchThePrintedRowsEntryByEntry) {
    expect_table_matches_rows(latin1ToCp437, kLatin1ToCp437Rows);
    expect_table_matches_rows(cp437ToLatin1, kCp437ToLatin1Rows);
}

TEST(Charset, Cp437ToLatin1TranslatesHighBytesInPlace) {
    std::string text =
        "Gr\x81\xE1"
        "e \x82t\x82 \xFF!";
    std::string& same = cp437_to_latin1(text);
    EXPECT_EQ(&same, &text);
    EXPECT_EQ(text,
              "Gr\xFC\xDF"
              "e \xE9t\xE9 \x20!");
}

TEST(Charset, QpDecodeLine) {
    struct Case {
        const char* name;
        std::string line;
        const CharTable* table;
        std::string want;
    };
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
        EXPECT_EQ(visible(qp_decode_line(c.line, c.table)), visible(c.want));
    }
}

TEST_F(CharsetTest, DecodeWords) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
        std::vector<test::LogEntry> wantLog;
    };
    const Case cases[] = {
        {"no encoded word", "plain subject", "plain subject", {}},
        {"no end of word", "a =?iso-8859-1?Q?x", "a =?iso-8859-1?Q?x", {}},
        {"no charset end", "=?iso-8859-1?=", "=?iso-8859-1?=", {}},
        {"Q with prefix and suffix",
         "Re: =?ISO-8859-1?Q?Caf=E9_au_lait?= now",
         "Re: Caf\x82_au_lait now",
         {{1, "'?Q?Caf=E9_au_lait?= now'"}, {1, "'Re: Caf\x82_au_lait now'"}}},
        {"only the first word",
         "=?iso-8859-1?q?a=E9?= =?iso-8859-1?q?b=E9?=",
         "a\x82 =?iso-8859-1?q?b=E9?=",
         {{1, "'?q?a=E9?= =?iso-8859-1?q?b=E9?='"}, {1, "'a\x82 =?iso-8859-1?q?b=E9?='"}}},
        {"encoded text beginning with an escape",
         "=?ISO-8859-1?Q?=E9t=E9?=!",
         "\x82t\x82!",
         {{1, "'?Q?=E9t=E9?=!'"}, {1, "'\x82t\x82!'"}}},
        {"charset prefix counts as Latin-1", "=?iso-8859?Q?=E9?=", "\x82", {}},
        {"US-ASCII without translation", "=?US-ASCII?Q?=E9?=", "\xE9", {}},
        {"B decoded without translation",
         "Subject =?ISO-8859-1?B?Q2Fm6Q==?= x",
         "Subject Caf\xE9 x",
         {{1, "'?B?Q2Fm6Q==?= x'"}, {0, "Base64 'Q2Fm6Q==' to 'Caf\xE9'"}}},
        {"unknown charset",
         "=?utf-8?b?SGFsbG8=?=",
         "Hallo",
         {{4, "Unsupported charset utf-8?b?SGFsbG8=?="},
          {1, "'?b?SGFsbG8=?='"},
          {0, "Base64 'SGFsbG8=' to 'Hallo'"}}},
        {"longer charset name is not Latin-1",
         "=?ISO-8859-15?Q?=E9?=",
         "\xE9",
         {{4, "Unsupported charset ISO-8859-15?Q?=E9?="}, {1, "'?Q?=E9?='"}, {1, "'\xE9'"}}},
        {"unknown encoding",
         "x =?us-ascii?X?abc?= y",
         "x =?us-ascii?X?abc?= y",
         {{1, "'?X?abc?= y'"}, {4, "Unsupported encoding ?X?"}}},
        {"decoded control bytes become blanks", "=?us-ascii?Q?a=0D=01b=09c?=", "a  b\tc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(dir->path());
        EXPECT_EQ(visible(decode_words(c.text)), visible(c.want));
        if (c.wantLog.empty()) continue;
        ASSERT_EQ(log.entries().size(), c.wantLog.size()) << log.dump();
        for (size_t i = 0; i < c.wantLog.size(); ++i) {
            EXPECT_EQ(log.entries()[i].level, c.wantLog[i].level) << i;
            EXPECT_EQ(visible(log.entries()[i].text), visible(c.wantLog[i].text)) << i;
        }
    }
}

TEST_F(CharsetTest, UnsupportedCharsetGoesToTheNotifyList) {
    cfg.NotifyLevel = 0;
    LogCapture log(dir->path());
    EXPECT_EQ(decode_words("=?koi8-r?Q?abc?="), "abc");
    ASSERT_EQ(notifyList.size(), 1u);
    EXPECT_EQ(notifyList[0], "Unsupported charset koi8-r?Q?abc?=");
}

TEST(Charset, EncodeWord) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {"address", "2:240/5", "2=3A240=2F5"},
        {"specials", "()<>@,;:\"[]/=_", "=28=29=3C=3E=40=2C=3B=3A=22=5B=5D=2F=3D=5F"},
        {"blank, backslash, control, DEL", " \\\x01\x1F\x7F", "=20=5C=01=1F=7F"},
        {"high bytes through the table", "\x82\x9E\xFF", "=E9=50=20"},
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
