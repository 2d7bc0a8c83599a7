// SPDX-License-Identifier: GPL-2.0-or-later
// The gateway beside Taylor UUCP, both ways, with the real programs: two private UUCP nodes
// talk over a pipe port. The neighbour "hub" queues mail and news with uux as exim and INN
// do, its uucico carries them to "gate", kestra -k toss (running as user uucp, as a site runs
// it) gates them from gate's spool and crashmail tosses the packets. Then a Fido outbound
// made by crashwrite goes through kestra -k scan; gate's uucico carries the jobs to hub,
// whose uuxqt hands them to stand-ins for rmail and rnews that keep what they receive, and
// python's email package reads the mail and the article.
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/testutil.h"
#include "pkt/crashmail_peer.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::list_dir;
using test::read_file;
using test::run_program;
using test::write_file;

class TaylorPeerTest : public test::TestEnv {
  protected:
    // uucico, uuxqt and uustat run set-user-id uucp, and kestra as user uucp.
    TaylorPeerTest() : TestEnv(test::Reach::Peers) {}
    // A node's own configuration, spool, lock and log directories and a pipe port that runs
    // the other node's uucico.
    void make_node(const std::string& name, const std::string& other, const std::string& commands) {
        const std::string n = root() + "/" + name;
        for (const char* d : {"", "/spool", "/lock", "/log", "/pub", "/bin", "/got"})
            fs::create_directories(n + d);
        write_file(n + "/config", "nodename " + name + "\nspool " + n + "/spool\npubdir " + n +
                                      "/pub\nlockdir " + n + "/lock\nlogfile " + n +
                                      "/log/Log\nstatfile " + n + "/log/Stats\ndebugfile " + n +
                                      "/log/Debug\nsysfile " + n + "/sys\nportfile " + n +
                                      "/port\nrun-uuxqt never\n");
        write_file(n + "/sys", "system " + other +
                                   "\ntime any\nport pipe\nchat \"\"\n"
                                   "protocol g\ncommands " +
                                   commands + "\ncommand-path " + n + "/bin\n");
        write_file(n + "/port", "port pipe\ntype pipe\ncommand /usr/sbin/uucico -I " + root() +
                                    "/" + other + "/config -u " + name + " -r0 -q\n");
    }
    std::string root() const { return dir->path(); }
    std::string config(const std::string& node) const { return root() + "/" + node + "/config"; }
    // Everything under the test directory belongs to uucp, as a UUCP spool does.
    void give_to_uucp() { ASSERT_EQ(run_program("/bin/chown", {"-R", "uucp", root()}).status, 0); }
    void uux(const std::string& grade, const std::vector<std::string>& command,
             const std::string& data) {
        std::vector<std::string> args = {"-I", config("hub"), "-", "-r", "-g", grade};
        args.insert(args.end(), command.begin(), command.end());
        test::RunResult r = run_program("uux", args, {}, data);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    void call(const std::string& from, const std::string& to) {
        test::RunResult r =
            run_program("/usr/sbin/uucico", {"-I", config(from), "-S", to, "-D", "-q"});
        ASSERT_EQ(r.status, 0) << r.err << read_file(root() + "/" + from + "/log/Log");
    }
    // kestra as user uucp, the way the manual tells a site to run it.
    test::RunResult kestra(const std::string& command) {
        return run_program("setpriv",
                           {"--reuid=uucp", "--regid=uucp", "--clear-groups", test::kestra_bin(),
                            "-k", "-c", root() + "/kestra.cfg", command},
                           {{"TMP", root()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", root());
    }
};

std::string article(const std::string& id, const std::string& subject) {
    std::string a =
        "Path: hub!not-for-mail\nFrom: Ann Other <ann@hub.example>\nNewsgroups: "
        "a.b\nSubject: " +
        subject + "\nMessage-ID: " + id +
        "\nDate: Tue, 15 Dec 2026 04:05:06 +0000\nLines: 1\n\nSome text.\n";
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

std::string pack(const std::string& command, const std::string& data) {
    test::RunResult r = run_program("/bin/sh", {"-c", command}, {}, data);
    EXPECT_EQ(r.status, 0) << command;
    return r.out;
}

constexpr const char* kPythonCheck = R"(import sys, email
for path in sys.argv[1:]:
    raw = open(path, 'rb').read()
    if raw.startswith(b'From '):
        raw = raw.split(b'\n', 1)[1]
    if raw.startswith(b'#! rnews '):
        raw = raw.split(b'\n', 1)[1]
    msg = email.message_from_bytes(raw)
    print('Subject: ' + str(msg['Subject']))
    if msg['Newsgroups'] is not None:
        print('Newsgroups: ' + str(msg['Newsgroups']))
    print('Body: ' + ascii(msg.get_payload(decode=True).decode('latin-1')))
)";

TEST_F(TaylorPeerTest, MailAndNewsBothWaysThroughUucicoAndUuxqt) {
    for (const char* peer : {"uux", "uucico", "uuxqt", "crashmail", "crashwrite", "python3",
                             "setpriv", "compress", "gzip", "bzip2"})
        KESTRA_REQUIRE_PEER(peer);
    if (geteuid() != 0) {
        // The spools belong to user uucp: the test must be able to become it.
        if (test::in_ci()) FAIL() << "needs root to act as user uucp";
        GTEST_SKIP() << "needs root to act as user uucp";
    }
    make_node("hub", "gate", "rmail rnews");
    make_node("gate", "hub", "rmail rnews rsmtp");
    // hub's stand-ins keep what uuxqt hands them, with their arguments (uuxqt's PATH is the
    // command-path alone).
    write_file(root() + "/hub/bin/rmail",
               "#!/bin/sh\nf=" + root() + "/hub/got/mail.$$\necho \"$@\" >$f.args\n/bin/cat >$f\n");
    write_file(root() + "/hub/bin/rnews", "#!/bin/sh\n/bin/cat >" + root() + "/hub/got/news.$$\n");
    for (const char* p : {"/hub/bin/rmail", "/hub/bin/rnews"})
        fs::permissions(root() + p, fs::perms(0755));

    test::CrashmailSite fido("2:240/1");
    fido.add_node("2:240/5");
    write_file(root() + "/active", "a.b\n");
    write_file(root() + "/kestra.cfg",
               "Nodename gate\nDomain example.org\nUUCP-Uplink hub\nTonode 2:240/1\n"
               "UUCPaddr 2:240/5\nUUCPname UUCP Gateway\nInbound " +
                   fido.inbound() + "\nOutbound " + root() + "/out\nSpoolDir " + root() +
                   "/gate/spool\nUUCPSpoolLayout taylor\nMailgrade C\nNewsgrade N\n"
                   "SecureHosts yes\nUnArc unzip -o -j -qq\nLogfile " +
                   root() + "/kestra.log\nLoglevel 5\nActiveFile " + root() +
                   "/active\nMessageIDfile " + root() +
                   "/msgid.dat\n"
                   "FidoUser john John_Doe 2:240/1\nFidoUser joe Joe_Sender 2:240/1\n");
    give_to_uucp();
    // The gateway writes its packets straight into crashmail's inbound.
    ASSERT_EQ(run_program("/bin/chown", {"-R", "uucp", fido.root()}).status, 0);
    ASSERT_EQ(run_program("/bin/chmod", {"0755", fido.root()}).status, 0);

    // --- Internet to Fido: what exim and INN queue on hub.
    uux("C", {"gate!rmail", "(john@gate.example.org)"},
        "From alice Tue Dec 15 10:00:00 2026 remote from hub\n"
        "From: Alice <alice@hub.example>\nTo: john@gate.example.org\nSubject: By rmail\n"
        "Message-ID: <m1@hub.example>\n\nHello John.\n");
    uux("C", {"gate!rsmtp"},
        "MAIL FROM:<bob@hub.example>\nRCPT TO:<john@gate.example.org>\nDATA\n"
        "From: Bob <bob@hub.example>\nSubject: By rsmtp\nMessage-ID: <m2@hub.example>\n\n"
        "..dot stuffed\n.\n");
    uux("N", {"gate!rnews"}, article("<n1@hub>", "Plain batch"));
    uux("N", {"gate!rnews"}, "#! cunbatch\n" + pack("compress -cf", article("<n2@hub>", "Z")));
    uux("N", {"gate!rnews"}, "#! gunbatch\n" + pack("gzip -c", article("<n3@hub>", "Gzip")));
    uux("N", {"gate!rnews"}, "#! bunbatch\n" + pack("bzip2 -c", article("<n4@hub>", "Bzip2")));
    call("hub", "gate");
    const std::string gateHub = root() + "/gate/spool/hub";
    ASSERT_EQ(list_dir(gateHub + "/X.").size(), 6u);
    ASSERT_EQ(list_dir(gateHub + "/D.").size(), 6u);

    test::RunResult toss = kestra("toss");
    const std::string log = read_file(root() + "/kestra.log");
    ASSERT_EQ(toss.status, 0) << toss.err << log;
    EXPECT_TRUE(list_dir(gateHub + "/X.").empty()) << log;
    EXPECT_TRUE(list_dir(gateHub + "/D.").empty()) << log;

    std::string cmlog = fido.toss();
    EXPECT_TRUE(fido.bad_packets().empty()) << cmlog;
    EXPECT_TRUE(fido.bad_messages().empty()) << cmlog;
    std::vector<std::string> subjects;
    for (const test::StoredMsg& m : fido.netmail()) {
        EXPECT_EQ(m.toName, "John Doe");
        subjects.push_back(m.subject);
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"By rmail", "By rsmtp"})) << log << cmlog;
    subjects.clear();
    for (const test::StoredMsg& m : fido.area("a.b")) subjects.push_back(m.subject);
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Bzip2", "Gzip", "Plain batch", "Z"}))
        << log << cmlog;

    // --- Fido to Internet: crashwrite's netmail and echomail in the gateway's outbound.
    fs::create_directories(root() + "/out");
    fs::create_directories(root() + "/cw");
    write_file(root() + "/text1", "Hello from Fido\n");
    write_file(root() + "/text2", "An echo article\n");
    auto crashwrite = [&](std::vector<std::string> args, const std::string& to) {
        std::string tmp = root() + "/cw";
        args.insert(args.end(),
                    {"DIR", tmp, "FROMNAME", "Joe Sender", "FROMADDR", "2:240/1", "TOADDR",
                     "2:240/5", "PKTFROMADDR", "2:240/1", "PKTTOADDR", "2:240/5"});
        test::RunResult r = run_program("crashwrite", args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made = list_dir(tmp);
        ASSERT_EQ(made.size(), 1u);
        fs::rename(tmp + "/" + made[0], to);
    };
    crashwrite({"TONAME", "alice@hub.example", "SUBJECT", "Greetings", "TEXT", root() + "/text1"},
               root() + "/out/00f00005.out");
    crashwrite(
        {"TONAME", "All", "AREA", "A.B", "SUBJECT", "Echo to news", "TEXT", root() + "/text2"},
        root() + "/fido-echo.pkt");
    write_file(root() + "/out/00f00005.flo", "^" + root() + "/fido-echo.pkt\n");
    give_to_uucp();

    test::RunResult scan = kestra("scan");
    const std::string scanLog = read_file(root() + "/kestra.log");
    ASSERT_EQ(scan.status, 0) << scan.err << scanLog;
    EXPECT_TRUE(list_dir(root() + "/out").empty()) << scanLog;
    // uustat sees the queued jobs with the grades of the settings.
    test::RunResult st = run_program("uustat", {"-I", config("gate"), "-a"});
    EXPECT_NE(st.out.find("Executing rmail alice@hub.example"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("Executing rnews"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("hub.C"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("hub.N"), std::string::npos) << st.out;

    call("gate", "hub");
    EXPECT_TRUE(list_dir(root() + "/gate/spool/hub/C.").empty());
    EXPECT_TRUE(list_dir(root() + "/gate/spool/hub/D.").empty());
    test::RunResult xqt = run_program("/usr/sbin/uuxqt", {"-I", config("hub")});
    ASSERT_EQ(xqt.status, 0) << xqt.err;

    std::vector<std::string> mails, news;
    for (const std::string& n : list_dir(root() + "/hub/got")) {
        if (n.starts_with("mail.") && !n.ends_with(".args")) mails.push_back(n);
        if (n.starts_with("news.")) news.push_back(n);
    }
    ASSERT_EQ(mails.size(), 1u) << read_file(root() + "/hub/log/Log") << scanLog;
    ASSERT_EQ(news.size(), 1u) << read_file(root() + "/hub/log/Log");
    const std::string got = root() + "/hub/got/";
    EXPECT_EQ(read_file(got + mails[0] + ".args"), "alice@hub.example\n");
    test::RunResult py =
        run_program("python3", {"-c", kPythonCheck, got + mails[0], got + news[0]});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out,
              "Subject: Greetings\nBody: 'Hello from Fido\\n'\n"
              "Subject: Echo to news\nNewsgroups: A.B\nBody: 'An echo article\\n'\n")
        << read_file(got + mails[0]) << read_file(got + news[0]);
}

}  // namespace
}  // namespace kestra
