// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the body walk: quoted-printable, tabs, multipart structure, MIMEIgnore, Base64 text
// and files (against the real base64 encoder), and the text that must never forge a control
// line.
#include "toss/mimebody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "scan/pktread.h"
#include "support/iconvert.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::addr;
using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::run_program;
using test::visible;
using test::write_file;

// Cuts at LF and drops it. An LF at the very end adds no empty line, so "a\n\nb\n" gives "a", ""
// and "b"; text without a closing LF keeps its last piece, and empty text gives no lines.
StringList split_lines(const std::string& text) {
    StringList lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // With no LF left, nl becomes the size of the text, so the last piece is taken whole and
        // pos = nl + 1 ends the loop.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// Sets up attachment and inbound directories, a gateway address that differs from the receiving
// node's, and a pinned start time. A test passes a body to walk(), compares the bytes that come
// back, and then looks in AttachDir and inbound_messages() for decoded files and the packets that
// announce them.
class MimeBodyTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Both paths end in a slash because the tests build file names by plain concatenation, as
        // in cfg.AttachDir + names[0].
        cfg.AttachDir = dir->path() + "/attach/";
        cfg.Inbound = dir->path() + "/in/";
        ASSERT_EQ(platform_mkdir(cfg.AttachDir), 0);
        ASSERT_EQ(platform_mkdir(cfg.Inbound), 0);
        cfg.UUCPaddr = addr(2, 240, 5);
        cfg.Tonode = addr(2, 240, 1);
        cfg.startTime = kPinnedNow;
        pkt_seed_counters();
        user.fidoName = "Fido Reader";
        user.address = addr(2, 240, 1);
    }
    // The bytes the walk writes for body.
    std::string walk(const StringList& body, const MimeInfo& mime,
                     const std::string& charset = "IBMPC", bool* ok = nullptr, int recipients = 1) {
        // This file lies outside Inbound, so inbound_messages() finds only packets that the walk
        // created itself, not the text written here.
        std::string path = dir->file("netmail.out");
        PktFile pkt;
        // Mode wb empties the file, so a case in a table test cannot see bytes left by the case
        // before it.
        pkt.fp = std::fopen(path.c_str(), "wb");
        pkt.tmpPath = path;
        // The recipient count matters for attachments: the tests expect the KFS flag in the
        // announcement with one recipient and no KFS with two.
        RecipientContext ctx{&user, "Ann Sender", {kPinnedNow, {}}, recipients, "LATIN-1"};
        bool result = write_mime_body(pkt, body, mime, charset, ctx);
        if (ok) *ok = result;
        // The stream has to be closed before read_file opens the same path, or bytes still in the
        // stdio buffer would be missing. Clearing fp afterwards keeps pkt from holding a closed
        // stream.
        std::fclose(pkt.fp);
        pkt.fp = nullptr;
        return read_file(path);
    }
    // Every message of the packets in Inbound.
    std::vector<FidoMessage> inbound_messages() {
        std::vector<FidoMessage> out;
        // The reader takes packets addressed to the gateway only; these go to Tonode.
        FidoAddress own = cfg.UUCPaddr;
        // The swap must last for the loop only. The check inside is an EXPECT, which carries on
        // after a failure, so the restore below is reached even when a packet cannot be read.
        cfg.UUCPaddr = cfg.Tonode;
        for (const std::string& name : list_dir(cfg.Inbound)) {
            PktReadStatus st =
                pkt_read_file(cfg.Inbound + name, nullptr,
                              [&](FidoMessage& m, const FidoAddress&, const std::string&) {
                                  out.push_back(m);
                                  return true;
                              });
            EXPECT_EQ(st, PktReadStatus::Done) << name;
        }
        cfg.UUCPaddr = own;
        return out;
    }
    // Uses an outside encoder, so that the decoder is not tested against code that might share its
    // mistakes. wrap is the line length; 0 gives one unbroken line.
    std::string base64_of(const std::string& bytes, int wrap) {
        write_file(dir->file("b64.src"), bytes);
        test::RunResult r =
            run_program("base64", {"-w", std::to_string(wrap), dir->file("b64.src")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    FidoUser user;
};

// Sets the flag directly and leaves the charset unset, so the body counts as text without a label.
MimeInfo qp() {
    MimeInfo m;
    m.quotedPrintable = true;
    return m;
}
// Sets the boundary only; the type and encoding of each part come from the header lines inside the
// body.
MimeInfo multipart(const std::string& boundary) {
    MimeInfo m;
    m.boundary = boundary;
    return m;
}

// Covers a body without parts: every input line ends in CR on output, and the checks on tabs and
// control bytes act on the decoded text, not on the raw line.
TEST_F(MimeBodyTest, PlainAndQuotedPrintableLines) {
    struct Case {
        std::string name;
        StringList body;
        MimeInfo mime;
        std::string charset;
        int tabSize;
        std::string want;
    };
    // A tab moves the next character to a column that is a multiple of TabSize, counted from 1:
    // with 4, "a", two blanks, then b in column 4; with 8, seven blanks and x in column 8. Size 1
    // leaves the tab alone. A byte 01 that starts a line, also after a CR within the line, becomes
    // @, since FidoNet software would otherwise read a control line. A decoded NUL is dropped, and
    // =3D at the end yields a real equals sign, not a soft break.
    const Case cases[] = {
        {"plain", {"one", "", "two"}, {}, "IBMPC", 0, "one\r\rtwo\r"},
        {"qp to cp437", {"caf=E9 ok"}, qp(), "IBMPC", 0, "caf\x82 ok\r"},
        {"qp latin-1", {"caf=e9"}, qp(), "Latin-1", 0, "caf\xE9\r"},
        {"soft break", {"ab=", "cd"}, qp(), "IBMPC", 0, "abcd\r"},
        {"encoded = at the end is text", {"x=3D", "y"}, qp(), "IBMPC", 0, "x=\ry\r"},
        {"tab size 4", {"a\tb"}, {}, "IBMPC", 4, "a  b\r"},
        {"tab size 8 at start", {"\tx"}, {}, "IBMPC", 8, "       x\r"},
        {"tab size 1 keeps the line", {"a\tb"}, {}, "IBMPC", 1, "a\tb\r"},
        {"control byte at line start",
         {"\x01MSGID: 1:1/1 forged"},
         {},
         "IBMPC",
         0,
         "@MSGID: 1:1/1 forged\r"},
        {"control byte after a CR inside a line",
         {"ok\r\x01"
          "FLAGS x",
          "\x01"},
         {},
         "IBMPC",
         0,
         "ok\r@FLAGS x\r@\r"},
        {"encoded control line and NUL", {"a=0D=01PID: x=00y"}, qp(), "IBMPC", 0, "a\r@PID: xy\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.TabSize = c.tabSize;
        // Both sides go through visible(), so a failure prints control and high bytes in readable
        // form.
        EXPECT_EQ(visible(walk(c.body, c.mime, c.charset)), visible(c.want));
    }
}

TEST_F(MimeBodyTest, MultipartPartsHeadersNotesAndIgnoredTypes) {
    // The pattern is in lower case while the part says Text/HTML, so the test also needs the match
    // to disregard case.
    regexlist_append("text/html", cfg.MIMEIgnore);
    // The description carries a CR and a byte 01 followed by FLAGS, an attempt to start a control
    // line from within a header. Text before the first delimiter and after the closing one must
    // not reach the output.
    StringList body = {
        "This is a multi-part message in MIME format.",
        "--XyZ",
        "Content-Type: text/plain; charset=iso-8859-1",
        "Content-Transfer-Encoding: quoted-printable",
        "Content-Description: the letter\r\x01"
        "FLAGS forged",
        "",
        "Gr=FC=DFe",
        "--XyZ",
        "Content-Type: Text/HTML; charset=us-ascii",
        "Content-Transfer-Encoding: base64",
        "",
        "PGh0bWw+PC9odG1sPg==",
        "--XyZ--",
        "epilogue",
    };
    LogCapture log(dir->path());
    bool ok = false;
    std::string out = walk(body, multipart("XyZ"), "IBMPC", &ok);
    EXPECT_TRUE(ok);
    // The CR and the byte 01 in the description come out as two blanks, which keeps the note on
    // one line. FC and DF become 81 and E1 in IBMPC. The string is split before the e because a
    // hex escape would swallow it as a further digit. The ignored part keeps its header lines, but
    // a note stands in for its content.
    EXPECT_EQ(visible(out), visible("\x01RFC-Content-Type: text/plain; charset=iso-8859-1\r"
                                    "\x01RFC-Content-Transfer-Encoding: quoted-printable\r"
                                    "(the letter  FLAGS forged)\r"
                                    "Gr\x81\xE1"
                                    "e\r"
                                    "\x01RFC-Content-Type: Text/HTML; charset=us-ascii\r"
                                    "\x01RFC-Content-Transfer-Encoding: base64\r"
                                    "(Ignored Content-Type: Text/HTML)\r"));
    EXPECT_TRUE(log.has(0, "Ignore text/html")) << log.dump();
}

TEST_F(MimeBodyTest, Base64TextIsOneStreamWithoutLineFeedsOrNuls) {
    // CR LF and bare LF line ends, a NUL, and lines cut at lengths that are not multiples of 4.
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the embedded NUL; a plain literal converted to
    // std::string would stop there.
    std::string text = "line one\r\nline two\nnul\0here\r\n\x01kludge\nx"s;
    std::string encoded = base64_of(text, 0);
    StringList body;
    // The 38 bytes encode to 52 characters, cut into seven pieces of 7 and one of 3. Groups of
    // four therefore straddle the line ends, and a decoder that started afresh on each line would
    // fail. The last piece loses its single = below, leaving a group of three characters that
    // still holds two bytes.
    for (size_t pos = 0; pos < encoded.size(); pos += 7) {
        std::string piece = encoded.substr(pos, 7);
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        body.push_back(piece);
    }
    // Without its padding the last group still counts.
    while (!body.back().empty() && body.back().back() == '=') body.back().pop_back();
    MimeInfo mime;
    mime.base64 = true;
    // The text's last line is closed, so nothing that follows can land inside it.
    EXPECT_EQ(visible(walk(body, mime)), visible("line one\rline two\rnulhere\r@kludge\rx\r"));
}

TEST_F(MimeBodyTest, Base64ImagePartsBecomeFilesAnnouncedInTheirOwnPackets) {
    // A fixed seed gives the same bytes in every run, and random bytes include NUL, CR and 01,
    // which a file must keep although text does not.
    std::mt19937 gen(5);
    std::string image(5000, '\0');
    for (char& c : image) c = char(gen() & 0xFF);
    // The number is raised before it is used: 41 in the file gives the attachment the name
    // 00000042, and the new number is written back.
    write_file(dir->file("seq"), "00000041");
    cfg.AttachSequencefile = dir->file("seq");
    // base64 -w 57: lines whose length is not a multiple of 4.
    StringList body = {"--b",
                       "Content-Type: text/plain",
                       "",
                       "See the picture.",
                       "--b",
                       "Content-Type: image/png; name=\"pic.png\"",
                       "Content-Transfer-Encoding: base64",
                       ""};
    // 5000 bytes make 6668 characters, so 116 lines of 57 and a last one of 56. The decoder has to
    // carry unfinished groups from line to line.
    for (const auto& l : split_lines(base64_of(image, 57))) body.push_back(l);
    body.push_back("--b");
    body.push_back("Content-Type: text/plain");
    body.push_back("");
    body.push_back("After.");
    body.push_back("--b--");

    LogCapture log(dir->path());
    bool ok = false;
    std::string out = walk(body, multipart("b"), "IBMPC", &ok);
    EXPECT_TRUE(ok) << log.dump();
    // The text around the picture stays in order, and where the picture stood there is only a note
    // with its original name. The stored name, 00000042, does not appear here.
    EXPECT_EQ(visible(out), visible("\x01RFC-Content-Type: text/plain\rSee the picture.\r"
                                    "\x01RFC-Content-Type: image/png; name=\"pic.png\"\r"
                                    "\x01RFC-Content-Transfer-Encoding: base64\r"
                                    "(extra file pic.png)\r"
                                    "\x01RFC-Content-Type: text/plain\rAfter.\r"));
    EXPECT_EQ(read_file(cfg.AttachDir + "00000042"), image);
    EXPECT_EQ(read_file(dir->file("seq")), "00000042");
    EXPECT_TRUE(log.has(2, "File finished, 5000 byte.")) << log.dump();

    std::vector<FidoMessage> msgs = inbound_messages();
    ASSERT_EQ(msgs.size(), 1u);
    // By FidoNet custom the subject of a file attach names the file, so it has to be the name on
    // disk. The original name goes into the message text.
    EXPECT_EQ(msgs[0].subject, "00000042");
    EXPECT_EQ(msgs[0].toName, "Fido Reader");
    EXPECT_EQ(msgs[0].fromName, "Ann Sender");
    // The mask limits the check to the two bits that matter here, so other attribute bits may be
    // set.
    EXPECT_EQ(msgs[0].attribute & (kAttrFileAttached | kAttrLocal), kAttrFileAttached | kAttrLocal);
    EXPECT_EQ(msgs[0].bodyLines, StringList{"base64-decoded file pic.png."});
    EXPECT_EQ(msgs[0].controlLines.size() > 0, true);
    // KFS asks the mailer to delete the file once it is sent, which suits this walk with its
    // single recipient.
    bool kfs = false;
    for (const auto& l : msgs[0].controlLines)
        kfs = kfs || l.find("FLAGS FIL KFS") != std::string::npos;
    EXPECT_TRUE(kfs);
}

TEST_F(MimeBodyTest, ASinglePartApplicationGetsAFreshNameAndKeepsOtherFiles) {
    using namespace std::string_literals;
    // Holds a NUL and bytes above 7F, so any text conversion on the way to the file would show as
    // a difference.
    std::string data = "\x89PNG binary\0data\xff"s;
    MimeInfo mime;
    mime.application = true;
    mime.base64 = true;
    mime.name = "report.pdf";
    std::string encoded = base64_of(data, 0);
    bool ok = false;
    // The whole body is the file, so no text is left for the netmail, not even the note that a
    // part of a multipart gets. The last argument sets two recipients.
    EXPECT_EQ(walk(split_lines(encoded), mime, "IBMPC", &ok, 2), "");
    EXPECT_TRUE(ok);
    // The name on disk is read from the directory, not assumed; the checks only tie it to the
    // subject of the announcement.
    std::vector<std::string> names = list_dir(cfg.AttachDir);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(cfg.AttachDir + names[0]), data);
    std::vector<FidoMessage> msgs = inbound_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].subject, names[0]);
    EXPECT_EQ(msgs[0].bodyLines, StringList{"base64-decoded file report.pdf."});
    // With two recipients the flag has to be absent: a mailer that deleted the file after the
    // first sending would leave nothing for the second.
    for (const auto& l : msgs[0].controlLines) EXPECT_EQ(l.find("KFS"), std::string::npos);
}

TEST_F(MimeBodyTest, FailuresAroundDecodedFiles) {
    MimeInfo mime;
    mime.application = true;
    mime.base64 = true;
    // The first line decodes to "hello wor" and the second to "ld", which shows in the second
    // block how far the walk had come.
    const StringList body = {"aGVsbG8gd29y", "bGQ="};
    {
        SCOPED_TRACE("no packet for the announcement: the job must stay, no file is left");
        cfg.Inbound = dir->file("missing/");
        LogCapture log(dir->path());
        // ok starts out as the opposite of the expected result, so the check fails if walk() does
        // not set it.
        bool ok = true;
        (void)walk(body, mime, "IBMPC", &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(list_dir(cfg.AttachDir).empty());
    }
    {
        SCOPED_TRACE("no file: the rest of the part is written as text");
        // Inbound still names the missing directory from the block above. The expected result is
        // true all the same, because without a file there is nothing to announce.
        cfg.AttachDir = dir->file("missing/");
        LogCapture log(dir->path());
        bool ok = false;
        EXPECT_EQ(walk(body, mime, "IBMPC", &ok), "ld\r");
        EXPECT_TRUE(ok);
        EXPECT_TRUE(log.contains("(disabled)")) << log.dump();
    }
}

// Builds the MimeInfo by way of read_mime_info, so parameters such as boundary, charset, format
// and delsp are parsed as they are for a real header. An empty encoding adds no header line.
MimeInfo typed(const std::string& contentType, const std::string& encoding = "") {
    StringList headers = {"Content-Type: " + contentType};
    if (!encoding.empty()) headers.push_back("Content-Transfer-Encoding: " + encoding);
    return read_mime_info(headers);
}

// Runs whole structures through the walk: parts within parts, forwarded messages, digests, and
// text whose line ends are encoded or soft.
TEST_F(MimeBodyTest, NestingForms) {
    struct Case {
        std::string name;
        MimeInfo mime;
        StringList body;
        // Written in the form visible() prints, with ^A for the byte 01 and a spelled-out \r, so
        // it is compared as it stands and not passed through visible() again.
        std::string want;
    };
    // Some rules behind the expected texts: a digest part without a type counts as a message, so
    // its Subject is quoted. Of the forwarded header, From and Subject are kept and Received is
    // dropped. "--b" ends the inner multipart c although "--c--" never came, while "--bX" is plain
    // text. YWJj decodes to abc with no line end, so a CR has to be added before the next part. In
    // flowed text a blank at the end joins lines of the same quote depth, except in the signature
    // mark "-- ".
    const Case cases[] = {
        {"mixed of alternative and attachment: the plain text, the rest noted",
         typed("multipart/mixed; boundary=\"out\""),
         {"preamble", "--out", "Content-Type: multipart/alternative;", " boundary=in", "", "--in",
          "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
          "", "Gr=C3=BC=C3=9Fe,", "--in", "Content-Type: text/html", "", "<p>Gr&uuml;&szlig;e</p>",
          "--in--", "inner epilogue", "--out--", "outer epilogue"},
         "^ARFC-Content-Type: multipart/alternative; boundary=in\\r"
         "^ARFC-Content-Type: text/plain; charset=utf-8\\r"
         "^ARFC-Content-Transfer-Encoding: quoted-printable\\r"
         "Gr\\x81\\xE1e,\\r"
         "^ARFC-Content-Type: text/html\\r(Ignored Content-Type: text/html)\\r"},
        {"an alternative whose plain text comes last",
         typed("multipart/alternative; boundary=a"),
         {"--a", "Content-Type: text/html", "", "<b>x</b>", "--a", "", "plain", "--a--"},
         "^ARFC-Content-Type: text/html\\r(Ignored Content-Type: text/html)\\rplain\\r"},
        {"HTML alone is written with its tags and a note",
         typed("text/html; charset=us-ascii"),
         {"<p>hi</p>"},
         "(HTML text, written with its tags)\\r<p>hi</p>\\r"},
        {"a forwarded message: its header quoted, its own parts walked",
         typed("multipart/mixed; boundary=m"),
         {"--m", "", "See below.", "--m", "Content-Type: message/rfc822", "",
          "From: Bob <bob@b.example>", "Subject: =?iso-8859-1?q?K=E4se?=", "Received: x",
          "Content-Type: multipart/mixed; boundary=\"z\"", "", "--z",
          "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: base64", "",
          "S+RzZQo=", "--z--", "--m--"},
         "See below.\\r^ARFC-Content-Type: message/rfc822\\r"
         "> From: Bob <bob@b.example>\\r> Subject: K\\x84se\\r\\r"
         "^ARFC-Content-Type: text/plain; charset=iso-8859-1\\r"
         "^ARFC-Content-Transfer-Encoding: base64\\rK\\x84se\\r"},
        {"a digest's parts are messages",
         typed("multipart/digest; boundary=d"),
         {"--d", "", "Subject: one", "", "first", "--d", "", "Subject: two", "", "second", "--d--"},
         "> Subject: one\\r\\rfirst\\r> Subject: two\\r\\rsecond\\r"},
        {"delimiters: blanks after them count, longer words do not; an outer one ends the inner",
         typed("multipart/mixed; boundary=b"),
         {"--b \t", "Content-Type: multipart/mixed; boundary=c", "", "--c", "", "--bX is text",
          "--b", "", "after", "--b--"},
         "^ARFC-Content-Type: multipart/mixed; boundary=c\\r--bX is text\\rafter\\r"},
        {"a part ending without line end is closed before the next part's lines",
         typed("multipart/mixed; boundary=b"),
         {"--b", "Content-Transfer-Encoding: base64", "", "YWJj", "--b",
          "Content-Transfer-Encoding: quoted-printable", "", "soft=", "--b--"},
         "^ARFC-Content-Transfer-Encoding: base64\\rabc\\r"
         "^ARFC-Content-Transfer-Encoding: quoted-printable\\rsoft\\r"},
        {"a decoded line end is a line end: no forged control line",
         typed("text/plain", "quoted-printable"),
         {"a=0A=01INTL 1:1/1 2:2/2", "b=0D=0A=01PID: x", "c=0D=01MSGID: y"},
         "a\\r@INTL 1:1/1 2:2/2\\rb\\r@PID: x\\rc\\r@MSGID: y\\r"},
        {"format=flowed lines are joined, quotes and signature kept apart",
         typed("text/plain; format=flowed"),
         {"one ", "two", "> q1 ", "> q2", " stuffed", "-- ", "sig"},
         "one two\\r> q1 q2\\rstuffed\\r-- \\rsig\\r"},
        {"delsp=yes drops the blank of a soft break",
         typed("text/plain; format=flowed; delsp=yes"),
         {"spl ", "it"},
         "split\\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(visible(walk(c.body, c.mime, "IBMPC", &ok)), c.want);
        EXPECT_TRUE(ok);
    }
}

// HTML with no plain text beside it goes through the HtmlToText filter, here the real w3m; a
// filter that fails or runs too long leaves the HTML with its tags and the note.
TEST_F(MimeBodyTest, HtmlToTextFilter) {
    // The filter reads and writes UTF-8, so Latin-1 HTML is converted on the way in, and the
    // result is converted to the netmail's charset on the way out: FC in the mail ends as 81 in
    // IBMPC.
    const std::string w3m = "w3m -dump -T text/html -I UTF-8 -O UTF-8";
    const StringList latin1Html = {"<html><body><p>Gr=FC=DFe, <b>Welt</b></p>",
                                   "<p>zwei &amp; drei</p></body></html>"};
    struct Case {
        std::string name;
        std::string command;
        MimeInfo mime;
        StringList body;
        std::string want;
        // Text that the log must contain; an empty string means the log is not checked.
        std::string log;
    };
    // The command "exit 9" would fail if it were run, but the expected output shows the HTML part
    // merely noted as ignored. The failing filter first reads all its input, so that the status
    // reported is its own 3 and not the effect of a closed pipe.
    const Case cases[] = {
        {"HTML alone, Latin-1 in quoted-printable, becomes text", w3m,
         typed("text/html; charset=iso-8859-1", "quoted-printable"), latin1Html,
         "Gr\\x81\\xE1e, Welt\\r\\rzwei & drei\\r\\r", "HTML turned into text by HtmlToText"},
        {"an alternative without plain text: its HTML part becomes text",
         w3m,
         typed("multipart/alternative; boundary=a"),
         {"--a", "Content-Type: text/html; charset=utf-8", "", "<p>caf\xC3\xA9 <i>ok</i></p>",
          "--a", "Content-Type: text/enriched", "", "<bold>x</bold>", "--a--"},
         "^ARFC-Content-Type: text/html; charset=utf-8\\rcaf\\x82 ok\\r\\r"
         "^ARFC-Content-Type: text/enriched\\r(Ignored Content-Type: text/enriched)\\r",
         "HTML turned into text by HtmlToText"},
        {"beside plain text the filter is not run",
         "exit 9",
         typed("multipart/alternative; boundary=a"),
         {"--a", "", "plain", "--a", "Content-Type: text/html", "", "<b>x</b>", "--a--"},
         "plain\\r^ARFC-Content-Type: text/html\\r(Ignored Content-Type: text/html)\\r",
         ""},
        {"a failing filter: the tags and the note",
         "cat >/dev/null; exit 3",
         typed("text/html; charset=us-ascii"),
         {"<p>hi</p>"},
         "(HTML text, written with its tags)\\r<p>hi</p>\\r",
         "HtmlToText failed (rc=3)"},
        {"a filter that runs too long is ended",
         "sleep 30",
         typed("text/html; charset=us-ascii"),
         {"<p>hi</p>"},
         "(HTML text, written with its tags)\\r<p>hi</p>\\r",
         "HtmlToText ran longer than 1 seconds"},
    };
    // One second keeps the "sleep 30" case short, but it also binds the w3m cases, which have to
    // finish within it.
    mime_set_html_seconds(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.HtmlToText = c.command;
        LogCapture log(dir->path());
        bool ok = false;
        EXPECT_EQ(visible(walk(c.body, c.mime, "IBMPC", &ok)), c.want);
        EXPECT_TRUE(ok);
        if (!c.log.empty()) {
            EXPECT_TRUE(log.contains(c.log)) << log.dump();
        }
    }
    // The limit is not part of cfg, so the test has to put it back itself. The loop uses only
    // EXPECT; an ASSERT there could return early and leave the limit of one second to later tests.
    mime_set_html_seconds(0);
    cfg.HtmlToText.clear();
}

TEST_F(MimeBodyTest, NestingBeyondTheBoundFallsBackToText) {
    StringList body;
    // Level i opens with delimiter b0, b1 and so on, and declares the next one as its own
    // boundary, which gives twenty nested multiparts below the outer type. None is closed, so the
    // end of the body ends them all.
    for (int i = 0; i < 20; ++i) {
        body.push_back("--b" + std::to_string(i));
        body.push_back("Content-Type: multipart/mixed; boundary=b" + std::to_string(i + 1));
        body.push_back("");
    }
    body.push_back("--b20");
    body.push_back("");
    body.push_back("deep text");
    LogCapture log(dir->path());
    bool ok = false;
    std::string out = walk(body, typed("multipart/mixed; boundary=b0"), "IBMPC", &ok);
    EXPECT_TRUE(ok);
    // Past 16 levels the walk stops looking for structure and writes the remaining lines as they
    // are. The innermost delimiter "--b20" therefore appears in the output, and "deep text" is not
    // lost.
    EXPECT_TRUE(log.contains("nested deeper than 16")) << log.dump();
    EXPECT_NE(out.find("deep text\r"), std::string::npos) << visible(out);
    EXPECT_NE(out.find("--b20\r"), std::string::npos) << visible(out);
}

// No AttachSequencefile is set here, so the file on disk is named after the header and not after a
// counter. The name also depends on the charset of the netmail.
TEST_F(MimeBodyTest, AttachmentNames) {
    struct Case {
        std::string name;
        StringList header;  // the part header
        std::string charset;
        std::string wantFile;
        // Empty where the note is not checked.
        std::string wantNote;
    };
    // %C3%9C is one letter in UTF-8: 9A in IBMPC and DC in Latin-1. The continuation pieces join
    // to a name with blanks; the note keeps them, while the file on disk gets underscores.
    // Likewise the note shows the full ../../etc/profile, but the file is just "profile", so it
    // stays inside AttachDir.
    const Case cases[] = {
        {"RFC 2231 name in UTF-8",
         {"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*=UTF-8''%C3%9Cbersicht.pdf"},
         "IBMPC",
         "\x9A"
         "bersicht.pdf",
         "(extra file \x9A"
         "bersicht.pdf)"},
        {"the same into Latin-1",
         {"Content-Type: application/pdf",
          "Content-Disposition: attachment; filename*=UTF-8''%C3%9Cbersicht.pdf"},
         "Latin-1",
         "\xDC"
         "bersicht.pdf",
         "(extra file \xDC"
         "bersicht.pdf)"},
        {"continuations, folded, in another charset",
         {"Content-Type: application/octet-stream", "Content-Disposition: attachment;",
          " filename*0*=iso-8859-1'de'm%E4rz%20;", "\tfilename*1=\"plan v2.txt\""},
         "Latin-1",
         "m\xE4rz_plan_v2.txt",
         "(extra file m\xE4rz plan v2.txt)"},
        {"the disposition's filename before the type's name",
         {"Content-Type: image/png; name=\"type.png\"",
          "Content-Disposition: inline; filename=\"disp.png\""},
         "IBMPC",
         "disp.png",
         "(extra file disp.png)"},
        {"the type's name alone, an encoded word",
         {"Content-Type: image/png; name=\"=?UTF-8?B?w6Rw?=.png\""},
         "Latin-1",
         "\xE4p.png",
         "(extra file \xE4p.png)"},
        {"a path is cut to its last name",
         {"Content-Type: application/x-sh; name=\"../../etc/profile\""},
         "IBMPC",
         "profile",
         "(extra file ../../etc/profile)"},
        {"no name at all",
         {"Content-Type: application/octet-stream"},
         "IBMPC",
         "attachment.bin",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly one file and one announcement, so whatever the previous case
        // left in either directory must go first.
        for (const std::string& f : list_dir(cfg.AttachDir))
            (void)platform_remove(cfg.AttachDir + f);
        for (const std::string& f : list_dir(cfg.Inbound)) (void)platform_remove(cfg.Inbound + f);
        StringList body = {"--b"};
        for (const std::string& h : c.header) body.push_back(h);
        body.push_back("Content-Transfer-Encoding: base64");
        body.push_back("");
        // Decodes to the four bytes "data".
        body.push_back("ZGF0YQ==");
        body.push_back("--b--");
        bool ok = false;
        std::string out = walk(body, multipart("b"), c.charset, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(list_dir(cfg.AttachDir), std::vector<std::string>{c.wantFile});
        EXPECT_EQ(read_file(cfg.AttachDir + c.wantFile), "data");
        // Created like every other file of the gateway: readable for a mailer of another user.
        auto perms = std::filesystem::status(cfg.AttachDir + c.wantFile).permissions();
        EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
        if (!c.wantNote.empty()) {
            // The CR is part of the search, so the note must end its line.
            EXPECT_NE(out.find(c.wantNote + "\r"), std::string::npos) << visible(out);
        }
        std::vector<FidoMessage> msgs = inbound_messages();
        ASSERT_EQ(msgs.size(), 1u);
        // The subject must match the name on disk byte for byte, including the letter converted to
        // the netmail's charset.
        EXPECT_EQ(msgs[0].subject, c.wantFile);
    }
}

TEST_F(MimeBodyTest, UnlabelledAndMislabelledText) {
    struct Case {
        std::string name;
        std::string contentType;
        std::string line;
        std::string charset;  // the netmail's
        std::string want;
    };
    // Bytes without a usable label are read as UTF-8 if they form valid UTF-8, otherwise as a
    // one-byte charset: C3 B6 and F6 both end as 94 in IBMPC. In malformed UTF-8 each bad byte
    // gives its own question mark, so E2 82 at the end gives two. C2 85 is well formed but a
    // control character, so the pair gives just one.
    const Case cases[] = {
        {"no label, UTF-8", "text/plain", "sch\xC3\xB6n", "IBMPC", "sch\x94n\r"},
        {"no label, Latin-1", "text/plain", "sch\xF6n", "IBMPC", "sch\x94n\r"},
        {"us-ascii holding UTF-8", "text/plain; charset=us-ascii", "sch\xC3\xB6n", "IBMPC",
         "sch\x94n\r"},
        {"unknown-8bit", "text/plain; charset=unknown-8bit", "sch\xC3\xB6n", "Latin-1",
         "sch\xF6n\r"},
        {"a name nobody knows", "text/plain; charset=x-bogus", "sch\xF6n", "Latin-1", "sch\xF6n\r"},
        {"windows-1252 on a UTF-8 netmail", "text/plain", "\x93q\x94 \x80", "UTF-8",
         "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC\r"},
        {"labelled UTF-8, malformed, into UTF-8", "text/plain; charset=utf-8", "a\xC3(b\xE2\x82",
         "UTF-8", "a?(b??\r"},
        {"a five-byte form is no character", "text/plain; charset=utf-8", "x\xF8\x88\x80\x80\x80y",
         "UTF-8", "x?????y\r"},
        {"an overlong form is no character", "text/plain; charset=utf-8", "\xC0\xAF", "UTF-8",
         "??\r"},
        {"a C1 control is no character of the text", "text/plain; charset=utf-8", "a\xC2\x85z",
         "UTF-8", "a?z\r"},
        {"a byte windows-1252 leaves undefined", "text/plain; charset=windows-1252", "a\x81z",
         "UTF-8", "a?z\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = walk({c.line}, typed(c.contentType), c.charset);
        EXPECT_EQ(visible(out), visible(c.want));
        // Only a UTF-8 netmail can be checked this way; converted IBMPC or Latin-1 bytes are not
        // valid UTF-8.
        if (c.charset == "UTF-8") {
            EXPECT_TRUE(utf8_valid(out));
        }
    }
}

}  // namespace
}  // namespace kestra
