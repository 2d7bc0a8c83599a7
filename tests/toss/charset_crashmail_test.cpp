// SPDX-License-Identifier: GPL-2.0-or-later
// Mail and news in the languages people write, through the whole program into a real tosser:
// crashmail files the netmail and the echomail, and their names, subjects and text read back
// through the CHRS line they declare are the original wherever the Fido charset can hold it.
// No control byte appears that the original did not have.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "pkt/crashmail_peer.h"
#include "support/iconvert.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::visible;
using test::write_file;

// The original (UTF-8) in a MIME charset.
std::string in_charset(const std::string& utf8, const std::string& charset) {
    // A conversion that fails is reported with the charset's name, and the caller goes on with an
    // empty text. The check is an EXPECT because ASSERT can't be used in a function that returns a
    // value.
    std::optional<std::string> out = text_convert(utf8, "UTF-8", charset);
    EXPECT_TRUE(out) << charset;
    return out ? *out : std::string();
}

// A header value as encoded words of at most about 60 characters, folded; a word never ends
// inside a UTF-8 character.
std::string encoded_words(const std::string& bytes, const std::string& charset) {
    static const char* digits = "0123456789ABCDEF";
    // The comparison is exact, so the charset must be written in lower case, as the rows of the
    // table below write it. Under another spelling the words could be cut inside a character.
    const bool utf8 = charset == "utf-8";
    const std::string open = "=?" + charset + "?Q?";
    std::string out = open;
    // Counts the current line alone, opening mark included: "=?utf-8?Q?" starts it at 10.
    size_t length = open.size();
    for (unsigned char c : bytes) {
        // In UTF-8 the bytes 0x80 to 0xBF continue a character, so no break may come before them.
        // In the other charsets each byte is taken as a character of its own.
        const bool starts = !utf8 || c < 0x80 || c >= 0xC0;
        // With utf-8, 17 bytes make 10 + 17 * 3 = 61, so the 18th byte opens a new word if it
        // starts a character. If it continues one, the word grows until the next start.
        if (starts && length > 60) {
            // The newline and blank fold the header. A decoder drops white space between two
            // adjacent encoded words, so the split adds nothing to the text.
            out += "?=\n " + open;
            length = open.size();
        }
        // Each byte is escaped, ASCII too, so that blanks, question marks and underscores in the
        // text can't end the word or change its meaning.
        out += '=';
        out += digits[c >> 4];
        out += digits[c & 15];
        length += 3;
    }
    return out + "?=";
}

// The stored text read through its CHRS line (code page 437 without one).
std::string declared_charset(const std::string& text) {
    // The literal is in two parts because C is a hexadecimal digit: written together, "\x01C"
    // would be read as one escape.
    const std::string tag =
        "\x01"
        "CHRS: ";
    size_t at = text.find(tag);
    if (at == std::string::npos) return "CP437";
    // The value runs up to the carriage return. Without one, find gives npos, the count becomes
    // huge and substr stops at the end of the text.
    std::string name = text.substr(at + tag.size(), text.find('\r', at) - at - tag.size());
    // Drops the level after the name, so "CP866 2" becomes "CP866". A value without a blank stays
    // whole.
    name = name.substr(0, name.find(' '));
    // The Fido names IBMPC and Latin-1 are turned into names that text_convert is given elsewhere
    // in these tests. Other names pass unchanged.
    if (name == "IBMPC") return "CP437";
    if (name == "Latin-1" || name == "LATIN-1") return "ISO-8859-1";
    return name;
}

std::string to_utf8(const std::string& bytes, const std::string& charset) {
    // A failed conversion gives a marker text instead of an empty one, so the comparison that
    // follows fails and shows which charset was to blame.
    std::optional<std::string> out = text_convert(bytes, charset, "UTF-8");
    return out ? *out : "(not " + charset + ")";
}

// Control bytes other than the line ends and the kludge mark at the start of a line.
bool stray_control(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        // Without the cast a high byte could be negative where char is signed, and would then
        // count as below 0x20.
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A 0x01 is accepted as the first byte or right after a carriage return. Line feeds and
        // tabs count as stray.
        if (c == '\r' || (c == 1 && (i == 0 || s[i - 1] == '\r'))) continue;
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

class CharsetCrashmailTest : public test::TestEnv {};

// Each row runs the program once on a spool with a mail job and a news job that carry the same
// text. The packets then go to crashmail, and the two messages it stores are read back through
// their own CHRS lines and compared with the UTF-8 original.
TEST_F(CharsetCrashmailTest, EveryLanguageReadsBackThroughItsChrsLine) {
    KESTRA_REQUIRE_PEER("crashmail");
    struct Case {
        const char* name;
        const char* fidoCharset;  // FidoCharset, "" the default
        const char* areaCharset;  // the echo area's own charset in the translation file, or ""
        std::string mime;         // the charset parameter of mail and article
        std::string person;       // the sender's name, UTF-8
        std::string text;         // subject and body line, UTF-8
        // The Fido charset cannot hold every character: the reading it must give instead
        // ("" checks only that no control byte appears and the ASCII words stay).
        std::optional<std::string> lookAlike;
    };
    const std::string russian =
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!";
    const std::string ivan =
        "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
    const std::string japanese =
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\xE4\xB8\x96\xE7\x95\x8C "
        "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
    // The row names are more than labels: one that begins with 'W' has its text sent as
    // WINDOWS-1252 bytes, whatever the mime column says. In the last column nullopt demands the
    // original itself.
    const Case cases[] = {
        {"German Latin-1 mail, default", "", "", "iso-8859-1", "J\xC3\xB6rg M\xC3\xBCller",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln, 20 \xC2\xB0"
         "C",
         std::nullopt},
        {"French UTF-8 to CP850", "CP850", "", "utf-8", "Fran\xC3\xA7oise",
         "\xC3\x87"
         "a co\xC3\xBBte cher \xC3\xA0 l'\xC3\xA9t\xC3\xA9",
         std::nullopt},
        {"Spanish ISO-8859-15 to code page 437, default", "", "", "iso-8859-15", "Jos\xC3\xA9",
         "\xC2\xBF"
         "Canci\xC3\xB3n del ni\xC3\xB1o?",
         std::nullopt},
        {"Polish ISO-8859-2 to UTF-8", "UTF-8", "", "iso-8859-2", "Ma\xC5\x82gorzata",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
         std::nullopt},
        {"Polish to code page 437: look-alikes", "", "", "utf-8", "Ma\xC5\x82gorzata",
         "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85", ""},
        {"Russian KOI8-R to CP866", "CP866", "", "koi8-r", ivan, russian, std::nullopt},
        {"Russian UTF-8 to CP866", "CP866", "", "utf-8", ivan, russian, std::nullopt},
        {"Russian UTF-8 kept UTF-8", "UTF-8", "", "utf-8", ivan, russian, std::nullopt},
        {"Greek ISO-8859-7 to UTF-8", "UTF-8", "", "iso-8859-7",
         "\xCE\x9D\xCE\xAF\xCE\xBA\xCE\xBF\xCF\x82",
         "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 \xCE\xBA\xCF\x8C\xCF\x83"
         "\xCE\xBC\xCE\xB5",
         std::nullopt},
        {"Japanese UTF-8 kept UTF-8", "UTF-8", "", "utf-8", "\xE5\xB1\xB1\xE7\x94\xB0", japanese,
         std::nullopt},
        {"Japanese to code page 437: question marks", "", "", "utf-8", "Yamada", "Hi " + japanese,
         ""},
        {"emoji kept UTF-8", "UTF-8", "", "utf-8", "Ann", "Hi \xF0\x9F\x98\x80 there",
         std::nullopt},
        {"emoji to CP850", "CP850", "", "utf-8", "Ann", "Hi \xF0\x9F\x98\x80 there", ""},
        {"Windows-1252 quotes labelled iso-8859-1 to Latin-1", "", "", "iso-8859-1", "Ann",
         "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9 \xE2\x80\x93 ok",
         "\"quoted\" caf\xC3\xA9 - ok"},
        {"Windows-1252 quotes labelled iso-8859-1 to UTF-8", "UTF-8", "", "iso-8859-1", "Ann",
         "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9 \xE2\x80\x93 ok", std::nullopt},
        {"Russian UTF-8 mail to UTF-8, news into a CP866 area", "UTF-8", "CP866", "utf-8", ivan,
         russian, std::nullopt},
        {"Russian KOI8-R, a CP866 area, code page 437 for the rest", "", "CP866", "koi8-r", ivan,
         russian, ""},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each row keeps spool, log and packets of earlier rows out of the message
        // counts below.
        const std::string site = dir->path() + "/run" + std::to_string(++serial);
        fs::create_directories(site + "/spool/hub");
        write_file(site + "/active", "t.g\n");
        write_file(site + "/groups.tr", "t.g T.G " + std::string(c.areaCharset) + "\n");
        // The gateway is 2:240/5 and sends to 2:240/7, the address crashmail takes below. A row
        // with an empty fidoCharset writes no FidoCharset line at all, so that the program's own
        // default is tested.
        write_file(site + "/kestra.cfg",
                   "Nodename gate\nDomain example.org\nUUCP-Uplink hub\nTonode 2:240/7\n"
                   "UUCPaddr 2:240/5\nUUCPname UUCP Gateway\nInbound " +
                       site + "/in\nOutbound " + site + "/out\nSpoolDir " + site +
                       "/spool\nUUCPTruenames yes\nLogfile " + site +
                       "/kestra.log\nLoglevel 5\nActiveFile " + site +
                       "/active\nTranslateNewsgroups " + site +
                       "/groups.tr\nFidoUser joe Joe_Fido 2:240/7\n" +
                       (*c.fidoCharset ? std::string("FidoCharset ") + c.fidoCharset + "\n" : ""));
        // The Windows-1252 rows carry the quotes as Windows-1252 bytes under a Latin-1 label.
        const std::string bodyCharset = c.name[0] == 'W' ? "WINDOWS-1252" : c.mime;
        const std::string body = in_charset(c.text, bodyCharset);
        // The subject carries the same text as the body, so one expected value serves for both.
        // The words are labelled with c.mime even where the bytes are in another charset.
        const std::string subject = encoded_words(in_charset(c.text, bodyCharset), c.mime);
        const std::string from = encoded_words(in_charset(c.person, bodyCharset), c.mime);
        const std::string mime = "MIME-Version: 1.0\nContent-Type: text/plain; charset=" + c.mime +
                                 "\nContent-Transfer-Encoding: 8bit\n";
        write_file(site + "/spool/hub/D.hubA0001",
                   "From alice Tue Dec 15 10:00:00 2026 remote from hosta\nFrom: " + from +
                       " <alice@hosta.example>\nTo: joe@gate.example.org\nSubject: " + subject +
                       "\nMessage-ID: <m@hosta.example>\n" + mime + "\n" + body + "\n");
        // The X file is the job itself: it names the data file and the command to run on it, here
        // rmail for the one user the configuration knows.
        write_file(site + "/spool/hub/X.hubX0001", "U uucp hub\nF D.hubA0001\nC rmail joe\n");
        const std::string art = "Path: hub!not-for-mail\nFrom: " + from +
                                " <alice@hosta.example>\nNewsgroups: t.g\nSubject: " + subject +
                                "\nMessage-ID: <a@hosta.example>\nDate: Tue, 15 Dec 2026 "
                                "10:00:00 +0000\n" +
                                mime + "\n" + body + "\n";
        // The rnews line must give the article's exact length in bytes. size() counts bytes, so it
        // holds for multi-byte text too.
        write_file(site + "/spool/hub/D.hubN0002",
                   "#! rnews " + std::to_string(art.size()) + "\n" + art);
        write_file(site + "/spool/hub/X.hubX0002", "U news hub\nF D.hubN0002\nC rnews\n");
        test::RunResult r =
            test::run_program(test::kestra_bin(), {"-k", "-c", site + "/kestra.cfg", "toss"},
                              {{"TMP", site}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", site);
        // A failing ASSERT ends the whole test, so the rows after this one are not run.
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = read_file(site + "/kestra.log");
        // A charset the gateway can't convert is logged as "Unsupported". None of the rows may get
        // through by that fallback.
        EXPECT_EQ(log.find("Unsupported"), std::string::npos) << log;

        test::CrashmailSite cm("2:240/7");
        cm.add_node("2:240/5");
        for (const std::string& name : test::list_dir(site + "/in"))
            fs::copy_file(site + "/in/" + name, cm.inbound() + "/" + name);
        const std::string cmlog = cm.toss();
        EXPECT_TRUE(cm.bad_packets().empty()) << cmlog;
        std::vector<test::StoredMsg> stored = cm.netmail();
        std::vector<test::StoredMsg> echo = cm.area("T.G");
        // Exactly one netmail and one echomail must arrive. Both asserts come before echo[0] is
        // used.
        ASSERT_EQ(stored.size(), 1u) << cmlog << log;
        ASSERT_EQ(echo.size(), 1u) << cmlog << log;
        if (*c.areaCharset) {
            EXPECT_EQ(declared_charset(echo[0].text), c.areaCharset);
        }
        stored.push_back(echo[0]);
        // The netmail comes first and the echomail second, both under the same checks. The
        // echomail is recognised by its addressee "All", which lets a row expect look-alikes in
        // the netmail and the full text in an area with its own charset.
        for (const test::StoredMsg& m : stored) {
            SCOPED_TRACE(m.toName);
            // An area with a charset of its own holds the whole text.
            const std::optional<std::string> lookAlike =
                m.toName == "All" && *c.areaCharset ? std::nullopt : c.lookAlike;
            // The charset comes from the message, not from the table, so a CHRS line that doesn't
            // match the bytes shows up as a wrong text.
            const std::string charset = declared_charset(m.text);
            for (const std::string* s : {&m.fromName, &m.subject, &m.text})
                EXPECT_FALSE(stray_control(*s)) << visible(*s);
            const std::string subjectRead = to_utf8(m.subject, charset);
            const std::string textRead = to_utf8(m.text, charset);
            if (!lookAlike) {
                EXPECT_EQ(to_utf8(m.fromName, charset), c.person) << charset;
                EXPECT_EQ(subjectRead, c.text) << charset;
                // The carriage returns on both sides make sure the text is a whole line of its
                // own, with nothing added or cut off.
                EXPECT_NE(textRead.find("\r" + c.text + "\r"), std::string::npos)
                    << charset << ": " << visible(textRead);
            } else if (!lookAlike->empty()) {
                EXPECT_EQ(subjectRead, *lookAlike) << charset;
                EXPECT_NE(textRead.find("\r" + *lookAlike + "\r"), std::string::npos)
                    << charset << ": " << visible(textRead);
            } else {
                // Every word of plain ASCII stays where it was.
                for (const char* word : {"Hi", "there", "Za"}) {
                    // A word is looked for only if the row's text has it: "Za" for the Polish row,
                    // "Hi" and "there" for the emoji. The Russian text has none of them.
                    if (c.text.find(word) != std::string::npos) {
                        EXPECT_NE(subjectRead.find(word), std::string::npos) << subjectRead;
                    }
                }
                EXPECT_TRUE(utf8_valid(textRead));
            }
        }
    }
}

}  // namespace
}  // namespace kestra
