// SPDX-License-Identifier: GPL-2.0-or-later
// The temporary files an interrupted run left are removed at the next start, each told; files
// of other names, newer files and special files stay.
#include "driver/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::list_dir;
using test::LogCapture;
using test::write_file;

class LeftoversTest : public test::TestEnv {};

TEST_F(LeftoversTest, TemporariesOfAnInterruptedRunAreRemoved) {
    cfg.StateDir = dir->path() + "/state/";
    cfg.ActiveFile = cfg.StateDir + "active";
    cfg.Outbound = dir->path() + "/out/";
    cfg.UUCPaddr = test::addr(2, 240, 5);
    msgidStateFile = cfg.StateDir + kMsgidStateName;
    ASSERT_EQ(platform_mkdir(cfg.StateDir), 0);
    ASSERT_EQ(platform_mkdir(cfg.Outbound), 0);
    const std::vector<std::string> removed = {
        ".kestra-gated-Ab12Cd", "rnewsX1y2Z3",     "mailQ1w2E3",
        "article0a0b0c",        "newsbatchZZZZZZ", "mailbatch123456",
        "mtaerrabcdef",         "active.Kx81Qa",   "kestra.msgid.tmp"};
    const std::vector<std::string> kept = {"active",           "kestra.gated", "kestra.msgid",
                                           "mailtmp",          "rnews",        "mail.notes",
                                           ".kestra-gated-ab", "newer1234567"};
    for (const std::string& name : removed) write_file(cfg.StateDir + name, "x");
    for (const std::string& name : kept) write_file(cfg.StateDir + name, "x");
    write_file(cfg.Outbound + ".kestra-flow-q1W2e3", "flow");
    write_file(cfg.Outbound + "00f00005.flo", "flow");
    // A FIFO under such a name is no file of ours: left alone, and nothing blocks.
    ASSERT_EQ(test::run_program("mkfifo", {cfg.Outbound + ".kestra-flow-fifo00"}).status, 0);
    cfg.startTime = std::time(nullptr) + 60;
    // Written after the start: a file of this run, not of the last one.
    write_file(cfg.StateDir + "mailNEWER1", "x");
    ASSERT_EQ(test::run_program("touch", {"-d", "@" + std::to_string(cfg.startTime + 60),
                                          cfg.StateDir + "mailNEWER1"})
                  .status,
              0);

    LogCapture log(dir->path());
    EXPECT_EQ(clear_own_temporaries(), int(removed.size()) + 1);
    std::vector<std::string> left = kept;
    left.push_back("mailNEWER1");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(list_dir(cfg.StateDir), left);
    EXPECT_EQ(list_dir(cfg.Outbound),
              (std::vector<std::string>{".kestra-flow-fifo00", "00f00005.flo"}));
    for (const std::string& name : removed)
        EXPECT_TRUE(log.has(3, "Removed " + cfg.StateDir + name + ", left by an interrupted run"))
            << name << "\n"
            << log.dump();
    EXPECT_TRUE(
        log.has(3, "Removed " + cfg.Outbound + ".kestra-flow-q1W2e3, left by an interrupted run"));
    msgidStateFile.clear();
}

// A removal round lists its inputs first; one killed halfway leaves the list, and the next
// start removes what it still names: no execute file gone with its data file left.
TEST_F(LeftoversTest, InputsOfAKilledRemovalRoundAreRemovedAtTheNextStart) {
    cfg.StateDir = dir->path() + "/";
    cfg.killFiles = true;
    const std::string x = dir->file("X.hubX0001"), d = dir->file("D.hubA0001");
    write_file(x, "U uucp hub\nF D.hubA0001\nC rmail john\n");
    write_file(d, "mail");
    {
        // The round's list is in place before the first removal.
        test::DiskWatch watch;
        ASSERT_EQ(kill_file(x), 0);
        ASSERT_EQ(kill_file(d), 0);
        ASSERT_EQ(kill_flush(), 0);
        ASSERT_NE(watch.first(DiskEvent::Remove, "X.hubX0001"), test::DiskWatch::npos);
        EXPECT_EQ(watch.last(DiskEvent::Remove, "kestra.removing"), watch.ops.size() - 1)
            << watch.dump();
    }
    EXPECT_FALSE(test::file_exists(x) || test::file_exists(d));
    EXPECT_FALSE(test::file_exists(dir->file("kestra.removing")));

    // What a round killed after its first removal leaves.
    write_file(d, "mail");
    ASSERT_EQ(test::run_program("mkfifo", {dir->file("fifo")}).status, 0);
    write_file(dir->file("kestra.removing"), x + "\n" + d + "\n" + dir->file("fifo") + "\n");
    LogCapture log(dir->path());
    EXPECT_EQ(kill_clear_leftovers(), 1);
    EXPECT_FALSE(test::file_exists(d));
    EXPECT_TRUE(test::file_exists(dir->file("fifo")));
    EXPECT_FALSE(test::file_exists(dir->file("kestra.removing")));
    EXPECT_TRUE(log.has(3, "Removed " + d + ", left by an interrupted run")) << log.dump();
}

}  // namespace
}  // namespace kestra
