// SPDX-License-Identifier: GPL-2.0-or-later
// The job writer's publishing round as the disk sees it: everything a job needs is on the disk
// before its command file gets the name the transport looks for, and that name reaches the
// disk before input goes; what an earlier run left and what a sender may not carry.
#include <gtest/gtest.h>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/durable.h"
#include "support/platform.h"
#include "uucp/jobwriter.h"
#include "uucp/sequence.h"

namespace kestra {
namespace {

using test::DiskWatch;
using test::list_dir;
using test::read_file;
using test::write_file;

class JobPublishTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        uucp_jobs_reset();
        cfg.SpoolDir = dir->path() + "/spool/";
        cfg.MailHost = cfg.NewsHost = "uplink";
        cfg.Nodename = "gate";
        cfg.UUCPTruenames = true;
        spool_sequence_set(0, "0009z");
        site = cfg.SpoolDir + "uplink/";
    }
    void TearDown() override {
        uucp_jobs_reset();
        TestEnv::TearDown();
    }
    // One mail job, finished but not yet published (data A000a0, execute a1, command a2).
    bool mail_job(const std::string& sender = "bob@fido.org",
                  const std::string& command = "C rmail alice@x.org") {
        std::optional<UucpJob> j = uucp_job_open(command, true, false, &sender);
        if (!j) return false;
        std::fputs("From bob\nhello\n", j->data());
        return uucp_job_finish(*j);
    }
    std::string site;
};

TEST_F(JobPublishTest, CommandFileIsNamedOnlyAfterItsJobIsOnTheDisk) {
    ASSERT_TRUE(mail_job());
    DiskWatch watch;
    ASSERT_TRUE(uucp_jobs_publish());
    size_t named = watch.first(DiskEvent::Rename, "/C.uplinkA000a2");
    ASSERT_NE(named, DiskWatch::npos) << watch.dump();
    for (const char* file : {"/D.uplinkA000a0", "/D.uplinkA000a1", "/.kestra-C.uplinkA000a2"}) {
        size_t durable = watch.durable_at(file, "uplink");
        EXPECT_NE(durable, DiskWatch::npos) << file << "\n" << watch.dump();
        EXPECT_LT(durable, named) << file << "\n" << watch.dump();
    }

    // The new name itself is on the disk before any input of the run is removed.
    watch.clear();
    write_file(dir->file("input"), "the mail that was gated");
    cfg.killFiles = true;
    EXPECT_EQ(kill_file(dir->file("input")), 0);
    EXPECT_EQ(kill_flush(), 0);
    size_t removed = watch.first(DiskEvent::Remove, "/input");
    size_t nameSynced = watch.first(DiskEvent::SyncDir, "/uplink");
    ASSERT_NE(removed, DiskWatch::npos) << watch.dump();
    EXPECT_LT(nameSynced, removed) << watch.dump();
    EXPECT_FALSE(test::file_exists(dir->file("input")));
}

// A disk that fails the round's sync: no command file is named and the job is taken back.
TEST_F(JobPublishTest, FailedSyncPublishesNothing) {
    ASSERT_TRUE(mail_job());
    DiskWatch watch;
    watch.fail(DiskEvent::SyncDir, "uplink");
    test::LogCapture log(dir->path());
    EXPECT_FALSE(uucp_jobs_publish());
    EXPECT_EQ(watch.count(DiskEvent::Rename), 0u) << watch.dump();
    EXPECT_TRUE(list_dir(site).empty()) << list_dir(site).size();
    EXPECT_TRUE(log.contains("Could not sync the UUCP jobs written")) << log.dump();
}

// A run that ended between writing and renaming left its staged command file; the name was
// never used, so the next job under it is written all the same.
TEST_F(JobPublishTest, TemporariesOfAnEndedRunAreReplaced) {
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    write_file(site + ".kestra-C.uplinkA000a2", "stale command");
    ASSERT_TRUE(mail_job());
    ASSERT_TRUE(uucp_jobs_publish());
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkA000a2", "D.uplinkA000a0", "D.uplinkA000a1"}));
    EXPECT_EQ(read_file(site + "C.uplinkA000a2").substr(0, 17), "S D.uplinkA000a0 ");
    EXPECT_NE(read_file(site + "D.uplinkA000a1").find("\nC rmail alice@x.org\n"),
              std::string::npos);
}

// A line end in the sender or the command would add lines to the execute file or commands to
// a batch: such a job is refused before anything is written.
TEST_F(JobPublishTest, LineEndsInSenderOrCommandRefuseTheJob) {
    struct Case {
        const char* sender;
        const char* command;
    } cases[] = {
        {"bob@fido.org\nRCPT TO:<victim@x.org>", "C rmail alice@x.org"},
        {"bob@fido.org\r", "C rmail alice@x.org"},
        {"bob@fido.org", "C rmail alice@x.org\nC rnews"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::visible(std::string(c.sender) + "|" + c.command));
        test::LogCapture log(dir->path());
        EXPECT_FALSE(mail_job(c.sender, c.command));
        EXPECT_TRUE(log.has(5, "Line end inside a UUCP command or sender, job dropped"))
            << log.dump();
        EXPECT_TRUE(list_dir(site).empty());
        EXPECT_EQ(durable_pending_files(), 0u);
    }
}

}  // namespace
}  // namespace kestra
