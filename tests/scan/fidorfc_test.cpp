// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the Fido-to-Internet conversion: header block, recipients, decisions, the header
// lines of mail and news, body conversion, and the safe forms for outside text.
#include <gtest/gtest.h>

#include "address/msgid.h"
#include "pkt/pktwrite.h"
#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"

namespace kestra {
namespace {

using test::JobData;
using test::LogCapture;

// Each test builds a Fido message, alters settings or user table entries where needed, and sends
// it through the converter. It then checks what came out: jobs in the spool for mail and news,
// reply packets for bounces, returns and forwards, plus log lines and counters. A true result
// means the message was dealt with, even when it was bounced or dropped; false means it was not.
class FidoRfcTest : public test::ScanTest {
  protected:
    // Takes the message by value, so the conversion works on a copy and a test can go on using its
    // own message unchanged.
    bool gate(FidoMessage m) { return fido_to_rfc(m, cfg.Tonode, last_of(m)); }
    // EXPECT_EQ does not stop the test, so an empty spool yields an empty JobData here instead of
    // an index past the end of the vector; the caller's own checks then fail too. It looks in the
    // fixture's spool, which is why tests that switch cfg.SpoolDir call collect_jobs themselves.
    JobData only_job() {
        auto all = jobs();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? JobData{} : all[0];
    }
};

// The first two lines form the header block. Both empty lines after it and the two at the end are
// dropped, so eight input lines leave a body of two.
TEST_F(FidoRfcTest, NetmailWithToLineIsMailedWithoutTheHeaderBlock) {
    LogCapture log(dir->path());
    ASSERT_TRUE(gate(netmail(
        {"To: Bob <bob@example.com>", "X-Extra: kept", "", "", "Hi Bob", "second", "", ""})));
    JobData j = only_job();
    EXPECT_FALSE(j.isNews);
    EXPECT_EQ(j.text.substr(0, j.text.find('\n')),
              "From joe  Tue Dec 15 04:05:06 2026 remote from gw.dom");
    EXPECT_EQ(j.header("To: "), "To: Bob <bob@example.com>");
    EXPECT_EQ(j.header("X-Extra: "), "X-Extra: kept");
    EXPECT_EQ(j.header("From: "), "From: joe@gw.dom (Joe Sender)");
    EXPECT_EQ(j.header("Reply-To: "), "Reply-To: joe@gw.dom");
    // The Date header comes from the message, not from the clock: it says 03:05:06, while the
    // envelope line above carries the pinned current time, 04:05:06.
    EXPECT_EQ(j.header("Date: "), "Date: Tue, 15 Dec 2026 03:05:06 +0000");
    // The MSGID "2:240/6.2 1a2b3c4d" is encoded so that it can be turned back: the colon becomes
    // =3A, the slash =2F and the space an underscore, while the dot stays as it is.
    EXPECT_EQ(j.header("Message-Id: "), "Message-Id: <MSGID_2=3A240=2F6.2_1a2b3c4d@fidonet.org>");
    EXPECT_EQ(j.body(), "Hi Bob\nsecond\n");  // trailing empty lines gone
    EXPECT_EQ(counters.mailSent, 1);
    EXPECT_TRUE(cfg.FidoUsers[0].statsUsed);
    // The user's byte count covers the whole job text, envelope line and headers included, and the
    // log line below gives the same number.
    EXPECT_EQ(cfg.FidoUsers[0].bytesOut, j.text.size());
    EXPECT_TRUE(log.has(
        1, "Mail from Joe Sender, 2:240/6.2 (" + std::to_string(j.text.size()) + " byte RFC out)"))
        << log.dump();
    // The line count is taken after the header block and the surrounding empty lines are gone.
    EXPECT_TRUE(log.has(0, "2 lines"));
}

// In the first case "text" has no header form, so the whole paragraph stays in the body, "Note:"
// line included. Refused names in a valid block are left out of both header and body and are
// logged. In the third case a leading To: line is taken by itself, although the line after it,
// with a space before its colon, is ordinary text.
TEST_F(FidoRfcTest, HeaderBlockIsTakenOnlyWhenWholeParagraphIsHeaderLike) {
    struct Case {
        const char* name;
        StringList body;
        std::string wantBody;
        std::string wantHeader;  // a header line that must be present, or ""
        std::vector<std::string> wantRejected;
    } cases[] = {
        {"to name is the address, no block",
         {"Note: see below", "text", "", "more"},
         "Note: see below\ntext\n\nmore\n",
         "",
         {}},
        {"rejected names stay out of the header",
         {"Date: yesterday", "Control: cancel <x@y>", "Approved: me", "Path: forged!path",
          "Injection-Info: x", "Keywords: fine", "", "body"},
         "body\n",
         "Keywords: fine",
         {"Date: yesterday", "Control: cancel <x@y>", "Approved: me", "Path: forged!path",
          "Injection-Info: x"}},
        {"a To: line above ordinary text",
         {"To: bob@example.com", "Dear Bob: hello", "", "end"},
         "Dear Bob: hello\n\nend\n",
         "To: bob@example.com",
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spool for each case, so that the count of one job below does not include the jobs
        // of earlier cases.
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        LogCapture log(dir->path());
        FidoMessage m = netmail(c.body);
        m.toName = "bob@example.com";
        ASSERT_TRUE(gate(m));
        std::vector<JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].body(), c.wantBody);
        if (!c.wantHeader.empty()) {
            // Cuts the wanted line after its first space to get the prefix to look up: "Keywords:
            // fine" gives "Keywords: ".
            EXPECT_EQ(all[0].header(c.wantHeader.substr(0, c.wantHeader.find(' ') + 1)),
                      c.wantHeader);
        }
        for (const auto& r : c.wantRejected) {
            EXPECT_TRUE(log.has(2, "rfc header '" + r + "' rejected")) << r;
            // Matches the complete line, because the gateway writes headers such as Date itself;
            // only the sender's value must be absent.
            EXPECT_EQ(all[0].text.find("\n" + r + "\n"), std::string::npos) << r;
        }
    }
}

// A carriage return inside a value must not start a new header line. It becomes a space, so the
// text after it stays part of the subject.
TEST_F(FidoRfcTest, NoHeaderLineCanBeAddedThroughValues) {
    FidoMessage m = netmail({"text"});
    m.toName = "bob@example.com";
    m.subject = "Hi\rBcc: victim@example.com";
    // The table entry and the from name change together, so the sender is still found as a
    // registered user. The From header puts the name in parentheses, so parentheses and
    // backslashes within it need a backslash in front, or the comment would end too early.
    cfg.FidoUsers[0].fidoName = "Joe (x) \\ Sender";
    m.fromName = cfg.FidoUsers[0].fidoName;
    ASSERT_TRUE(gate(m));
    JobData j = only_job();
    EXPECT_EQ(j.header("Subject: "), "Subject: Hi Bcc: victim@example.com");
    EXPECT_EQ(j.header("Bcc"), "");
    EXPECT_EQ(j.header("From: "), "From: joe@gw.dom (Joe \\(x\\) \\\\ Sender)");
}

TEST_F(FidoRfcTest, CcAndBccAddressesJoinTheCommandAndBccIsNotWritten) {
    // The first CC address becomes the recipient when there is no other.
    FidoMessage m = netmail({"CC: a@x.org, B <b@y.org>", "BCC: c@z.org", "", "text"});
    ASSERT_TRUE(gate(m));
    JobData j = only_job();
    EXPECT_EQ(j.header("To: "), "To: a@x.org");
    EXPECT_EQ(j.header("CC: "), "CC: B <b@y.org>");
    EXPECT_EQ(j.header("BCC:"), "");
    // The job the transport runs names every address, the blind copy included.
    EXPECT_EQ(commands(), (std::vector<std::string>{"C rmail a@x.org b@y.org c@z.org"}));
    // Called directly, the function reduces "Bob <bob@x>" to the bare address, then adds the CC
    // and BCC addresses in order and ignores other header lines such as Keywords.
    EXPECT_EQ(rmail_recipients("Bob <bob@x>",
                               {"CC: a@x.org, B <b@y.org>", "BCC: c@z.org", "Keywords: no"}),
              (std::vector<std::string>{"bob@x", "a@x.org", "b@y.org", "c@z.org"}));
}

// The addresses end up as words of an rmail command. A leading dash would read as an option, and
// characters such as ; | & $ and quotes or backslashes have a meaning to a shell. Plus signs, dots
// and the "!" of a bang path remain allowed.
TEST_F(FidoRfcTest, AddressThatCouldChangeTheCommandIsReturnedNotQueued) {
    const char* bad[] = {"-oQ/tmp@x", "a;rm@x",   "a|b@x", "a&b@x", "a`id`@x",
                         "$(id)@x",   "a\"b\"@x", "a'b@x", "a\\b@x"};
    for (const char* a : bad) {
        SCOPED_TRACE(a);
        EXPECT_FALSE(rmail_address_ok(a));
    }
    EXPECT_TRUE(rmail_address_ok("joe.user+tag@example.com"));
    EXPECT_TRUE(rmail_address_ok("host!user"));

    LogCapture log(dir->path());
    FidoMessage m = netmail({"CC: ok@x.org, -oQ/tmp@evil", "", "text"});
    m.toName = "bob@example.com";
    // One refused address does not fail the message: the result is true because the sender is told
    // about it by netmail.
    ASSERT_TRUE(gate(m));
    // The refused address is returned; the others still get the mail.
    EXPECT_EQ(commands(), (std::vector<std::string>{"C rmail bob@example.com ok@x.org"}));
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].subject, "Your internet message had errors");
    EXPECT_EQ(r[0].toName, "Joe Sender");
    EXPECT_NE(std::find(r[0].bodyLines.begin(), r[0].bodyLines.end(),
                        "Reason: Address not allowed: -oQ/tmp@evil"),
              r[0].bodyLines.end());
}

// The same kind of body is sent twice, first with EchomailHeaderlines off and then on. The setting
// decides whether a leading Newsgroups line is text or a header.
TEST_F(FidoRfcTest, EchomailBecomesNewsWithItsHeaderLines) {
    cfg.Organization = "Gate Org";
    // The group name comes first in the pair and the Fido area second; the Newsgroups header below
    // shows the translated name.
    pairlist_append("fido.kestra", "KESTRA.ECHO", cfg.newsgroupTranslations);
    FidoMessage m = echomail("KESTRA.ECHO", {"Newsgroups: other.group", "", "text"});
    m.reply = "2:240/7 11112222";
    ASSERT_TRUE(gate(m));
    JobData j = only_job();
    ASSERT_TRUE(j.isNews);
    EXPECT_EQ(j.text.substr(0, j.text.find('\n')), "Path: gw.dom!joe");
    // Without EchomailHeaderlines the Newsgroups line stays text.
    EXPECT_EQ(j.header("Newsgroups: "), "Newsgroups: fido.kestra");
    EXPECT_EQ(j.header("References: "), "References: <MSGID_2=3A240=2F7_11112222@fidonet.org>");
    EXPECT_EQ(j.header("X-Comment-To: "), "X-Comment-To: All");
    EXPECT_EQ(j.header("X-FTN-To"), "");
    // Three, because the Newsgroups line and the empty line after it count as body here.
    EXPECT_EQ(j.header("Lines: "), "Lines: 3");
    EXPECT_EQ(j.header("Organization: "), "Organization: Gate Org");
    EXPECT_EQ(j.body(), "Newsgroups: other.group\n\ntext\n");
    EXPECT_EQ(counters.newsSent, 1);

    cfg.EchomailHeaderlines = true;
    test::TempDir spool;
    cfg.SpoolDir = spool.path() + "/";
    FidoMessage m2 = echomail("OTHER.AREA", {"Newsgroups: other.group", "", "text"});
    m2.toName = "Some One";
    ASSERT_TRUE(gate(m2));
    std::vector<JobData> all;
    test::collect_jobs(spool.path(), all);
    ASSERT_EQ(all.size(), 1u);
    // The sender's groups come first and the area's own is added after them. OTHER.AREA has no
    // translation pair, so its name serves as the group name.
    EXPECT_EQ(all[0].header("Newsgroups: "), "Newsgroups: other.group,OTHER.AREA");
    EXPECT_EQ(all[0].header("X-FTN-To: "), "X-FTN-To: Some One");
    EXPECT_EQ(all[0].body(), "text\n");
}

// Without CHRS the bytes are read as CP437, so 81 and E1 (hex) become FC and DF, the Latin-1 codes
// of the same two letters. With LATIN-1 named, the same input bytes pass through unchanged.
TEST_F(FidoRfcTest, CharacterSetDecidesTheBodyConversion) {
    struct Case {
        const char* name;
        std::optional<std::string> chrs;
        std::string want;
    } cases[] = {
        {"no CHRS: CP437 to Latin-1", std::nullopt, "Gr\xFC\xDF\x65"},
        {"LATIN-1 level 2: byte for byte", "LATIN-1 2",
         "Gr\x81\xE1"
         "e"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        // The literal is split before "e" because that letter is a hex digit and would otherwise
        // be read as part of the \xE1 escape.
        FidoMessage m =
            netmail({"Gr\x81\xE1"
                     "e"});
        m.toName = "bob@example.com";
        m.charset = c.chrs;
        ASSERT_TRUE(gate(m));
        std::vector<JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].body(), c.want + "\n");
    }
    // The name is what stands before the level number; a trailing space does no harm, and a value
    // without a level is returned whole.
    EXPECT_EQ(charset_name("LATIN-1 2"), "LATIN-1");
    EXPECT_EQ(charset_name("IBMPC 7 "), "IBMPC");
    EXPECT_EQ(charset_name("LATIN-1"), "LATIN-1");
}

// Without a TZUTC text, the process's own zone shifts the clock time and gives the offset. The
// offset is that of the date shown, not of today: 10:00 UTC in July prints as 12:00 +0200, and
// 11:00 UTC in January as 12:00 +0100.
TEST_F(FidoRfcTest, DateCarriesFourDigitYearAndTheZoneOfThatDate) {
    EXPECT_EQ(rfc_date_text(kPinnedNow), "Tue, 15 Dec 2026 04:05:06 +0000");
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Changing the TZ variable is not enough by itself; the C library has to read it again before
    // the next conversion.
    platform_tzset();
    EXPECT_EQ(rfc_date_text(1784109600), "Wed, 15 Jul 2026 12:00:00 +0200");
    EXPECT_EQ(rfc_date_text(1768474800), "Thu, 15 Jan 2026 12:00:00 +0100");
    // POSIX zone strings count hours west of Greenwich as positive, so EST5 is -0500. Five hours
    // back from 04:05:06 also moves the date to Monday the 14th.
    setenv("TZ", "EST5", 1);
    platform_tzset();
    EXPECT_EQ(rfc_date_text(kPinnedNow), "Mon, 14 Dec 2026 23:05:06 -0500");
}

// Four messages take the four ways that do not lead to the Internet. Each call returns true, the
// spool stays empty, and three replies appear in the order of the calls, since the dropped message
// makes none.
TEST_F(FidoRfcTest, DecisionsBounceReturnForwardDrop) {
    LogCapture log(dir->path());
    cfg.NotifyLevel = 0;
    // Not in the user table: bounced, nothing in the spool.
    FidoMessage stranger = netmail({"text"});
    stranger.fromName = "Eve Stranger";
    stranger.toName = "bob@example.com";
    ASSERT_TRUE(gate(stranger));
    EXPECT_TRUE(log.has(4, "Bouncing user Eve Stranger, 2:240/6.2"));
    // Registered, no destination: returned.
    ASSERT_TRUE(gate(netmail({"text"})));
    EXPECT_TRUE(log.has(2, "Message has neither To: nor AREA:"));
    EXPECT_TRUE(log.has(4, "Returning to Joe Sender, 2:240/6.2 due to errors"));
    // Own domain user: forwarded inside Fido.
    FidoUser ann;
    ann.fidoName = "Ann Other";
    ann.user = "ann";
    ann.host = "gw.dom";
    ann.address = test::addr(2, 240, 9);
    cfg.FidoUsers.push_back(ann);
    FidoMessage own = netmail({"text"});
    own.toName = "ann@gw.dom";
    own.reply = "2:240/9 abcdef01";
    ASSERT_TRUE(gate(own));
    EXPECT_TRUE(log.has(0, "Found mail for fido user Ann Other, 2:240/9"));
    // Control message without GateControl: dropped silently.
    FidoMessage cmsg = netmail({"text"});
    cmsg.toName = "bob@example.com";
    cmsg.subject = "cmsg cancel <x@y>";
    ASSERT_TRUE(gate(cmsg));
    EXPECT_TRUE(jobs().empty());

    auto r = replies();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].subject, "Posting not allowed");
    EXPECT_EQ(r[0].fromName, "Gate Keeper");
    EXPECT_EQ(r[0].toName, "Eve Stranger");
    EXPECT_EQ(r[0].charset, "IBMPC 2");
    EXPECT_EQ(r[1].subject, "Your internet message had errors");
    // The returned message and the forward both keep the MSGID of the original, and the forward
    // keeps its REPLY as well, so threading still works on the Fido side.
    EXPECT_EQ(r[1].msgid, "2:240/6.2 1a2b3c4d");
    EXPECT_EQ(r[2].subject, "Hello");
    EXPECT_EQ(r[2].toName, "Ann Other");
    EXPECT_EQ(fidotoa(r[2].dest), "2:240/9");
    EXPECT_EQ(r[2].reply, "2:240/9 abcdef01");
    EXPECT_EQ(r[2].msgid, "2:240/6.2 1a2b3c4d");
}

// A forward whose packet cannot be made goes out to the Internet address instead.
TEST_F(FidoRfcTest, ForwardWithoutPacketIsGated) {
    LogCapture log(dir->path());
    FidoUser ann;
    ann.fidoName = "Ann Other";
    ann.user = "ann";
    ann.host = "gw.dom";
    ann.address = test::addr(2, 240, 9);
    cfg.FidoUsers.push_back(ann);
    // The directory does not exist, so the packet for the forward cannot be opened there.
    cfg.Inbound = dir->path() + "/missing-in/";
    FidoMessage own = netmail({"text"});
    own.toName = "ann@gw.dom";
    ASSERT_TRUE(gate(own));
    EXPECT_TRUE(log.has(5, "Could not open PKT"));
    EXPECT_EQ(only_job().header("To: "), "To: ann@gw.dom");
}

// A from name written as an address of the own domain names a user of the table.
TEST_F(FidoRfcTest, FromNameOfTheOwnDomain) {
    LogCapture log(dir->path());
    FidoUser short_;
    short_.fidoName = "Al";
    short_.user = "al";
    short_.host = "gw.dom";
    short_.address = test::addr(2, 240, 6, 2);
    cfg.FidoUsers.push_back(short_);
    FidoMessage m = netmail({"text"});
    m.fromName = "al@gw.gw.dom";
    m.toName = "bob@example.com";
    ASSERT_TRUE(gate(m));
    EXPECT_TRUE(log.has(1, "Fido-from changed to Al"));
    EXPECT_EQ(only_job().header("From: "), "From: al@gw.dom (Al)");
}

// A false result must come without side effects that claim success: the line count is logged, but
// mailSent stays at zero.
TEST_F(FidoRfcTest, MessageWhoseJobCannotBeWrittenIsNotDealtWith) {
    LogCapture log(dir->path());
    // A plain file where the spool directory should be: nothing can be made below it.
    test::write_file(dir->path() + "/blocked", "");
    cfg.SpoolDir = dir->path() + "/blocked/";
    FidoMessage m = netmail({"a", "b"});
    m.toName = "bob@example.com";
    EXPECT_FALSE(gate(m));
    EXPECT_TRUE(log.has(0, "2 lines"));
    EXPECT_EQ(counters.mailSent, 0);
    // A bounce whose packet cannot be made is not dealt with either.
    cfg.Inbound = dir->path() + "/missing-in/";
    FidoMessage stranger = netmail({"text"});
    stranger.fromName = "Eve Stranger";
    EXPECT_FALSE(gate(stranger));
}

// An area that matches a list's echoarea leaves as mail to the list address instead of as a news
// article. For an ordinary area, an attachment gets the error text in the log and the message
// still counts as dealt with.
TEST_F(FidoRfcTest, MailingListAreaIsMailedToTheListAndFilesNeverGoToNews) {
    MailingList list;
    list.name = "list@lists.example.org";
    list.sender = "owner@lists.example.org";
    list.local = "joe";
    list.echoarea = "MY.LIST";
    cfg.mailingLists.push_back(list);
    LogCapture log(dir->path());
    ASSERT_TRUE(gate(echomail("MY.LIST", {"to the list"})));
    JobData j = only_job();
    EXPECT_FALSE(j.isNews);
    EXPECT_EQ(j.header("To: "), "To: list@lists.example.org");
    EXPECT_TRUE(log.has(1, "MY.LIST -> Mailinglist list@lists.example.org"));

    test::TempDir spool;
    cfg.SpoolDir = spool.path() + "/";
    FidoMessage e = echomail("NEWS.AREA", {"text"});
    e.attachments.push_back(dir->file("none"));
    ASSERT_TRUE(gate(e));
    EXPECT_TRUE(log.has(4, "You cannot send files to newsgroups"));
}

// A reply from the Internet threads to the Fido message it answers, and a Fido reply to an
// Internet article threads to that article.
TEST_F(FidoRfcTest, MessageIdsRoundTripAcrossTheGateway) {
    FidoMessage m = netmail({"text"});
    m.toName = "bob@example.com";
    ASSERT_TRUE(gate(m));
    // The header lookup returns the full line, and "Message-Id: " is 12 characters long, so this
    // leaves the bare id with its angle brackets.
    std::string id = only_job().header("Message-Id: ").substr(12);
    EXPECT_EQ(message_id_to_msgid(id), "2:240/6.2 1a2b3c4d");

    std::string internetId = "<abc.123@news.example.com>";
    // The form of the converted id is not checked; what matters is that the gateway can restore
    // the exact Internet id from it in References.
    std::string msgid = message_id_to_msgid(internetId);
    test::TempDir spool;
    cfg.SpoolDir = spool.path() + "/";
    FidoMessage reply = echomail("AREA", {"reply"});
    reply.reply = msgid;
    ASSERT_TRUE(gate(reply));
    std::vector<JobData> all;
    test::collect_jobs(spool.path(), all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].header("References: "), "References: " + internetId);
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// A valid TZUTC labels the time without shifting it: 04:05:06 stays and only the offset changes,
// as in "+0530", 5 * 60 + 30 = 330 minutes. Text that is no valid offset (hour 15, minute 60, a
// letter, nothing at all) gives no value, and the date falls back to the local zone, +0000 here.
TEST_F(FidoRfcTest, TzutcGivesTheZoneOfTheDate) {
    struct Case {
        const char* tzutc;
        std::optional<int> minutes;
        const char* wantDate;
    } cases[] = {
        {"0100", 60, "Tue, 15 Dec 2026 04:05:06 +0100"},
        {"-0500", -300, "Tue, 15 Dec 2026 04:05:06 -0500"},
        {"+0530", 330, "Tue, 15 Dec 2026 04:05:06 +0530"},
        {"0000", 0, "Tue, 15 Dec 2026 04:05:06 +0000"},
        {"1500", std::nullopt, "Tue, 15 Dec 2026 04:05:06 +0000"},
        {"0160", std::nullopt, "Tue, 15 Dec 2026 04:05:06 +0000"},
        {"1a00", std::nullopt, "Tue, 15 Dec 2026 04:05:06 +0000"},
        {"", std::nullopt, "Tue, 15 Dec 2026 04:05:06 +0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tzutc);
        EXPECT_EQ(tzutc_minutes(c.tzutc), c.minutes);
        EXPECT_EQ(rfc_date_text(kPinnedNow, c.tzutc), c.wantDate);
        if (c.minutes) {
            // Going from minutes to packet text and back must return the same number, negative
            // offsets included.
            EXPECT_EQ(tzutc_minutes(pkt_tzutc_text(*c.minutes)), c.minutes);
        }
    }
    // The local zone of the packet's date: Central Europe in summer and winter.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    // The packet form writes eastern offsets without a plus sign, "0200", and only western ones
    // with a sign, as "-0500" below.
    EXPECT_EQ(pkt_tzutc_text(pkt_utc_offset(1784109600)), "0200");
    EXPECT_EQ(pkt_tzutc_text(pkt_utc_offset(1768474800)), "0100");
    setenv("TZ", "EST5", 1);
    platform_tzset();
    EXPECT_EQ(pkt_tzutc_text(pkt_utc_offset(kPinnedNow)), "-0500");
}

}  // namespace
}  // namespace kestra
