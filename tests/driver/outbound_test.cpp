// The outbound walk of scan: locations, busy files, flow files before packets, arcmail bundles
// in the work area, flow files kept for entries that failed, and `kestra -k scan` over an
// outbound that crashmail, as the Fido system, has built.
#include "driver/outbound.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "scan/arcmail.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::file_exists;
using test::list_dir;
using test::read_file;
using test::write_file;

TEST(OutboundLocationTest, NodesAndPoints) {
    struct Case {
        FidoAddress address;
        std::string dir, base;
    } cases[] = {
        {test::addr(2, 240, 5), "/fido/out/", "00f00005"},
        {test::addr(2, 240, 5, 1), "/fido/out/00f00005.pnt/", "00000001"},
        {test::addr(1, 0xffff, 0x1234, 0x12345), "/fido/out/ffff1234.pnt/", "00012345"},
    };
    for (const Case& c : cases) {
        OutboundLocation loc = outbound_location("/fido/out/", c.address);
        EXPECT_EQ(loc.dir, c.dir);
        EXPECT_EQ(loc.base, c.base);
    }
}

TEST(ArcmailNamesTest, BundlesAndPackets) {
    for (const char* b :
         {"/o/1234abcd.su0", "x.MO1", "x.tu", "x.WeZ", "a.b/x.th3", "x.FR9", "x.sa0"})
        EXPECT_TRUE(is_arcmail_bundle(b)) << b;
    for (const char* n : {"x.zip", "x.s", "x.pkt", "su0", "a.su/b", "x.sun.txt"})
        EXPECT_FALSE(is_arcmail_bundle(n)) << n;
    EXPECT_TRUE(is_packet_name("/o/0000abcd.PKT"));
    EXPECT_FALSE(is_packet_name("/o/pkt"));
    EXPECT_EQ(flow_entry_path("^/o/x.su0"), "/o/x.su0");
    EXPECT_EQ(flow_entry_path("~#x"), "#x");
}

class OutboundTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir->path());
        cfg.Outbound = dir->path() + "/out/";
        cfg.UUCPaddr = test::addr(2, 240, 5);
        cfg.UnArc = "unzip -o -qq";
        cfg.killFiles = true;
        ASSERT_EQ(platform_mkdir(cfg.Outbound), 0);
        write_file(dir->file("text.txt"), "Hello through the gateway\n");
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd);
        TestEnv::TearDown();
    }
    // A packet for the gateway made by crashwrite, moved to path.
    void packet(const std::string& path, const std::string& subject,
                const std::string& to = "2:240/5") {
        std::string tmp = dir->file("cw");
        (void)test::run_program("/bin/mkdir", {"-p", tmp});
        test::RunResult r = test::run_program(
            "crashwrite", {"DIR", tmp, "TEXT", dir->file("text.txt"), "FROMNAME", "Joe Sender",
                           "FROMADDR", "2:240/6", "TONAME", "Gate Keeper", "TOADDR", to, "SUBJECT",
                           subject, "PKTFROMADDR", "2:240/6", "PKTTOADDR", to});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made = list_dir(tmp);
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(platform_rename(tmp + "/" + made[0], path), 0);
    }
    // A zip bundle holding packets with the given subjects.
    void bundle(const std::string& path, const std::vector<std::string>& subjects) {
        std::string work = dir->file("zipwork");
        (void)test::run_program("/bin/mkdir", {"-p", work});
        std::vector<std::string> args = {"-q", "-j", path};
        int n = 0;
        for (const std::string& s : subjects) {
            std::string p = work + "/" + "0000000" + std::to_string(++n) + ".pkt";
            packet(p, s);
            args.push_back(p);
        }
        ASSERT_EQ(test::run_program("zip", args).status, 0);
        (void)test::run_program("/bin/rm", {"-rf", work});
    }
    std::vector<std::string> scan() {
        std::vector<std::string> subjects;
        scan_outbound([&](FidoMessage& m, const FidoAddress&, const std::string&) {
            subjects.push_back(m.subject);
        });
        return subjects;
    }
    std::filesystem::path oldCwd;
};

TEST_F(OutboundTest, FlowFilesFirstThenPacketsOldestFirst) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    std::string out = cfg.Outbound;
    ASSERT_EQ(platform_mkdir(dir->file("mail")), 0);
    bundle(dir->file("mail/1a2b3c4d.TH3"), {"bundled one", "bundled two"});
    packet(dir->file("mail/loose.pkt"), "listed packet");
    write_file(dir->file("mail/picture.zip"), "an attached file");
    write_file(out + "00f00005.flo", "^" + dir->file("mail/1a2b3c4d.TH3") + "\r\n  ~" +
                                         dir->file("mail/loose.pkt") + "\n\n#" +
                                         dir->file("mail/picture.zip") + "\n");
    packet(out + "00f00005.out", "netmail packet");
    packet(out + "00F00005.DUT", "direct packet");
    packet(out + "00f00006.out", "someone else's");
    packet(dir->file("stray.pkt"), "lies where the gateway starts");

    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(), (std::vector<std::string>{"bundled one", "bundled two", "listed packet",
                                                "netmail packet", "direct packet"}));
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00006.out"}));
    EXPECT_EQ(list_dir(dir->file("mail")), (std::vector<std::string>{"picture.zip"}));
    EXPECT_TRUE(list_dir(dir->file(kArcmailWorkDir)).empty());
    EXPECT_TRUE(file_exists(dir->file("stray.pkt")));
    EXPECT_TRUE(log.has(3, "Reading " + out + "00f00005.?LO")) << log.dump();
    EXPECT_TRUE(log.has(3, dir->file("mail/picture.zip") + " is no fido PKT"));
    EXPECT_TRUE(log.contains("Arcmail unzip -o -qq '" + dir->file("mail/1a2b3c4d.TH3") +
                             "' >/dev/null 2>/dev/null"));
}

TEST_F(OutboundTest, WithoutKillOnlyTheWorkAreaIsEmptied) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    cfg.killFiles = false;
    std::string out = cfg.Outbound;
    bundle(out + "1a2b3c4d.su0", {"bundled"});
    write_file(out + "00f00005.flo", out + "1a2b3c4d.su0\n");
    packet(out + "00f00005.out", "loose");
    EXPECT_EQ(scan(), (std::vector<std::string>{"bundled", "loose"}));
    EXPECT_EQ(list_dir(out),
              (std::vector<std::string>{"00f00005.flo", "00f00005.out", "1a2b3c4d.su0"}));
    EXPECT_TRUE(list_dir(dir->file(kArcmailWorkDir)).empty());
}

TEST_F(OutboundTest, FlowFileKeepsTheEntriesThatFailed) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    std::string out = cfg.Outbound;
    bundle(out + "aaaa0001.mo0", {"good bundle"});
    write_file(out + "bbbb0002.mo0", "not an archive");
    write_file(dir->file("attach.txt"), "attached");
    // A packet an earlier run left in the work area is read too.
    ASSERT_EQ(platform_mkdir(dir->file(kArcmailWorkDir)), 0);
    packet(dir->file(std::string(kArcmailWorkDir) + "/left.pkt"), "left over");
    std::string flow = "^" + out + "bbbb0002.mo0\n" + out + "aaaa0001.mo0\n" +
                       dir->file("attach.txt") + "\n" + out + "missing.pkt\n";
    write_file(out + "00f00005.flo", flow);

    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(), (std::vector<std::string>{"left over", "good bundle"}));
    EXPECT_EQ(
        read_file(out + "00f00005.flo"),
        "^" + out + "bbbb0002.mo0\n" + dir->file("attach.txt") + "\n" + out + "missing.pkt\n");
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.flo", "bbbb0002.mo0"}));
    EXPECT_TRUE(log.contains("Could not exec 'unzip -o -qq '" + out + "bbbb0002.mo0"))
        << log.dump();
    EXPECT_TRUE(log.has(4, "Kept 2 entries of " + out + "00f00005.flo for the next run"));
}

TEST_F(OutboundTest, BusyFiles) {
    KESTRA_REQUIRE_PEER("crashwrite");
    std::string out = cfg.Outbound;
    packet(out + "00f00005.out", "waiting");
    write_file(out + "00F00005.BSY", "");
    cfg.busyFiles = true;
    {
        test::LogCapture log(dir->path());
        EXPECT_TRUE(scan().empty());
        EXPECT_TRUE(log.has(3, out + "00f00005.bsy is busy. Exiting")) << log.dump();
        EXPECT_TRUE(file_exists(out + "00f00005.out"));
        EXPECT_TRUE(file_exists(out + "00F00005.BSY"));
    }
    // Without -B the busy file is neither honoured nor touched.
    cfg.busyFiles = false;
    cfg.killFiles = false;
    EXPECT_EQ(scan().size(), 1u);
    EXPECT_TRUE(file_exists(out + "00F00005.BSY"));
    // With -B and no busy file: made while the walk runs, gone afterwards.
    ASSERT_EQ(platform_remove(out + "00F00005.BSY"), 0);
    cfg.busyFiles = true;
    bool heldDuringWalk = false;
    scan_outbound([&](FidoMessage&, const FidoAddress&, const std::string&) {
        heldDuringWalk = file_exists(out + "00f00005.bsy");
    });
    EXPECT_TRUE(heldDuringWalk);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.out"}));
}

TEST_F(OutboundTest, PointReadsItsOwnDirectory) {
    KESTRA_REQUIRE_PEER("crashwrite");
    cfg.UUCPaddr = test::addr(2, 240, 5, 1);
    EXPECT_TRUE(scan().empty());
    ASSERT_TRUE(platform_is_dir(cfg.Outbound + "00f00005.pnt"));
    packet(cfg.Outbound + "00f00005.pnt/00000001.out", "to the point", "2:240/5.1");
    packet(cfg.Outbound + "00f00005.out", "to the node");
    EXPECT_EQ(scan(), (std::vector<std::string>{"to the point"}));
    EXPECT_EQ(list_dir(cfg.Outbound), (std::vector<std::string>{"00f00005.out", "00f00005.pnt"}));
}

}  // namespace
}  // namespace kestra
