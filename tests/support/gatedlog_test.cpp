// SPDX-License-Identifier: GPL-2.0-or-later
// The record of gated messages: keys, appending and syncing, pruning by age, a torn last line,
// and a record that cannot be opened.
#include "support/gatedlog.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::read_file;
using test::write_file;

class GatedLogTest : public test::TestEnv {
  protected:
    void TearDown() override {
        gated_close();
        TestEnv::TearDown();
    }
    std::string path() const { return dir->file("kestra.gated"); }
    static constexpr std::time_t kNow = 1797307506;
    static constexpr std::time_t kDay = 86400;
};

TEST_F(GatedLogTest, KeysTellMessagesApart) {
    const std::string a = gated_key({"msgid", "2:240/6 1234abcd", "mail bob@x.org"});
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, gated_key({"msgid", "2:240/6 1234abcd", "mail bob@x.org"}));
    EXPECT_NE(a, gated_key({"msgid", "2:240/6 1234abcd", "mail eve@x.org"}));
    // Parts are kept apart: moving a byte from one part to the next makes another key.
    EXPECT_NE(gated_key({"ab", "c"}), gated_key({"a", "bc"}));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(GatedLogTest, CommittedKeysAreKnownToTheNextRun) {
    ASSERT_EQ(gated_open(path(), kNow, 14), 0);
    const std::string k1 = gated_key({"one"}), k2 = gated_key({"two"});
    EXPECT_FALSE(gated_known(k1));
    gated_add(k1, "uplink/C.uplinkA0001", kNow);
    gated_add(k2, "uplink/C.uplinkA0001", kNow);
    EXPECT_TRUE(gated_known(k1));
    EXPECT_EQ(read_file(path()), "");  // nothing is written before the commit
    ASSERT_EQ(gated_commit(), 0);
    EXPECT_EQ(read_file(path()), std::to_string(kNow) + " " + k1 + " uplink/C.uplinkA0001\n" +
                                     std::to_string(kNow) + " " + k2 + " uplink/C.uplinkA0001\n");
    gated_close();
    EXPECT_FALSE(gated_known(k1));

    size_t pruned = 9, torn = 9;
    ASSERT_EQ(gated_open(path(), kNow + kDay, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned + torn, 0u);
    EXPECT_TRUE(gated_known(k1) && gated_known(k2));
    EXPECT_TRUE(gated_names("uplink/C.uplinkA0001"));
    EXPECT_FALSE(gated_names("uplink/C.uplinkA0002"));
}

TEST_F(GatedLogTest, OldLinesAreDroppedAndATornLastLineToo) {
    const std::string old = gated_key({"old"}), fresh = gated_key({"fresh"});
    const std::string oldLine = std::to_string(kNow - 15 * kDay) + " " + old + " a/C.1\n";
    const std::string freshLine = std::to_string(kNow - 13 * kDay) + " " + fresh + " a/C.2\n";
    // A crash in the middle of a commit leaves the last line without its end.
    write_file(path(), oldLine + "garbage line\n" + freshLine + std::to_string(kNow) + " " +
                           gated_key({"torn"}).substr(0, 20));
    size_t pruned = 0, torn = 0;
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned, 1u);
    EXPECT_EQ(torn, 2u);
    EXPECT_FALSE(gated_known(old));
    EXPECT_TRUE(gated_known(fresh));
    EXPECT_EQ(gated_size(), 1u);
    // Written anew, so that the next line starts on a line of its own.
    EXPECT_EQ(read_file(path()), freshLine);
    const std::string next = gated_key({"next"});
    gated_add(next, "a/C.3", kNow);
    ASSERT_EQ(gated_commit(), 0);
    gated_close();
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned + torn, 0u);
    EXPECT_TRUE(gated_known(next) && gated_known(fresh));
    // A longer keeping time keeps what a shorter one drops.
    write_file(path(), oldLine);
    ASSERT_EQ(gated_open(path(), kNow, 30, &pruned, &torn), 0);
    EXPECT_TRUE(gated_known(old));
}

TEST_F(GatedLogTest, ARecordThatIsNoRegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(test::run_program("mkfifo", {path()}).status, 0);
    EXPECT_EQ(gated_open(path(), kNow, 14), EINVAL);
    EXPECT_FALSE(gated_is_open());
    gated_add(gated_key({"x"}), "a/C.1", kNow);  // nothing gathered without a record
    EXPECT_EQ(gated_commit(), 0);
    EXPECT_EQ(gated_size(), 0u);
}

}  // namespace
}  // namespace kestra
