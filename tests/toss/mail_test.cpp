// SPDX-License-Identifier: GPL-2.0-or-later
// Mail into netmail: envelope, recipients, user lookup, postmaster, packets, mailing lists,
// control-line safety, output failures, and the addresses the gateway gives out coming back.
#include "toss/mail.h"

#include <algorithm>
#include <filesystem>

#include "address/msgid.h"
#include "address/usermap.h"
#include "common/testutil.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "pkt/pktwrite.h"
#include "scan/pktread.h"
#include "support/iconvert.h"
#include "support/platform.h"
#include "toss/face_pictures.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::addr;
using test::LogCapture;
using test::visible;

// A test sets up users, runs a mail through convert, and reads what came out with packets or
// only_text. All of them work on the global cfg and counters and on the packet files in
// cfg.Inbound, so a test that converts more than once has to empty that directory in between.
class MailTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The defaults go in first, so that the settings below override them and not the other way
        // round.
        config_preset_defaults();
        // The settings pass through config_keyword, as lines of a configuration file would. The
        // Origin text is long on purpose: the mailing list test depends on its being cut.
        const std::pair<const char*, const char*> settings[] = {
            {"Nodename", "gw"},
            {"Domain", "dom"},
            {"UUCPaddr", "2:240/5"},
            {"Tonode", "2:240/1"},
            {"UUCPname", "UUCP Gateway"},
            {"Origin", "The gateway of the example network, far away behind the hills"},
        };
        for (const auto& [keyword, value] : settings)
            ASSERT_TRUE(config_keyword(keyword, value)) << keyword;
        cfg.fullDomain = "gw.dom";
        // The slash at the end is needed because file names are appended directly to cfg.Inbound.
        cfg.Inbound = dir->file("in") + "/";
        fs::create_directories(cfg.Inbound);
        // A fixed start time keeps the results independent of the clock. It is set before the
        // packet counters are seeded.
        cfg.startTime = kPinnedNow;
        pkt_seed_counters();
    }

    // FidoUser lines, then the checks the driver makes after the configuration.
    void users(std::initializer_list<const char*> lines) {
        // fidouser_parse returns nullopt for an accepted line. A second call of users adds to the
        // table and doesn't replace it.
        for (const char* l : lines) ASSERT_EQ(fidouser_parse(l), std::nullopt) << l;
        config_finish();
    }

    // Runs the converter on one rmail file; the result of the converter.
    MessageEnd convert(const std::string& mail, const std::string& recipients,
                       bool dotMode = false) {
        // The same file is overwritten by each call, so a test can convert as often as it likes.
        std::string path = dir->file("mail.txt");
        test::write_file(path, mail);
        FilePtr fp = platform_fopen(path, "rb");
        EXPECT_TRUE(fp);
        // The stream borrows the file from fp. Since fp is declared first, it is closed only after
        // the stream is gone.
        JobStream in(fp.get());
        std::string line;
        // The envelope line is taken off here and handed over separately. convert_mail reads on
        // from the line after it.
        EXPECT_EQ(in.next(line), JobStream::Read::Line);
        return convert_mail(in, line, recipients, dotMode);
    }

    // Every packet in Inbound, in name order, each as its messages.
    std::vector<std::vector<FidoMessage>> packets() const {
        std::vector<std::vector<FidoMessage>> out;
        // The name order is also the order of the recipients, so tests can take pkts[0] for the
        // first of them.
        for (const std::string& name : test::list_dir(cfg.Inbound)) {
            EXPECT_TRUE(name.ends_with(".PKT")) << name;
            std::vector<FidoMessage> msgs;
            // The reader takes only packets for its own address: read as the destination.
            const std::string head = test::read_file(cfg.Inbound + name).substr(0, 58);
            // Kept so that the gateway's own address can be put back after the read. A later
            // conversion in the same test must again write from 2:240/5.
            const FidoAddress own = cfg.UUCPaddr;
            // Zone, net, node and point of the destination, as little-endian words at offsets 36,
            // 22, 2 and 52 of the packet header.
            cfg.UUCPaddr = addr(test::le16(head, 36), test::le16(head, 22), test::le16(head, 2),
                                test::le16(head, 52));
            // The callback copies each message and returns true to go on with the next.
            PktReadStatus st =
                pkt_read(cfg.Inbound + name, nullptr,
                         [&](FidoMessage& m, const FidoAddress&, const std::string&) {
                             msgs.push_back(m);
                             return true;
                         });
            cfg.UUCPaddr = own;
            EXPECT_EQ(st, PktReadStatus::Done) << name;
            out.push_back(std::move(msgs));
        }
        return out;
    }
    // The raw text of the only message of the only packet, control bytes made visible.
    std::string only_text() const {
        std::vector<std::string> names = test::list_dir(cfg.Inbound);
        EXPECT_EQ(names.size(), 1u);
        // EXPECT doesn't stop the function, so the empty case must leave before names[0] is used.
        if (names.empty()) return {};
        std::string b = test::read_file(cfg.Inbound + names[0]);
        // Packet header (58), type word (2), fixed part (12), then four strings.
        size_t pos = 72;
        // Each step moves just past the zero byte that ends a string. After four of them pos is at
        // the start of the message text, which runs to the next zero byte.
        for (int i = 0; i < 4; ++i) pos = b.find('\0', pos) + 1;
        size_t end = b.find('\0', pos);
        return visible(b.substr(pos, end - pos));
    }
};

// Several tests edit this mail by position or by search: its first 10 characters, the Date value
// and the word "Subject:". A change to these lines must keep those edits working.
const std::string kPlain =
    "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
    "Received: from hosta by gw\n"
    "From: Alice Example <alice@hosta.example>\n"
    "To: joe@gw.dom\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\n"
    "Subject: Lunch on Friday\n"
    "Message-ID: <lunch.1@hosta.example>\n"
    "In-Reply-To: <older.7@gw.dom>; sent before\n"
    "Organization: Example\n"
    "\n"
    "Are you coming?\n"
    "\n"
    "Alice\n";

TEST_F(MailTest, DateAndTzutcStateTheSameMoment) {
    users({"joe Joe_Fido 2:240/7"});
    // The gateway's own zone is an hour east of Greenwich; the sender writes from New York.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // Makes the C library take up the new TZ value, so that the local offset in the third row
    // comes from it.
    platform_tzset();
    struct Case {
        const char* date;
        const char* wantDate;
        const char* wantTzutc;
    };
    // The sender's clock time is kept, and TZUTC carries the sender's offset, without a plus sign:
    // 10:00 at -0500 stays 10:00. The last row gets 0200 and not 0100 because June falls in summer
    // time under this rule.
    const Case cases[] = {
        {"Tue, 15 Dec 2026 10:00:00 -0500", "15 Dec 26  10:00:00", "-0500"},
        {"Sat, 13 Jun 2026 23:30:00 +0930", "13 Jun 26  23:30:00", "0930"},
        // No zone: the local rule, with the local offset of that date.
        {"Sat, 13 Jun 2026 23:30:00", "13 Jun 26  23:30:00", "0200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // The row before left its packet here, and the test expects exactly one.
        for (const std::string& name : test::list_dir(cfg.Inbound))
            (void)platform_remove(cfg.Inbound + name);
        std::string mail = kPlain;
        // The Date value is 31 characters long. The envelope line writes its date in another form,
        // so the search can't hit it.
        mail.replace(mail.find("Tue, 15 Dec 2026 10:00:00 +0000"), 31, c.date);
        ASSERT_EQ(convert(mail, "joe"), MessageEnd::End);
        auto pkts = packets();
        ASSERT_EQ(pkts.size(), 1u);
        EXPECT_EQ(pkts[0].at(0).dateText, c.wantDate);
        EXPECT_EQ(pkts[0].at(0).tzutc, c.wantTzutc);
    }
    // Puts the zone back for the tests that run after this one in the same process.
    setenv("TZ", "UTC", 1);
    platform_tzset();
}

TEST_F(MailTest, TwoKnownRecipientsGetAPacketEach) {
    users({"joe Joe_Fido 2:240/7", "bob Bob_Fido 2:240/8.2"});
    LogCapture log(dir->path());
    // The two blanks between the names must not produce an empty third recipient.
    EXPECT_EQ(convert(kPlain, "joe  bob"), MessageEnd::End);
    EXPECT_TRUE(log.has(1, "Send mail to 2 recipients")) << log.dump();
    // The byte count covers the message, not the envelope line before it.
    const size_t bytes = kPlain.size() - kPlain.find('\n') - 1;
    // The size is logged for each recipient, and the same figure must show up in the user's
    // bytesIn below.
    EXPECT_TRUE(log.has(2, "For Joe Fido, 2:240/7 (" + std::to_string(bytes) + " byte in)"))
        << log.dump();
    // Counted by recipient, not by mail: one mail to two users makes 2.
    EXPECT_EQ(counters.mailReceived, 2);

    auto pkts = packets();
    ASSERT_EQ(pkts.size(), 2u);
    const FidoMessage& joe = pkts[0].at(0);
    const FidoMessage& bob = pkts[1].at(0);
    EXPECT_EQ(pkts[0].size(), 1u);
    EXPECT_EQ(joe.toName, "Joe Fido");
    EXPECT_EQ(bob.toName, "Bob Fido");
    EXPECT_EQ(fidotoa(bob.dest), "2:240/8.2");
    EXPECT_EQ(joe.fromName, "Alice Example");
    EXPECT_EQ(joe.subject, "Lunch on Friday");
    // The local bit must be the only one set in a plain netmail.
    EXPECT_EQ(joe.attribute, kAttrLocal);
    EXPECT_FALSE(joe.area);
    EXPECT_EQ(joe.dateText, "15 Dec 26  10:00:00");
    EXPECT_EQ(cfg.FidoUsers[0].bytesIn, bytes);
    EXPECT_TRUE(cfg.FidoUsers[1].statsUsed);

    // The whole text of one netmail, in its order.
    const std::string msgid = message_id_to_msgid("<lunch.1@hosta.example>");
    const std::string reply = message_id_to_msgid("<older.7@gw.dom>");
    // only_text wants a single packet, so Bob's, the second by name, is removed and Joe's stays.
    std::filesystem::remove(cfg.Inbound + test::list_dir(cfg.Inbound)[1]);
    // The gateway's control lines come first, then the visible From and To, then the RFC- lines,
    // an empty line and the body. Received is not passed on, and the subject is absent because it
    // stands in the message's own header field.
    EXPECT_EQ(only_text(), "^AINTL 2:240/7 2:240/5\\r^AMSGID: " + msgid +
                               "\\r^ACHRS: IBMPC 2\\r^ATZUTC: 0000\\r^APID: Kestra 1.09K\\r"
                               "^AREPLY: " +
                               reply +
                               "\\r^AREPLYADDR: Alice Example <alice@hosta.example>\\r"
                               "^AREPLYTO: 2:240/5 UUCP Gateway gw.dom\\r"
                               "From: Alice Example <alice@hosta.example>\\rTo: joe@gw.dom\\r"
                               "^ARFC-From: Alice Example <alice@hosta.example>\\r"
                               "^ARFC-To: joe@gw.dom\\r"
                               "^ARFC-Date: Tue, 15 Dec 2026 10:00:00 +0000\\r"
                               "^ARFC-Message-ID: <lunch.1@hosta.example>\\r"
                               "^ARFC-In-Reply-To: <older.7@gw.dom>; sent before\\r"
                               "^ARFC-Organization: Example\\r"
                               "\\rAre you coming?\\r\\rAlice\\r");
}

TEST_F(MailTest, EnvelopeLines) {
    struct Case {
        const char* line;
        // nullopt means that the line names no sender at all, which is not the same as an empty
        // one.
        std::optional<std::string> sender;
        std::string dateText;
    } cases[] = {
        {"From alice Tue Dec 15 10:00:00 2026", "alice", "Tue Dec 15 10:00:00 2026"},
        {"From a!b!c!user  Tue Dec 15", "c!user", "Tue Dec 15"},
        {"From b!user", "b!user", ""},
        {"From ", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Of a bang path the last host and the user are kept: "a!b!c!user" gives "c!user", and
        // "b!user" stays whole. What follows the blanks after the sender is the date text, empty
        // if there is none.
        MailEnvelope e = mail_envelope(c.line);
        EXPECT_EQ(e.sender, c.sender);
        EXPECT_EQ(e.dateText, c.dateText);
    }
}

TEST_F(MailTest, BangPathRecipients) {
    struct Case {
        const char* word;
        const char* want;
        // A null pointer means that nothing is asked of the log.
        const char* wantLog;
    } cases[] = {
        {"gw!joe", "joe", "Simplified gw!joe to joe"},
        {"GW.dom!joe", "joe", "Simplified gw!joe to joe"},
        {"other!joe", "joe@other", "Rewritten other!joe to joe@other"},
        {"a!b!joe", "joe@b", "Rewritten b!joe to joe@b"},
        {"joe@x", "joe@x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        LogCapture log(dir->path());
        // A path through the gateway itself loses its host, whether that is written as the node
        // name or with the domain, and in either case of letters. Otherwise the last host becomes
        // the domain: "a!b!joe" gives "joe@b", and the hosts before it are dropped.
        EXPECT_EQ(mail_rewrite_recipient(c.word), c.want);
        if (c.wantLog) {
            EXPECT_TRUE(log.has(0, c.wantLog)) << log.dump();
        }
    }
}

TEST_F(MailTest, UnknownRecipients) {
    // Without postmaster: skipped; the known recipient after it is still served.
    users({"joe Joe_Fido 2:240/7"});
    {
        LogCapture log(dir->path());
        // The unknown name comes first to show that it doesn't end the loop over the recipients.
        EXPECT_EQ(convert(kPlain, "nobody@gw.dom joe"), MessageEnd::End);
        EXPECT_TRUE(log.has(5, "User nobody not known here")) << log.dump();
        // The unknown recipient is counted too, though no packet is written for it.
        EXPECT_EQ(counters.mailReceived, 2);
        auto pkts = packets();
        ASSERT_EQ(pkts.size(), 1u);
        EXPECT_EQ(pkts[0].at(0).toName, "Joe Fido");
    }
    // With postmaster: the notice lines right after the header block.
    for (const std::string& name : test::list_dir(cfg.Inbound)) fs::remove(cfg.Inbound + name);
    // Joe stays in the table and postmaster is added. From here on an unknown name is redirected
    // and logged at level 4 instead of skipped at level 5.
    users({"postmaster Post_Master 2:240/1"});
    LogCapture log(dir->path());
    // One name has a foreign domain and the other has none. Each gets a packet of its own, with
    // its own name in the notice.
    EXPECT_EQ(convert(kPlain, "nobody@elsewhere nobody2"), MessageEnd::End);
    EXPECT_TRUE(log.has(4, "Mail for unknown nobody@elsewhere to postmaster")) << log.dump();
    EXPECT_TRUE(log.has(4, "Mail for unknown nobody2 to postmaster")) << log.dump();
    auto pkts = packets();
    ASSERT_EQ(pkts.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const FidoMessage& m = pkts[i].at(0);
        EXPECT_EQ(m.toName, "Post Master");
        EXPECT_EQ(fidotoa(m.dest), "2:240/1");
        const std::string rule(40, '=');
        auto notice = std::find(m.bodyLines.begin(), m.bodyLines.end(), rule);
        // The rule, the notice, the second rule and the first body line must all be there before
        // notice[1] to notice[3] are read.
        ASSERT_GE(std::distance(notice, m.bodyLines.end()), 4);
        EXPECT_EQ(notice[1],
                  i == 0 ? "User nobody@elsewhere unknown here!" : "User nobody2 unknown here!");
        EXPECT_EQ(notice[2], rule);
        EXPECT_EQ(notice[3], "Are you coming?");
    }
}

TEST_F(MailTest, OnlyTheSoleRecipientOfAFileMayHaveItRemovedAfterSending) {
    // The decoded files of one mail, a uuencoded block and a Base64 part, are announced to
    // each known recipient; the file may go after sending ("FLAGS FIL KFS") only when no
    // other recipient needs it. An unknown recipient before a known one lowers the count.
    users({"joe Joe_Fido 2:240/7", "bob Bob_Fido 2:240/8"});
    cfg.AttachDir = dir->file("attach") + "/";
    // Both encodings hold the same three bytes. In "#86)C" the '#' gives the length 3, and the
    // other four characters give 24, 22, 9 and 35, six bits each, which join to "abc". "YWJj" is
    // the same in Base64.
    const std::string mail =
        "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
        "From: Alice <alice@hosta.example>\nSubject: Files\nMessage-ID: <files@hosta.example>\n"
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
        "Content-Type: text/plain\n\nSee the files.\nbegin 644 abc.txt\n#86)C\n`\nend\n--b\n"
        "Content-Type: application/octet-stream; name=\"data.bin\"\n"
        "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n";
    // With two files in the mail each known recipient gets two announcements. In "ghost bob joe"
    // the count falls from three to two, so the file must still stay.
    struct Case {
        const char* recipients;
        std::vector<std::string> announcedTo;  // the file-attach netmails, in packet order
        bool killFileSent;
    } cases[] = {
        {"joe", {"Joe Fido", "Joe Fido"}, true},
        {"joe bob", {"Joe Fido", "Joe Fido", "Bob Fido", "Bob Fido"}, false},
        {"ghost joe", {"Joe Fido", "Joe Fido"}, true},
        {"ghost bob joe", {"Bob Fido", "Bob Fido", "Joe Fido", "Joe Fido"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipients);
        // Both directories start empty for each row, so packets and decoded files of an earlier
        // row can't satisfy the checks.
        fs::remove_all(cfg.Inbound);
        fs::remove_all(cfg.AttachDir);
        fs::create_directories(cfg.Inbound);
        fs::create_directories(cfg.AttachDir);
        EXPECT_EQ(convert(mail, c.recipients), MessageEnd::End);
        std::vector<std::string> to;
        for (const auto& pkt : packets()) {
            for (const FidoMessage& m : pkt) {
                // The netmail with the mail's text has no file attribute and is passed over here.
                if (!(m.attribute & kAttrFileAttached)) continue;
                to.push_back(m.toName);
                bool kfs = std::find(m.controlLines.begin(), m.controlLines.end(),
                                     "FLAGS FIL KFS") != m.controlLines.end();
                EXPECT_EQ(kfs, c.killFileSent) << m.subject;
            }
        }
        // The order matters: all files for one recipient come before those for the next.
        EXPECT_EQ(to, c.announcedTo);
        // The decoded file must be in place for every row, also where it may be removed once it
        // has been sent.
        EXPECT_EQ(test::read_file(cfg.AttachDir + "abc.txt"), "abc");
    }
}

TEST_F(MailTest, HeaderFacts) {
    users({"joe Joe_Fido 2:240/7"});
    // The lengths are chosen around the limits: a name is cut to 35 characters and a subject to
    // 71, so 80 is too long and 70 passes whole.
    const std::string name40(40, 'N');
    const std::string subject80(80, 's');
    const std::string subject70(70, 't');
    struct Case {
        const char* name;
        std::string headers;
        std::string fromName, subject, chrs;
        // A subject that had to be cut is also kept in full in an RFC-Subject control line. One
        // that fits gets no such line.
        bool rfcSubject;
        bool generatedMsgid;
        std::string wantLog;
    } cases[] = {
        {"address only", "From: alice@hosta\nSubject: s\n", "alice@hosta", "s", "IBMPC", false,
         false, ""},
        {"long name", "From: " + name40 + " <a@b>\n", name40.substr(0, 35), "", "IBMPC", false,
         false, ""},
        {"no From", "Reply-To: r@hosta\n", "UUCP Gateway", "", "IBMPC", false, false,
         "No From: line, using Reply-To: r@hosta"},
        {"nothing", "", "UUCP Gateway", "", "IBMPC", false, false, "No From: line!"},
        {"latin-1", "From: a@b\nContent-Type: text/plain; charset=ISO-8859-1\n", "a@b", "",
         "Latin-1", false, false, ""},
        {"us-ascii", "From: a@b\nContent-Type: text/plain; charset=us-ascii\n", "a@b", "", "IBMPC",
         false, false, ""},
        {"subject 80", "From: a@b\nSubject: " + subject80 + "\n", "a@b", subject80.substr(0, 71),
         "IBMPC", true, false, ""},
        {"subject 70", "From: a@b\nSubject: " + subject70 + "\n", "a@b", subject70, "IBMPC", false,
         false, ""},
        {"no Message-Id", "From: a@b\n", "a@b", "", "IBMPC", false, true,
         "No Message-Id: line in message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : test::list_dir(cfg.Inbound)) fs::remove(cfg.Inbound + name);
        std::string mail = "From x Tue Dec 15 10:00:00 2026\n" + c.headers;
        // Every row but the one that tests its absence gets the same Message-Id, so the expected
        // MSGID can be computed below.
        if (!c.generatedMsgid) mail += "Message-Id: <m@x>\n";
        mail += "\nbody\n";
        LogCapture log(dir->path());
        EXPECT_EQ(convert(mail, "joe"), MessageEnd::End);
        if (!c.wantLog.empty()) {
            EXPECT_TRUE(log.has_text(c.wantLog)) << log.dump();
        }
        auto pkts = packets();
        ASSERT_EQ(pkts.size(), 1u);
        const FidoMessage& m = pkts[0].at(0);
        EXPECT_EQ(m.fromName, c.fromName);
        EXPECT_EQ(m.subject, c.subject);
        // The level after the name is 2 for each charset in this table.
        EXPECT_EQ(m.charset.value_or(""), c.chrs + " 2");
        bool rfcSubject = false;
        // Compared with all 80 characters, so a control line holding the shortened subject
        // wouldn't pass.
        for (const std::string& k : m.controlLines)
            if (k == "RFC-Subject: " + subject80) rfcSubject = true;
        EXPECT_EQ(rfcSubject, c.rfcSubject);
        ASSERT_TRUE(m.msgid);
        if (c.generatedMsgid) {
            // A made-up MSGID starts with the gateway's own address. One derived from a Message-Id
            // must equal what message_id_to_msgid gives for it.
            EXPECT_TRUE(m.msgid->starts_with("2:240/5 ")) << *m.msgid;
            EXPECT_TRUE(log.has(4, "No Message-Id: line in message"));
        } else {
            EXPECT_EQ(*m.msgid, message_id_to_msgid("<m@x>"));
        }
        EXPECT_EQ(m.bodyLines.back(), "body");
    }
}

TEST_F(MailTest, MailingListRecipientGetsEchomail) {
    users({"joe Joe_Fido 2:240/7"});
    std::string line =
        "name=list@lists.example sender=list-owner@lists.example local=joe "
        "echoarea=EXAMPLE.LIST";
    // mailinglist_line returns 0 when it accepts the line.
    ASSERT_EQ(mailinglist_line(line), 0);
    std::string mail = kPlain;
    // The first 10 characters are "From alice". Only the envelope sender changes and the From:
    // header still names Alice, so it is the envelope that matches the list's sender entry.
    mail.replace(0, 10, "From list-owner@lists.example");
    LogCapture log(dir->path());
    EXPECT_EQ(convert(mail, "joe"), MessageEnd::End);
    EXPECT_TRUE(log.has(1, "Mailinglist list@lists.example -> EXAMPLE.LIST")) << log.dump();
    auto pkts = packets();
    ASSERT_EQ(pkts.size(), 1u);
    const FidoMessage& m = pkts[0].at(0);
    EXPECT_EQ(m.area, "EXAMPLE.LIST");
    // Echomail carries neither an INTL line nor the local bit; an AREA line opens its text
    // instead.
    EXPECT_FALSE(m.intl);
    EXPECT_EQ(m.attribute, 0);
    // The origin text kept below has 53 characters and "2:240/5" has 7, together 60. The brackets
    // and the blank before them are not counted.
    std::string text = only_text();
    EXPECT_TRUE(text.starts_with("AREA:EXAMPLE.LIST\\r^AMSGID: ")) << text;
    // The origin text is cut so that it and the address fill 60 characters.
    EXPECT_TRUE(
        text.ends_with("Alice\\r---\\r * Origin: The gateway of the example network, "
                       "far away behind t (2:240/5)\\rSEEN-BY: 240/1\\r^APATH: 240/5\\r"))
        << text;
    // A mail of somebody else to joe stays netmail.
    fs::remove(cfg.Inbound + test::list_dir(cfg.Inbound)[0]);
    // Same recipient, but the envelope sender is alice again, so the list entry doesn't apply.
    EXPECT_EQ(convert(kPlain, "joe"), MessageEnd::End);
    EXPECT_FALSE(packets().at(0).at(0).area);
}

TEST_F(MailTest, AListNamedByListIdAsTheSampleShipsIt) {
    users({"jane Jane_Fido 2:240/7"});
    // The line of the sample's control.ml.
    std::string line =
        "name=fido-talk@lists.example.net sender=!List-Id:fido-talk.lists.example.net "
        "local=jane echoarea=FIDO.TALK status=moderated subscribe=free";
    // A sender that starts with "!List-Id:" is compared with that header and not with the
    // envelope.
    ASSERT_EQ(mailinglist_line(line), 0);
    std::string mail = kPlain;
    // The envelope still says alice, so the new header is the one thing that can make the entry
    // match. The phrase and the angle brackets around the identifier must not get in the way.
    mail.insert(mail.find("Subject:"), "List-Id: Fido talk <fido-talk.lists.example.net>\n");
    EXPECT_EQ(convert(mail, "jane"), MessageEnd::End);
    auto pkts = packets();
    ASSERT_EQ(pkts.size(), 1u);
    EXPECT_EQ(pkts[0].at(0).area, "FIDO.TALK");
}

// A mail built to forge control lines and a second netmail: nothing of it may become a line
// of its own.
TEST_F(MailTest, NoMailTextStartsAControlLine) {
    users({"joe Joe_Fido 2:240/7"});
    const std::string forged = "\x01INTL 2:240/99 2:240/66";
    // Each header hides a carriage return, which ends a line in a packet, followed by 0x01, which
    // marks a control line. The body has the same pair inside a line and also a 0x01 at a line
    // start. Literals are split where the next letter is a hexadecimal digit, as in "FLAGS".
    std::string mail =
        "From eve Tue Dec 15 10:00:00 2026\n"
        "From: Eve <eve@x>\r" +
        forged +
        "\n"
        "To: joe@gw.dom\r\x01"
        "FLAGS KFS\n"
        "Reply-To: eve@x\r\x01"
        "FMPT 9\n"
        "Subject: hi\r\x01PID: forged\n"
        "Message-Id: <e@x>\r\x01TOPT 3\n"
        "Organization: \x01ORG\r\x01"
        "FLAGS DIR\n"
        "\n" +
        forged + "\nline\r" + forged + "\nend\n";
    EXPECT_EQ(convert(mail, "joe"), MessageEnd::End);
    std::string text = only_text();
    // Every 0x01 in the message begins one of the gateway's own lines.
    size_t pos = 0;
    std::vector<std::string> kludges;
    // visible writes 0x01 as "^A" and a carriage return as a backslash and an r. That is why the
    // check looks two characters back for the end of the line before.
    while ((pos = text.find("^A", pos)) != std::string::npos) {
        EXPECT_TRUE(pos == 0 || text.compare(pos - 2, 2, "\\r") == 0) << text.substr(pos);
        size_t end = text.find("\\r", pos);
        std::string k = text.substr(pos + 2, end - pos - 2);
        // The name ends at a colon or a blank, since INTL is written without a colon.
        kludges.push_back(k.substr(0, k.find_first_of(": ")));
        pos = end;
    }
    // The full list in order: one PID, and no FLAGS, FMPT or TOPT, which the mail tried to bring
    // in.
    EXPECT_EQ(kludges,
              (std::vector<std::string>{"INTL", "MSGID", "CHRS", "TZUTC", "PID", "REPLYADDR",
                                        "REPLYTO", "RFC-From", "RFC-To", "RFC-Reply-To",
                                        "RFC-Message-Id", "RFC-Organization"}))
        << text;
    // In the body 0x01 is shown as '@', and the carriage return still ends the line, so the forged
    // text stays readable as plain text.
    EXPECT_NE(text.find("\\r@INTL 2:240/99 2:240/66\\rline\\r@INTL 2:240/99"), std::string::npos)
        << text;

    // The tosser agrees: one netmail, to joe, with the body lines as text.
    KESTRA_REQUIRE_PEER("crashmail");
    // crashmail takes the address the packets are sent to and knows the gateway as its neighbour
    // 2:240/5.
    test::CrashmailSite site(fidotoa(cfg.Tonode));
    site.add_node("2:240/5");
    for (const std::string& name : test::list_dir(cfg.Inbound))
        fs::copy_file(cfg.Inbound + name, site.inbound() + "/" + name);
    std::string cmlog = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << cmlog;
    auto net = site.netmail();
    ASSERT_EQ(net.size(), 1u) << cmlog;
    EXPECT_EQ(net[0].toName, "Joe Fido");
    // Node 7 and point 0 show that the forged INTL to node 99 and the forged TOPT 3 had no effect
    // on the delivery.
    EXPECT_EQ(net[0].destNode, 7);
    EXPECT_EQ(net[0].destPoint, 0);
    EXPECT_EQ(net[0].attribute & kAttrFileAttached, 0);
    EXPECT_NE(net[0].text.find("\r@INTL 2:240/99"), std::string::npos);
}

TEST_F(MailTest, APacketThatCannotBeWrittenKeepsTheJob) {
    users({"joe Joe_Fido 2:240/7"});
    cfg.Inbound = dir->file("missing") + "/";
    LogCapture log(dir->path());
    // The result must differ from End, so that the caller can tell a mail that wasn't written from
    // one that was.
    EXPECT_EQ(convert(kPlain, "joe"), MessageEnd::OutputFailed);
    EXPECT_TRUE(log.has(5, "Could not open output file")) << log.dump();
    // The converter must not create the missing directory by itself.
    EXPECT_FALSE(fs::exists(cfg.Inbound));
}

// Every kind of user-table entry: the Internet address the gateway gives out for it (as
// userinfo and outgoing mail show it) brings mail back to that very user.
TEST_F(MailTest, AddressesGivenOutComeBack) {
    users({
        "john John_Plain 2:240/10",
        "jane@sub Jane_Sub 2:240/11",
        "john2@gw.dom John_Two 2:240/12",
        "pete Pete_Point 2:240/13.4",
        "nd@other.net Nd_Complete 2:240/14 -N",
        "all@area Area_All 2:240/15 -A",
        "any@pts Point_All 2:240/16 -A",
    });
    // Users the gateway learns: from the -A entries by Fido name (scan side) and by the
    // template.
    FidoUser* learnt = find_user_by_fido("Fred Fido", addr(2, 240, 15));
    // The lookup adds the user to cfg.FidoUsers, so the loop below finds this entry as well as the
    // seven written above.
    ASSERT_TRUE(learnt);
    FidoUser* learntPoint = find_user_by_fido("Paula Point", addr(2, 240, 16, 3));
    ASSERT_TRUE(learntPoint);

    struct Case {
        std::string address;  // as given out
        std::string fidoName;
        std::string fido;
    };
    // Addresses are copied out before the first conversion, so an entry that a conversion adds
    // can't disturb the walk through the table.
    std::vector<Case> cases;
    for (const FidoUser& e : cfg.FidoUsers)
        if (!e.allUsers)
            cases.push_back({fidouser_internet_address(e), e.fidoName, fidotoa(e.address)});
    // An -A entry also stands for users nobody has seen yet, at points too.
    cases.push_back({"newbie@area.dom", "newbie", "2:240/15"});
    // The p7 in front of the domain stands for the point, so the mail goes to 2:240/16.7.
    cases.push_back({"newbie@p7.pts.dom", "newbie", "2:240/16.7"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        for (const std::string& name : test::list_dir(cfg.Inbound)) fs::remove(cfg.Inbound + name);
        LogCapture log(dir->path());
        // The address as given out is the only recipient, so the single packet shows where it
        // leads.
        EXPECT_EQ(convert(kPlain, c.address), MessageEnd::End);
        auto pkts = packets();
        ASSERT_EQ(pkts.size(), 1u) << log.dump();
        EXPECT_EQ(pkts[0].at(0).toName, c.fidoName);
        EXPECT_EQ(fidotoa(pkts[0].at(0).dest), c.fido);
    }
    // The cases follow the table without its two -A entries: 1 and 2 are jane and john2, and 5 is
    // Fred, the first learnt user. These fixed texts make sure the round trip doesn't succeed on a
    // wrong but consistent address.
    EXPECT_EQ(cases[1].address, "jane@sub.dom");
    EXPECT_EQ(cases[2].address, "john2@gw.dom");
    EXPECT_EQ(cases[5].address, "Fred.Fido@area.dom");

    // The template's users come back through the template.
    cfg.UnknownUsernameTemplate = "%C.%L@p%P.f%F.n%N.z%Z.%H.%D";
    // No entry covers this address, so the template has to make the user. The name of three words
    // must survive the way out and back.
    FidoUser* templ = find_user_by_fido("Jan Erik Smith", addr(2, 240, 5, 3));
    ASSERT_TRUE(templ);
    for (const std::string& name : test::list_dir(cfg.Inbound)) fs::remove(cfg.Inbound + name);
    EXPECT_EQ(convert(kPlain, fidouser_internet_address(*templ)), MessageEnd::End);
    auto pkts = packets();
    ASSERT_EQ(pkts.size(), 1u);
    EXPECT_EQ(pkts[0].at(0).toName, "Jan Erik Smith");
    EXPECT_EQ(fidotoa(pkts[0].at(0).dest), "2:240/5.3");
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// `kestra -k toss` on a spool of real-world mails; a real Fido tosser takes every packet.
class MailProgramTest : public test::TestEnv {
  protected:
    void put(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(path).parent_path());
        test::write_file(path, contents);
        // Each file is a second newer than the one before, starting 100 hours back. Files written
        // in quick succession could otherwise have equal times, and the jobs no clear order of
        // age.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(100) +
                                      std::chrono::seconds(++serial_));
    }
    void job(const std::string& id, const std::string& command, const std::string& data) {
        const std::string site = dir->file("spool/uplink/");
        // The data file is written before the job file that names it, so it is also the older of
        // the two.
        put(site + "D.uplinkA" + id, data);
        put(site + "X.uplinkX" + id,
            "U uucp uplink\nF D.uplinkA" + id + "\nI D.uplinkA" + id + "\nC " + command + "\n");
    }
    // Counts the files of one test. It goes up with each put, so the order of the calls sets the
    // order of the times.
    int serial_ = 0;
};

// Six jobs go through the program in one run: plain, folded, without a Message-ID, to an unknown
// user, from a mailing list, and batched SMTP. The gateway writes straight into the inbound
// directory of crashmail, so its toss sees exactly what was written.
TEST_F(MailProgramTest, EveryPacketOfAMailSetIsTossedByCrashmail) {
    KESTRA_REQUIRE_PEER("crashmail");
    test::CrashmailSite site("2:240/7");
    site.add_node("2:240/5");
    fs::create_directories(dir->file("lists"));
    // The sender given here is the envelope sender of job 0005, which is how that mail to joe
    // becomes echomail in TALK.LIST.
    test::write_file(dir->file("lists/control.ml"),
                     "name=talk@lists.example sender=talk-owner@lists.example local=joe "
                     "echoarea=TALK.LIST\n");
    test::write_file(dir->file("kestra.cfg"),
                     "Nodename gw\nDomain dom\nUUCP-Uplink uplink\nTonode 2:240/7\n"
                     "UUCPaddr 2:240/5\nUUCPname Gateway\nInbound " +
                         site.inbound() + "\nOutbound " + dir->file("out") + "\nSpoolDir " +
                         dir->file("spool") + "\nUUCPTruenames yes\nLogfile " +
                         dir->file("kestra.log") + "\nLoglevel 5\nMailinglistDir " +
                         dir->file("lists") +
                         "\nFidoUser joe Joe_Fido 2:240/7\nFidoUser bob@sub Bob_Fido 2:240/7\n"
                         "FidoUser postmaster Post_Master 2:240/7\n");

    job("0001", "rmail joe",
        "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
        "From: Alice Example <alice@hosta.example>\nTo: joe@gw.dom\n"
        "Subject: Plain mail\nMessage-ID: <plain@hosta.example>\n\nHello Joe.\n");
    // From, To and Subject are all folded, with blanks and with a tab. The stored name and subject
    // must come out as single lines, once for each of the two recipients.
    job("0002", "rmail joe bob@sub.dom",
        "From alice Tue Dec 15 10:01:00 2026 remote from hosta\n"
        "From: Alice Example\n  <alice@hosta.example>\nTo: joe@gw.dom,\n\tbob@sub.dom\n"
        "Subject: Folded\n headers\nMessage-ID: <folded@hosta.example>\n\nTo you both.\n");
    job("0003", "rmail bob@sub.dom",
        "From carol Tue Dec 15 10:02:00 2026 remote from hostc\n"
        "From: carol@hostc.example\nSubject: No id\n\nNo Message-ID here.\n");
    // The bang path is first rewritten to nobody@hostq, and that is the name the log and the
    // notice to the postmaster must show.
    job("0004", "rmail hostq!nobody",
        "From dave Tue Dec 15 10:03:00 2026 remote from hostd\n"
        "From: dave@hostd.example\nSubject: Lost\nMessage-ID: <lost@hostd.example>\n\nWho?\n");
    job("0005", "rmail joe",
        "From talk-owner@lists.example Tue Dec 15 10:04:00 2026\n"
        "From: Erin <erin@hoste.example>\nTo: talk@lists.example\nSubject: List talk\n"
        "Message-ID: <talk.1@lists.example>\n\nA list mail.\n");
    // One recipient is known and the other goes to the postmaster. The line "..dot stuffed" must
    // lose the dot that SMTP puts before a leading dot.
    job("0006", "bsmtp",
        "HELO hostf\nMAIL FROM:<frank@hostf.example>\nRCPT TO:<joe@gw.dom>\n"
        "RCPT TO:<ghost@gw.dom>\nDATA\nFrom: frank@hostf.example\nSubject: Batched\n"
        "Message-ID: <b.1@hostf.example>\n\n..dot stuffed\n.\nQUIT\n");

    test::RunResult r = test::run_program(
        test::kestra_bin(), {"-k", "-c", dir->file("kestra.cfg"), "toss"},
        {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", dir->path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = test::read_file(dir->file("kestra.log"));
    // A job that is done is removed with its data file, so anything left here is a job that failed
    // or wasn't run.
    EXPECT_TRUE(test::list_dir(dir->file("spool/uplink")).empty()) << log;
    EXPECT_NE(log.find("No Message-Id: line in message"), std::string::npos);
    EXPECT_NE(log.find("Mail for unknown nobody@hostq to postmaster"), std::string::npos);
    EXPECT_NE(log.find("Mail for unknown ghost@gw.dom to postmaster"), std::string::npos);

    std::string cmlog = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << cmlog;
    EXPECT_TRUE(site.bad_messages().empty()) << cmlog;
    struct Want {
        std::string to, from, subject, text;
    };
    // Seven netmails from six jobs: one from 0001, two from 0002, one each from 0003 and 0004, and
    // two from 0006. Job 0005 is missing because it becomes echomail.
    const Want want[] = {
        {"Joe Fido", "Alice Example", "Plain mail", "\rHello Joe.\r"},
        {"Joe Fido", "Alice Example", "Folded headers", "\rTo you both.\r"},
        {"Bob Fido", "Alice Example", "Folded headers", "\rTo you both.\r"},
        {"Bob Fido", "carol@hostc.example", "No id", "\rNo Message-ID here.\r"},
        {"Post Master", "dave@hostd.example", "Lost", "User nobody@hostq unknown here!\r"},
        {"Joe Fido", "frank@hostf.example", "Batched", "\r.dot stuffed\r"},
        {"Post Master", "frank@hostf.example", "Batched", "User ghost@gw.dom unknown here!\r"},
    };
    // The tosser's order among packets of the same second is its own: match each wanted
    // netmail to one stored message.
    std::vector<test::StoredMsg> net = site.netmail();
    // Together with the erase below, equal counts mean that each wanted row uses up one stored
    // message and none is left over.
    ASSERT_EQ(net.size(), std::size(want)) << cmlog;
    for (const Want& w : want) {
        SCOPED_TRACE(w.to + " / " + w.subject);
        auto found = std::find_if(net.begin(), net.end(), [&](const test::StoredMsg& m) {
            return m.toName == w.to && m.fromName == w.from && m.subject == w.subject &&
                   m.text.find(w.text) != std::string::npos;
        });
        ASSERT_NE(found, net.end());
        EXPECT_EQ(found->destNet, 240);
        // Every user of the configuration is at 2:240/7, so this holds for the postmaster's mails
        // too.
        EXPECT_EQ(found->destNode, 7);
        EXPECT_EQ(found->origNode, 5);
        // Without this one stored message could satisfy two rows, such as the two copies of a mail
        // to different users.
        net.erase(found);
    }
    std::vector<test::StoredMsg> talk = site.area("TALK.LIST");
    ASSERT_EQ(talk.size(), 1u) << cmlog;
    EXPECT_EQ(talk[0].fromName, "Erin");
    EXPECT_EQ(talk[0].toName, "Joe Fido");
    // The body is followed directly by the tear line and the origin line, which echomail needs and
    // netmail doesn't have.
    EXPECT_NE(talk[0].text.find("\rA list mail.\r---\r * Origin: "), std::string::npos)
        << visible(talk[0].text);
}

// The same run with encoded bodies, attachments and a face, and no postmaster: what the
// tosser stores is the mail's text, every decoded file equals its original, and the face
// file has the pixels of the real uncompface.
TEST_F(MailProgramTest, EncodedBodiesAttachmentsAndFacesReachTheTosserWhole) {
    for (const char* peer : {"crashmail", "uuencode", "base64", "compface", "uncompface"})
        KESTRA_REQUIRE_PEER(peer);
    test::CrashmailSite site("2:240/7");
    site.add_node("2:240/5");
    fs::create_directories(dir->file("attach"));
    fs::create_directories(dir->file("faces"));
    // Attachments go to a directory of their own and faces to another, and text/html parts are
    // ignored. There is no postmaster entry, so unknown recipients are dropped.
    test::write_file(dir->file("kestra.cfg"),
                     "Nodename gw\nDomain dom\nUUCP-Uplink uplink\nTonode 2:240/7\n"
                     "UUCPaddr 2:240/5\nUUCPname Gateway\nInbound " +
                         site.inbound() + "\nOutbound " + dir->file("out") + "\nSpoolDir " +
                         dir->file("spool") + "\nUUCPTruenames yes\nLogfile " +
                         dir->file("kestra.log") + "\nLoglevel 5\nAttachDir " +
                         dir->file("attach") + "\nAttachInbound yes\nFaceDir " +
                         dir->file("faces") + "\nMIMEIgnore text/html\n" +
                         "FidoUser joe Joe_Fido 2:240/7\nFidoUser bob@sub Bob_Fido 2:240/7\n");

    // The originals, and their encodings by the real tools.
    std::string image, agenda;
    for (int i = 0; i < 3000; ++i) image += char((i * 7919 + i / 13) & 0xFF);
    // Since 31 is odd, each run of 256 bytes goes through all 256 values. Zero bytes, line ends
    // and high bytes must all survive the decoding.
    for (int i = 0; i < 1500; ++i) agenda += char((i * 31 + 5) % 256);
    test::write_file(dir->file("pic.gif"), image);
    test::write_file(dir->file("agenda.src"), agenda);
    test::RunResult b64 = test::run_program("base64", {dir->file("pic.gif")});
    ASSERT_EQ(b64.status, 0) << b64.err;
    // The second argument is the name written into the begin line. The decoded file has to appear
    // as agenda.bin, not under the name of the source.
    test::RunResult uu = test::run_program("uuencode", {dir->file("agenda.src"), "agenda.bin"});
    ASSERT_EQ(uu.status, 0) << uu.err;
    test::write_file(dir->file("face.txt"), test::face_picture());
    test::RunResult face = test::run_program("compface", {dir->file("face.txt")});
    ASSERT_EQ(face.status, 0) << face.err;
    test::write_file(dir->file("face.xf"), face.out);
    // The output of the real uncompface is the reference for the face file the gateway writes.
    test::RunResult words = test::run_program("uncompface", {dir->file("face.xf")});
    ASSERT_EQ(words.status, 0) << words.err;
    // compface writes its value over several lines: a folded header.
    std::string faceHeader = "X-Face:";
    for (std::string_view rest = face.out; !rest.empty();) {
        size_t nl = rest.find('\n');
        std::string_view l = rest.substr(0, nl);
        // After the last line rest becomes empty, and that ends the loop. A last line without a
        // newline is handled the same way.
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        // A length of 7 means that the header is still just "X-Face:", so the first piece follows
        // on the same line. The later ones start a new line with a blank, as folding requires.
        if (!l.empty()) faceHeader += (faceHeader.size() == 7 ? " " : "\n ") + std::string(l);
    }

    const std::string from = "From ann Tue Dec 15 11:00:00 2026 remote from hosta\n";
    // One '=' at a line end is a soft break and joins two lines. The other is written =3D and must
    // stay in the text as a real '=' without joining anything.
    job("0101", "rmail joe",
        from +
            "From: Ann <ann@hosta.example>\nSubject: Greetings\n"
            "Message-ID: <qp@hosta.example>\nMIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=ISO-8859-1\n"
            "Content-Transfer-Encoding: quoted-printable\n\n"
            "Gr=FC=DFe aus K=F6ln, a line the encoder had to=\n break.\nOne =3D two=3D\n");
    // The base64 output ends with a newline, so the closing boundary starts at the beginning of a
    // line, where it must be to count.
    job("0102", "rmail joe",
        from +
            "From: Ann <ann@hosta.example>\nSubject: Picture\nMessage-ID: <pic@hosta.example>\n"
            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"mix\"\n\n"
            "This is a multi-part message in MIME format.\n--mix\n"
            "Content-Type: text/plain; charset=us-ascii\n\nSee the picture.\n--mix\n"
            "Content-Type: image/gif; name=\"pic.gif\"\nContent-Transfer-Encoding: base64\n\n" +
            b64.out + "--mix--\n");
    // The second part falls under MIMEIgnore: a note takes its place, and its text must not reach
    // the netmail.
    job("0103", "rmail bob@sub.dom",
        from +
            "From: Ann <ann@hosta.example>\nSubject: Two forms\nMessage-ID: <alt@hosta.example>\n"
            "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
            "--alt\nContent-Type: text/plain; charset=us-ascii\n\nThe plain form.\n--alt\n"
            "Content-Type: text/html; charset=us-ascii\n\n<p>The html form.</p>\n--alt--\n");
    // An unknown recipient first: the count drops to one, so the file may go after sending.
    job("0104", "rmail ghost@gw.dom joe",
        from +
            "From: Ann <ann@hosta.example>\nSubject: Agenda\nMessage-ID: <uu@hosta.example>\n\n"
            "The agenda follows.\n\n" +
            uu.out + "\nThat was it.\n");
    job("0105", "rmail joe",
        from + "From: Fay <fay@hostf.example>\n" + faceHeader +
            "\nSubject: My face\nMessage-ID: <face@hostf.example>\n\nLook at me.\n");
    // With no postmaster this mail reaches nobody. The job must still be finished and leave the
    // spool, and the log must say why.
    job("0106", "rmail nobody",
        from +
            "From: Ann <ann@hosta.example>\nSubject: Nobody\nMessage-ID: <no@hosta.example>\n"
            "\nAnybody?\n");

    test::RunResult r = test::run_program(
        test::kestra_bin(), {"-k", "-c", dir->file("kestra.cfg"), "toss"},
        {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", dir->path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = test::read_file(dir->file("kestra.log"));
    EXPECT_TRUE(test::list_dir(dir->file("spool/uplink")).empty()) << log;
    EXPECT_NE(log.find("User ghost not known here"), std::string::npos) << log;
    EXPECT_NE(log.find("User nobody not known here"), std::string::npos) << log;

    std::string cmlog = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << cmlog;
    EXPECT_TRUE(site.bad_messages().empty()) << cmlog;
    std::vector<test::StoredMsg> net = site.netmail();
    // One netmail for the greeting, two for the picture, one for the two forms, two for the agenda
    // and one for the face: seven. The mail to nobody adds none.
    ASSERT_EQ(net.size(), 7u) << cmlog << log;
    // Finds a message by subject and a piece of its text, removes it from net and checks its
    // route. If there is none the failure is recorded and an empty message returned, so that the
    // later checks can still run.
    auto take = [&](const std::string& subject, const std::string& text) {
        auto found = std::find_if(net.begin(), net.end(), [&](const test::StoredMsg& m) {
            return m.subject == subject && m.text.find(text) != std::string::npos;
        });
        EXPECT_NE(found, net.end()) << subject << " / " << visible(text);
        if (found == net.end()) return test::StoredMsg{};
        test::StoredMsg m = *found;
        net.erase(found);
        EXPECT_EQ(m.destNet, 240);
        EXPECT_EQ(m.destNode, 7);
        EXPECT_EQ(m.origNode, 5);
        return m;
    };

    // The text arrives in Latin-1: 0xFC, 0xDF and 0xF6 are the bytes the escapes named, and the
    // CHRS line below must say so.
    test::StoredMsg qp = take("Greetings",
                              "\rGr\xFC\xDF"
                              "e aus K\xF6ln, a line the encoder had to break.\rOne = two=\r");
    EXPECT_EQ(qp.toName, "Joe Fido");
    EXPECT_EQ(qp.fromName, "Ann");
    EXPECT_NE(qp.text.find("\x01"
                           "CHRS: Latin-1 2\r"),
              std::string::npos)
        << visible(qp.text);

    // The text of the mail is taken out first. What is left to find for this mail is the netmail
    // that announces the file.
    take("Picture", "\rSee the picture.\r");
    // The subject of this netmail is the name of the stored file, which the test doesn't presume.
    // The lambda looks it up through the text, and the file is then opened by that name.
    test::StoredMsg pic = take(net.empty() ? "" : [&] {
        for (const auto& m : net)
            if (m.text.find("base64-decoded file pic.gif.") != std::string::npos) return m.subject;
        return std::string();
    }(), "base64-decoded file pic.gif.\r");
    EXPECT_TRUE(pic.attribute & kAttrFileAttached);
    EXPECT_NE(pic.text.find("\x01"
                            "FLAGS FIL KFS\r"),
              std::string::npos)
        << visible(pic.text);
    EXPECT_EQ(test::read_file(dir->file("attach/" + pic.subject)), image) << pic.subject;

    test::StoredMsg alt = take("Two forms", "\rThe plain form.\r");
    EXPECT_EQ(alt.toName, "Bob Fido");
    EXPECT_NE(alt.text.find("(Ignored Content-Type: text/html)\r"), std::string::npos)
        << visible(alt.text);
    EXPECT_EQ(alt.text.find("html form"), std::string::npos) << visible(alt.text);

    // Three empty lines lie between the sentences: the one before the uuencoded block, one where
    // the block was, and the one after it.
    test::StoredMsg agendaMsg = take("Agenda", "The agenda follows.\r\r\r\rThat was it.\r");
    EXPECT_EQ(agendaMsg.text.find("begin "), std::string::npos) << visible(agendaMsg.text);
    test::StoredMsg agendaFile = take("agenda.bin", "UUdecoded file.\r");
    EXPECT_EQ(agendaFile.toName, "Joe Fido");
    EXPECT_TRUE(agendaFile.attribute & kAttrFileAttached);
    // The count of recipients fell from two to one because ghost is unknown, so the file may be
    // removed after sending.
    EXPECT_NE(agendaFile.text.find("\x01"
                                   "FLAGS FIL KFS\r"),
              std::string::npos);
    EXPECT_EQ(test::read_file(dir->file("attach/agenda.bin")), agenda);

    test::StoredMsg faceMsg = take("My face", "\rLook at me.\r");
    EXPECT_EQ(faceMsg.fromName, "Fay");
    // The file is named after the sender's address, with .xbm added.
    const std::string xbm = test::read_file(dir->file("faces/fay@hostf.example.xbm"));
    EXPECT_EQ(test::face_pixels_of_xbm(xbm), test::face_pixels_of_words(words.out));
    // Shows that the real tools bring back the original picture of 48 * 48 = 2304 pixels. The
    // comparison above can therefore not pass on two equally empty results.
    EXPECT_EQ(test::face_pixels_of_words(words.out),
              test::face_pixels_of_words(test::face_picture()));
    // Each expected netmail has been taken out by now, so whatever is left was not expected and is
    // shown in full.
    for (const test::StoredMsg& m : net)
        ADD_FAILURE() << "unexpected " << visible(m.subject) << ": " << visible(m.text);
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

std::string utf8_to(const std::string& text, const char* charset) {
    // The marker text takes the place of a failed conversion, so a row built on it fails visibly
    // instead of comparing two empty texts.
    std::optional<std::string> out = text_convert(text, "UTF-8", charset);
    return out ? *out : std::string("(cannot convert)");
}

// Goes through the converter alone, without the program or a tosser, and looks at the bytes in the
// packet: body, subject, name and the CHRS line that declares them.
TEST_F(MailTest, TextInAnyCharsetReachesTheFidoCharset) {
    users({"joe Joe_Fido 2:240/7"});
    const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        const char* fidoCharset;  // "" keeps the default
        std::string headers;      // Content-Type and the rest, each ending in "\n"
        std::string body;
        std::string wantChrs;
        std::string wantLast;  // the last body line
        // An empty value stands for the long subject, whose expected text is built in the loop
        // below.
        std::string wantSubject;
        std::string wantFrom;
    };
    const std::string sub = "Subject: plain\n";
    // In the first row the soft break lies between the two bytes of one letter, so the lines must
    // be joined before the charset is converted. In the Base64 row both lines decode into one
    // text: "J\xC3\xB6rg " and "\xC3\xA9", which in CP850 are 0x94 and 0x82.
    const Case cases[] = {
        {"UTF-8 quoted-printable to CP437, a letter cut by a soft break", "",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n" +
             sub,
         "Gr=C3=BC=C3=9Fe, canci=C3=\n=B3n\n", "IBMPC 2",
         "Gr\x81\xE1"
         "e, canci\xA2n",
         "plain", "Alice"},
        {"UTF-8 8bit kept as UTF-8", "UTF-8",
         "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n" + sub,
         russian + " " + emoji + "\n", "UTF-8 4", russian + " " + emoji, "plain", "Alice"},
        {"KOI8-R to CP866", "CP866", "Content-Type: text/plain; charset=koi8-r\n" + sub,
         utf8_to(russian, "KOI8-R") + "\n", "CP866 2", utf8_to(russian, "CP866"), "plain", "Alice"},
        {"Windows-1252 quotes labelled iso-8859-1 to Latin-1", "",
         "Content-Type: text/plain; charset=iso-8859-1\n" + sub, "\x93quoted\x94 caf\xE9\n",
         "Latin-1 2", "\"quoted\" caf\xE9", "plain", "Alice"},
        {"Base64 UTF-8 to CP850", "CP850",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n" + sub,
         "SsO2cmcg\nw6k=\n", "CP850 2", "J\x94rg \x82", "plain", "Alice"},
        {"encoded words of subject and name, UTF-8 cut whole", "UTF-8",
         "Subject: =?UTF-8?Q?" + std::string("=C3=A9=C3=A9=C3=A9=C3=A9=C3=A9=C3=A9=C3=A9") +
             "?=\n =?UTF-8?B?" +
             "w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOp" +
             "w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOp?=\n",
         "x\n", "UTF-8 4", "x", "", "J\xC3\xB6rg"},
        {"name in UTF-8 to CP437", "", sub, "x\n", "IBMPC 2", "x", "plain", "J\x94rg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row expects a single packet, so the one before has to go.
        for (const std::string& name : test::list_dir(cfg.Inbound)) fs::remove(cfg.Inbound + name);
        // Set for each row, also to the empty default, so that the charset of the row before
        // doesn't carry over.
        cfg.FidoCharset = c.fidoCharset;
        // A row that wants another name than Alice gets the From: header with an encoded word. The
        // rest use the plain name.
        const bool named = std::string(c.wantFrom) != "Alice";
        std::string mail =
            "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
            "From: " +
            std::string(named ? "=?utf-8?q?J=C3=B6rg?=" : "Alice") +
            " <alice@hosta.example>\nTo: joe@gw.dom\nMessage-ID: <cs@x>\n"
            "MIME-Version: 1.0\n" +
            c.headers + "\n" + c.body;
        ASSERT_EQ(convert(mail, "joe"), MessageEnd::End);
        auto pkts = packets();
        ASSERT_EQ(pkts.size(), 1u);
        const FidoMessage& m = pkts[0].at(0);
        EXPECT_EQ(m.charset, c.wantChrs);
        ASSERT_FALSE(m.bodyLines.empty());
        // The last line is compared because notes or the repeated From: and To: lines may stand
        // before the text in bodyLines.
        EXPECT_EQ(visible(m.bodyLines.back()), visible(c.wantLast));
        if (!c.wantSubject.empty()) {
            EXPECT_EQ(visible(m.subject), visible(c.wantSubject));
        } else {
            // 35 two-byte letters fill 70 bytes; the 36th would be cut in half at 71.
            std::string want;
            for (int i = 0; i < 35; ++i) want += "\xC3\xA9";
            EXPECT_EQ(visible(m.subject), visible(want));
            // A cut through a letter would leave a lone first byte, which is not valid UTF-8.
            EXPECT_TRUE(utf8_valid(m.subject));
        }
        EXPECT_EQ(visible(m.fromName), visible(c.wantFrom));
        // Apart from the tab no control byte may stay in a body line. A carriage return would
        // split the line, and a 0x01 at its start would make it a control line.
        for (const std::string& line : m.bodyLines)
            for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\t');
    }
}

}  // namespace
}  // namespace kestra
