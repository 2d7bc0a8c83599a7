// SPDX-License-Identifier: GPL-2.0-or-later
// The outbound walk of scan: locations, busy files, flow files before packets, arcmail bundles
// in the work area, flow files kept for entries that failed, and `kestra -k scan` over an
// outbound that crashmail, as the Fido system, has built.
#include "driver/outbound.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "scan/arcmail.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::file_exists;
using test::list_dir;
using test::read_file;
using test::write_file;

TEST(OutboundLocationTest, NodesAndPoints) {
    struct Case {
        FidoAddress address;
        std::string dir, base;
    } cases[] = {
        {test::addr(2, 240, 5), "/fido/out/", "00f00005"},
        {test::addr(2, 240, 5, 1), "/fido/out/00f00005.pnt/", "00000001"},
        {test::addr(1, 0xffff, 0x1234, 0x12345), "/fido/out/ffff1234.pnt/", "00012345"},
    };
    for (const Case& c : cases) {
        OutboundLocation loc = outbound_location("/fido/out/", c.address);
        EXPECT_EQ(loc.dir, c.dir);
        EXPECT_EQ(loc.base, c.base);
    }
}

TEST(ArcmailNamesTest, BundlesAndPackets) {
    for (const char* b :
         {"/o/1234abcd.su0", "x.MO1", "x.tu", "x.WeZ", "a.b/x.th3", "x.FR9", "x.sa0"})
        EXPECT_TRUE(is_arcmail_bundle(b)) << b;
    for (const char* n : {"x.zip", "x.s", "x.pkt", "su0", "a.su/b", "x.sun.txt"})
        EXPECT_FALSE(is_arcmail_bundle(n)) << n;
    EXPECT_TRUE(is_packet_name("/o/0000abcd.PKT"));
    EXPECT_FALSE(is_packet_name("/o/pkt"));
    EXPECT_EQ(flow_entry_path("^/o/x.su0"), "/o/x.su0");
    EXPECT_EQ(flow_entry_path("~#x"), "#x");
}

class OutboundTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(dir->path());
        cfg.Outbound = dir->path() + "/out/";
        cfg.UUCPaddr = test::addr(2, 240, 5);
        cfg.UnArc = "unzip -o -qq";
        cfg.killFiles = true;
        ASSERT_EQ(platform_mkdir(cfg.Outbound), 0);
        write_file(dir->file("text.txt"), "Hello through the gateway\n");
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd);
        TestEnv::TearDown();
    }
    // A packet for the gateway made by crashwrite, moved to path.
    void packet(const std::string& path, const std::string& subject,
                const std::string& to = "2:240/5") {
        std::string tmp = dir->file("cw");
        (void)test::run_program("/bin/mkdir", {"-p", tmp});
        test::RunResult r = test::run_program(
            "crashwrite", {"DIR", tmp, "TEXT", dir->file("text.txt"), "FROMNAME", "Joe Sender",
                           "FROMADDR", "2:240/6", "TONAME", "Gate Keeper", "TOADDR", to, "SUBJECT",
                           subject, "PKTFROMADDR", "2:240/6", "PKTTOADDR", to});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made = list_dir(tmp);
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(platform_rename(tmp + "/" + made[0], path), 0);
    }
    // A zip bundle holding packets with the given subjects.
    void bundle(const std::string& path, const std::vector<std::string>& subjects) {
        std::string work = dir->file("zipwork");
        (void)test::run_program("/bin/mkdir", {"-p", work});
        std::vector<std::string> args = {"-q", "-j", path};
        int n = 0;
        for (const std::string& s : subjects) {
            std::string p = work + "/" + "0000000" + std::to_string(++n) + ".pkt";
            packet(p, s);
            args.push_back(p);
        }
        ASSERT_EQ(test::run_program("zip", args).status, 0);
        (void)test::run_program("/bin/rm", {"-rf", work});
    }
    std::vector<std::string> scan() {
        std::vector<std::string> subjects;
        scan_outbound([&](FidoMessage& m, const FidoAddress&, const std::string&) {
            subjects.push_back(m.subject);
            return true;
        });
        return subjects;
    }
    std::filesystem::path oldCwd;
};

TEST_F(OutboundTest, FlowFilesFirstThenPacketsOldestFirst) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    std::string out = cfg.Outbound;
    ASSERT_EQ(platform_mkdir(dir->file("mail")), 0);
    bundle(dir->file("mail/1a2b3c4d.TH3"), {"bundled one", "bundled two"});
    packet(dir->file("mail/loose.pkt"), "listed packet");
    write_file(dir->file("mail/picture.zip"), "an attached file");
    write_file(out + "00f00005.flo", "^" + dir->file("mail/1a2b3c4d.TH3") + "\r\n  ~" +
                                         dir->file("mail/loose.pkt") + "\n\n#" +
                                         dir->file("mail/picture.zip") + "\n");
    packet(out + "00f00005.out", "netmail packet");
    packet(out + "00F00005.DUT", "direct packet");
    packet(out + "00f00006.out", "someone else's");
    packet(dir->file("stray.pkt"), "lies where the gateway starts");

    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(), (std::vector<std::string>{"bundled one", "bundled two", "listed packet",
                                                "netmail packet", "direct packet"}));
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00006.out"}));
    EXPECT_EQ(list_dir(dir->file("mail")), (std::vector<std::string>{"picture.zip"}));
    EXPECT_TRUE(list_dir(dir->file(kArcmailWorkDir)).empty());
    EXPECT_TRUE(file_exists(dir->file("stray.pkt")));
    EXPECT_TRUE(log.has(3, "Reading " + out + "00f00005.?LO")) << log.dump();
    EXPECT_TRUE(log.has(3, dir->file("mail/picture.zip") + " is no fido PKT"));
    EXPECT_TRUE(log.contains("Arcmail unzip -o -qq '" + dir->file("mail/1a2b3c4d.TH3") +
                             "' >/dev/null 2>/dev/null"));
}

TEST_F(OutboundTest, WithoutKillOnlyTheWorkAreaIsEmptied) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    cfg.killFiles = false;
    std::string out = cfg.Outbound;
    bundle(out + "1a2b3c4d.su0", {"bundled"});
    write_file(out + "00f00005.flo", out + "1a2b3c4d.su0\n");
    packet(out + "00f00005.out", "loose");
    EXPECT_EQ(scan(), (std::vector<std::string>{"bundled", "loose"}));
    EXPECT_EQ(list_dir(out),
              (std::vector<std::string>{"00f00005.flo", "00f00005.out", "1a2b3c4d.su0"}));
    EXPECT_TRUE(list_dir(dir->file(kArcmailWorkDir)).empty());
}

TEST_F(OutboundTest, FlowFileKeepsTheEntriesThatFailed) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    std::string out = cfg.Outbound;
    bundle(out + "aaaa0001.mo0", {"good bundle"});
    write_file(out + "bbbb0002.mo0", "not an archive");
    write_file(dir->file("attach.txt"), "attached");
    // A packet an earlier run left in the work area is read too.
    ASSERT_EQ(platform_mkdir(dir->file(kArcmailWorkDir)), 0);
    packet(dir->file(std::string(kArcmailWorkDir) + "/left.pkt"), "left over");
    std::string flow = "^" + out + "bbbb0002.mo0\n" + out + "aaaa0001.mo0\n" +
                       dir->file("attach.txt") + "\n" + out + "missing.pkt\n";
    write_file(out + "00f00005.flo", flow);

    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(), (std::vector<std::string>{"left over", "good bundle"}));
    // The packet that is gone is dropped with one notify line, not tried on every run.
    EXPECT_EQ(read_file(out + "00f00005.flo"),
              "^" + out + "bbbb0002.mo0\n" + dir->file("attach.txt") + "\n");
    EXPECT_TRUE(
        log.has(4, out + "00f00005.flo: " + out + "missing.pkt no longer exists, entry dropped"));
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.flo", "bbbb0002.mo0"}));
    EXPECT_TRUE(log.contains("Could not exec 'unzip -o -qq '" + out + "bbbb0002.mo0"))
        << log.dump();
    EXPECT_TRUE(log.has(4, "Kept 2 entries of " + out + "00f00005.flo for the next run"));
}

TEST_F(OutboundTest, SpecialFilesAreLeftAloneWithoutHangingTheWalk) {
    KESTRA_REQUIRE_PEER("crashwrite");
    std::string out = cfg.Outbound;
    auto fifo = [](const std::string& path) {
        ASSERT_EQ(test::run_program("mkfifo", {path}).status, 0) << path;
    };
    fifo(out + "00f00005.clo");
    fifo(out + "00f00005.out");
    fifo(out + "aaaa0001.pkt");
    ASSERT_EQ(platform_mkdir(out + "00f00005.dut"), 0);
    packet(dir->file("real.pkt"), "linked");
    std::filesystem::create_symlink(dir->file("real.pkt"), out + "00f00005.hut");
    packet(out + "00f00005.cut", "crash packet");
    write_file(out + "00f00005.flo", out + "aaaa0001.pkt\n");

    test::LogCapture log(dir->path());
    EXPECT_EQ(scan(), (std::vector<std::string>{"crash packet"}));
    for (const char* kind :
         {"clo is a FIFO", "out is a FIFO", "dut is a directory", "hut is a symbolic link"})
        EXPECT_TRUE(log.has(4, out + "00f00005." + kind + ", left alone")) << kind << log.dump();
    EXPECT_TRUE(log.has(4, out + "aaaa0001.pkt is a FIFO, left alone"));
    EXPECT_EQ(list_dir(out),
              (std::vector<std::string>{"00f00005.clo", "00f00005.dut", "00f00005.flo",
                                        "00f00005.hut", "00f00005.out", "aaaa0001.pkt"}));
    EXPECT_TRUE(file_exists(dir->file("real.pkt")));
}

TEST_F(OutboundTest, BusyFiles) {
    KESTRA_REQUIRE_PEER("crashwrite");
    std::string out = cfg.Outbound;
    packet(out + "00f00005.out", "waiting");
    write_file(out + "00F00005.BSY", "");
    cfg.busyFiles = true;
    {
        test::LogCapture log(dir->path());
        EXPECT_TRUE(scan().empty());
        EXPECT_TRUE(log.has(3, out + "00F00005.BSY is busy. Exiting")) << log.dump();
        EXPECT_TRUE(file_exists(out + "00f00005.out"));
        EXPECT_TRUE(file_exists(out + "00F00005.BSY"));
    }
    // Without -B the busy file is neither honoured nor touched.
    cfg.busyFiles = false;
    cfg.killFiles = false;
    EXPECT_EQ(scan().size(), 1u);
    EXPECT_TRUE(file_exists(out + "00F00005.BSY"));
    // With -B and no busy file: made while the walk runs, gone afterwards.
    ASSERT_EQ(platform_remove(out + "00F00005.BSY"), 0);
    cfg.busyFiles = true;
    bool heldDuringWalk = false;
    scan_outbound([&](FidoMessage&, const FidoAddress&, const std::string&) {
        heldDuringWalk = file_exists(out + "00f00005.bsy");
        return true;
    });
    EXPECT_TRUE(heldDuringWalk);
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.out"}));
}

TEST_F(OutboundTest, PointReadsItsOwnDirectory) {
    KESTRA_REQUIRE_PEER("crashwrite");
    cfg.UUCPaddr = test::addr(2, 240, 5, 1);
    EXPECT_TRUE(scan().empty());
    ASSERT_TRUE(platform_is_dir(cfg.Outbound + "00f00005.pnt"));
    packet(cfg.Outbound + "00f00005.pnt/00000001.out", "to the point", "2:240/5.1");
    packet(cfg.Outbound + "00f00005.out", "to the node");
    EXPECT_EQ(scan(), (std::vector<std::string>{"to the point"}));
    EXPECT_EQ(list_dir(cfg.Outbound), (std::vector<std::string>{"00f00005.out", "00f00005.pnt"}));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// crashmail, as the Fido system at 2:240/1, tosses netmail, echomail and a file attach for the
// gateway at 2:240/5 and its point 5.1 and leaves a real outbound: netmail in ".out", the
// attach in ".dut" with its ".dlo", the echomail in a zip bundle listed in ".flo", and the
// point's netmail in "00f00005.pnt". The gateway program reads all of it.
class CrashmailOutboundTest : public test::TestEnv {
  protected:
    // crashmail cuts the paths of its settings at about 80 bytes: a short directory of its own.
    test::TempDir cm_{"/tmp", "kestra-cm-"};
    std::string root() const { return cm_.path(); }
    // attachTo: the to name of the file-attach netmail.
    void build_outbound(const std::string& attachTo = "Attach Keeper") {
        for (const char* d : {"/in", "/out", "/tmp", "/net", "/bad", "/areas", "/files"})
            ASSERT_EQ(platform_mkdir(root() + d), 0);
        std::string r = root();
        write_file(r + "/text.txt", "Hello through the gateway\n");
        write_file(r + "/files/report.txt", "attached content\n");
        write_file(r + "/prefs",
                   "SYSOP \"Sysop\"\nAKA 2:240/1\nINBOUND \"" + r + "/in\"\nOUTBOUND \"" + r +
                       "/out\"\nTEMPDIR \"" + r + "/tmp\"\nCREATEPKTDIR \"" + r +
                       "/tmp\"\nPACKETDIR \"" + r + "/tmp\"\nLOGFILE \"" + r +
                       "/log\"\nLOGLEVEL 6\nDUPEFILE \"" + r +
                       "/dupes\" 200\nDUPEMODE BAD\nIMPORTEMPTYNETMAIL\nWEEKDAYNAMING\n"
                       "FILEATTACH \"2:240/5\"\n"
                       "PACKER \"ZIP\" \"/usr/bin/zip -j %a %f\" \"/usr/bin/unzip -j %a\" \"PK\"\n"
                       "NODE 2:240/6 \"\" \"\" AUTOADD\nNODE 2:240/5 \"ZIP\" \"\" AUTOADD\n"
                       "NODE 2:240/5.1 \"\" \"\" AUTOADD\n"
                       "ROUTE \"2:240/5\" \"2:240/5\" 2:240/1\n"
                       "ROUTE \"2:240/5.1\" \"2:240/5.1\" 2:240/1\n"
                       "NETMAIL \"NETMAIL\" 2:240/1 MSG \"" +
                       r + "/net\"\nAREA \"BAD\" 2:240/1 MSG \"" + r +
                       "/bad\"\nAREA \"GATE.ECHO\" 2:240/1 MSG \"" + r +
                       "/areas/gate\"\nEXPORT 2:240/6 2:240/5\n");
        auto write = [&](std::vector<std::string> args) {
            std::vector<std::string> all = {
                "DIR",      r + "/in", "TEXT",        r + "/text.txt", "FROMNAME",  "Joe Sender",
                "FROMADDR", "2:240/6", "PKTFROMADDR", "2:240/6",       "PKTTOADDR", "2:240/1"};
            all.insert(all.end(), args.begin(), args.end());
            test::RunResult w = test::run_program("crashwrite", all);
            ASSERT_EQ(w.status, 0) << w.err;
        };
        write({"TONAME", "Gate Keeper", "TOADDR", "2:240/5", "SUBJECT", "netmail to node"});
        write({"TONAME", "pat@example.com", "TOADDR", "2:240/5.1", "SUBJECT", "netmail to point"});
        write({"TONAME", "All", "AREA", "GATE.ECHO", "SUBJECT", "echo one", "ORIGIN", "Far BBS"});
        write({"TONAME", attachTo, "TOADDR", "2:240/5", "SUBJECT", r + "/files/report.txt",
               "FILEATTACH"});
        test::RunResult t = test::run_program("crashmail", {"SETTINGS", r + "/prefs", "TOSS"});
        ASSERT_EQ(t.status, 0) << t.out << t.err;
        ASSERT_EQ(list_dir(r + "/out"),
                  (std::vector<std::string>{"00f00005.dlo", "00f00005.dut", "00f00005.flo",
                                            "00f00005.out", "00f00005.pnt"}))
            << read_file(r + "/log");
        ASSERT_EQ(list_dir(r + "/out/00f00005.pnt"), (std::vector<std::string>{"00000001.out"}));
    }
    test::RunResult scan(const std::string& address, bool kill) {
        std::string cfgPath = dir->file("kestra.cfg");
        write_file(cfgPath,
                   "Nodename gate\nDomain example.org\nUUCP-Uplink uplink\n"
                   "Tonode 2:240/1\nUUCPaddr " +
                       address + "\nLogfile " + dir->file("kestra.log") + "\nLoglevel 5\nInbound " +
                       dir->file("in") + "\nOutbound " + root() + "/out\nSpoolDir " +
                       dir->file("spool") +
                       "\nUnArc unzip -o -qq\nFidoUser joe Joe_Sender 2:240/6\n");
        std::vector<std::string> args = {"-c", cfgPath};
        if (kill) args.push_back("-k");
        args.push_back("scan");
        return test::run_program(test::kestra_bin(), args,
                                 {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "",
                                 dir->path());
    }
};

TEST_F(CrashmailOutboundTest, KillScanReadsEveryMessageAndEmptiesTheOutbound) {
    KESTRA_REQUIRE_PEER("crashmail");
    KESTRA_REQUIRE_PEER("zip");
    build_outbound();
    std::string out = root() + "/out";

    // Without -k nothing in the outbound is removed.
    test::RunResult r = scan("2:240/5", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_dir(out).size(), 5u);
    EXPECT_EQ(list_dir(root() + "/tmp").size(), 2u);  // the bundle and crashmail's index

    (void)platform_remove(dir->file("kestra.log"));
    r = scan("2:240/5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    r = scan("2:240/5.1", true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string log = read_file(dir->file("kestra.log"));
    for (const char* seen : {"From Joe Sender to Gate Keeper", "From Joe Sender to pat@example.com",
                             "From Joe Sender to All", "From Joe Sender to Attach Keeper"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
    // Paths in log lines are cut to a bounded length, so look for the ends of the lines.
    EXPECT_NE(log.find("is no fido PKT"), std::string::npos) << log;
    // The netmail of the loose packet looks its file up in the flow file beside it (which
    // names crashmail's inbound, where this fixture has no file; the end-to-end suite sends a
    // real one).
    EXPECT_NE(log.find("does not exist"), std::string::npos) << log;
    EXPECT_EQ(log.find("not in flowfile"), std::string::npos) << log;
    EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.pnt"}));
    EXPECT_TRUE(list_dir(out + "/00f00005.pnt").empty());
    // The bundle went with its flow file; the attached file itself is not the gateway's.
    for (const std::string& n : list_dir(root() + "/tmp")) EXPECT_EQ(n, "cmindex");
    EXPECT_TRUE(list_dir(dir->file(kArcmailWorkDir)).empty());

    // The point's netmail was gated: one mail job to the Internet name, with its command.
    std::vector<std::string> data, commands;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        for (const std::string& n : list_dir(d)) {
            const std::string path = d + "/" + n;
            if (platform_is_dir(path)) {
                walk(path);
                continue;
            }
            const std::string text = read_file(path);
            if (text.find("\nSubject: netmail to point\n") != std::string::npos)
                data.push_back(text);
            if (text.find("\nC rmail pat@example.com\n") != std::string::npos)
                commands.push_back(text);
        }
    };
    walk(dir->file("spool"));
    ASSERT_EQ(data.size(), 1u) << log;
    EXPECT_NE(data[0].find("\nTo: pat@example.com\n"), std::string::npos) << data[0];
    EXPECT_NE(data[0].find("\nFrom: joe@gate.example.org (Joe Sender)\n"), std::string::npos)
        << data[0];
    EXPECT_NE(data[0].find("\n\nHello through the gateway\n"), std::string::npos) << data[0];
    EXPECT_EQ(commands.size(), 1u);
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// A file attach lives as long as the packet that names it: a packet kept for a retry keeps
// its flow-file entries (the rewritten flow file keeps the old one's mode), a bundle that is
// gone is dropped with one notify line, and the entries go with the packet.
TEST_F(OutboundTest, AttachEntriesLiveWithTheirKeptPacket) {
    KESTRA_REQUIRE_PEER("crashwrite");
    std::string out = cfg.Outbound;
    ASSERT_EQ(platform_mkdir(dir->file("files")), 0);
    const std::string attach = dir->file("files/report.txt");
    write_file(attach, "attached content\n");
    std::string tmp = dir->file("cw");
    ASSERT_EQ(platform_mkdir(tmp), 0);
    test::RunResult r = test::run_program(
        "crashwrite",
        {"DIR", tmp, "TEXT", dir->file("text.txt"), "FROMNAME", "Joe Sender", "FROMADDR", "2:240/6",
         "TONAME", "Gate Keeper", "TOADDR", "2:240/5", "SUBJECT", "report.txt", "FILEATTACH",
         "PKTFROMADDR", "2:240/6", "PKTTOADDR", "2:240/5"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(list_dir(tmp).size(), 1u);
    ASSERT_EQ(platform_rename(tmp + "/" + list_dir(tmp)[0], out + "00f00005.dut"), 0);
    write_file(out + "00f00005.dlo", "^" + attach + "\n^" + out + "gone.su0\n");
    namespace fs = std::filesystem;
    fs::permissions(out + "00f00005.dlo", fs::perms(0664));

    std::vector<std::string> found;
    auto run = [&](bool dealtWith) {
        found.clear();
        scan_outbound([&](FidoMessage& m, const FidoAddress&, const std::string&) {
            found.insert(found.end(), m.attachments.begin(), m.attachments.end());
            return dealtWith;
        });
    };
    {
        test::LogCapture log(dir->path());
        run(false);  // the message cannot be gated: its packet is kept
        EXPECT_EQ(found, std::vector<std::string>{"^" + attach});
        EXPECT_EQ(list_dir(out), (std::vector<std::string>{"00f00005.dlo", "00f00005.dut"}));
        EXPECT_EQ(read_file(out + "00f00005.dlo"), "^" + attach + "\n");
        EXPECT_EQ(fs::status(out + "00f00005.dlo").permissions(), fs::perms(0664));
        const std::string all = log.dump();
        const std::string dropped = "gone.su0 no longer exists, entry dropped";
        size_t first = all.find(dropped);
        EXPECT_NE(first, std::string::npos) << all;
        EXPECT_EQ(all.find(dropped, first + 1), std::string::npos) << all;
    }
    {
        test::LogCapture log(dir->path());
        run(false);  // again: the attach is still found, nothing is reported twice
        EXPECT_EQ(found, std::vector<std::string>{"^" + attach});
        EXPECT_FALSE(log.contains("no longer exists")) << log.dump();
    }
    run(true);  // gated: the packet and its flow file go together
    EXPECT_EQ(found, std::vector<std::string>{"^" + attach});
    EXPECT_TRUE(list_dir(out).empty());
}

// crashmail's own ".dut" + ".dlo" pair: the job writer fails on the first run, so the packet
// is kept; the next run mails the message with its attachment, and only then is the "^" file
// erased.
TEST_F(CrashmailOutboundTest, FileAttachSurvivesARetryOfItsPacket) {
    KESTRA_REQUIRE_PEER("crashmail");
    KESTRA_REQUIRE_PEER("zip");
    KESTRA_REQUIRE_PEER("uudecode");
    build_outbound("ann@example.com");
    const std::string out = root() + "/out";
    // The file crashmail listed for the gateway, where it says it is.
    std::string entry = read_file(out + "/00f00005.dlo");
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    ASSERT_EQ(entry.substr(0, 1), "^") << entry;
    const std::string attached = entry.substr(1);
    ASSERT_EQ(entry.find('\n'), std::string::npos) << entry;
    if (!file_exists(attached)) write_file(attached, "attached content\n");

    // A plain file where the spool should be: no job can be written.
    write_file(dir->file("spool"), "");
    test::RunResult r = scan("2:240/5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(out + "/00f00005.dut"));
    EXPECT_EQ(read_file(out + "/00f00005.dlo"), entry + "\n");
    EXPECT_TRUE(file_exists(attached));

    ASSERT_EQ(platform_remove(dir->file("spool")), 0);
    (void)platform_remove(dir->file("kestra.log"));
    r = scan("2:240/5", true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(dir->file("kestra.log"));
    EXPECT_EQ(log.find("not in flowfile"), std::string::npos) << log;
    EXPECT_FALSE(file_exists(out + "/00f00005.dut")) << log;
    EXPECT_FALSE(file_exists(out + "/00f00005.dlo")) << log;
    EXPECT_FALSE(file_exists(attached)) << log;

    // The mail carries the file, as the real uudecode restores it.
    std::string mail;
    std::function<void(const std::string&)> walk = [&](const std::string& d) {
        for (const std::string& n : list_dir(d)) {
            const std::string path = d + "/" + n;
            if (platform_is_dir(path)) {
                walk(path);
            } else if (read_file(path).find("\nSubject: ") != std::string::npos &&
                       read_file(path).find("\nbegin 644 ") != std::string::npos) {
                mail = path;
            }
        }
    };
    walk(dir->file("spool"));
    ASSERT_FALSE(mail.empty()) << log;
    ASSERT_EQ(platform_mkdir(dir->file("decoded")), 0);
    test::RunResult u = test::run_program("uudecode", {"-o", dir->file("decoded/file"), mail});
    ASSERT_EQ(u.status, 0) << u.err;
    EXPECT_EQ(read_file(dir->file("decoded/file")), "attached content\n");
}

}  // namespace
}  // namespace kestra
