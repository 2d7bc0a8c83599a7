// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the end-of-run report: statistics file, summaries and the notify netmail, which a
// real tosser (crashmail) must take into its netmail area.
#include "driver/report.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "pkt/pktwrite.h"
#include "scan/pktread.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::write_file;

using test::addr;

// The tests run report_end_of_run on prepared users and counters and check its results: lines
// appended to the statistics file, summaries in the log, and a netmail to the sysop with the texts
// collected in notifyList. NotifyLevel decides whether log texts are collected at all, and
// collected texts are what leads to a packet in Inbound. One test reads that packet back with
// pkt_read, and the last one runs the whole program and lets crashmail toss the result. The
// fixture pins the start time before seeding the counters, which fixes the packet name.
class ReportTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.Inbound = dir->path() + "/in/";
        ASSERT_EQ(platform_mkdir(cfg.Inbound), 0);
        cfg.UUCPaddr = addr(2, 240, 5);
        cfg.Tonode = addr(2, 240, 1);
        cfg.UUCPname = "Gate Keeper";
        cfg.Sysopname = "Sam Sysop";
        cfg.startTime = kPinnedNow;
        pkt_seed_counters();
    }
    // Adds a user as a run would leave it. The used flag is separate from the byte counts, so a
    // test can give a user traffic figures that must not be reported.
    void add_user(const char* name, FidoAddress a, bool used, uint32_t in, uint32_t out) {
        FidoUser u;
        u.fidoName = name;
        u.address = a;
        u.statsUsed = used;
        u.bytesIn = in;
        u.bytesOut = out;
        cfg.FidoUsers.push_back(u);
    }
};

TEST_F(ReportTest, QuietRunWritesNothing) {
    LogCapture log(dir->path());
    cfg.Statistics = dir->file("stats");
    // The user took no part in the run and all counters are zero, so there is no statistics line,
    // no summary and no notify packet.
    add_user("Idle User", addr(2, 240, 7), false, 0, 0);
    (void)report_end_of_run();
    EXPECT_EQ(read_file(cfg.Statistics), "");
    EXPECT_TRUE(list_dir(cfg.Inbound).empty());
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST_F(ReportTest, SummaryIsLevel3AndNotCollectedByDefault) {
    EXPECT_EQ(cfg.NotifyLevel, -1);  // off unless the configuration turns it on
    LogCapture log(dir->path());
    // A single counter above zero is enough for the summary line, which then also names the zero
    // count.
    counters.mailReceived = 2;
    (void)report_end_of_run();
    EXPECT_TRUE(log.has(3, "2 mails received, 0 sent")) << log.dump();
    // The summary reaches the log but not the list, because a NotifyLevel of -1 collects nothing;
    // with an empty list no packet is made.
    EXPECT_TRUE(notifyList.empty());
    EXPECT_TRUE(list_dir(cfg.Inbound).empty());
}

TEST_F(ReportTest, StatisticsLinesAreAppendedAndTotalled) {
    LogCapture log(dir->path());
    cfg.Statistics = dir->file("stats");
    // A line from an earlier run, which must survive because the report appends.
    write_file(cfg.Statistics, "1:1/1 5 5\n");
    add_user("In User", addr(2, 240, 5), true, 1200, 0);
    // The 9 bytes each way must show up neither in the file nor in the totals of 1200 and 300,
    // since the used flag is false.
    add_user("Idle User", addr(2, 240, 7), false, 9, 9);
    add_user("Out User", addr(2, 240, 5, 1), true, 0, 300);
    (void)report_end_of_run();
    EXPECT_EQ(read_file(cfg.Statistics), "1:1/1 5 5\n2:240/5 1200 0\n2:240/5.1 0 300\n");
    EXPECT_TRUE(log.has(0, "2:240/5 1200 0"));
    EXPECT_TRUE(log.has(3, "1200 byte Mail in, 300 byte Mail out"));
}

TEST_F(ReportTest, SummariesAndUnwritableStatisticsAreReported) {
    LogCapture log(dir->path());
    // Level 0 collects both the summaries and the error about the statistics file.
    cfg.NotifyLevel = 0;
    cfg.Statistics = dir->file("no/such/dir/stats");
    counters.mailReceived = 1;
    counters.mailSent = 2;
    counters.newsReceived = 3;
    counters.newsGated = 2;
    counters.newsCrossposted = 4;
    counters.newsSent = 1;
    cfg.Inbound = dir->file("missing/");  // the notify packet cannot be made either
    (void)report_end_of_run();
    // The list keeps the order of logging, with the statistics error first. A count of 1 takes the
    // singular "mail". The failed notify packet goes only to the log, so it does not add a fourth
    // entry.
    EXPECT_EQ(notifyList, (StringList{"Could not open " + cfg.Statistics + " for append",
                                      "1 mail received, 2 sent",
                                      "3 news articles received, 2 gated, 4 crossposted, 1 sent"}));
    EXPECT_TRUE(log.has(5, "Could not open notify PKT"));
}

TEST_F(ReportTest, NotifyNetmailCarriesEveryCollectedText) {
    LogCapture log(dir->path());
    cfg.NotifyLevel = 0;
    log_notify(4, "First warning");
    // The byte 0x01 at the start of a line marks a control line in Fido mail; in the notify text
    // it is replaced by "?".
    log_notify(5, "Second \x01problem");
    (void)report_end_of_run();
    auto names = list_dir(cfg.Inbound);
    ASSERT_EQ(names.size(), 1u);
    // The first name after the seed: the start time 6b20bc72 plus one.
    EXPECT_EQ(names[0], "6b20bc73.PKT");
    std::string bytes = read_file(cfg.Inbound + names[0]);

    cfg.UUCPaddr = cfg.Tonode;  // read it as the node that receives it
    std::vector<FidoMessage> msgs;
    std::string path = cfg.Inbound + names[0];
    ASSERT_EQ(pkt_read(path, nullptr,
                       [&msgs](FidoMessage& m, const FidoAddress&, const std::string&) {
                           msgs.push_back(m);
                           return true;
                       }),
              PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].attribute, 0x0109);
    EXPECT_EQ(msgs[0].fromName, "Gate Keeper");
    EXPECT_EQ(msgs[0].toName, "Sam Sysop");
    EXPECT_EQ(msgs[0].subject, "Important messages from UUCP");
    EXPECT_EQ(fidotoa(msgs[0].orig), "2:240/5");
    EXPECT_EQ(fidotoa(msgs[0].dest), "2:240/1");
    EXPECT_FALSE(msgs[0].charset);
    // The collected texts come in logging order, each ended by a CR, followed by the "---" line.
    // The three NULs are the end of the text and the zero word of the packet.
    std::string tail = "First warning\rSecond ?problem\r---\r" + std::string(3, '\0');
    EXPECT_EQ(test::visible(bytes.substr(bytes.size() - tail.size())), test::visible(tail));
}

// A whole run: something goes through log_notify, and the run leaves one notify packet that a
// real tosser takes into its netmail area.
TEST_F(ReportTest, RunWithNotifyLevel0LeavesOnePacketThatCrashmailTosses) {
    KESTRA_REQUIRE_PEER("crashmail");
    test::CrashmailSite site("2:240/1");
    site.add_node("2:240/5");
    std::string inbound = site.inbound() + "/";
    // The last packet a mailer left there.
    cfg.Inbound = inbound;
    // With the counter at 1e this packet becomes 0000001f, the highest name the program finds in
    // Inbound when it starts.
    packetCounter = "0000001e";
    std::string path;
    PktHandle pkt = pkt_open_next(path, cfg.UUCPaddr, &cfg.Tonode);
    ASSERT_TRUE(pkt);
    pkt_write_word(pkt.get(), 0);
    ASSERT_EQ(pkt_close(pkt), 0);
    ASSERT_EQ(path, inbound + "0000001f.PKT");

    // The program runs as a process of its own and sees nothing of the cfg set in this test, so
    // addresses, names and NotifyLevel are passed in a file. Its Inbound is the directory
    // crashmail tosses from.
    std::string config =
        "Nodename gate\nDomain example.org\nUUCP-Uplink uplink\n"
        "Tonode 2:240/1\nUUCPaddr 2:240/5\nUUCPname Gate Keeper\n"
        "Sysopname Sam Sysop\nNotifyLevel 0\nLogfile " +
        dir->file("kestra.log") + "\nInbound " + inbound + "\nOutbound " + dir->file("out") +
        "\nSpoolDir " + dir->file("spool") + "\n";
    write_file(dir->file("kestra.cfg"), config);
    // The unknown command is the event to be reported: it is logged, collected at level 0 and sent
    // as the notify netmail, while the exit status stays 0.
    auto r = test::run_program(test::kestra_bin(), {"-c", dir->file("kestra.cfg"), "nonsense"},
                               {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "",
                               dir->path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The program seeded its counter from the packet already there, so its own gets the next
    // number and the first is left in place.
    EXPECT_EQ(list_dir(inbound), (std::vector<std::string>{"0000001f.PKT", "00000020.PKT"}))
        << read_file(dir->file("kestra.log"));

    std::string log = site.toss();
    // A packet crashmail cannot read ends up among the bad ones, so this must hold before the
    // netmail is worth checking.
    EXPECT_TRUE(site.bad_packets().empty()) << log;
    std::vector<test::StoredMsg> net = site.netmail();
    ASSERT_EQ(net.size(), 1u) << log;
    EXPECT_EQ(net[0].fromName, "Gate Keeper");
    EXPECT_EQ(net[0].subject, "Important messages from UUCP");
    // The text must have passed from the log call through the packet into the stored message,
    // including the CR that ends its line.
    EXPECT_NE(net[0].text.find("Unknown command\r"), std::string::npos)
        << test::visible(net[0].text);
    EXPECT_NE(net[0].text.find("\r---\r"), std::string::npos);
    EXPECT_EQ(net[0].toName, "Sam Sysop");
}

}  // namespace
}  // namespace kestra
