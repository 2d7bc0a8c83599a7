// SPDX-License-Identifier: GPL-2.0-or-later
// Batch commands that fail without saying so: one that reports success but stored nothing, one
// that stops reading and exits 0. And the jobs a batch leaves out: each still travels, on its
// own. Nothing of any job may be lost.
#include <gtest/gtest.h>

#include <csignal>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"
#include "uucp/outbatch.h"
#include "uucp/sequence.h"

namespace kestra {
namespace {

using test::list_dir;
using test::read_file;
using test::write_file;

class OutBatchFailureTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        uucp_jobs_reset();
        cfg.SpoolDir = dir->path() + "/spool/";
        cfg.MailHost = cfg.NewsHost = "uplink";
        cfg.Nodename = "gate";
        cfg.fullDomain = "gate.example.org";
        cfg.UUCPTruenames = true;
        cfg.ExportBSMTP = 1;
        spool_sequence_set(0, "0009z");
        site = cfg.SpoolDir + "uplink/";
        temp = dir->file("batchtmp");
        // Mail jobs wait for the batch step only when there is a batch command.
        cfg.BatchMail = "false";
        // As in the gateway: a write into a pipe whose reader has gone fails with EPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        uucp_jobs_reset();
        TestEnv::TearDown();
    }
    // A batch command: `first` handles the first call (stream on standard input, "$1" the
    // temporary name), `second` the second ("$1" temporary, "$2" flag, "$3" data file).
    std::string command(const std::string& first, const std::string& second) {
        std::string script = dir->file("batch.sh");
        write_file(script, "if [ $# -eq 1 ]; then " + first + "; exit 0; fi\n" + second + "\n");
        return "sh " + script;
    }
    void mail(const std::string& recipients, const std::string& text) {
        const std::string sender = "bob@fido.example";
        std::optional<UucpJob> j = uucp_job_open("C rmail " + recipients, true, true, &sender);
        ASSERT_TRUE(j);
        std::fwrite(text.data(), 1, text.size(), j->data());
        ASSERT_TRUE(uucp_job_finish(*j));
    }
    // The command line of every execute file in the site directory, by name.
    std::vector<std::string> executes() const {
        std::vector<std::string> out;
        for (const std::string& name : list_dir(site)) {
            std::string text = read_file(site + name);
            if (text.compare(0, 2, "U ") != 0) continue;
            size_t at = text.find("\nC ");
            out.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
        }
        return out;
    }
    std::string site, temp;
};

// The batch command said yes but the batch is not where it should be (a wrapper whose
// compressor is missing, a stream cut short): every job goes out on its own, data untouched.
TEST_F(OutBatchFailureTest, SilentFailuresOfTheBatchCommandKeepEveryJob) {
    const std::string big = std::string(300000, 'x') + "\n";
    struct Case {
        const char* name;
        std::string first, second;
        std::string firstText;
    } cases[] = {
        {"second call stores nothing", "cat > \"$1\"", "exit 0", "first\n"},
        {"second call stores an empty file", "cat > \"$1\"", ": > \"$3\"", "first\n"},
        {"first call stops reading and exits 0", "head -c 100 > \"$1\"", "cp \"$1\" \"$3\"",
         "first\n" + big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uucp_jobs_reset();
        (void)test::run_program("/bin/rm", {"-rf", cfg.SpoolDir});
        spool_sequence_set(0, "0009z");
        mail("alice@x.org", "From bob\n\n" + c.firstText);
        mail("carol@y.org dave@z.org", "From bob\n\nsecond\n");
        ASSERT_EQ(pendingMailJobs.size(), 2u);
        test::LogCapture log(dir->path());
        EXPECT_EQ(flush_batch(true, temp, command(c.first, c.second), pendingMailJobs), -1);
        EXPECT_TRUE(pendingMailJobs.empty());
        EXPECT_FALSE(test::file_exists(temp));
        EXPECT_EQ(executes(), (std::vector<std::string>{"C rmail alice@x.org",
                                                        "C rmail carol@y.org dave@z.org"}))
            << log.dump();
        EXPECT_EQ(read_file(site + "D.uplinkA000a0"), "From bob\n\n" + c.firstText);
        EXPECT_EQ(read_file(site + "D.uplinkA000a3"), "From bob\n\nsecond\n");
        // Only the two jobs: data, execute and command file each.
        EXPECT_EQ(list_dir(site).size(), 6u);
    }
}

// A job the stream cannot carry (no recipient: it would stop the receiver's batch reader) is
// left out of a batch that is made, and leaves on its own instead of being removed with the
// jobs that went in.
TEST_F(OutBatchFailureTest, JobsLeftOutOfAMadeBatchTravelAlone) {
    mail("alice@x.org", "From bob\n\nfirst\n");
    mail("", "From bob\n\nno recipient left\n");
    mail("erin@x.org", "From bob\n\nthird\n");
    ASSERT_EQ(pendingMailJobs.size(), 3u);
    std::string keep = command("cat > \"$1\"", "cp \"$1\" \"$3\"");
    EXPECT_EQ(flush_batch(true, temp, keep, pendingMailJobs), 0);
    // The job that was left out, with its own data and execute file, and the batch (a job of
    // its own, with the next names).
    EXPECT_EQ(executes(), (std::vector<std::string>{"C rmail ", "C rsmtp"}));
    EXPECT_EQ(read_file(site + "D.uplinkA000a3"), "From bob\n\nno recipient left\n");
    EXPECT_FALSE(test::file_exists(site + "D.uplinkA000a0"));
    EXPECT_FALSE(test::file_exists(site + "D.uplinkA000a6"));
    std::string batch = read_file(site + "D.uplinkA000a9");
    EXPECT_NE(batch.find("RCPT TO:<alice@x.org>\n"), std::string::npos) << batch;
    EXPECT_NE(batch.find("RCPT TO:<erin@x.org>\n"), std::string::npos) << batch;
    EXPECT_EQ(batch.find("no recipient left"), std::string::npos) << batch;
}

}  // namespace
}  // namespace kestra
