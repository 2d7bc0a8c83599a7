// SPDX-License-Identifier: GPL-2.0-or-later
// The userinfo and mlinfo commands of the program, run on a small configuration.
#include <string>

#include "common/testutil.h"

namespace kestra {
namespace {

// SetUp leaves a control.ml and a k.cfg in the test's own directory, and run() starts the real
// binary on them, so both tests judge exit status and standard output.
class ListingTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        test::write_file(dir->file("control.ml"),
                         "name=talk@lists.example.net sender=talk-owner@lists.example.net "
                         "local=john echoarea=TALK\n"
                         "name=hdr@lists.example.net sender=!List-Id:hdr.example.net "
                         "echoarea=HDR\n");
        // MailinglistDir names the directory that holds control.ml, so reading this configuration
        // also brings in the two lists written above.
        test::write_file(dir->file("k.cfg"),
                         "Nodename gate\n"
                         "Domain example.org\n"
                         "UUCP-Uplink hub\n"
                         "Tonode 2:240/1\n"
                         "UUCPaddr 2:240/5\n"
                         "FidoUser postmaster Sam_Sysop 2:240/5\n"
                         "FidoUser jane@sub Jane_Roe 2:240/6 -N\n"
                         "MailinglistDir " +
                             dir->path() + "\n");
    }
    test::RunResult run(const std::vector<std::string>& words) {
        std::vector<std::string> args{"-c", dir->file("k.cfg")};
        args.insert(args.end(), words.begin(), words.end());
        return test::run_program(test::kestra_bin(), args, {{"TMP", dir->path()}}, "", dir->path());
    }
};

// One run takes three commands, each with its own address. The user postmaster has no @ and is
// completed with the gateway's gate.example.org, while jane@sub is printed as it stands. An
// address without an entry gives a line of output, not a failing status.
TEST_F(ListingTest, UserinfoPrintsTheEntryOrNotFound) {
    test::RunResult r = run({"userinfo", "2:240/5", "userinfo", "2:240/6", "userinfo", "2:240/77"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Sam Sysop \t postmaster@gate.example.org\n"
              "Jane Roe \t jane@sub (-N)\n"
              "Not found\n");
}

// The second sender is split at its colon: the header name goes into the brackets, the rest is
// printed as the sender.
TEST_F(ListingTest, MlinfoPrintsEachList) {
    test::RunResult r = run({"mlinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "talk@lists.example.net\n"
              "  talk-owner@lists.example.net\n"
              "---\n"
              "hdr@lists.example.net\n"
              "  hdr.example.net (Header List-Id:)\n"
              "---\n");
}

}  // namespace
}  // namespace kestra
