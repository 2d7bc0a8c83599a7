// SPDX-License-Identifier: GPL-2.0-or-later
// Deliveries on standard input: the rmail words, and black-box runs of "kestra rmail",
// "kestra rsmtp" and "kestra rnews" with the exit codes a mail system acts on.
#include "driver/direct.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "driver/args.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::RunResult;

// A word that is malformed as an address gives kExDataErr, a wrong form of the command gives
// kExUsage. On either error sender and recipients stay empty, even where an earlier word was good,
// as in the row "no recipient".
TEST(DirectArguments, RmailWordsAreCheckedBeforeUse) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int code;
        std::optional<std::string> sender;
        std::vector<std::string> recipients;
    };
    // An empty or "<>" sender after -f is a bounce and becomes MAILER-DAEMON, which differs from
    // no -f at all, where sender is nullopt. A "--" ends the options, but a recipient behind it
    // still may not begin with a hyphen.
    const Case cases[] = {
        {"sender and recipients",
         {"-f", "a@b.org", "x@y", "z@w"},
         kExOk,
         "a@b.org",
         {"x@y", "z@w"}},
        {"sender joined to -f", {"-fa@b.org", "x@y"}, kExOk, "a@b.org", {"x@y"}},
        {"null sender of a bounce", {"-f", "", "x@y"}, kExOk, "MAILER-DAEMON", {"x@y"}},
        {"null sender in brackets", {"-f", "<>", "x@y"}, kExOk, "MAILER-DAEMON", {"x@y"}},
        {"bracketed sender", {"-f", "<a@b.org>", "x@y"}, kExOk, "a@b.org", {"x@y"}},
        {"no sender", {"x@y"}, kExOk, std::nullopt, {"x@y"}},
        {"double hyphen", {"--", "x@y"}, kExOk, std::nullopt, {"x@y"}},
        {"sender as option", {"-f", "-oQ/tmp", "x@y"}, kExDataErr, std::nullopt, {}},
        {"recipient as option", {"x@y", "-bh"}, kExDataErr, std::nullopt, {}},
        {"recipient after -- as option", {"--", "-x@y"}, kExDataErr, std::nullopt, {}},
        {"blank in a recipient", {"john doe@y"}, kExDataErr, std::nullopt, {}},
        {"line feed in the sender", {"-f", "a@b\nX-Evil: 1", "x@y"}, kExDataErr, std::nullopt, {}},
        {"unknown option", {"-o", "x@y"}, kExUsage, std::nullopt, {}},
        {"-f without sender", {"-f"}, kExUsage, std::nullopt, {}},
        {"no recipient", {"-f", "a@b.org"}, kExUsage, std::nullopt, {}},
        {"overlong address",
         {std::string(kDirectAddressMax + 1, 'a')},
         kExDataErr,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RmailArguments a = rmail_arguments(c.words);
        EXPECT_EQ(a.code, c.code) << a.error;
        EXPECT_EQ(a.sender, c.sender);
        EXPECT_EQ(a.recipients, c.recipients);
    }
}

// Once the command word is rmail, in any case, the words behind it are left alone. Expansion would
// replace "@/etc/passwd" by the lines of that file and "*" by file names, although these words are
// meant as addresses. The -k in front shows that the command word is found behind options.
TEST(DirectArguments, MailSystemWordsAreNeitherResponseFilesNorWildcards) {
    std::vector<std::string> got =
        prepare_arguments({"kestra", "-k", "RMAIL", "@/etc/passwd", "*", "x?[y]"}, std::nullopt);
    EXPECT_EQ(got,
              (std::vector<std::string>{"kestra", "-k", "RMAIL", "@/etc/passwd", "*", "x?[y]"}));
}

// Runs the real binary with a mail on its standard input. Inbound, spool, state and log lie in the
// test's directory and outlive a single run, so a test that starts the program several times
// either relies on what the last run left or clears it.
class DirectRunTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        inbound = dir->file("in");
    }
    // Writes the configuration anew for each run. The extra lines come last, so they can replace a
    // setting made above, as the case with an Inbound that cannot be written does.
    std::string config(const std::string& extra = "") {
        std::string path = dir->file("kestra.cfg");
        test::write_file(path,
                         "Nodename gate\nDomain example.org\nUUCP-Uplink hub\nTonode 2:240/1\n"
                         "UUCPaddr 2:240/5\nUUCPname UUCP Gateway\nInbound " +
                             inbound + "\nSpoolDir " + dir->file("spool") + "\nStateDir " +
                             dir->file("state") + "\nLogfile " + dir->file("kestra.log") +
                             "\nActiveFile " + dir->file("active") + "\nLoglevel 5\n" +
                             "FidoUser john John_Doe 2:240/5.1\n" + extra);
        return path;
    }
    // KESTRAOPT is set empty so that options from the environment of whoever runs the tests do not
    // slip in. TMP is the test's directory, which is also where the program's lock is looked for.
    RunResult kestra(const std::vector<std::string>& words, const std::string& input,
                     const std::string& extra = "") {
        std::vector<std::string> args = {"-c", config(extra)};
        args.insert(args.end(), words.begin(), words.end());
        return test::run_program(test::kestra_bin(), args,
                                 {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, input,
                                 dir->path());
    }
    // Counts only finished packets, with the ending .PKT in capitals; a packet still staged under
    // .tmp is left out.
    size_t packets() const {
        size_t n = 0;
        for (const std::string& name : test::list_dir(inbound))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") ++n;
        return n;
    }
    std::string log() const { return test::read_file(dir->file("kestra.log")); }
    std::string inbound;
};

constexpr const char* kMail =
    "From: Alice <alice@example.net>\nTo: john@gate.example.org\nSubject: hi\n"
    "Message-ID: <1@example.net>\n\nHello John.\n";
// Has a Message-ID of its own, because a second mail with the ID of kMail would be dropped as a
// duplicate when both arrive in one batch.
constexpr const char* kSecondMail =
    "From: Alice <alice@example.net>\nTo: john@gate.example.org\nSubject: hi\n"
    "Message-ID: <2@example.net>\n\nHello again.\n";

// Each case checks the exit code together with the number of packets, since the mail system keeps,
// returns or forgets a mail by that code. A refused or deferred delivery must leave no packet
// behind.
TEST_F(DirectRunTest, ExitCodesTellTheMailSystemWhatToDo) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::string extra;
        int code;
        size_t packets;
        std::string err;  // a fragment of standard error
    };
    // Both spellings of john reach the same user and still give one packet each. One unknown
    // recipient refuses the whole mail, so john gets nothing either, unless a postmaster is
    // defined to take it. The path /dev/null/in can never be created, as /dev/null is not a
    // directory; this ends in a deferral, not a refusal.
    const Case cases[] = {
        {"one mail",
         {"rmail", "-f", "alice@example.net", "john@gate.example.org"},
         kMail,
         "",
         0,
         1,
         ""},
        {"two recipients, one packet each",
         {"rmail", "john@gate.example.org", "john"},
         kMail,
         "",
         0,
         2,
         ""},
        {"no mail at all", {"rmail", "john"}, "", "", kExDataErr, 0, "No message"},
        {"unknown recipient without postmaster",
         {"rmail", "john", "nobody@gate.example.org"},
         kMail,
         "",
         kExNoUser,
         0,
         "User nobody@gate.example.org not known here"},
        {"unknown recipient with postmaster",
         {"rmail", "nobody@gate.example.org"},
         kMail,
         "FidoUser postmaster Sam_Sysop 2:240/1\n",
         0,
         1,
         ""},
        {"sender as option",
         {"rmail", "-f", "-x", "john"},
         kMail,
         "",
         kExDataErr,
         0,
         "Bad envelope sender"},
        {"configuration error",
         {"rmail", "john"},
         kMail,
         "Loglevel many\n",
         kExConfig,
         0,
         "Error(s) in configfile"},
        {"Inbound cannot be written",
         {"rmail", "john"},
         kMail,
         "Inbound /dev/null/in\n",
         kExTempFail,
         0,
         "deferred"},
        {"batched SMTP, two mails",
         {"rsmtp"},
         std::string("HELO hub\nMAIL FROM:<alice@example.net>\nRCPT TO:<john@gate.example.org>\n"
                     "DATA\n") +
             kMail + ".\nMAIL FROM:<>\nRCPT TO:<john@gate.example.org>\nDATA\n" + kSecondMail +
             ".\n",
         "",
         0,
         2,
         ""},
        {"batched SMTP without a message", {"rsmtp"}, "HELO hub\nQUIT\n", "", kExDataErr, 0, ""},
        {"news batch of an unknown form",
         {"rnews"},
         "#! funbatch\nxx\n",
         "",
         kExDataErr,
         0,
         "Unknown news batch type"},
        {"news batch without an article",
         {"rnews"},
         "just text\n",
         "",
         kExDataErr,
         0,
         "No message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Packets of the case before would otherwise be counted again in packets().
        for (const std::string& name : test::list_dir(inbound))
            (void)platform_remove(inbound + "/" + name);
        // Each case is a mail of its own: the record of the last one would make it a duplicate.
        (void)platform_remove(dir->file("state/kestra.gated"));
        RunResult r = kestra(c.words, c.input, c.extra);
        EXPECT_EQ(r.status, c.code) << r.err << log();
        EXPECT_EQ(r.out, "");  // a mail system may take output for a failure
        EXPECT_EQ(packets(), c.packets);
        // An empty fragment is found at position 0, so cases without an expected text pass here
        // whatever standard error holds.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// The sender given with -f is preferred to the one in the From line, and Return-Path serves when
// neither is there. The cases read the choice from the log. They share one Message-ID and keep the
// duplicate record, so counting packets would not work here.
TEST_F(DirectRunTest, EnvelopeSenderFromOptionFromLineOrReturnPath) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::string sender;
    };
    const Case cases[] = {
        {"-f wins over the From line",
         {"rmail", "-f", "list@example.net", "john"},
         std::string("From other@example.net Thu Dec 17 10:00:00 2026\n") + kMail,
         "From list@example.net"},
        {"the From line",
         {"rmail", "john"},
         std::string("From other@example.net Thu Dec 17 10:00:00 2026\n") + kMail,
         "From other@example.net"},
        {"Return-Path",
         {"rmail", "john"},
         std::string("Return-Path: <rp@example.net>\n") + kMail,
         "From rp@example.net"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log file is emptied first, or a line from an earlier case could satisfy the search
        // below.
        test::write_file(dir->file("kestra.log"), "");
        RunResult r = kestra(c.words, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        // The line feed at the end makes the address match up to the end of its log line, so a
        // longer sender would not pass.
        EXPECT_NE(log().find("KS   " + c.sender + "\n"), std::string::npos) << log();
    }
}

// While another process holds the lock, a delivery gives up after LockWait seconds and asks the
// mail system to try again later.
TEST_F(DirectRunTest, BusyLockDefersAfterTheConfiguredWait) {
    InstanceLock holder;  // this process holds the lock in the test's TMP
    std::string path, error;
    ASSERT_TRUE(holder.acquire(&path, &error)) << error;
    const std::time_t start = std::time(nullptr);
    RunResult r = kestra({"rmail", "john"}, kMail, "LockWait 1\n");
    EXPECT_EQ(r.status, kExTempFail) << r.err;
    EXPECT_NE(r.err.find("holds the lock"), std::string::npos) << r.err;
    // A wide bound: it shows that the wait ends, not that it lasts exactly one second, so a slow
    // machine does not fail the test.
    EXPECT_LE(std::time(nullptr) - start, 30);
    EXPECT_EQ(packets(), 0u);
    ASSERT_EQ(holder.release(), 0);
    // The same mail goes through once the lock is free. Its one packet proves that the deferred
    // run had not recorded it as already gated.
    r = kestra({"rmail", "john"}, kMail, "LockWait 1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(packets(), 1u);
}

// A delivery writes packets only. It still publishes a packet that an interrupted delivery
// left staged with its keys recorded, so the mail system's retry is neither lost nor gated
// twice; the temporaries an interrupted run left in the state directory wait for the next
// toss.
TEST_F(DirectRunTest, ADeliveryPublishesWhatAnInterruptedOneLeftStaged) {
    // A normal delivery comes first, so that the packet and the record of its keys are both real;
    // the crash is then imitated by renaming the packet.
    RunResult r = kestra({"rmail", "john"}, kMail);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> names = test::list_dir(inbound);
    // One packet is required here because its name is used below, both for the staged file and for
    // the comparison after the retry.
    ASSERT_EQ(names.size(), 1u);
    // What a crash between recording the keys and publishing leaves: the staged name.
    const std::string staged = inbound + "/" + names[0].substr(0, 8) + ".tmp";
    ASSERT_EQ(platform_rename(inbound + "/" + names[0], staged), 0);
    const std::string leftover = dir->file("state") + "/mailQ1w2E3";
    test::write_file(leftover, "x");
    // Dates the leftover ten minutes back, so that it does not look like a temporary just written.
    // The form "@seconds" is understood by GNU touch.
    ASSERT_EQ(
        test::run_program("touch", {"-d", "@" + std::to_string(std::time(nullptr) - 600), leftover})
            .status,
        0);

    // The mail system's retry brings the identical mail. Its keys are on record, so it adds no
    // packet, and the one that appears is the staged packet under its former name.
    r = kestra({"rmail", "john"}, kMail);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::list_dir(inbound), names);  // published, and the retry gated no copy
    EXPECT_NE(log().find("left staged by an interrupted run"), std::string::npos) << log();
    EXPECT_TRUE(platform_exists(leftover));

    // A toss with no input clears the old temporary that the delivery had left in place, which
    // shows that the cleaning belongs to this command.
    r = kestra({"toss"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(platform_exists(leftover)) << log();
}

}  // namespace
}  // namespace kestra
