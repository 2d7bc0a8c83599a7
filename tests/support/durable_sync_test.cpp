// SPDX-License-Identifier: GPL-2.0-or-later
// The record of written output and its sync: what reaches the disk before input may go, and
// what a failing disk leaves in the record.
#include "support/durable.h"

#include <gtest/gtest.h>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::DiskWatch;

class DurableSyncTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        durable_reset();
        ASSERT_EQ(platform_mkdir(dir->file("a")), 0);
        ASSERT_EQ(platform_mkdir(dir->file("b")), 0);
    }
    void TearDown() override {
        durable_reset();
        TestEnv::TearDown();
    }
    // Writes and records n files in a and one in b; their paths.
    std::vector<std::string> written(int n) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) paths.push_back(dir->file("a/f" + std::to_string(i)));
        paths.push_back(dir->file("b/g"));
        for (const std::string& p : paths) {
            test::write_file(p, "output");
            durable_written(p);
        }
        return paths;
    }
};

// A small group: every file and then every directory that holds one, each once.
TEST_F(DurableSyncTest, SmallGroupSyncsEachFileAndEachDirectoryOnce) {
    std::vector<std::string> paths = written(3);
    EXPECT_EQ(durable_pending_files(), 4u);
    EXPECT_EQ(durable_pending_bytes(), 24u);
    DiskWatch watch;
    EXPECT_EQ(durable_sync(), 0);
    for (const std::string& p : paths) {
        EXPECT_EQ(watch.count(DiskEvent::SyncFile, p), 1u) << p << "\n" << watch.dump();
        EXPECT_NE(watch.durable_at(p, p.substr(0, p.rfind('/'))), DiskWatch::npos) << p;
    }
    EXPECT_EQ(watch.count(DiskEvent::SyncDir, dir->file("a")), 1u) << watch.dump();
    EXPECT_EQ(watch.count(DiskEvent::SyncDir, dir->file("b")), 1u) << watch.dump();
    EXPECT_EQ(watch.count(DiskEvent::SyncFileSystem), 0u);
    EXPECT_EQ(durable_pending_files(), 0u);
    EXPECT_EQ(durable_pending_bytes(), 0u);
    // Nothing recorded: nothing to sync.
    watch.clear();
    EXPECT_EQ(durable_sync(), 0);
    EXPECT_TRUE(watch.ops.empty()) << watch.dump();
}

// A large group costs one sync of the file system per directory instead of one per file.
TEST_F(DurableSyncTest, LargeGroupSyncsTheFileSystemOncePerDirectory) {
    written(20);
    DiskWatch watch;
    EXPECT_EQ(durable_sync(), 0);
    EXPECT_EQ(watch.count(DiskEvent::SyncFile), 0u) << watch.dump();
    EXPECT_EQ(watch.count(DiskEvent::SyncFileSystem, dir->file("a")), 1u) << watch.dump();
    EXPECT_EQ(watch.count(DiskEvent::SyncFileSystem, dir->file("b")), 1u) << watch.dump();
    EXPECT_EQ(durable_pending_files(), 0u);
}

// A sync that fails is reported and the record stays, so no input is removed on its strength;
// a recorded file that is gone meanwhile (consumed, renamed) is no failure.
TEST_F(DurableSyncTest, FailedSyncIsReportedAndKeepsTheRecord) {
    struct Case {
        const char* name;
        int files;  // in a, besides the one in b
        DiskEvent event;
        std::string pathEnd;
        int error;
        int want;
    };
    const Case cases[] = {
        {"file sync fails", 2, DiskEvent::SyncFile, "a/f1", EIO, EIO},
        {"directory sync fails", 2, DiskEvent::SyncDir, "/b", ENOSPC, ENOSPC},
        {"file system sync fails", 12, DiskEvent::SyncFileSystem, "/a", EIO, EIO},
        {"file gone meanwhile", 2, DiskEvent::SyncFile, "a/f0", ENOENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        durable_reset();
        written(c.files);
        size_t pending = durable_pending_files();
        {
            DiskWatch watch;
            watch.fail(c.event, c.pathEnd, c.error, 1);
            EXPECT_EQ(durable_sync(), c.want) << watch.dump();
        }
        if (c.want == 0) {
            EXPECT_EQ(durable_pending_files(), 0u);
            continue;
        }
        EXPECT_EQ(durable_pending_files(), pending);
        // The next round, on a sound disk, covers the same files.
        DiskWatch again;
        EXPECT_EQ(durable_sync(), 0);
        EXPECT_EQ(durable_pending_files(), 0u);
        EXPECT_NE(again.durable_at(dir->file("b/g"), dir->file("b")), DiskWatch::npos)
            << again.dump();
    }
}

}  // namespace
}  // namespace kestra
