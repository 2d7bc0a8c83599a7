// SPDX-License-Identifier: GPL-2.0-or-later
// The UUCP job writer and the spool sequence numbers: names, contents, both spool layouts,
// exclusive creation, clean-up, and Taylor UUCP's uustat listing what the writer queues.
#include "uucp/jobwriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/fsutil.h"
#include "support/gatedlog.h"
#include "support/platform.h"
#include "uucp/sequence.h"
#include "uucp/spoollayout.h"
#include "uucp/spoolnames.h"

namespace kestra {
namespace {

using test::file_exists;
using test::list_dir;
using test::read_file;
using test::write_file;

class JobWriterTest : public test::TestEnv {
  protected:
    explicit JobWriterTest(test::Reach reach = test::Reach::Self) : TestEnv(reach) {}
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
    // One whole job; false when the writer refused it.
    bool job(const std::string& command, bool isMail, const std::string& text, bool batched = false,
             const std::string& sender = "bob@fido.org") {
        std::optional<UucpJob> j =
            uucp_job_open(command, isMail, batched, isMail ? &sender : nullptr);
        if (!j) return false;
        std::fputs(text.c_str(), j->data());
        return uucp_job_finish(*j) && uucp_jobs_publish();
    }
    // A job opened and half written by a run that then ends without a word, as a killed one
    // would: its command file is staged already. A child process plays that run.
    static void job_opened_by_a_run_that_dies() {
        const pid_t child = fork();
        if (child == 0) {
            std::optional<UucpJob> open = uucp_job_open("C rmail e@f", true, false, nullptr);
            if (open) std::fputs("half", open->data());
            _exit(open ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(status, 0);
        uucp_jobs_reset();
    }
    // A published mail job of the site: its data file D.<data> with that text, the execute
    // file D.<execute> that runs the command on it, and the command file that sends both.
    void expect_mail_job(const std::string& data, const std::string& execute,
                         const std::string& commandFile, const std::string& command,
                         const std::string& text) const {
        EXPECT_EQ(read_file(site + "D." + data), text);
        EXPECT_EQ(read_file(site + "D." + execute), "U daemon gate\nR daemon\nF D." + data +
                                                        "\nI D." + data + "\nC " + command + "\n");
        EXPECT_EQ(read_file(site + commandFile), "S D." + data + " D." + data + " uucp - D." +
                                                     data + " 0666\nS D." + execute + " X." +
                                                     execute + " uucp - D." + execute + " 0666\n");
    }
    std::string site;
};

TEST_F(JobWriterTest, MailJobTakesThreeConsecutiveValues) {
    std::optional<UucpJob> j = uucp_job_open("C rmail alice@x.org", true, false, nullptr);
    ASSERT_TRUE(j);
    // Until the data is complete the transport sees nothing but the data file, and the command
    // file staged before it, which names it.
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{".kestra-C.uplinkA000a2", "D.uplinkA000a0"}));
    std::fputs("From bob\nhello\n", j->data());
    ASSERT_TRUE(uucp_job_finish(*j));
    // The command file waits under a temporary name for the round that syncs and publishes.
    EXPECT_EQ(list_dir(site), (std::vector<std::string>{".kestra-C.uplinkA000a2", "D.uplinkA000a0",
                                                        "D.uplinkA000a1"}));
    ASSERT_TRUE(uucp_jobs_publish());
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkA000a2", "D.uplinkA000a0", "D.uplinkA000a1"}));
    expect_mail_job("uplinkA000a0", "uplinkA000a1", "C.uplinkA000a2", "rmail alice@x.org",
                    "From bob\nhello\n");
}

// Command files are published in rounds: a full round comes by itself, and an input is removed
// only once every job made from it has been published.
TEST_F(JobWriterTest, CommandFilesArePublishedInRoundsBeforeInputGoes) {
    auto commandFiles = [this] {
        size_t n = 0;
        for (const std::string& name : list_dir(site)) n += name.compare(0, 2, "C.") == 0;
        return n;
    };
    // An input whose jobs are written goes with the round that publishes them, not later.
    cfg.killFiles = true;
    write_file(dir->file("early"), "packet");
    for (size_t i = 1; i < kPublishRoundJobs; ++i) {
        std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, false, nullptr);
        ASSERT_TRUE(j);
        ASSERT_TRUE(uucp_job_finish(*j));
        if (i == 1) {
            ASSERT_EQ(kill_file(dir->file("early")), 0);
        }
    }
    EXPECT_EQ(commandFiles(), 0u);
    EXPECT_TRUE(file_exists(dir->file("early")));
    std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, false, nullptr);
    ASSERT_TRUE(j && uucp_job_finish(*j));
    EXPECT_EQ(commandFiles(), kPublishRoundJobs);
    EXPECT_EQ(list_dir(site).size(), 3 * kPublishRoundJobs);  // no temporary name left
    EXPECT_FALSE(file_exists(dir->file("early")));

    write_file(dir->file("input"), "packet");
    j = uucp_job_open("C rmail a@b", true, false, nullptr);
    ASSERT_TRUE(j && uucp_job_finish(*j));
    ASSERT_EQ(kill_file(dir->file("input")), 0);
    EXPECT_EQ(kill_flush(), 0);
    EXPECT_FALSE(file_exists(dir->file("input")));
    EXPECT_EQ(commandFiles(), kPublishRoundJobs + 1);
}

// A job whose command file cannot be published is dropped whole, and no input of the run is
// removed after it: the next run gates it again.
TEST_F(JobWriterTest, UnpublishedJobKeepsTheInputs) {
    test::LogCapture log(dir->path());
    cfg.killFiles = true;
    std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, false, nullptr);
    ASSERT_TRUE(j && uucp_job_finish(*j));
    ASSERT_EQ(platform_remove(site + ".kestra-C.uplinkA000a2"), 0);
    write_file(dir->file("input"), "packet");
    ASSERT_EQ(kill_file(dir->file("input")), 0);
    EXPECT_NE(kill_flush(), 0);
    EXPECT_TRUE(file_exists(dir->file("input")));
    EXPECT_TRUE(list_dir(site).empty());
    EXPECT_TRUE(log.has(4, "Could not open " + site + "C.uplinkA000a2 for write")) << log.dump();
    EXPECT_TRUE(log.has(4, "Output of this run was lost: 1 input file kept")) << log.dump();

    // Later jobs are published, but the run removes no input any more.
    EXPECT_FALSE(job("C rmail a@b", true, "x\n"));  // publishing still reports the loss
    EXPECT_TRUE(file_exists(site + "C.uplinkA000a5"));
    write_file(dir->file("second"), "packet");
    ASSERT_EQ(kill_file(dir->file("second")), 0);
    EXPECT_NE(kill_flush(), 0);
    EXPECT_TRUE(file_exists(dir->file("second")));
}

// A job waiting for the batch step has its data only: its input waits with it.
TEST_F(JobWriterTest, InputWaitsForTheBatchStep) {
    cfg.killFiles = true;
    cfg.ExportBSMTP = 1;
    cfg.BatchMail = "true";
    std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, true, nullptr);
    ASSERT_TRUE(j && uucp_job_finish(*j));
    ASSERT_EQ(pendingMailJobs.size(), 1u);
    write_file(dir->file("input"), "packet");
    ASSERT_EQ(kill_file(dir->file("input")), 0);
    EXPECT_EQ(kill_flush(), 0);
    EXPECT_TRUE(file_exists(dir->file("input")));
    for (PendingJob& job : pendingMailJobs) ASSERT_TRUE(uucp_job_write_control(job, job.command));
    pendingMailJobs.clear();
    EXPECT_EQ(kill_flush(), 0);
    EXPECT_FALSE(file_exists(dir->file("input")));
    EXPECT_TRUE(file_exists(site + "C.uplinkA000a2"));
}

TEST_F(JobWriterTest, SeparateNewsHostUsesItsGradeAndSequence) {
    cfg.NewsHost = "newsy";
    cfg.separateNewsHost = true;
    cfg.Newsgrade = 'N';
    spool_sequence_set(1, "01000");
    ASSERT_TRUE(job("C rnews", false, "article\n"));
    EXPECT_EQ(list_dir(cfg.SpoolDir + "newsy"),
              (std::vector<std::string>{"C.newsyN01003", "D.newsyN01001", "D.newsyN01002"}));
    EXPECT_EQ(spool_sequence(0), "0009z");
    EXPECT_NE(read_file(cfg.SpoolDir + "newsy/D.newsyN01002").find("\nC rnews\n"),
              std::string::npos);
}

TEST_F(JobWriterTest, LongSequenceContributesItsFirstFive) {
    spool_sequence_set(0, "0a1b2c3");
    ASSERT_TRUE(job("C rmail a@b", true, "x\n"));
    for (const std::string& n : list_dir(site))
        EXPECT_EQ(n.size(), std::string("D.uplinkA0a1b2").size()) << n;
}

TEST_F(JobWriterTest, TakenNamesAdvanceTheSequenceAndStayUntouched) {
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    write_file(site + "D.uplinkA000a0", "queued by the transport\n");
    write_file(site + "C.uplinkA000a2", "S queued\n");
    ASSERT_TRUE(job("C rmail a@b", true, "From x\nnew\n"));
    EXPECT_EQ(read_file(site + "D.uplinkA000a0"), "queued by the transport\n");
    EXPECT_EQ(read_file(site + "C.uplinkA000a2"), "S queued\n");
    // Each name is checked on its own: the data file moves to 000a1, the execute file may
    // take 000a2 because only the command file of that value exists.
    EXPECT_EQ(read_file(site + "D.uplinkA000a1"), "From x\nnew\n");
    EXPECT_NE(read_file(site + "D.uplinkA000a2").find("F D.uplinkA000a1\n"), std::string::npos);
    EXPECT_NE(read_file(site + "C.uplinkA000a3").find("X.uplinkA000a2"), std::string::npos);
}

// The execute file's name is taken when the job opens: the name moves on when the execute
// file is written, and a job dropped before that removes nothing under the taken name.
TEST_F(JobWriterTest, TakenExecuteNameMovesOnAndStaysUntouched) {
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    const std::vector<std::string> taken = {"C.uplinkA000a1", "D.uplinkA000a1", "D.uplinkA000a4"};
    for (const std::string& name : taken) write_file(site + name, "queued by the transport\n");
    {
        std::optional<UucpJob> dropped = uucp_job_open("C rmail a@b", true, false, nullptr);
        ASSERT_TRUE(dropped);
        std::fputs("never finished", dropped->data());
    }
    EXPECT_EQ(list_dir(site), taken);
    PendingJob removed;
    removed.dataPath = site + "D.uplinkA000a0";
    removed.executePath = site + "D.uplinkA000a1";
    removed.commandPath = site + "C.uplinkA000a1";
    uucp_job_remove(removed);  // it never wrote an execute file and was never published
    EXPECT_EQ(list_dir(site), taken);

    ASSERT_TRUE(job("C rmail a@b", true, "From x\nnew\n"));
    for (const std::string& name : taken)
        EXPECT_EQ(read_file(site + name), "queued by the transport\n") << name;
    // The data file and the command file keep their names, the execute file takes the next.
    expect_mail_job("uplinkA000a3", "uplinkA000a6", "C.uplinkA000a5", "rmail a@b", "From x\nnew\n");
    EXPECT_EQ(list_dir(site).size(), taken.size() + 3);
}

// A run that ends while a job is written leaves its command file staged, naming an execute
// file not written yet: the next start leaves a file someone else holds under that name.
TEST_F(JobWriterTest, LeftoversOfAnInterruptedJobSpareWhatItNeverWrote) {
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    write_file(site + "D.uplinkA000a1", "queued by the transport\n");
    ASSERT_NO_FATAL_FAILURE(job_opened_by_a_run_that_dies());
    EXPECT_EQ(list_dir(site), (std::vector<std::string>{".kestra-C.uplinkA000a2", "D.uplinkA000a0",
                                                        "D.uplinkA000a1"}));
    EXPECT_EQ(uucp_jobs_clear_leftovers(), 2);
    EXPECT_EQ(list_dir(site), (std::vector<std::string>{"D.uplinkA000a1"}));
    EXPECT_EQ(read_file(site + "D.uplinkA000a1"), "queued by the transport\n");

    // A run that ends after staging, before its data file's exclusive creation found the name
    // taken: the file under the data name is older than the staged command file and stays.
    write_file(site + "D.uplinkA000b0", "queued earlier\n");
    ASSERT_EQ(test::run_program("touch", {"-d", "@1700000000", site + "D.uplinkA000b0"}).status, 0);
    write_file(site + ".kestra-C.uplinkA000b2",
               "S D.uplinkA000b0 D.uplinkA000b0 uucp -C D.uplinkA000b0 0666\n"
               "S D.uplinkA000b1 X.uplinkA000b1 uucp -C D.uplinkA000b1 0666\n");
    EXPECT_EQ(uucp_jobs_clear_leftovers(), 1);
    EXPECT_EQ(list_dir(site), (std::vector<std::string>{"D.uplinkA000a1", "D.uplinkA000b0"}));
}

TEST_F(JobWriterTest, UnfinishedJobLeavesNothing) {
    {
        std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, false, nullptr);
        ASSERT_TRUE(j);
        std::fputs("partial", j->data());
    }
    EXPECT_TRUE(list_dir(site).empty());
    test::LogCapture log(dir->path());
    EXPECT_FALSE(job("C rmail a@b\nC evil", true, "x\n"));
    EXPECT_TRUE(list_dir(site).empty());
}

TEST_F(JobWriterTest, FailuresAreLoggedAndCleanedUp) {
    test::LogCapture log(dir->path());
    // The command file's temporary name is blocked: the job is removed whole.
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    ASSERT_EQ(platform_mkdir(site + ".kestra-C.uplinkA000a2"), 0);
    write_file(site + ".kestra-C.uplinkA000a2/x", "");
    EXPECT_FALSE(job("C rmail a@b", true, "x\n"));
    EXPECT_TRUE(log.has(4, "Could not open " + site + "C.uplinkA000a2 for write")) << log.dump();
    EXPECT_EQ(list_dir(site), (std::vector<std::string>{".kestra-C.uplinkA000a2"}));

    // The neighbour's directory cannot exist: no command file is staged, so no data file.
    cfg.MailHost = "blocked";
    write_file(cfg.SpoolDir + "blocked", "a file where the directory belongs");
    EXPECT_FALSE(uucp_job_open("C rmail a@b", true, false, nullptr));
    EXPECT_TRUE(log.has(4, "Could not open " + cfg.SpoolDir + "blocked/C.blockedA000a5 for write"))
        << log.dump();
}

TEST_F(JobWriterTest, MappedNamesRoundTripThroughTheSequenceRecovery) {
    cfg.UUCPTruenames = false;
    ASSERT_TRUE(job("C rmail a@b", true, "From x\nmapped\n"));
    for (const char* sub : {"C", "D", "X", "XQT"}) EXPECT_TRUE(platform_is_dir(site + sub)) << sub;
    EXPECT_EQ(read_file(cfg.SpoolDir + importpath("D.uplinkA000a0", "uplink")), "From x\nmapped\n");
    EXPECT_TRUE(file_exists(cfg.SpoolDir + importpath("D.uplinkA000a1", "uplink")));
    std::string command = cfg.SpoolDir + importpath("C.uplinkA000a2", "uplink");
    EXPECT_EQ(command.substr(0, site.size() + 2), site + "C/");
    EXPECT_TRUE(file_exists(command));

    test::LogCapture log(dir->path());
    init_spool_sequence(0, "uplink");
    EXPECT_EQ(spool_sequence(0), "000a2");
    EXPECT_TRUE(log.has(0, "Decode for seq# " + command + " -> C.uplinkA000a2")) << log.dump();
}

TEST_F(JobWriterTest, TaylorLayoutQueuesInCDotAndDDotAndRecoversItsSequence) {
    cfg.UUCPTruenames = false;
    cfg.UUCPTaylorSpool = true;
    cfg.Mailgrade = 'C';
    ASSERT_TRUE(job("C rmail a@b", true, "From x\ntaylor\n"));
    for (const char* sub : {"C.", "D.", "X."}) EXPECT_TRUE(platform_is_dir(site + sub)) << sub;
    // The grade right after "C." (Taylor's uucico takes it from there); spool files are sent
    // with the option C.
    EXPECT_EQ(list_dir(site + "C."), (std::vector<std::string>{"C.Cuplink000a2"}));
    EXPECT_EQ(list_dir(site + "D."),
              (std::vector<std::string>{"D.uplinkC000a0", "D.uplinkC000a1"}));
    EXPECT_EQ(read_file(site + "C./C.Cuplink000a2"),
              "S D.uplinkC000a0 D.uplinkC000a0 uucp -C D.uplinkC000a0 0666\n"
              "S D.uplinkC000a1 X.uplinkC000a1 uucp -C D.uplinkC000a1 0666\n");
    EXPECT_EQ(read_file(site + "D./D.uplinkC000a0"), "From x\ntaylor\n");

    // The gateway's own command files give the sequence; one of Taylor's uux does not.
    write_file(site + "C./C.Nzzzzzzzzzzz",
               "E D.0001 D.gateN0001 root -C D.0001 0666 \"\" 0 rnews\n");
    init_spool_sequence(0, "uplink");
    EXPECT_EQ(spool_sequence(0), "000a2");
}

TEST_F(JobWriterTest, StagedJobsOfAnInterruptedRunAreClearedAtTheNextStart) {
    for (bool taylor : {false, true}) {
        SCOPED_TRACE(taylor ? "Taylor layout" : "true names");
        (void)test::run_program("/bin/rm", {"-rf", cfg.SpoolDir});
        uucp_jobs_reset();
        cfg.UUCPTruenames = !taylor;
        cfg.UUCPTaylorSpool = taylor;
        test::LogCapture log(dir->path());
        const std::string cdir = taylor ? site + "C./" : site;
        const std::string ddir = taylor ? site + "D./" : site;
        ASSERT_TRUE(job("C rmail a@b", true, "published\n"));
        // Not the writer's: another program's file and a data file no staged job names.
        write_file(site + ".kestra-notes", "x");
        write_file(ddir + "D.uplinkA99990", "someone's");
        const std::vector<std::string> dataFiles = list_dir(ddir), commandFiles = list_dir(cdir);
        // Finished but never published: the run ends here as a crash would end it.
        std::optional<UucpJob> j = uucp_job_open("C rmail c@d", true, false, nullptr);
        ASSERT_TRUE(j);
        std::fputs("staged\n", j->data());
        ASSERT_TRUE(uucp_job_finish(*j));
        j.reset();
        // Opened and being written when the crash came.
        ASSERT_NO_FATAL_FAILURE(job_opened_by_a_run_that_dies());

        EXPECT_EQ(uucp_jobs_clear_leftovers(), 5);
        EXPECT_EQ(list_dir(ddir), dataFiles);
        EXPECT_EQ(list_dir(cdir), commandFiles);
        int lines = 0;
        for (const auto& e : log.entries())
            lines += e.level == 3 && e.text.find("left by an interrupted run") != std::string::npos;
        EXPECT_EQ(lines, 5) << log.dump();
    }
}

// The record of gated messages is written in the round that makes the jobs durable, before
// they are published; a job the record names that a crash left staged is published by the
// next start, one it does not name is taken back.
TEST_F(JobWriterTest, RecordedStagedJobsArePublishedAtTheNextStart) {
    ASSERT_EQ(gated_open(dir->file("kestra.gated"), platform_now(), 14), 0);
    std::optional<UucpJob> j = uucp_job_open("C rmail a@b", true, false, nullptr);
    ASSERT_TRUE(j);
    uucp_job_add_key(*j, gated_key({"first"}));
    std::fputs("first\n", j->data());
    ASSERT_TRUE(uucp_job_finish(*j) && uucp_jobs_publish());
    EXPECT_TRUE(file_exists(site + "C.uplinkA000a2"));
    EXPECT_NE(read_file(dir->file("kestra.gated"))
                  .find(gated_key({"first"}) + " uplink/C.uplinkA000a2\n"),
              std::string::npos);

    // Two jobs staged; the crash comes after the record named the first one only.
    for (const char* name : {"second", "third"}) {
        std::optional<UucpJob> s = uucp_job_open("C rmail a@b", true, false, nullptr);
        ASSERT_TRUE(s);
        std::fputs(name, s->data());
        ASSERT_TRUE(uucp_job_finish(*s));
    }
    gated_add(gated_key({"second"}), "uplink/C.uplinkA000a5", platform_now());
    ASSERT_EQ(gated_commit(), 0);
    uucp_jobs_reset();
    gated_close();

    test::LogCapture log(dir->path());
    ASSERT_EQ(gated_open(dir->file("kestra.gated"), platform_now(), 14), 0);
    EXPECT_TRUE(gated_known(gated_key({"second"})));
    EXPECT_EQ(uucp_jobs_clear_leftovers(), 3);
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkA000a2", "C.uplinkA000a5", "D.uplinkA000a0",
                                        "D.uplinkA000a1", "D.uplinkA000a3", "D.uplinkA000a4"}));
    EXPECT_EQ(read_file(site + "D.uplinkA000a3"), "second");
    EXPECT_TRUE(
        log.has(3, "Published " + site + "C.uplinkA000a5, left staged by an interrupted run"))
        << log.dump();
    gated_close();
}

TEST_F(JobWriterTest, SequenceRecovery) {
    // True names: the highest sequence part, whatever the grade letter.
    ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
    ASSERT_EQ(platform_mkdir(site), 0);
    for (const char* n : {"C.uplinkA0009", "C.uplinkN0005", "C.uplinkA0003", "D.uplinkA0zzz"})
        write_file(site + n, "");
    init_spool_sequence(0, "uplink");
    EXPECT_EQ(spool_sequence(0), "0009");
    EXPECT_EQ(spool_sequence_next(0), "000a");

    // An empty spool: the masked clock, five hexadecimal digits.
    init_spool_sequence(1, "empty");
    EXPECT_EQ(spool_sequence(1), "01c72");  // 1797307506 & 0x1FFF = 0x1c72
    EXPECT_EQ(unsigned(std::stoul(spool_sequence(1), nullptr, 16)) & ~0x1FFFu, 0u);

    // Mapped names: the newest command file of the news host maps back to C.newshostN0a1b.
    cfg.UUCPTruenames = false;
    std::string local = cfg.SpoolDir + importpath("C.newshostN0a1b", "newshost");
    ASSERT_EQ(make_dir_path(local.substr(0, local.rfind('/'))), 0);
    write_file(local, "S x\n");
    init_spool_sequence(1, "newshost");
    EXPECT_EQ(spool_sequence(1), "0a1b");

    // Names that cannot give a sequence are passed over.
    EXPECT_EQ(spool_sequence_part("C.uplinkA", "uplink"), "");
    EXPECT_EQ(spool_sequence_part("C.uplinkA0/1", "uplink"), "");
    EXPECT_EQ(spool_sequence_part("C.uplinkA0a1b2c3", "uplink"), "0a1b2");
}

// uustat runs set-user-id uucp: the spool lies where every user can enter.
class JobWriterUustatTest : public JobWriterTest {
  protected:
    JobWriterUustatTest() : JobWriterTest(test::Reach::Peers) {}
};

// Taylor UUCP's uustat reads the command files and execute files the writer makes. Its own
// layout keeps them in the subdirectories "C.", "D." and "X."; links to the site directory let
// it find the true-name files.
TEST_F(JobWriterUustatTest, UustatListsTheQueuedJobs) {
    KESTRA_REQUIRE_PEER("uustat");
    ASSERT_TRUE(job("C rmail alice@example.org carol@example.org", true, "From bob\nhello\n"));
    ASSERT_TRUE(job("C rnews", false, "Newsgroups: x\n\nbody\n"));
    for (const char* link : {"C.", "D.", "X."})
        ASSERT_EQ(test::run_program("/bin/ln", {"-s", ".", site + link}).status, 0);
    std::string root = dir->path();
    // uustat runs as the uucp user: it must reach the spool.
    ASSERT_EQ(test::run_program("/bin/chmod", {"-R", "a+rX", root}).status, 0);
    write_file(root + "/config", "nodename gate\nspool " + root + "/spool\nlockdir " + root +
                                     "\nlogfile " + root + "/uulog\nstatfile " + root +
                                     "/uustats\nsysfile " + root + "/sys\nportfile " + root +
                                     "/port\n");
    write_file(root + "/sys", "system uplink\ntime any\n");
    write_file(root + "/port", "");
    test::RunResult r = test::run_program("uustat", {"-I", root + "/config", "-a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("uplink.uplinkA000a2 uplink"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Executing rmail alice@example.org carol@example.org"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("uplink.uplinkN000a5 uplink"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Executing rnews"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestra
