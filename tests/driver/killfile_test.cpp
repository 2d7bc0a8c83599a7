// kill_file: logged always, deleted only with -k, failures reported to the sysop.
#include "driver/killfile.h"

#include "common/testutil.h"
#include "driver/gateway.h"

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
    EXPECT_FALSE(test::file_exists(path));
    EXPECT_TRUE(notifyList.empty());

    EXPECT_EQ(kill_file(path), 2);
    const std::string failure = "Could not kill " + path + ", err=2 (No such file or directory)";
    EXPECT_TRUE(log.has(4, failure)) << log.dump();
    EXPECT_EQ(notifyList, StringList{failure});
}

}  // namespace
}  // namespace kestra
