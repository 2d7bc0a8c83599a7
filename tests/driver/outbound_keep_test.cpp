// SPDX-License-Identifier: GPL-2.0-or-later
// The outbound walk's keep-or-kill decision: what -k may remove, what a run without -k leaves
// exactly as it was, and a kept flow file that is on the disk before its new name replaces the
// old one.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "driver/gateway.h"
#include "driver/outbound.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::DiskWatch;
using test::file_exists;
using test::list_dir;
using test::read_file;
using test::write_file;

class OutboundKeepTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir->path());
        cfg.Outbound = dir->path() + "/out/";
        cfg.UUCPaddr = test::addr(2, 240, 5);
        cfg.UnArc = "unzip -o -qq";
        ASSERT_EQ(platform_mkdir(cfg.Outbound), 0);
        out = cfg.Outbound;
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd);
        TestEnv::TearDown();
    }
    // A netmail packet for the gateway, made by crashwrite, as out/00f00005.out.
    void loose_packet() {
        std::string tmp = dir->file("cw");
        write_file(dir->file("text.txt"), "Hello through the gateway\n");
        ASSERT_EQ(platform_mkdir(tmp), 0);
        test::RunResult r = test::run_program(
            "crashwrite", {"DIR", tmp, "TEXT", dir->file("text.txt"), "FROMNAME", "Joe Sender",
                           "FROMADDR", "2:240/6", "TONAME", "Gate Keeper", "TOADDR", "2:240/5",
                           "SUBJECT", "loose", "PKTFROMADDR", "2:240/6", "PKTTOADDR", "2:240/5"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made = list_dir(tmp);
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(platform_rename(tmp + "/" + made[0], out + "00f00005.out"), 0);
    }
    // A flow file whose first entry fails (no archive) and whose second is a file attach.
    std::string failing_flow_file() {
        write_file(out + "bbbb0002.mo0", "not an archive");
        write_file(dir->file("attach.txt"), "attached");
        std::string flow = "^" + out + "bbbb0002.mo0\r\n" + dir->file("attach.txt") + "\r\n";
        write_file(out + "00f00005.flo", flow);
        return flow;
    }
    // Walks the outbound; the consumer gates every message or none.
    int scan(bool gated) {
        int messages = 0;
        scan_outbound([&](FidoMessage&, const FidoAddress&, const std::string&) {
            ++messages;
            return gated;
        });
        return messages;
    }
    std::filesystem::path oldCwd;
    std::string out;
};

// A loose packet goes with -k only when every message of it was gated: one that could not be
// (a full spool) keeps the packet for the next run.
TEST_F(OutboundKeepTest, LoosePacketGoesOnlyWhenEveryMessageWasGated) {
    KESTRA_REQUIRE_PEER("crashwrite");
    struct Case {
        bool killFiles, gated, packetStays;
    } cases[] = {
        {true, true, false},
        {true, false, true},
        {false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.killFiles ? "-k, " : "") + (c.gated ? "gated" : "not gated"));
        (void)platform_remove(out + "00f00005.out");
        (void)test::run_program("/bin/rm", {"-rf", dir->file("cw")});
        loose_packet();
        cfg.killFiles = c.killFiles;
        test::LogCapture log(dir->path());
        EXPECT_EQ(scan(c.gated), 1);
        EXPECT_EQ(file_exists(out + "00f00005.out"), c.packetStays) << log.dump();
        if (!c.gated) {
            EXPECT_TRUE(log.has(4, "PKT " + out +
                                       "00f00005.out kept: a message of it could not "
                                       "be gated"))
                << log.dump();
        }
    }
}

// Without -k the walk touches no flow file, not even one whose entries failed.
TEST_F(OutboundKeepTest, WithoutKillAFlowFileWithAFailedEntryStaysAsItWas) {
    std::string flow = failing_flow_file();
    cfg.killFiles = false;
    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(true), 0);
    EXPECT_EQ(read_file(out + "00f00005.flo"), flow);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.flo", "bbbb0002.mo0"}));
    EXPECT_FALSE(log.contains("Kept ")) << log.dump();
}

// With -k the flow file is rewritten to what must be tried again; the new contents are on the
// disk before they take the flow file's name, and a failed rewrite leaves the old one whole.
TEST_F(OutboundKeepTest, KeptFlowFileIsSyncedBeforeItReplacesTheOldOne) {
    std::string flow = failing_flow_file();
    cfg.killFiles = true;
    {
        DiskWatch watch;
        EXPECT_EQ(scan(true), 0);
        size_t renamed = watch.first(DiskEvent::Rename, "/00f00005.flo");
        ASSERT_NE(renamed, DiskWatch::npos) << watch.dump();
        size_t synced = watch.last(DiskEvent::SyncFile, "");
        ASSERT_NE(synced, DiskWatch::npos) << watch.dump();
        EXPECT_LT(synced, renamed) << watch.dump();
        EXPECT_NE(watch.ops[synced].path.find("/.kestra-flow-"), std::string::npos) << watch.dump();
    }
    std::string kept = "^" + out + "bbbb0002.mo0\n" + dir->file("attach.txt") + "\n";
    EXPECT_EQ(read_file(out + "00f00005.flo"), kept);

    // The disk refuses the sync: nothing replaced, no temporary left behind.
    write_file(out + "00f00005.flo", flow);
    DiskWatch failing;
    failing.fail(DiskEvent::SyncFile, "");
    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(true), 0);
    EXPECT_EQ(read_file(out + "00f00005.flo"), flow);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.flo", "bbbb0002.mo0"}));
    EXPECT_TRUE(log.has(4, "Could not rewrite " + out + "00f00005.flo")) << log.dump();
}

}  // namespace
}  // namespace kestra
