// SPDX-License-Identifier: GPL-2.0-or-later
// Outgoing batches: the batched-SMTP and news streams, the two calls of the batch command,
// what the spool holds after a batch that was made and after one that failed, and exim taking
// the stream.
#include "uucp/outbatch.h"

#include <gtest/gtest.h>

#include <csignal>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"
#include "uucp/sequence.h"

namespace kestra {
namespace {

using test::list_dir;
using test::read_file;
using test::write_file;

// The tests queue jobs with mail() and news(), flush them, and then compare the site directory
// with exact file names. Those names depend on the sequence set in SetUp and on the order in which
// jobs are opened.
class OutBatchTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The lists of waiting jobs are global, so they are cleared before and after each test; a
        // leftover job would join the next test's batch.
        uucp_jobs_reset();
        cfg.SpoolDir = dir->path() + "/spool/";
        cfg.MailHost = cfg.NewsHost = "uplink";
        cfg.Nodename = "gate";
        cfg.fullDomain = "gate.example.org";
        cfg.UUCPTruenames = true;
        cfg.ExportBSMTP = 1;
        // From this start the first job gets names ending in a0, a1 and a2 for its data, execute
        // and command file. Each further job takes the next three, so the second mail's data file
        // ends in a3.
        spool_sequence_set(0, "0009z");
        site = cfg.SpoolDir + "uplink/";
        // Keeps the batch: the first call stores standard input under the temporary name, the
        // second copies it to the data file unless told to fail.
        std::string d = dir->path();
        // The number of arguments tells the calls apart: one for the first, three for the second
        // (temporary name, flag, data file). The second call saves its copy as "stream" before it
        // looks for fail-second, and exits 3 without writing the data file if that exists.
        write_file(d + "/batch.sh", "if [ $# -eq 1 ]; then cat > \"$1\"; echo \"first $1\" >> " +
                                        d +
                                        "/calls; exit 0; fi\n"
                                        "echo \"second $2\" >> " +
                                        d + "/calls\ncp \"$1\" " + d + "/stream\n[ -f " + d +
                                        "/fail-second ] && exit 3\ncp \"$1\" \"$3\"\n");
        cfg.BatchMail = cfg.BatchNews = "sh " + d + "/batch.sh";
        temp = d + "/mailtmp";
    }
    void TearDown() override {
        uucp_jobs_reset();
        TestEnv::TearDown();
    }
    // An ASSERT that fails here returns from this helper only, so the calling test goes on. The
    // text is written by length, not as a C string.
    void mail(const std::string& recipients, const std::string& text,
              const std::string& sender = "bob@fido.example") {
        std::optional<UucpJob> j = uucp_job_open("C rmail " + recipients, true, true, &sender);
        ASSERT_TRUE(j);
        std::fwrite(text.data(), 1, text.size(), j->data());
        ASSERT_TRUE(uucp_job_finish(*j));
    }
    // News has no envelope sender, hence the null pointer.
    void news(const std::string& text) {
        std::optional<UucpJob> j = uucp_job_open("C rnews", false, true, nullptr);
        ASSERT_TRUE(j);
        std::fwrite(text.data(), 1, text.size(), j->data());
        ASSERT_TRUE(uucp_job_finish(*j));
    }
    // The mails differ on purpose: one recipient, then two recipients with lines that begin with a
    // dot, then an empty sender with a text that lacks its last line feed.
    void three_mails() {
        mail("alice@x.org", "From bob Tue Dec 15\nSubject: one\n\nfirst\n");
        mail("carol@y.org dave@z.org", "From bob Tue Dec 15\nSubject: two\n\n.hidden\n.\nend\n");
        mail("erin@x.org", "From bob Tue Dec 15\nSubject: three\n\nthird", "");
    }
    std::string site, temp;
};

// One HELO and one QUIT enclose all three mails, and the "From " lines are gone. Lines that begin
// with a dot get a second one, so ".hidden" becomes "..hidden". The empty sender becomes "<>", and
// "third" gets a line feed so that the closing dot stands on its own line.
const char* kThreeMailStream =
    "HELO gate.example.org\n"
    "MAIL FROM:<bob@fido.example>\nRCPT TO:<alice@x.org>\nDATA\nSubject: one\n\nfirst\n.\n"
    "MAIL FROM:<bob@fido.example>\nRCPT TO:<carol@y.org>\nRCPT TO:<dave@z.org>\nDATA\n"
    "Subject: two\n\n..hidden\n..\nend\n.\n"
    "MAIL FROM:<>\nRCPT TO:<erin@x.org>\nDATA\nSubject: three\n\nthird\n.\n"
    "QUIT\n";

TEST_F(OutBatchTest, MailJobsWaitForTheBatchAndLeaveAsOne) {
    three_mails();
    // Waiting jobs have their data and their staged command files only: the transport cannot
    // send them yet.
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{".kestra-C.uplinkA000a2", ".kestra-C.uplinkA000a5",
                                        ".kestra-C.uplinkA000a8", "D.uplinkA000a0",
                                        "D.uplinkA000a3", "D.uplinkA000a6"}));
    ASSERT_EQ(pendingMailJobs.size(), 3u);
    // The recipients are kept as one string with blanks between them; the stream turns this one
    // into two RCPT lines.
    EXPECT_EQ(pendingMailJobs[1].recipients, "carol@y.org dave@z.org");

    test::LogCapture log(dir->path());
    EXPECT_EQ(flush_batch(true, temp, cfg.BatchMail, pendingMailJobs), 0);
    EXPECT_TRUE(pendingMailJobs.empty());
    EXPECT_EQ(read_file(dir->file("stream")), kThreeMailStream);
    // Each call happens once and in this order. ExportBSMTP 1 gives the second call the flag -u.
    EXPECT_EQ(read_file(dir->file("calls")), "first " + temp + "\nsecond -u\n");
    EXPECT_FALSE(test::file_exists(temp));
    // The batch is a job of its own, with the next three names.
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkA000ab", "D.uplinkA000a9", "D.uplinkA000aa"}));
    EXPECT_EQ(read_file(site + "D.uplinkA000a9"), kThreeMailStream);
    // The execute file names the batch's data both as a required file (F) and as standard input
    // (I) of rsmtp.
    EXPECT_EQ(read_file(site + "D.uplinkA000aa"),
              "U daemon gate\nR daemon\nF D.uplinkA000a9\nI D.uplinkA000a9\nC rsmtp\n");
    // The second line sends the execute file under an X. name, which is what makes the receiving
    // side run it.
    EXPECT_EQ(read_file(site + "C.uplinkA000ab"),
              "S D.uplinkA000a9 D.uplinkA000a9 uucp - D.uplinkA000a9 0666\n"
              "S D.uplinkA000aa X.uplinkA000aa uucp - D.uplinkA000aa 0666\n");
    EXPECT_TRUE(log.has(2, "File " + site + "D.uplinkA000a3")) << log.dump();
    EXPECT_TRUE(log.has(0, "bsmtp from bob@fido.example to carol@y.org dave@z.org"));
    EXPECT_TRUE(log.contains("Calling sh "));
}

// ExportBSMTP 2 changes the flag to -c and the remote command to rcsmtp. The script only copies,
// so nothing is really compressed here. The single mail used a0 to a2, which leaves a3 to a5 for
// the batch.
TEST_F(OutBatchTest, CompressedBatchAsksForRcsmtp) {
    cfg.ExportBSMTP = 2;
    mail("alice@x.org", "From bob\n\nonly\n");
    EXPECT_EQ(flush_batch(true, temp, cfg.BatchMail, pendingMailJobs), 0);
    EXPECT_EQ(read_file(dir->file("calls")), "first " + temp + "\nsecond -c\n");
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkA000a5", "D.uplinkA000a3", "D.uplinkA000a4"}));
    EXPECT_NE(read_file(site + "D.uplinkA000a4").find("\nC rcsmtp\n"), std::string::npos);
}

// A batch that cannot be made loses nothing: every job leaves on its own, with the execute file
// that matches its data.
TEST_F(OutBatchTest, FailedBatchKeepsEveryJob) {
    struct Case {
        const char* name;
        std::string command;
        std::string bigText;  // appended to the first mail
        bool failSecond;
    };
    // "false" fails at once, whereas "true" reports success without reading anything. The last
    // case needs a text larger than a pipe can hold; a short one could sit in the pipe buffer and
    // the write would seem to succeed.
    const Case cases[] = {
        {"second call fails", cfg.BatchMail, "", true},
        {"first call fails", "false", "", false},
        {"command ends without reading (EPIPE)", "true", std::string(400000, 'x') + "\n", false},
    };
    // As in the gateway: a write into a pipe whose reader has gone fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts with no waiting jobs, an empty spool and the same sequence, because
        // all cases are compared with the same file names.
        uucp_jobs_reset();
        (void)test::run_program("/bin/rm", {"-rf", cfg.SpoolDir, dir->file("fail-second")});
        spool_sequence_set(0, "0009z");
        if (c.failSecond) write_file(dir->file("fail-second"), "");
        mail("alice@x.org", "From bob\n\nfirst\n" + c.bigText);
        mail("carol@y.org dave@z.org", "From bob\n\nsecond\n");
        test::LogCapture log(dir->path());
        EXPECT_EQ(flush_batch(true, temp, c.command, pendingMailJobs), -1);
        EXPECT_FALSE(test::file_exists(temp));
        // Both jobs have all three files under their first names, and the command files have lost
        // the staging prefix, so the transport can send them. No file of the batch remains.
        EXPECT_EQ(list_dir(site),
                  (std::vector<std::string>{"C.uplinkA000a2", "C.uplinkA000a5", "D.uplinkA000a0",
                                            "D.uplinkA000a1", "D.uplinkA000a3", "D.uplinkA000a4"}));
        // On its own a mail keeps its "From " line, which the batch stream would have dropped.
        EXPECT_EQ(read_file(site + "D.uplinkA000a0"), "From bob\n\nfirst\n" + c.bigText);
        EXPECT_EQ(
            read_file(site + "D.uplinkA000a4"),
            "U daemon gate\nR daemon\nF D.uplinkA000a3\nI D.uplinkA000a3\nC rmail carol@y.org "
            "dave@z.org\n");
        // The 3 is the exit status of batch.sh, so this log line belongs to the first case only.
        if (c.failSecond) {
            EXPECT_TRUE(log.has(2, "Compress call rc=3")) << log.dump();
        }
    }
}

// The counts include the line feed: 1233 letters and one line feed make 1234, and 566 and one make
// 567.
TEST_F(OutBatchTest, NewsBatchCountsEachArticle) {
    std::string one(1233, 'a'), two(566, 'b');
    one += '\n';
    two += '\n';
    news(one);
    news(two);
    test::LogCapture log(dir->path());
    batch_news(temp);
    EXPECT_TRUE(log.has(0, "Batch news"));
    EXPECT_EQ(read_file(dir->file("calls")), "first " + temp + "\nsecond -c\n");
    std::string want = "#! rnews 1234\n" + one + "#! rnews 567\n" + two;
    EXPECT_EQ(read_file(dir->file("stream")), want);
    // The two articles took a0 to a5, so the batch has a6 to a8.
    EXPECT_EQ(list_dir(site),
              (std::vector<std::string>{"C.uplinkN000a8", "D.uplinkN000a6", "D.uplinkN000a7"}));
    EXPECT_EQ(read_file(site + "D.uplinkN000a6"), want);
    EXPECT_NE(
        read_file(site + "D.uplinkN000a7").find("F D.uplinkN000a6\nI D.uplinkN000a6\nC rnews\n"),
        std::string::npos);
}

// Without a flush, release_pending_jobs writes the missing execute files and empties both lists.
// Mail and news draw on one sequence: the mail has a0 to a2 and the article a3 to a5.
TEST_F(OutBatchTest, JobsLeftWaitingLeaveOnTheirOwn) {
    mail("alice@x.org", "From bob\n\nbody\n");
    news("article\n");
    release_pending_jobs();
    EXPECT_TRUE(pendingMailJobs.empty());
    EXPECT_TRUE(pendingNewsJobs.empty());
    EXPECT_NE(read_file(site + "D.uplinkA000a1").find("\nC rmail alice@x.org\n"),
              std::string::npos);
    EXPECT_NE(read_file(site + "D.uplinkN000a4").find("\nC rnews\n"), std::string::npos);
    EXPECT_TRUE(test::file_exists(site + "C.uplinkN000a5"));
}

// exim reads the batched-SMTP stream and delivers every recipient.
TEST_F(OutBatchTest, EximTakesTheStream) {
    KESTRA_REQUIRE_PEER("exim");
    three_mails();
    ASSERT_EQ(flush_batch(true, temp, cfg.BatchMail, pendingMailJobs), 0);
    // Deliveries run as nobody: the way to the mailbox must be open to it.
    test::TempDir exim(test::Reach::Peers);
    std::string root = exim.path();
    for (const char* sub : {"/spool", "/log", "/mail"})
        ASSERT_EQ(test::run_program("/bin/mkdir", {"-p", root + sub}).status, 0);
    ASSERT_EQ(test::run_program("/bin/chmod", {"777", root + "/mail"}).status, 0);
    // One router accepts every address and one transport appends to a single mailbox. The
    // Envelope-to line it adds is what shows later which recipients were served.
    write_file(root + "/conf", "primary_hostname = gate.example.org\nspool_directory = " + root +
                                   "/spool\nlog_file_path = " + root +
                                   "/log/%slog\nexim_user = root\nexim_group = root\n"
                                   "trusted_users = root\nuntrusted_set_sender = *\n"
                                   "begin routers\nall:\n  driver = accept\n  transport = box\n"
                                   "begin transports\nbox:\n  driver = appendfile\n  file = " +
                                   root +
                                   "/mail/mbox\n  envelope_to_add = true\n  user = nobody\n"
                                   "  group = nogroup\n  mode = 0666\n");
    // The option -bS reads batched SMTP from standard input, and -odi delivers in the foreground,
    // so the mailbox is complete when exim returns. The input is the data file from the spool, the
    // bytes a neighbour would get.
    test::RunResult r = test::run_program("exim", {"-C", root + "/conf", "-odi", "-bS"}, {},
                                          read_file(site + "D.uplinkA000a9"));
    ASSERT_EQ(r.status, 0) << r.out << r.err << read_file(root + "/log/mainlog");
    std::string box = read_file(root + "/mail/mbox");
    for (const char* to : {"alice@x.org", "carol@y.org", "dave@z.org", "erin@x.org"})
        EXPECT_NE(box.find(std::string("Envelope-to: ") + to + "\n"), std::string::npos)
            << to << "\n"
            << box << read_file(root + "/log/mainlog");
    // Dot-stuffing undone.
    EXPECT_NE(box.find("\n.hidden\n.\nend\n"), std::string::npos) << box;
}

}  // namespace
}  // namespace kestra
