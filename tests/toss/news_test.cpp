// SPDX-License-Identifier: GPL-2.0-or-later
// News to echomail: whole news jobs through the dispatcher, their packets read back byte by
// byte, the cancel database, control messages and what an article may not smuggle in.
#include "toss/news.h"

#include <algorithm>

#include "address/msgid.h"
#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "uucp/spoolwalk.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::read_file;
using test::visible;
using test::write_file;

// One message as it was cut out of a packet. The strings hold the raw bytes without their closing
// NUL; in `text`, lines end in CR and control lines start with 0x01.
struct EchoMsg {
    std::string date, to, from, subject, text;
    // Relies on the text opening with "AREA:", five characters, and takes what follows up to the
    // first CR: "AREA:a.b\r" has its CR at 8, so 8 - 5 = 3 characters, "a.b".
    std::string area() const { return text.substr(5, text.find('\r') - 5); }
    bool has(const std::string& line) const { return text.find(line) != std::string::npos; }
};

// The messages of every packet in dir (by name), read from the raw bytes.
std::vector<EchoMsg> read_packets(const std::string& dir) {
    std::vector<EchoMsg> out;
    for (const std::string& name : test::list_dir(dir)) {
        if (!name.ends_with(".PKT")) continue;
        std::string b = read_file(dir + "/" + name);
        // The first message starts at offset 58; the packet header before it is skipped without
        // being checked.
        size_t pos = 58;
        // Holds `pos` by reference, so each call returns the string at `pos` and leaves `pos`
        // behind its NUL. The order of the calls below must therefore be the order of the fields
        // in the packet.
        auto cstr = [&]() {
            size_t end = b.find('\0', pos);
            std::string s = b.substr(pos, end - pos);
            pos = end + 1;
            return s;
        };
        // A message opens with the byte 2, the end of the packet with 0. The size test keeps the
        // look at b[pos] inside the file.
        while (pos + 2 <= b.size() && b[pos] == 2) {
            // The 14 bytes of the fixed message header, counted from that byte 2, are skipped; the
            // date string follows them.
            pos += 14;
            EchoMsg m;
            m.date = cstr();
            m.to = cstr();
            m.from = cstr();
            m.subject = cstr();
            m.text = cstr();
            out.push_back(m);
        }
        // What is left after the last message must be exactly two zero bytes, so a missing
        // terminator or stray bytes behind it fail under the packet's name.
        EXPECT_EQ(b.substr(pos), std::string(2, '\0')) << name;
    }
    return out;
}

// Makes one entry of an rnews batch. The headers must end in a newline of their own, so that the
// one added here becomes the empty line before the body. The byte count is taken after joining: 5
// bytes of headers, the newline and "text\n" give 11. Entries can be concatenated into a larger
// batch.
std::string article(const std::string& headers, const std::string& body = "text\n") {
    std::string a = headers + "\n" + body;
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

// A complete article, dated and with all the headers the gateway insists on. Tests of missing or
// odd headers call article() directly.
std::string art(const std::string& id, const std::string& groups,
                const std::string& subject = "hello", const std::string& body = "text\n") {
    return article("From: Ann Other <ann@example.net>\nNewsgroups: " + groups +
                       "\nSubject: " + subject + "\nMessage-ID: " + id +
                       "\nDate: Tue, 15 Dec 2026 04:05:06 +0000\n",
                   body);
}

// Runs batches through the real dispatcher in a temporary directory. The gateway is 2:240/5, its
// packets go to 2:240/1, and the active file carries a.b, c.d and local.x.
class NewsTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The closing slash is needed: file names are appended to Inbound directly, as in the
        // charset test below.
        cfg.Inbound = dir->path() + "/in/";
        ASSERT_EQ(platform_mkdir(cfg.Inbound), 0);
        cfg.UUCPaddr = test::addr(2, 240, 5);
        cfg.Tonode = test::addr(2, 240, 1);
        cfg.UUCPname = "UUCP Gateway";
        cfg.Origin = "Sample gateway";
        cfg.fullDomain = "gate.example.org";
        cfg.startTime = kPinnedNow;
        cfg.ActiveFile = dir->file("active");
        // Written before load_active_groups() so that the groups are there to load. A group not
        // listed here counts as uncarried, unless AutoSubscribe lets it in.
        write_file(cfg.ActiveFile, "a.b\nc.d\nlocal.x\n");
        load_active_groups();
        cancel_db_reset();
        pkt_seed_counters();
    }
    // One news job of a plain batch; the messages of the packets written so far.
    std::vector<EchoMsg> toss(const std::string& batch,
                              JobDisposition want = JobDisposition::Done) {
        // A new file name for each job, so that a second toss() in the same test does not reuse
        // the batch file of the first.
        std::string path = dir->file("batch" + std::to_string(++jobs_));
        write_file(path, batch);
        ConvertSink converters;
        EXPECT_EQ(dispatch_job(path, JobKind::News, nullptr, converters), want);
        // Inbound is not emptied between jobs, so after a second toss() the result starts with the
        // messages of the first. Tests that toss twice count and index accordingly.
        return read_packets(cfg.Inbound);
    }
    int jobs_ = 0;
};

TEST_F(NewsTest, OneEchomailInFull) {
    LogCapture log(dir->path());
    // The comma after a.b must not yield a second, empty group, and of the two References the last
    // one, <r1@x>, is the article replied to.
    auto msgs =
        toss(article("From: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.net>\nNewsgroups: a.b,\n"
                     "Subject: Re: test\nMessage-ID: <r2@x>\nReferences: <r0@x>, <r1@x>\n"
                     "Organization: Example\nDate: Tue, 15 Dec 2026 04:05:06 +0000\n",
                     "first\n\tindented\n--\n"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].from, "J\xF6rg");  // decoded into the echomail's Latin-1
    EXPECT_EQ(msgs[0].to, "All");
    EXPECT_EQ(msgs[0].subject, "Re: test");
    // The full text pins the order of the lines as well. REPLYADDR keeps the From header still
    // encoded while the From: line is decoded, the tab survives as 0x09, and the closing "--" line
    // of the body does not appear.
    EXPECT_EQ(visible(msgs[0].text),
              "AREA:a.b\\r"
              "^AMSGID: " +
                  message_id_to_msgid("<r2@x>", "a.b") +
                  "\\r^ACHRS: Latin-1 2\\r^ATZUTC: 0000\\r^APID: Kestra 1.09K\\r"
                  "^AREPLY: " +
                  message_id_to_msgid("<r1@x>", "a.b") +
                  "\\r"
                  "^ARFC-Newsgroups: a.b\\r"
                  "^AREPLYADDR: =?ISO-8859-1?Q?J=F6rg?= <joerg@example.net>\\r"
                  "^AREPLYTO: 2:240/5 UUCP Gateway gate.example.org\\r"
                  "From: J\\xF6rg <joerg@example.net>\\r"
                  "^ARFC-Message-ID: <r2@x>\\r"
                  "^ARFC-Organization: Example\\r"
                  "^ARFC-Date: Tue, 15 Dec 2026 04:05:06 +0000\\r"
                  "\\r"
                  "first\\r\\x09indented\\r"
                  "---\\r * Origin: Sample gateway (2:240/5)\\rSEEN-BY: 240/1\\r^APATH: 240/5\\r");
    EXPECT_EQ(counters.newsReceived, 1);
    EXPECT_EQ(counters.newsGated, 1);
}

TEST_F(NewsTest, DateAndTzutcStateTheSameMoment) {
    // POSIX counts zones west of Greenwich as positive, so CET-1 is one hour ahead of UTC. In
    // December no summer time applies, which gives 0100.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    auto msgs = toss(article("From: a@b.c\nNewsgroups: a.b\nSubject: s\nMessage-ID: <z1@x>\n"
                             "Date: Tue, 15 Dec 2026 10:00:00 -0500\n") +
                     article("From: a@b.c\nNewsgroups: a.b\nSubject: s\nMessage-ID: <z2@x>\n"
                             "Date: Tue, 15 Dec 2026 10:00:00\n"));
    // Put back before the first ASSERT, which may leave the test early and would otherwise pass
    // the zone on to the tests after it.
    setenv("TZ", "UTC", 1);
    platform_tzset();
    ASSERT_EQ(msgs.size(), 2u);
    // The clock time stays as the sender wrote it, 10:00, and is not converted to the gateway's
    // zone; TZUTC carries the offset.
    EXPECT_EQ(msgs[0].date, "15 Dec 26  10:00:00");
    EXPECT_TRUE(msgs[0].has("\x01TZUTC: -0500\r"));
    EXPECT_EQ(msgs[1].date, "15 Dec 26  10:00:00");
    // Without a zone in its Date header, the article is taken to be in the local zone. A positive
    // offset is written without a plus sign.
    EXPECT_TRUE(msgs[1].has("\x01TZUTC: 0100\r"));
}

TEST_F(NewsTest, EncodedAndMultipartArticlesAreDecodedLikeMail) {
    const std::string head = "From: a@b.c\nNewsgroups: a.b\nSubject: s\nMime-Version: 1.0\n";
    auto msgs =
        toss(article(head + "Message-ID: <q1@x>\nContent-Type: text/plain; charset=utf-8\n"
                            "Content-Transfer-Encoding: quoted-printable\n",
                     "Gr=C3=BC=C3=9Fe, a long line that was=\n broken\n") +
             article(head + "Message-ID: <q2@x>\nContent-Transfer-Encoding: base64\n",
                     "b25lCnR3bw==\n") +
             article(head + "Message-ID: <q3@x>\nContent-Type: multipart/mixed; boundary=\"p\"\n",
                     "preamble\n--p\n\ntext part\n--p\nContent-Type: image/gif\n"
                     "Content-Transfer-Encoding: base64\n\nR0lGODlh\n--p--\n"));
    ASSERT_EQ(msgs.size(), 3u);
    // Cuts the body out of the text: from behind the first empty line, which ends the header
    // lines, to the "---" tear line. It works as long as no test body contains "---\r" itself.
    auto body = [](const EchoMsg& m) {
        size_t start = m.text.find("\r\r") + 2;
        return m.text.substr(start, m.text.find("---\r") - start);
    };
    // The literal is split because a hex escape takes in all hex digits that follow: "\xDFe" would
    // be read as one escape.
    EXPECT_EQ(body(msgs[0]),
              "Gr\xFC\xDF"
              "e, a long line that was broken\r");
    EXPECT_EQ(body(msgs[1]), "one\rtwo\r");
    // An article has no recipient for a decoded file: the picture is noted, not decoded.
    EXPECT_EQ(visible(body(msgs[2])), visible("text part\r\x01RFC-Content-Type: image/gif\r"
                                              "\x01RFC-Content-Transfer-Encoding: base64\r"
                                              "(Ignored Content-Type: image/gif)\r"));
    // The packet is the sole file in Inbound; no picture was written next to it.
    EXPECT_TRUE(test::list_dir(cfg.Inbound).size() == 1);
}

TEST_F(NewsTest, AnArticlesXFaceBecomesItsSendersPicture) {
    KESTRA_REQUIRE_PEER("compface");
    cfg.FaceDir = dir->path() + "/faces/";
    ASSERT_EQ(platform_mkdir(cfg.FaceDir), 0);
    std::string rows;
    // 48 rows of three 16-bit words make the 48 by 48 pixels of an X-Face. Two row patterns
    // alternate.
    for (int r = 0; r < 48; ++r)
        rows += r % 2 ? "0xF0F0,0x0F0F,0xFFFF,\n" : "0x0000,0x8001,0x0000,\n";
    write_file(dir->file("face.txt"), rows);
    // The encoded face may span several lines. Its newlines become spaces, as a line break inside
    // the value could end the header early.
    std::string value = test::run_program("compface", {dir->file("face.txt")}).out;
    for (char& c : value)
        if (c == '\n') c = ' ';
    auto msgs =
        toss(article("From: Ann Other <ann@example.net>\nNewsgroups: a.b\nSubject: face\n"
                     "Message-ID: <f1@x>\nX-Face: " +
                     value + "\n"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(test::list_dir(cfg.FaceDir), std::vector<std::string>{"ann@example.net.xbm"});
}

TEST_F(NewsTest, CrosspostsTranslationsAndUncarriedGroups) {
    LogCapture log(dir->path());
    cfg.TranslateNewsgroups = "set";
    pairlist_append("c.d", "LOCAL.CD", cfg.newsgroupTranslations);
    auto msgs = toss(art("<x1@h>", "a.b, c.d"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].area(), "a.b");
    EXPECT_EQ(msgs[1].area(), "LOCAL.CD");
    // The MSGID is made for the newsgroup, not for its area tag; each area has its own.
    std::string wantId = message_id_to_msgid("<x1@h>", "c.d");
    EXPECT_TRUE(msgs[1].has("\x01MSGID: " + wantId + "\r"));
    EXPECT_NE(wantId, message_id_to_msgid("<x1@h>", "a.b"));
    EXPECT_TRUE(log.has(0, "Change c.d to LOCAL.CD"));
    EXPECT_TRUE(log.has(0, "Crossposted to 2 of 2 areas"));
    // The two counters differ in unit: this one article adds 2 here, one for each area, but 1 to
    // newsGated, as the totals after the next job show.
    EXPECT_EQ(counters.newsCrossposted, 2);

    // Crossposting off: only the first gated group; an uncarried one before it does not count.
    cfg.CrosspostNews = false;
    // Semicolon and space separate groups as well as the comma does. no.such is passed over, c.d
    // is the first carried group and a.b is left out.
    msgs = toss(art("<x2@h>", "no.such;c.d a.b"));
    // Two messages from the first job and one from this one.
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[2].area(), "LOCAL.CD");
    EXPECT_EQ(counters.newsCrossposted, 2);
    EXPECT_EQ(counters.newsGated, 2);

    // Nothing carried: received only, and the job's packet is not even published empty.
    msgs = toss(art("<x3@h>", "no.such"));
    EXPECT_EQ(msgs.size(), 3u);
    EXPECT_EQ(counters.newsReceived, 3);
    EXPECT_EQ(counters.newsGated, 2);
}

TEST_F(NewsTest, HeaderFaultsDropTheArticleOnly) {
    LogCapture log(dir->path());
    // Five articles in one batch: no Message-ID, an empty one, no Newsgroups, no From, and a good
    // one last, which shows that the faults before it do not stop the job.
    auto msgs = toss(article("From: a@b\nNewsgroups: a.b\nSubject: no id\n") +
                     article("From: a@b\nNewsgroups: a.b\nMessage-ID: \n") +
                     article("From: a@b\nSubject: no groups\nMessage-ID: <g@h>\n") +
                     article("Newsgroups: a.b\nSubject: no from\nMessage-ID: <f@h>\n") +
                     article("From: a@b\nNewsgroups: a.b\nMessage-ID: <ok@h>\n", "only\n"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].subject, "");
    EXPECT_TRUE(log.has(4, "No Message-Id: line in message"));
    EXPECT_TRUE(log.has(4, "No Newsgroups: line in message"));
    EXPECT_TRUE(log.has(4, "No From: line in message"));
    EXPECT_TRUE(log.has(0, "No Date: in message, using current date/time"));
    // Articles dropped for their headers do not count as received.
    EXPECT_EQ(counters.newsReceived, 1);
    // Twice, because an empty Message-ID is treated like a missing one.
    EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                            [](const test::LogEntry& e) {
                                return e.text == "No Message-Id: line in message";
                            }),
              2);
}

TEST_F(NewsTest, CancelsSuppressTheirArticleInThisRunAndLaterRuns) {
    LogCapture log(dir->path());
    cfg.MessageIDfile = dir->file("msgid.dat");
    // The cancel has to come before its victim, since an article is checked against the cancels
    // known when it is read. "CMSG" in capitals is a control message too: that article is not
    // gated as an ordinary one.
    auto msgs = toss(art("<c1@h>", "a.b", "cmsg cancel <victim@h>") + art("<victim@h>", "a.b") +
                     art("<other@h>", "a.b", "cmsg frobnicate x") +
                     art("<ng@h>", "a.b", "CMSG newgroup a.c"));
    EXPECT_EQ(msgs.size(), 0u);
    // One line for each cancelled article: eight hex digits followed directly by the Message-ID.
    EXPECT_EQ(read_file(cfg.MessageIDfile), "6b20bc72<victim@h>\n");
    EXPECT_TRUE(log.has(0, "Found control msg 'cancel' (<victim@h>)"));
    EXPECT_TRUE(log.has(2, "Found Message-ID '<victim@h>' in cancel database"));
    EXPECT_TRUE(log.has(2, "Unknown command"));
    EXPECT_EQ(std::count_if(log.entries().begin(), log.entries().end(),
                            [](const test::LogEntry& e) { return e.text == "Unknown command"; }),
              1);
    EXPECT_EQ(counters.newsReceived, 3);
    EXPECT_EQ(counters.newsGated, 0);

    // A later run reads the file: the article stays suppressed; others pass.
    cancel_db_reset();
    // Adds an entry with zero digits, which must still suppress its article, and a line too short
    // to be an entry, which must not disturb the reading.
    write_file(cfg.MessageIDfile, read_file(cfg.MessageIDfile) + "00000000<pre@h>\nshort\n");
    msgs = toss(art("<victim@h>", "a.b") + art("<pre@h>", "a.b") + art("<pr@h>", "a.b") +
                art("<victim@h.x>", "a.b"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(msgs[0].has("<pr@h>"));
    EXPECT_TRUE(msgs[1].has("<victim@h.x>"));

    // A database that cannot be appended to: logged, the control message handled on.
    cfg.MessageIDfile = dir->file("no/dir/msgid.dat");
    (void)toss(art("<c2@h>", "a.b", "cmsg cancel <v2@h>"));
    EXPECT_TRUE(log.has(4, "Could not append to " + cfg.MessageIDfile));
}

TEST_F(NewsTest, GatedCancelGoesToItsOwnAreaWithADeletion) {
    cfg.MessageIDfile = dir->file("msgid.dat");
    cfg.GateControl = "CONTROL";
    cfg.SquishCancel = true;
    // The first cancel names two newsgroups but yields a single message in the control area. The
    // second names no article, so there is nothing to delete.
    auto msgs = toss(art("<c1@h>", "a.b,c.d", "cmsg cancel <victim@h>") +
                     art("<c2@h>", "a.b", "cmsg cancel"));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].area(), "CONTROL");
    // The MSGID to delete is computed for CONTROL, the area the message goes to, as the same
    // Message-ID gives another MSGID in another area. The literal is split so that the escape does
    // not take in the hex digits "AC".
    EXPECT_TRUE(
        msgs[0].has("\r\r\x01"
                    "ACUPDATE: DELETE " +
                    message_id_to_msgid("<victim@h>", "CONTROL") + "\r"));
    EXPECT_FALSE(msgs[1].has("ACUPDATE"));

    // GateControl empty: control messages go to their newsgroups.
    cfg.GateControl = "";
    msgs = toss(art("<c3@h>", "a.b,c.d", "cmsg newgroup x.y"));
    // Two messages of the first job, then one for each of the two newsgroups.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[2].area(), "a.b");
    EXPECT_EQ(msgs[3].area(), "c.d");
}

TEST_F(NewsTest, ArticleTextCannotForgeLinesOrNames) {
    LogCapture log(dir->path());
    // Subscribes to any group name at all, so that a name refused below is refused for its form
    // and not for being unknown.
    AutoSubscribeEntry all;
    all.yes = true;
    all.pattern = ".*";
    // The entry is pushed into cfg directly, so its pattern has to be compiled here.
    all.program = regex_compile(all.pattern);
    cfg.AutoSubscribe.push_back(std::move(all));
    cfg.TabSize = 4;
    auto msgs =
        toss(article("From: evil\x01PATH: 1/1 <e@x>\nReply-To: r\rq\x01Z\nNewsgroups: ../etc,a\x01"
                     "b,x/y,new.group\nSubject: s\nMessage-ID: <e1@x>\nOrganization: o\x01ORG\n",
                     "\x01MSGID: forged\nok\r\x01SEEN-BY: 1/1\na\tb\n"));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].area(), "new.group");
    const std::string& t = msgs[0].text;
    // In header values a CR or 0x01 becomes a space: "r\rq\x01Z" arrives as "r q Z" and cannot
    // start a line of its own.
    EXPECT_TRUE(msgs[0].has("\r\x01REPLYADDR: r q Z\r"));
    EXPECT_TRUE(msgs[0].has("\rFrom: evil PATH: 1/1 <e@x>\r"));
    EXPECT_TRUE(msgs[0].has("\r\x01RFC-Organization: o ORG\r"));
    // In the body a bare CR does end a line, so the 0x01 behind it stands at a line start and is
    // turned into "@", like the one that opens the body.
    EXPECT_TRUE(msgs[0].has("\r@MSGID: forged\rok\r@SEEN-BY: 1/1\ra  b\r"));
    // Exactly the control lines the gateway writes itself; one smuggled in would raise the count.
    // A change that adds or drops a control line has to adjust the number.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\x01'), 11) << visible(t);
    for (const char* bad : {"../etc",
                            "a\x01"
                            "b",
                            "x/y"})
        EXPECT_TRUE(log.contains("Bad newsgroup name")) << bad;
    EXPECT_EQ(activeGroups.newGroups, StringList{"new.group"});
}

TEST_F(NewsTest, AJobWhosePacketFailsStaysForTheNextRun) {
    LogCapture log(dir->path());
    // The directory does not exist, so no packet can be opened and the job must be kept.
    cfg.Inbound = dir->path() + "/missing/";
    (void)toss(art("<p1@h>", "a.b") + art("<p2@h>", "a.b"), JobDisposition::Keep);
    EXPECT_TRUE(log.has(5, "Could not open output file"));

    // A job cut short after its first article publishes nothing.
    cfg.Inbound = dir->path() + "/in/";
    // The first article is 128 bytes long and fits; the second, with over 400 bytes of body, does
    // not. The job thus fails when one article has already been converted.
    spool_set_message_limit(200);
    (void)toss(art("<p3@h>", "a.b") + art("<p4@h>", "a.b", "big", std::string(400, 'x') + "\n"),
               JobDisposition::Keep);
    // The limit outlives the test, so it is reset before anything else is checked.
    spool_set_message_limit(0);
    EXPECT_TRUE(test::list_dir(cfg.Inbound).empty());
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

TEST_F(NewsTest, ArticleTextReachesTheEchomailCharset) {
    // The same word twice, each of its six letters taking two bytes in UTF-8 and one in CP866.
    const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
    const std::string inCp866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
    // One conversion: the echomail charset, the article's body with its Content-Type, and the
    // expected CHRS value, sender, subject and body. An empty fidoCharset selects the default,
    // Latin-1. That has no Cyrillic letters, so the names are expected transliterated, "Privet",
    // and curly quotes as plain ones.
    struct Case {
        const char* name;
        const char* fidoCharset;
        std::string contentType;
        std::string body;
        std::string wantChrs, wantFrom, wantSubject, wantBody;
    } cases[] = {
        {"UTF-8 to CP866", "CP866", "text/plain; charset=utf-8", russian + "\n", "CP866 2", inCp866,
         inCp866 + " 2", inCp866 + "\r"},
        {"UTF-8 kept", "UTF-8", "text/plain; charset=utf-8", russian + "\n", "UTF-8 4", russian,
         russian + " 2", russian + "\r"},
        {"UTF-8 to the default Latin-1", "", "text/plain; charset=utf-8",
         "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D\n", "Latin-1 2", "Privet", "Privet 2",
         "caf\xE9 \"q\"\r"},
        {"Latin-1 stays byte for byte", "", "text/plain; charset=iso-8859-1", "caf\xE9\n",
         "Latin-1 2", "Privet", "Privet 2", "caf\xE9\r"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the packets of the previous case, which toss() would return again, so that one
        // message is expected each time.
        for (const std::string& name : test::list_dir(cfg.Inbound))
            (void)platform_remove(cfg.Inbound + name);
        cfg.FidoCharset = c.fidoCharset;
        const std::string id = "<cs" + std::to_string(++n) + "@x>";
        // The headers name their own charset, UTF-8, whatever the body uses. The subject is split
        // into two encoded words on a folded line: the break between them vanishes, while the
        // space before the plain "2" stays.
        auto msgs =
            toss(article("From: =?UTF-8?B?0J/RgNC40LLQtdGC?= <p@example.net>\n"
                         "Newsgroups: a.b\nSubject: =?utf-8?q?=D0=9F=D1=80=D0=B8?=\n"
                         " =?utf-8?q?=D0=B2=D0=B5=D1=82?= 2\nMessage-ID: " +
                             id + "\nMIME-Version: 1.0\nContent-Type: " + c.contentType + "\n",
                         c.body));
        ASSERT_EQ(msgs.size(), 1u);
        // Split again, since the "C" of CHRS is a hex digit and would be taken into the escape.
        EXPECT_TRUE(
            msgs[0].has("\x01"
                        "CHRS: " +
                        c.wantChrs + "\r"))
            << visible(msgs[0].text);
        EXPECT_EQ(visible(msgs[0].from), visible(c.wantFrom));
        EXPECT_EQ(visible(msgs[0].subject), visible(c.wantSubject));
        // The empty line before and the tear line behind pin the whole body, so extra or missing
        // bytes at either end fail.
        EXPECT_TRUE(msgs[0].has("\r\r" + c.wantBody + "---\r")) << visible(msgs[0].text);
    }
}

}  // namespace
}  // namespace kestra
