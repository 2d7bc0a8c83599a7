// SPDX-License-Identifier: GPL-2.0-or-later
// kill_file: logged always, deleted only with -k, failures reported to the sysop.
#include "driver/killfile.h"

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/durable.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

class KillFileTest : public TestEnv {};

TEST_F(KillFileTest, DeletesOnlyWithMinusK) {
    LogCapture log(dir->path());
    cfg.verbose = -1;
    cfg.NotifyLevel = 0;
    std::string path = dir->file("X.job");
    test::write_file(path, "C rmail joe\n");

    EXPECT_EQ(kill_file(path), 0);
    EXPECT_TRUE(log.has(1, "Kill " + path));
    EXPECT_TRUE(test::file_exists(path));

    cfg.killFiles = true;
    log.clear();
    EXPECT_EQ(kill_file(path), 0);
    EXPECT_TRUE(log.has(1, "Kill " + path));
    EXPECT_TRUE(test::file_exists(path));  // gathered until its output is synced
    EXPECT_EQ(kill_flush(), 0);
    EXPECT_FALSE(test::file_exists(path));
    EXPECT_TRUE(notifyList.empty());

    EXPECT_EQ(kill_file(path), 0);
    EXPECT_EQ(kill_flush(), 2);
    const std::string failure = "Could not kill " + path + ", err=2 (No such file or directory)";
    EXPECT_TRUE(log.has(4, failure)) << log.dump();
    EXPECT_EQ(notifyList, StringList{failure});
}

TEST_F(KillFileTest, InputGoesOnlyAfterItsOutputIsSyncedInGroups) {
    cfg.verbose = -1;
    cfg.killFiles = true;
    durable_reset();
    // Output written from the inputs: recorded, synced in one round before any removal.
    const std::string out = dir->file("out.PKT");
    test::write_file(out, "packet");
    durable_written(out);
    durable_written(dir->file("consumed.PKT"));  // gone meanwhile: no error
    EXPECT_EQ(durable_pending_files(), 2u);
    std::vector<std::string> inputs;
    for (size_t i = 0; i + 1 < kKillBatchFiles; ++i) {
        inputs.push_back(dir->file("D." + std::to_string(i)));
        test::write_file(inputs.back(), "x");
        EXPECT_EQ(kill_file(inputs.back()), 0);
    }
    for (const std::string& p : inputs) EXPECT_TRUE(test::file_exists(p)) << p;
    EXPECT_EQ(durable_pending_files(), 2u);
    // The batch is full: one sync round, then every gathered input goes.
    inputs.push_back(dir->file("D.last"));
    test::write_file(inputs.back(), "x");
    EXPECT_EQ(kill_file(inputs.back()), 0);
    EXPECT_EQ(durable_pending_files(), 0u);
    for (const std::string& p : inputs) EXPECT_FALSE(test::file_exists(p)) << p;
    EXPECT_TRUE(test::file_exists(out));
}

}  // namespace
}  // namespace kestra
