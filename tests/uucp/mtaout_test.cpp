// SPDX-License-Identifier: GPL-2.0-or-later
// Mail and news handed to commands: the sendmail command line and its quoting, the mail fed
// without its "From " line, a failing command's status and first line of standard error, the
// news batch with its "#! rnews" counts, the run's mail as one batched-SMTP stream, and a
// failed hand-over that keeps the run's inputs.
#include "uucp/mtaout.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/gatedlog.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::read_file;

class MtaOutTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        mta_reset();
        cfg.StateDir = dir->path() + "/";
    }
    void TearDown() override {
        mta_reset();
        TestEnv::TearDown();
    }
    bool send(const std::string& command, bool isMail, const std::string& text,
              const std::string& sender = "bob@fido.example.org") {
        std::optional<MtaMessage> m = mta_open(command, isMail, isMail ? &sender : nullptr);
        if (!m) return false;
        std::fputs(text.c_str(), m->data());
        return mta_finish(*m);
    }
    // The words a command was given, one a line, and its standard input.
    std::string recorder(const std::string& name) const {
        return "/bin/sh -c 'for a; do echo \"[$a]\"; done >" + dir->file(name + ".args") +
               "; cat >" + dir->file(name + ".in") + "' sendmail";
    }
};

TEST_F(MtaOutTest, SendmailCommandQuotesEveryAddressAndRefusesOptions) {
    struct Case {
        const char* name;
        std::string sender;
        std::vector<std::string> recipients;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"plain",
         "bob@fido.org",
         {"a@x.org", "b@y.org"},
         "sendmail -oi -f 'bob@fido.org' 'a@x.org' 'b@y.org'"},
        {"shell characters stay words",
         "o'neil@x.org",
         {"$(reboot)@x.org"},
         "sendmail -oi -f 'o'\\''neil@x.org' '$(reboot)@x.org'"},
        {"sender as option", "-oQ/tmp@x", {"a@x.org"}, std::nullopt},
        {"recipient as option", "bob@fido.org", {"a@x.org", "-bh"}, std::nullopt},
        {"blank in an address", "bob@fido.org", {"a b@x.org"}, std::nullopt},
        {"no recipient", "bob@fido.org", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        std::optional<std::string> got =
            mta_sendmail_command("sendmail -oi -f %s", c.sender, c.recipients, &why);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(why.empty(), c.want.has_value()) << why;
    }
}

TEST_F(MtaOutTest, MailReachesTheCommandWithoutItsFromLine) {
    cfg.SendmailCommand = recorder("mail") + " -f %s";
    test::LogCapture log(dir->path());
    ASSERT_TRUE(send("C rmail alice@x.org carol@y.org", true,
                     "From bob  Tue Dec 15 04:05:06 2026 remote from gate.example.org\n"
                     "To: alice@x.org\n\nFrom the body.\n.\n"));
    EXPECT_EQ(read_file(dir->file("mail.args")),
              "[-f]\n[bob@fido.example.org]\n[alice@x.org]\n[carol@y.org]\n");
    EXPECT_EQ(read_file(dir->file("mail.in")), "To: alice@x.org\n\nFrom the body.\n.\n");
    // Nothing is left behind in the state directory but what the recorder wrote.
    EXPECT_EQ(test::list_dir(dir->path()).size(), 3u) << log.dump();
}

TEST_F(MtaOutTest, FailingSendmailReportsStatusAndFirstErrorLine) {
    cfg.SendmailCommand =
        "/bin/sh -c 'cat >/dev/null; echo \"550 no such domain\" >&2; "
        "echo second >&2; exit 69' sendmail %s";
    test::LogCapture log(dir->path());
    EXPECT_FALSE(send("C rmail alice@x.org", true, "From bob\n\nhi\n"));
    // The first line of standard error ends the log line; the second is left out.
    bool found = false;
    for (const test::LogEntry& e : log.entries()) {
        if (e.text.find("failed (rc=69)") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(e.level, 5);
        EXPECT_TRUE(e.text.ends_with("failed (rc=69): 550 no such domain")) << e.text;
    }
    EXPECT_TRUE(found) << log.dump();

    // A refused sender never reaches the command.
    log.clear();
    EXPECT_FALSE(send("C rmail alice@x.org", true, "From bob\n\nhi\n", "-oi"));
    EXPECT_TRUE(log.contains("sender '-oi' refused")) << log.dump();
}

TEST_F(MtaOutTest, NewsOfTheRunLeavesAsOneCountedBatch) {
    cfg.RnewsCommand = "cat >>" + dir->file("batches");
    const std::string a1 = "Path: gate!bob\nNewsgroups: a.b\n\nfirst\n";
    const std::string a2 = "Path: gate!bob\nNewsgroups: a.b\n\n#! rnews 3\nsecond\n";
    ASSERT_TRUE(send("C rnews", false, a1));
    ASSERT_TRUE(send("C rnews", false, a2));
    EXPECT_FALSE(test::file_exists(dir->file("batches")));  // nothing before the flush
    ASSERT_TRUE(mta_news_flush());
    EXPECT_EQ(read_file(dir->file("batches")), "#! rnews " + std::to_string(a1.size()) + "\n" + a1 +
                                                   "#! rnews " + std::to_string(a2.size()) + "\n" +
                                                   a2);
    ASSERT_TRUE(mta_news_flush());  // nothing more to hand over
    EXPECT_EQ(test::list_dir(dir->path()), (std::vector<std::string>{"batches"}));
}

TEST_F(MtaOutTest, FailedRnewsKeepsTheInputsOfTheRun) {
    cfg.RnewsCommand = "cat >/dev/null; echo 'rnews: cannot connect' >&2; exit 1";
    cfg.killFiles = true;
    test::LogCapture log(dir->path());
    const std::string packet = dir->file("00000001.pkt");
    test::write_file(packet, "packet");
    ASSERT_TRUE(send("C rnews", false, "Newsgroups: a.b\n\nx\n"));
    ASSERT_EQ(kill_file(packet), 0);
    EXPECT_NE(kill_flush(), 0);
    EXPECT_TRUE(test::file_exists(packet));
    EXPECT_TRUE(log.contains("failed (rc=1): rnews: cannot connect")) << log.dump();
    // The failure holds for the rest of the run: later articles and inputs stay too.
    EXPECT_FALSE(send("C rnews", false, "Newsgroups: a.b\n\ny\n"));
    EXPECT_FALSE(mta_news_flush());
}

TEST_F(MtaOutTest, BatchedSmtpCarriesTheRunsMailsInOneStream) {
    cfg.SendmailBSMTP = true;
    cfg.fullDomain = "gate.example.org";
    cfg.SendmailCommand = recorder("bsmtp") + " -bS";
    test::LogCapture log(dir->path());
    ASSERT_TRUE(send("C rmail alice@x.org carol@y.org", true,
                     "From bob  Tue Dec 15 04:05:06 2026 remote from gate.example.org\n"
                     "To: alice@x.org\n\n.\n..two\nQUIT\n"));
    ASSERT_TRUE(send("C rmail dave@z.org", true, "To: dave@z.org\n\nlast line", "eve@f.org"));
    EXPECT_FALSE(test::file_exists(dir->file("bsmtp.in")));  // nothing before the flush
    ASSERT_TRUE(mta_mail_flush()) << log.dump();
    EXPECT_EQ(read_file(dir->file("bsmtp.args")), "[-bS]\n");
    EXPECT_EQ(read_file(dir->file("bsmtp.in")),
              "HELO gate.example.org\n"
              "MAIL FROM:<bob@fido.example.org>\nRCPT TO:<alice@x.org>\nRCPT TO:<carol@y.org>\n"
              "DATA\nTo: alice@x.org\n\n..\n...two\nQUIT\n.\n"
              "MAIL FROM:<eve@f.org>\nRCPT TO:<dave@z.org>\nDATA\nTo: dave@z.org\n\nlast line\n.\n"
              "QUIT\n");
    ASSERT_TRUE(mta_mail_flush());  // nothing more to hand over
    EXPECT_EQ(test::list_dir(dir->path()).size(), 3u) << log.dump();

    // Addresses that would become options or break the envelope never reach the stream.
    const std::pair<const char*, const char*> refused[] = {
        {"C rmail -bh", "bob@f.org"},           {"C rmail a@x.org", "-oQ@x"},
        {"C rmail <a@x.org>", "bob@f.org"},     {"C rmail a@x.org", "b>@f.org"},
        {"C rmail a@x.org\r\nRSET", "b@f.org"}, {"C rmail ", "b@f.org"},
    };
    for (const auto& [command, sender] : refused) {
        SCOPED_TRACE(command);
        log.clear();
        const std::string from = sender;
        EXPECT_FALSE(mta_open(command, true, &from));
        EXPECT_TRUE(log.contains("refused") || log.contains("no recipient")) << log.dump();
    }
}

TEST_F(MtaOutTest, FailedBatchedSmtpKeepsTheInputsOfTheRun) {
    cfg.SendmailBSMTP = true;
    cfg.SendmailCommand = "cat >/dev/null; echo '421 mail system down' >&2; exit 75";
    cfg.killFiles = true;
    test::LogCapture log(dir->path());
    const std::string packet = dir->file("00000001.pkt");
    test::write_file(packet, "packet");
    ASSERT_TRUE(send("C rmail a@x.org", true, "From bob\n\nhi\n"));
    ASSERT_EQ(kill_file(packet), 0);
    EXPECT_NE(kill_flush(), 0);
    EXPECT_TRUE(test::file_exists(packet));
    EXPECT_TRUE(log.contains("failed (rc=75): 421 mail system down")) << log.dump();
    EXPECT_FALSE(send("C rmail a@x.org", true, "From bob\n\nagain\n"));
    EXPECT_FALSE(mta_mail_flush());
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// What a command took is in the record as soon as it exited 0 (a later failure or crash does
// not hand it over again); what it refused, or what waits in a batch, is not.
TEST_F(MtaOutTest, HandedMessagesEnterTheRecordWhenTheCommandTookThem) {
    const std::string record = dir->file("kestra.gated");
    ASSERT_EQ(gated_open(record, platform_now(), 14), 0);
    auto hand = [&](const std::string& command, bool isMail, const std::string& key) {
        const std::string sender = "bob@fido.example.org";
        std::optional<MtaMessage> m = mta_open(command, isMail, isMail ? &sender : nullptr);
        if (!m) return false;
        mta_add_key(*m, gated_key({key}));
        std::fputs("From bob\nSubject: x\n\nhi\n", m->data());
        return mta_finish(*m);
    };
    cfg.SendmailCommand = "cat >/dev/null; exit 0";
    ASSERT_TRUE(hand("C rmail a@x.org", true, "taken"));
    cfg.SendmailCommand = "cat >/dev/null; exit 75";
    EXPECT_FALSE(hand("C rmail a@x.org", true, "refused"));
    cfg.RnewsCommand = "cat >/dev/null";
    ASSERT_TRUE(hand("C rnews", false, "article"));
    EXPECT_EQ(read_file(record).find(gated_key({"article"})), std::string::npos);
    ASSERT_TRUE(mta_news_flush());

    gated_close();
    ASSERT_EQ(gated_open(record, platform_now(), 14), 0);
    EXPECT_TRUE(gated_known(gated_key({"taken"})));
    EXPECT_FALSE(gated_known(gated_key({"refused"})));
    EXPECT_TRUE(gated_known(gated_key({"article"})));
    EXPECT_NE(read_file(record).find(gated_key({"taken"}) + " mta:mail\n"), std::string::npos);
    gated_close();
}

}  // namespace
}  // namespace kestra
