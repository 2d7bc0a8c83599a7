// SPDX-License-Identifier: GPL-2.0-or-later
// The packets the writer makes, judged by a real Fido tosser (crashmail).
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::CrashmailSite;
using test::StoredMsg;

using test::addr;

// Each test sends packets through the gateway's writer into a private crashmail site, runs one
// toss and compares the stored messages with what was written, so the format is checked by a
// second implementation and not by the project's own reader.
class CrashmailTossTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.startTime = kPinnedNow;
    }
    // Writes one packet from `from` to `to` into the site's inbound; body writes the messages.
    void write_packet(CrashmailSite& site, const FidoAddress& from, const FidoAddress& to,
                      const std::function<void(PktFile*)>& body) {
        // The writer is pointed at the tosser's inbound, so a finished packet needs no move before
        // toss().
        cfg.Inbound = site.inbound() + "/";
        pkt_seed_counters();
        std::string path;
        PktHandle pkt = pkt_open_next(path, from, &to);
        // A failed ASSERT leaves only this helper; the test goes on and fails later on its message
        // counts.
        ASSERT_TRUE(pkt);
        body(pkt.get());
        // A zero word where the next message would start ends the packet; body must therefore
        // leave every message complete.
        pkt_write_word(pkt.get(), 0);
        ASSERT_EQ(pkt_close(pkt), 0);
    }
    static void netmail(PktFile* p, const FidoAddress& from, const FidoAddress& to,
                        const std::string& subject, const std::string& fromName,
                        const std::string& toName, const std::string& text) {
        // The empty argument before the charset is the area tag, which makes this netmail; the
        // echomail below passes "KESTRA.TEST" there.
        pkt_msg_header(p, from, to, kAttrPrivate | kAttrLocal, 0, subject, "", fromName, toName, "",
                       "LATIN-1");
        pkt_write_string(p, text);
        // The NUL ends the message text, so nothing more can be added to this message after it.
        pkt_write_char(p, 0);
    }
};

TEST_F(CrashmailTossTest, TossesNetmailEchomailEmptyAndLongSubjectPacketsFromANode) {
    KESTRA_REQUIRE_PEER("crashmail");
    CrashmailSite site("2:240/1");
    site.add_node("2:240/5");
    site.add_node("2:240/5.3");
    FidoAddress gw = addr(2, 240, 5), point = addr(2, 240, 5, 3), hub = addr(2, 240, 1);
    std::string subject100(100, 'S');
    write_packet(site, gw, hub, [&](PktFile* p) {
        netmail(p, gw, hub, "To the node", "Joe Gate", "Sysop Hub", "Line one\rLine two\r");
    });
    // A packet with no messages, just header and terminator, must be accepted and not renamed to
    // .bad.
    write_packet(site, gw, hub, [](PktFile*) {});
    write_packet(site, gw, hub, [&](PktFile* p) {
        netmail(p, gw, hub, subject100, "Long Subject", "Sysop Hub", "Body\r");
    });
    write_packet(site, gw, hub, [&](PktFile* p) {
        pkt_msg_header(p, gw, hub, 0, 0, "Echo subject", "", "Ann Poster", "All", "KESTRA.TEST",
                       "");
        pkt_write_string(p, "Echo body\r--- Kestra\r * Origin: Gate (2:240/5)\r");
        // SEEN-BY and PATH are the control lines that follow the origin line in echomail.
        pkt_write_string(p, "SEEN-BY: 240/1 5\r\x01PATH: 240/5\r");
        pkt_write_char(p, 0);
    });
    // From a point: the packet header and the message carry the point.
    write_packet(site, point, hub, [&](PktFile* p) {
        netmail(p, point, hub, "From the point", "Pat Point", "Sysop Hub", "Point text\r");
    });
    // toss() writes the node list into the settings, so add_node() calls have to come before it.
    std::string log = site.toss();
    EXPECT_EQ(site.last().status, 0) << site.last().err;
    EXPECT_TRUE(site.bad_packets().empty()) << log;
    EXPECT_TRUE(site.bad_messages().empty()) << log;
    EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;

    std::vector<StoredMsg> net = site.netmail();
    // Five packets give three netmails: the empty one stores nothing and the echomail goes to its
    // area. Messages come in number order, so net[1] is the long subject and net[2] the point's.
    ASSERT_EQ(net.size(), 3u) << log;
    EXPECT_EQ(net[0].fromName, "Joe Gate");
    EXPECT_EQ(net[0].toName, "Sysop Hub");
    EXPECT_EQ(net[0].subject, "To the node");
    EXPECT_NE(net[0].text.find("Line one\rLine two\r"), std::string::npos);
    // The literal is split because C is a hex digit and would be read as part of the \x01 escape;
    // the F of FMPT below needs the same.
    EXPECT_NE(net[0].text.find("\x01"
                               "CHRS: LATIN-1 2\r"),
              std::string::npos);
    EXPECT_EQ(net[0].origNet, 240);
    EXPECT_EQ(net[0].origNode, 5);
    EXPECT_EQ(net[0].destNode, 1);
    // The stored subject field has 72 bytes, one for the NUL, so 71 of the 100 characters remain.
    EXPECT_EQ(net[1].subject, subject100.substr(0, 71));
    EXPECT_EQ(net[1].fromName, "Long Subject");
    EXPECT_EQ(net[2].fromName, "Pat Point");
    EXPECT_EQ(net[2].subject, "From the point");
    EXPECT_NE(net[2].text.find("\x01"
                               "FMPT 3\r"),
              std::string::npos);
    EXPECT_NE(net[2].text.find("Point text\r"), std::string::npos);

    std::vector<StoredMsg> echo = site.area("KESTRA.TEST");
    ASSERT_EQ(echo.size(), 1u) << log;
    EXPECT_EQ(echo[0].fromName, "Ann Poster");
    EXPECT_EQ(echo[0].toName, "All");
    EXPECT_EQ(echo[0].subject, "Echo subject");
    EXPECT_NE(echo[0].text.find("Echo body\r"), std::string::npos) << test::visible(echo[0].text);
    EXPECT_NE(echo[0].text.find(" * Origin: Gate (2:240/5)"), std::string::npos);
}

TEST_F(CrashmailTossTest, TossesNetmailToAPoint) {
    KESTRA_REQUIRE_PEER("crashmail");
    // The site's own address is the point itself, matching the packet's destination, since the
    // settings turn on CHECKPKTDEST.
    CrashmailSite site("2:240/1.7");
    site.add_node("2:240/5");
    FidoAddress gw = addr(2, 240, 5), pointSystem = addr(2, 240, 1, 7);
    write_packet(site, gw, pointSystem, [&](PktFile* p) {
        netmail(p, gw, pointSystem, "To the point", "Joe Gate", "Pete Point", "For a point\r");
    });
    std::string log = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << log;
    std::vector<StoredMsg> net = site.netmail();
    ASSERT_EQ(net.size(), 1u) << log;
    EXPECT_EQ(net[0].toName, "Pete Point");
    EXPECT_EQ(net[0].subject, "To the point");
    // The destination point travels in the text as a TOPT line: 2:240/1.7 gives "TOPT 7".
    EXPECT_NE(net[0].text.find("\x01TOPT 7\r"), std::string::npos);
    EXPECT_NE(net[0].text.find("For a point\r"), std::string::npos);
}

}  // namespace
}  // namespace kestra
