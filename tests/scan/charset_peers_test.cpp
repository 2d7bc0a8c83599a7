// SPDX-License-Identifier: GPL-2.0-or-later
// Fido text in the code pages a CHRS line names goes out to the Internet in the configured
// charset; python's email package decodes the headers and the body back to the original.
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"
#include "support/iconvert.h"
#include "support/lists.h"
#include "toss/charset.h"

namespace kestra {
namespace {

using test::JobData;

// For every file: the subject, the comment name and the body, as hexadecimal UTF-8, and the
// Date header's offset.
constexpr const char* kPythonDecode = R"(import sys, email, email.policy
for path in sys.argv[1:]:
    raw = open(path, 'rb').read()
    first, rest = raw.split(b'\n', 1)
    msg = email.message_from_bytes(rest, policy=email.policy.default)
    print('S ' + str(msg['Subject']).encode('utf-8').hex())
    print('B ' + msg.get_content().encode('utf-8').hex())
    print('Z ' + str(msg['Date'].datetime.utcoffset()))
)";

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CharsetPeersTest : public test::ScanTest {};

TEST_F(CharsetPeersTest, TextOfEveryLanguageComesOutAsItWasWritten) {
    KESTRA_REQUIRE_PEER("python3");
    struct Case {
        const char* name;
        std::optional<std::string> chrs;  // none: no CHRS line (code page 437)
        const char* internet;             // InternetCharset, "" the default
        std::string text;                 // the original, in UTF-8
        // Echomail of an area whose own charset the translation file names.
        std::optional<std::string> areaCharset = std::nullopt;
    } cases[] = {
        {"German without CHRS", std::nullopt, "",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln"},
        {"German CP437 to UTF-8", "CP437 2", "UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln"},
        {"French CP850", "CP850 2", "UTF-8",
         "\xC3\x87"
         "a co\xC3\xBBte cher \xC3\xA0 l'\xC3\xA9t\xC3\xA9"},
        {"Spanish LATIN-1", "LATIN-1 2", "", "Canci\xC3\xB3n del ni\xC3\xB1o"},
        {"Polish UTF-8", "UTF-8 4", "UTF-8",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84"},
        {"Russian CP866", "CP866 2", "UTF-8",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"},
        {"Russian KOI8-R to KOI8-R", "KOI8-R 2", "KOI8-R",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"},
        {"Greek UTF-8", "UTF-8 4", "UTF-8",
         "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},
        {"Japanese UTF-8", "UTF-8 4", "UTF-8",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C "
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C "
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C"},
        {"emoji UTF-8", "UTF-8 4", "UTF-8", "Hi \xF0\x9F\x98\x80 there"},
        {"Russian echomail without CHRS in a CP866 area", std::nullopt, "UTF-8",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", "CP866"},
    };
    std::vector<std::string> paths;
    std::vector<std::string> wants;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        cfg.InternetCharset = c.internet;
        cfg.areaCharsets.clear();
        const std::string fido =
            c.chrs ? *text_convert(c.text, "UTF-8", fido_iconv_name(charset_name(*c.chrs)))
                   : *text_convert(c.text, "UTF-8", c.areaCharset.value_or("CP437"));
        FidoMessage m = netmail({fido});
        m.toName = "bob@example.com";
        if (c.areaCharset) {
            pairlist_append("RU.TEST", *c.areaCharset, cfg.areaCharsets);
            m.area = "RU.TEST";
            m.toName = "All";
        }
        m.subject = fido;
        m.charset = c.chrs;
        m.tzutc = "-0500";
        ASSERT_TRUE(fido_to_rfc(m, cfg.Tonode, fido));
        std::vector<JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        // No control byte other than the line ends and the header folds.
        for (char ch : all[0].text)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << all[0].text;
        // Header lines stay within 78 columns.
        const std::string& t = all[0].text;
        for (size_t at = 0, end = 0; at < t.size(); at = end + 1) {
            end = t.find('\n', at);
            if (end == std::string::npos || end == at) break;
            EXPECT_LE(end - at, 78u) << t.substr(at, end - at);
        }
        auto py = test::run_program("python3", {"-c", kPythonDecode, all[0].path});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out,
                  "S " + hex(c.text) + "\nB " + hex(c.text + "\n") + "\nZ -1 day, 19:00:00\n")
            << all[0].text;
    }
}

}  // namespace
}  // namespace kestra
