// SPDX-License-Identifier: GPL-2.0-or-later
// The scan side against the real peers: crashwrite writes the users' messages, crashmail (as
// the Fido system) tosses them and leaves the outbound for the gateway; the gateway gates
// what it reads there; python's email package parses the mails and articles, the real
// uudecode restores an attached file, and exim takes the gateway's batched-SMTP job.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"
#include "uucp/outbatch.h"

namespace kestra {
namespace {

using test::JobData;
using test::LogCapture;

// The test runs a message from a Fido user to its final reader, and each stage leaves files on
// disk for the next. Packets made by crashwrite are tossed with the settings from write_prefs,
// gate_outbound feeds the resulting outbound to fido_to_rfc, and the spool is then read back as
// jobs. The Python script prints one section per job, which section_of cuts out for comparison.
// Mail is additionally held in pendingMailJobs until batch_mail and release_pending_jobs run, so
// the checks on single mails come before that step and the exim check after it.
constexpr const char* kPythonCheck = R"(import sys, email, email.utils, re
for path in sys.argv[1:]:
    raw = open(path, 'rb').read()
    first, rest = raw.split(b'\n', 1)
    msg = email.message_from_bytes(rest)
    print('--- ' + path)
    for name in ('From', 'To', 'Cc', 'Bcc', 'Subject', 'Newsgroups', 'References'):
        if msg[name] is not None:
            print(name + ': ' + str(msg[name]))
    date = email.utils.parsedate_to_datetime(msg['Date'])
    print('Date-UTC: ' + str(date.utcoffset()) + ' ' + date.strftime('%Y-%m-%d %H:%M:%S'))
    mid = msg['Message-Id'] or ''
    ok = re.fullmatch(r'<[^<>@\s]+@[^<>@\s]+>', mid) is not None and len(mid) <= 250 and ':' not in mid
    print('Message-Id-OK: ' + str(ok))
    print('Defects: ' + str(len(msg.defects)))
    print('Body: ' + ascii(msg.get_payload(decode=True).decode('latin-1')))
)";

class ScanPeersTest : public test::ScanTest {
  protected:
    // crashmail as the Fido system 2:240/1: the users' node 2:240/6 sends, the gateway
    // 2:240/5 gets its netmail and the echo area KESTRA.ECHO.
    void write_prefs(const std::string& root) {
        // The directories named here must exist before the toss; the test creates them under the
        // same root.
        std::string p = "SYSOP \"Sam Sysop\"\nAKA 2:240/1\n";
        for (const char* d : {"INBOUND in", "OUTBOUND out", "TEMPDIR tmp", "CREATEPKTDIR tmp",
                              "PACKETDIR pkt", "LOGFILE log", "STATSFILE stats"}) {
            std::string kw(d);
            // Each entry is split at its blank into keyword and subdirectory: "INBOUND in" becomes
            // INBOUND "<root>/in".
            size_t sp = kw.find(' ');
            p += kw.substr(0, sp) + " \"" + root + "/" + kw.substr(sp + 1) + "\"\n";
        }
        p += "LOGLEVEL 6\nDUPEFILE \"" + root + "/dupes\" 200\nDUPEMODE BAD\n";
        p += "IMPORTEMPTYNETMAIL\nNODE 2:240/5 \"\" \"\" AUTOADD\nNODE 2:240/6 \"\" \"\" AUTOADD\n";
        // The pattern matches every address, so netmail is routed to the gateway whatever its
        // destination.
        p += "FILEATTACH \"2:240/5\"\nROUTE \"*:*/*.*\" \"2:240/5\" 2:240/1\n";
        p += "NETMAIL \"NETMAIL\" 2:240/1 MSG \"" + root + "/net\"\n";
        p += "AREA \"BAD\" 2:240/1 MSG \"" + root + "/bad\"\n";
        // EXPORT belongs to the AREA line directly before it, so this pair has to stay together
        // and in this order.
        p += "AREA \"KESTRA.ECHO\" 2:240/1 MSG \"" + root + "/echo\"\nEXPORT 2:240/5 2:240/6\n";
        test::write_file(root + "/prefs", p);
    }
    void crashwrite(const std::string& root, std::vector<std::string> args,
                    const std::string& text) {
        // The counter gives each message its own text file, as one test writes several below the
        // same root.
        static int n = 0;
        std::string textFile = root + "/text" + std::to_string(++n);
        test::write_file(textFile, text);
        // The packet goes straight into the inbound that crashmail tosses, addressed from the
        // users' node to the Fido system. FROMADDR in args is the author's address and may be a
        // point such as 2:240/6.2.
        args.insert(args.end(), {"DIR", root + "/in", "PKTFROMADDR", "2:240/6", "PKTTOADDR",
                                 "2:240/1", "TEXT", textFile});
        auto r = test::run_program("crashwrite", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Gates every packet the Fido system left for the gateway: the netmail packet and the
    // packets and files its flow files list.
    void gate_outbound(const std::string& out) {
        auto consumer = [](FidoMessage& m, const FidoAddress& o, const std::string& last) {
            return fido_to_rfc(m, o, last);
        };
        // All flow files are read before the first packet, so pkt_read gets the complete list of
        // waiting files whatever order the directory is listed in.
        StringList flow;
        for (const std::string& name : test::list_dir(out)) {
            size_t dot = name.rfind('.');
            std::string ext = name.substr(dot + 1);
            if (ext == "flo" || ext == "dlo" || ext == "clo")
                for (std::string line : read_lines(out + "/" + name)) flow.push_back(line);
        }
        for (const std::string& name : test::list_dir(out)) {
            std::string ext = name.substr(name.rfind('.') + 1);
            // These packets are found by their extension alone; the loop further down takes the
            // ones that a flow file lists.
            if (ext == "out" || ext == "dut" || ext == "cut") {
                EXPECT_EQ(pkt_read(out + "/" + name, &flow, consumer), PktReadStatus::Done) << name;
            }
        }
        for (const std::string& line : flow) {
            // A leading ^ or # is a mark and not part of the path: "^/tmp/a.pkt" is opened as
            // "/tmp/a.pkt", while an unmarked line is used whole.
            std::string path = line.substr(line[0] == '^' || line[0] == '#' ? 1 : 0);
            // Other entries, such as an attached file, are not packets and are skipped; they reach
            // the gateway through the flow list. The length test also keeps substr within the
            // string.
            if (path.size() > 4 && path.substr(path.size() - 4) == ".pkt") {
                EXPECT_EQ(pkt_read(path, &flow, consumer), PktReadStatus::Done) << path;
            }
        }
    }
};

std::string section_of(const std::string& report, const std::string& path) {
    // The newline after the path prevents a match on a longer path that begins the same way.
    size_t start = report.find("--- " + path + "\n");
    if (start == std::string::npos) return "";
    size_t end = report.find("\n--- ", start + 1);
    // Cutting at "\n--- " drops the newline of the section's last line, which is the Body. It is
    // put back so that callers can search for a whole line plus "\n".
    return report.substr(start, end == std::string::npos ? end : end - start) + "\n";
}

TEST_F(ScanPeersTest, CrashmailOutboundBecomesMailAndNewsThePeersAccept) {
    KESTRA_REQUIRE_PEER("crashmail");
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("python3");
    KESTRA_REQUIRE_PEER("uudecode");
    KESTRA_REQUIRE_PEER("exim");
    // crashmail cuts the paths of its settings at about 80 bytes: a short directory of its own.
    test::TempDir fido("/tmp", "kestra-cm-");
    std::string root = fido.path();
    for (const char* d : {"/in", "/out", "/tmp", "/pkt", "/net", "/bad", "/echo", "/files"})
        ASSERT_EQ(platform_mkdir(root + d), 0);
    write_prefs(root);
    FidoUser echoJoe;
    echoJoe.fidoName = "Echo Joe";
    echoJoe.user = "ejoe";
    echoJoe.host = "gw.dom";
    echoJoe.address = test::addr(2, 240, 6);
    cfg.FidoUsers.push_back(echoJoe);
    // Mail leaves in one batched-SMTP job; the batch command keeps a copy of the stream.
    std::string ex = dir->path() + "/exim";
    ASSERT_EQ(platform_mkdir(ex), 0);
    // With one argument the script stores its standard input in that file. Otherwise it copies the
    // first file to the third argument and to "stream", which is later fed to exim.
    test::write_file(ex + "/batch.sh",
                     "if [ $# -eq 1 ]; then cat > \"$1\"; exit 0; fi\ncp \"$1\" " + ex +
                         "/stream && cp \"$1\" \"$3\"\n");
    cfg.ExportBSMTP = 1;
    cfg.BatchMail = "sh " + ex + "/batch.sh";

    std::string attached;
    // Because 31 is odd, any 256 consecutive bytes contain every value once, so the attachment
    // includes zeros, newlines and bytes above 127.
    for (int i = 0; i < 700; ++i) attached += static_cast<char>((i * 31) & 0xFF);
    // A received file attach lies in the Fido system's inbound.
    test::write_file(root + "/in/REPORT.BIN", attached);

    const std::vector<std::string> joe = {"FROMNAME",  "Joe Sender", "FROMADDR",
                                          "2:240/6.2", "TOADDR",     "2:240/5"};
    // The first list is taken by value, so joe and echo stay unchanged for the next message.
    auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // No character set is declared here, and the PC bytes 0x81 and 0xE1 must arrive as Latin-1
    // 0xFC and 0xDF. The literal is split before the "e" because a hex escape would swallow it.
    crashwrite(root, with(joe, {"TONAME", "UUCP", "SUBJECT", "With a To line"}),
               "To: Bob <bob@example.com>\nCc: Carl <cc@example.net>\nBcc: hidden@example.org\n"
               "\nHello Bob, Gr\x81\xE1"
               "e\n");
    // NOMSGID leaves the message without an ID of its own, yet the loop below still demands a
    // well-formed Message-Id.
    crashwrite(
        root, with(joe, {"TONAME", "ann@example.org", "SUBJECT", "To an Internet name", "NOMSGID"}),
        "Plain text to Ann\n");
    // The CHRS line declares Latin-1, so 0xE9 has to pass unchanged, unlike the bytes of the first
    // message.
    crashwrite(root, with(joe, {"TONAME", "carl@example.net", "SUBJECT", "Latin-1"}),
               "\x01"
               "CHRS: LATIN-1 2\nCaf\xE9 au lait\n");
    // For a file attach the subject is the file name, so it must match the file placed in the
    // inbound above.
    crashwrite(root,
               with(joe, {"TONAME", "dora@example.com", "SUBJECT", "REPORT.BIN", "FILEATTACH"}),
               "The report\n");
    const std::vector<std::string> echo = {"FROMNAME", "Echo Joe", "FROMADDR", "2:240/6",
                                           "TONAME",   "All",      "AREA",     "KESTRA.ECHO",
                                           "ORIGIN",   "Far BBS"};
    crashwrite(root, with(echo, {"SUBJECT", "Echo one"}), "First article\n");
    // The ID in REPLY must turn up in References with ":" as =3A, "/" as =2F and the blank as "_".
    crashwrite(root, with(echo, {"SUBJECT", "Re: Echo one"}),
               "\x01REPLY: 2:240/7 11112222\nA reply\n");

    auto toss = test::run_program("crashmail", {"SETTINGS", root + "/prefs", "TOSS"});
    ASSERT_EQ(toss.status, 0) << toss.out;
    LogCapture log(dir->path());
    gate_outbound(root + "/out");

    std::vector<JobData> all = jobs();
    // Four mails and two articles, each in a data file of its own.
    ASSERT_EQ(all.size(), 6u) << log.dump() << test::read_file(root + "/log");
    std::vector<std::string> args = {"-c", kPythonCheck};
    for (const JobData& j : all) args.push_back(j.path);
    auto py = test::run_program("python3", args);
    ASSERT_EQ(py.status, 0) << py.err;

    struct Want {
        std::string subject;
        std::vector<std::string> lines;
    } wants[] = {
        {"With a To line",
         {"From: joe@gw.dom (Joe Sender)", "To: Bob <bob@example.com>", "Cc: Carl <cc@example.net>",
          "Body: 'Hello Bob, Gr\\xfc\\xdfe\\n'"}},
        {"To an Internet name", {"To: ann@example.org", "Body: 'Plain text to Ann\\n'"}},
        {"Latin-1", {"To: carl@example.net", "Body: 'Caf\\xe9 au lait\\n'"}},
        {"REPORT.BIN", {"To: dora@example.com"}},
        {"Echo one",
         {"From: ejoe@gw.dom (Echo Joe)", "Newsgroups: KESTRA.ECHO", "Body: 'First article\\n'"}},
        {"Re: Echo one",
         {"References: <MSGID_2=3A240=2F7_11112222@fidonet.org>", "Body: 'A reply\\n'"}},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.subject);
        const JobData* job = nullptr;
        for (const JobData& j : all)
            if (j.header("Subject: ") == "Subject: " + w.subject) job = &j;
        ASSERT_NE(job, nullptr);
        std::string s = section_of(py.out, job->path);
        for (const std::string& line : w.lines)
            EXPECT_NE(s.find(line + "\n"), std::string::npos) << line << "\n" << s;
        EXPECT_NE(s.find("Message-Id-OK: True\n"), std::string::npos) << s;
        EXPECT_NE(s.find("Defects: 0\n"), std::string::npos) << s;
        EXPECT_NE(s.find("Date-UTC: 0:00:00 2026-"), std::string::npos) << s;
        EXPECT_EQ(s.find("Bcc: "), std::string::npos) << s;
        if (w.subject == "REPORT.BIN") {
            size_t begin = job->text.find("begin 644 REPORT.BIN\n");
            ASSERT_NE(begin, std::string::npos) << job->text << test::read_file(root + "/log");
            // The -o option overrides the name in the begin line, so the decoded file lands in the
            // test's directory.
            auto dec = test::run_program("uudecode", {"-o", dir->file("REPORT.BIN")}, {},
                                         job->text.substr(begin));
            ASSERT_EQ(dec.status, 0) << dec.err;
            EXPECT_EQ(test::read_file(dir->file("REPORT.BIN")), attached);
        }
    }

    // The mail jobs wait for the batch step, each with its recipients, blind copies included.
    ASSERT_EQ(pendingMailJobs.size(), 4u);
    EXPECT_TRUE(std::any_of(pendingMailJobs.begin(), pendingMailJobs.end(), [](const auto& j) {
        return j.recipients == "bob@example.com cc@example.net hidden@example.org";
    }));
    // Batching comes before the release, and the commands are read only after both: four mails
    // then share one rsmtp job, while each article keeps its own rnews.
    batch_mail(dir->file(kMailBatchTemp));
    release_pending_jobs();
    std::vector<std::string> commands = this->commands();
    std::sort(commands.begin(), commands.end());
    EXPECT_EQ(commands, (std::vector<std::string>{"C rnews", "C rnews", "C rsmtp"})) << log.dump();
    const std::string bsmtp = test::read_file(ex + "/stream");
    // An empty stream would pass the Bcc check below without proving anything.
    ASSERT_FALSE(bsmtp.empty()) << log.dump();
    EXPECT_EQ(bsmtp.find("Bcc:"), std::string::npos) << bsmtp;

    // exim takes the batch as the neighbour's rsmtp would and delivers every recipient.
    const int recipients = 6;
    // The redirect router sends every address to :blackhole:, so exim logs a delivery for each
    // recipient but nothing leaves the machine.
    test::write_file(ex + "/exim.conf",
                     "primary_hostname = gw.dom\nspool_directory = " + ex +
                         "/spool\nlog_file_path = " + ex +
                         "/%slog\nkeep_environment =\nnever_users =\nexim_user = root\n"
                         "exim_group = root\ntrusted_users = root\nuntrusted_set_sender = *\n"
                         "acl_not_smtp = accept_all\nbegin acl\naccept_all:\n  accept\n"
                         "begin routers\nall:\n  driver = redirect\n  data = :blackhole:\n");
    // With -bS exim reads batched SMTP from standard input, and -odi makes it deliver before it
    // returns, so the log is complete when it is read.
    auto exim = test::run_program("exim", {"-C", ex + "/exim.conf", "-odi", "-bS"}, {}, bsmtp);
    EXPECT_EQ(exim.status, 0) << exim.out << exim.err;
    std::string eximLog = test::read_file(ex + "/mainlog");
    size_t delivered = 0;
    for (size_t pos = 0; (pos = eximLog.find("=> :blackhole:", pos)) != std::string::npos; ++pos)
        ++delivered;
    EXPECT_EQ(delivered, size_t(recipients)) << eximLog;
    // The count alone could hide a duplicate that makes up for a lost recipient, so each address
    // is looked for as well.
    for (const char* to : {"bob@example.com", "cc@example.net", "hidden@example.org",
                           "ann@example.org", "carl@example.net", "dora@example.com"})
        EXPECT_NE(eximLog.find("<" + std::string(to) + ">"), std::string::npos) << to << eximLog;
}

}  // namespace
}  // namespace kestra
