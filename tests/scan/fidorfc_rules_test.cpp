// SPDX-License-Identifier: GPL-2.0-or-later
// Settings and messages that the other scan tests do not bring: echomail addressed to an
// Internet name, the zones farthest east, a netmail with its own Content-Type, NetmailAttr
// with LOC, file attaches forwarded by "#" entries, and a forwarded attach whose packet fails.
#include <gtest/gtest.h>

#include "common/diskwatch.h"
#include "scan/bounce.h"
#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"

namespace kestra {
namespace {

using test::DiskWatch;
using test::JobData;
using test::LogCapture;

class FidoRfcRulesTest : public test::ScanTest {
  protected:
    bool gate(FidoMessage m) { return fido_to_rfc(m, cfg.Tonode, last_of(m)); }
    // A user of the gateway's own domain; mail for ann@gw.dom is forwarded inside Fido.
    void add_ann() {
        FidoUser ann;
        ann.fidoName = "Ann Other";
        ann.user = "ann";
        ann.host = "gw.dom";
        ann.address = test::addr(2, 240, 9);
        cfg.FidoUsers.push_back(ann);
    }
    static size_t count_lines_starting(const std::string& text, const std::string& prefix) {
        size_t n = 0;
        size_t end = text.find("\n\n");
        for (size_t pos = 0; pos < end;) {
            if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return n;
    }
};

// Only a netmail's to name can be a recipient: echomail addressed to "someone@host" is posted
// to its area, never mailed to that address.
TEST_F(FidoRfcRulesTest, EchomailToAnInternetNameIsPostedNotMailed) {
    FidoMessage m = echomail("KESTRA.ECHO", {"text"});
    m.toName = "bob@example.com";
    ASSERT_TRUE(gate(m));
    std::vector<JobData> all = jobs();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isNews);
    EXPECT_EQ(all[0].header("Newsgroups: "), "Newsgroups: KESTRA.ECHO");
    EXPECT_EQ(all[0].header("X-FTN-To: "), "X-FTN-To: bob@example.com");
    EXPECT_EQ(commands(), (std::vector<std::string>{"C rnews"}));
}

// TZUTC reaches 14 hours east (Kiribati; New Zealand summer time is 13).
TEST_F(FidoRfcRulesTest, TzutcOfTheZonesFarthestEast) {
    struct Case {
        const char* tzutc;
        std::optional<int> minutes;
        const char* wantZone;
    } cases[] = {
        {"1300", 780, "+1300"},   {"1400", 840, "+1400"}, {"1245", 765, "+1245"},
        {"-1200", -720, "-1200"}, {"1401", 841, "+1401"}, {"1500", std::nullopt, "+0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tzutc);
        EXPECT_EQ(tzutc_minutes(c.tzutc), c.minutes);
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        FidoMessage m = netmail({"To: bob@example.com", "", "text"});
        m.tzutc = c.tzutc;
        m.date = kPinnedNow;
        ASSERT_TRUE(gate(m));
        std::vector<JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].header("Date: "),
                  std::string("Date: Tue, 15 Dec 2026 04:05:06 ") + c.wantZone);
    }
}

// 8-bit text gets MIME headers that name the charset the gateway wrote it in. A netmail that
// brings its own MIME header lines does not keep them: the gateway converts the text, so its
// own labels, once each, are the only true ones.
TEST_F(FidoRfcRulesTest, NetmailMimeHeadersNameWhatTheGatewayWrote) {
    struct Case {
        const char* name;
        StringList body;
    } cases[] = {
        {"own Content-Type",
         {"To: bob@example.com", "Content-Type: text/plain; charset=ibm437", "MIME-Version: 1.0",
          "",
          "Gr\x81\xE1"
          "e"}},
        {"none of its own",
         {"To: bob@example.com", "",
          "Gr\x81\xE1"
          "e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        ASSERT_TRUE(gate(netmail(c.body)));
        std::vector<JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(count_lines_starting(all[0].text, "Content-Type: "), 1u) << all[0].text;
        EXPECT_EQ(all[0].header("Content-Type: "), "Content-Type: text/plain; charset=ISO-8859-1")
            << all[0].text;
        EXPECT_EQ(count_lines_starting(all[0].text, "MIME-Version: "), 1u) << all[0].text;
        EXPECT_EQ(count_lines_starting(all[0].text, "Content-Transfer-Encoding: "), 1u)
            << all[0].text;
        EXPECT_EQ(all[0].text.find("ibm437"), std::string::npos) << all[0].text;
    }
}

// NetmailAttr may carry LOC: a message the gateway makes itself (a bounce) is local, but what
// it passes on for a Fido sender (return, forward, forwarded attach) is in transit and never
// local, or the Fido system would take it for its own.
TEST_F(FidoRfcRulesTest, NetmailAttrWithLocalOnlyMarksTheGatewaysOwnMessages) {
    cfg.NetmailAttr = kAttrLocal | kAttrPrivate;
    add_ann();
    cfg.NotifyLevel = 0;
    FidoMessage stranger = netmail({"text"});
    stranger.fromName = "Eve Stranger";
    stranger.toName = "bob@example.com";
    ASSERT_TRUE(gate(stranger));
    ASSERT_TRUE(gate(netmail({"text"})));  // no destination: returned
    FidoMessage own = netmail({"text"});
    own.toName = "ann@gw.dom";
    own.attachments = {cfg.Outbound + "DATA.TXT"};
    ASSERT_TRUE(gate(own));

    auto r = replies();
    ASSERT_EQ(r.size(), 4u);
    struct Want {
        const char* subject;
        uint16_t set, clear;
    } want[] = {
        {"Posting not allowed", kAttrLocal | kAttrPrivate, kAttrInTransit},
        {"Your internet message had errors", kAttrInTransit | kAttrPrivate, kAttrLocal},
        {"Hello", kAttrInTransit | kAttrPrivate, kAttrLocal},
        {"", kAttrInTransit | kAttrPrivate | kAttrFileAttached, kAttrLocal},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        if (*want[i].subject) {
            EXPECT_EQ(r[i].subject, want[i].subject);
        }
        EXPECT_EQ(r[i].attribute & want[i].set, want[i].set) << std::hex << r[i].attribute;
        EXPECT_EQ(r[i].attribute & want[i].clear, 0) << std::hex << r[i].attribute;
    }
}

// With AttachInbound the forwarded attach names the file alone: no directory and none of the
// flow-file marks ("^" kill, "#" truncate) that came with the entry.
TEST_F(FidoRfcRulesTest, ForwardedAttachNamesTheFileWithoutFlowMarks) {
    cfg.AttachInbound = true;
    FidoUser target;
    target.fidoName = "Ann Other";
    target.address = test::addr(2, 240, 9);
    FidoMessage f = netmail({"files"});
    f.attachments = {"^" + cfg.Outbound + "A.ZIP", "#B.ZIP", "#" + cfg.Outbound + "C.ZIP", "D.ZIP",
                     "^E.ZIP"};
    ASSERT_TRUE(bounce_forward_attaches(f, target));
    std::vector<std::string> subjects;
    for (const FidoMessage& m : replies()) subjects.push_back(m.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}));
}

// A forwarded attach whose packet cannot be published fails the message, so its packet stays
// for the next run; the other attaches still go.
TEST_F(FidoRfcRulesTest, ForwardedAttachWhosePacketFailsKeepsTheMessage) {
    FidoUser target;
    target.fidoName = "Ann Other";
    target.address = test::addr(2, 240, 9);
    FidoMessage f = netmail({"files"});
    f.attachments = {cfg.Outbound + "A.ZIP", cfg.Outbound + "B.ZIP"};
    {
        DiskWatch disk;
        disk.fail(DiskEvent::Rename, ".PKT", EIO, 1);
        EXPECT_FALSE(bounce_forward_attaches(f, target));
    }
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].subject.ends_with("B.ZIP")) << r[0].subject;
    for (const std::string& name : test::list_dir(cfg.Inbound))
        EXPECT_TRUE(name.ends_with(".PKT")) << name;

    // Through the converter: the forward is written, its attach is not, the message is kept.
    add_ann();
    FidoMessage own = netmail({"text"});
    own.toName = "ann@gw.dom";
    own.attachments = {cfg.Outbound + "DATA.TXT"};
    DiskWatch disk;
    disk.fail(DiskEvent::Rename, ".PKT", EIO, 1, 1);  // the forward goes, its attach fails
    EXPECT_FALSE(gate(own));
    EXPECT_EQ(disk.count(DiskEvent::Rename, ".PKT"), 2u) << disk.dump();
}

}  // namespace
}  // namespace kestra
