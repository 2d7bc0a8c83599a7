// SPDX-License-Identifier: GPL-2.0-or-later
// The spool walk: layouts, execute files, sender checks, data-file search, dispatch, removal.
#include "uucp/spoolwalk.h"

#include <filesystem>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"
#include "toss/convertsink.h"
#include "uucp/spoolnames.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::file_exists;
using test::LogCapture;
using test::write_file;

// Drives the spool walk end to end: jobs are laid out as files, walked, and judged by the
// counters, the captured log and which files are left. The first fixture fills cfg and calls
// walk_spool inside the test process; the second writes a configuration file, runs the kestra
// program on it and reads its log file. The job helpers write the data file before the execute
// file that names it, and each file written through put gets a later time than the one before,
// because jobs are taken oldest first. Settings must be in place before names are mapped, since
// the mapping reads them.
std::string gzip(const std::string& text) {
    test::RunResult r = test::run_program("gzip", {"-c"}, {}, text);
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// One message, so a job carrying it adds 1 to mailReceived. Refusal tests use it as bait: the
// forbidden file holds valid mail, and gating it would show in the count.
const std::string kMail =
    "From alice Mon Dec 14 10:00:00 2026 remote from hosta\n"
    "From: alice@hosta\nTo: bob@fido\nSubject: hello\nMessage-ID: <m1@hosta>\n\nbody\n";
const std::string kNewsBatch =
    "#! rnews 60\nFrom: a@hosta\nNewsgroups: a.b\nSubject: one\nMessage-ID: <n1@hosta>\n\nfirst\n"
    "#! rnews 60\nFrom: a@hosta\nNewsgroups: a.b\nSubject: two\nMessage-ID: <n2@hosta>\n\nsecond\n";
// Two envelopes in one session: a job with this data adds 2 to mailReceived, which is why a mail
// job plus a batched SMTP job is expected to give 3.
const std::string kBsmtp =
    "HELO hosta\nMAIL FROM:<alice@hosta>\nRCPT TO:<bob@fido>\nDATA\nSubject: 1\n\nx\n.\n"
    "MAIL FROM:<carol@hosta>\nRCPT TO:<dave@fido>\nDATA\nSubject: 2\n\ny\n.\nQUIT\n";

class SpoolWalkTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.SpoolDir = dir->path() + "/spool/";
        cfg.MailHost = "hosta";
        cfg.NewsHost = "hosta";
        cfg.Nodename = "mynode";
        cfg.Unbatch = "gzip -dc";
        cfg.startTime = kPinnedNow;
        // Articles are gated into packets here.
        cfg.Inbound = dir->path() + "/in/";
        fs::create_directories(cfg.Inbound);
        cfg.UUCPaddr = test::addr(2, 240, 5);
        cfg.Tonode = test::addr(2, 240, 1);
        pkt_seed_counters();
        spool_forget_long_names();
    }
    void TearDown() override {
        // These two settings are made through functions rather than cfg and would otherwise carry
        // over into the next test.
        spool_set_message_limit(0);
        spool_set_read_fault(0);
        TestEnv::TearDown();
    }

    ConvertSink converters;

    // Writes a file with a modification time that puts it after the files written before.
    void put(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, contents);
        // The time is 100 hours ago plus one more second per call, so the third file is at least 2
        // seconds younger than the first. Files written within the same clock tick would otherwise
        // leave the job order open.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(100) +
                                      std::chrono::seconds(++serial_));
    }
    // A job in the mapped-name layout; returns {execute file, data file}.
    std::pair<std::string, std::string> mapped_job(const std::string& xname,
                                                   const std::string& execute,
                                                   const std::string& dname,
                                                   const std::string& data,
                                                   const std::string& site = "hosta") {
        // Both paths go through importpath, so cfg.SpoolDir and cfg.Nodename must be final by now.
        // The data file is written first and is the older one; the pair still returns the execute
        // file first.
        std::string d = cfg.SpoolDir + importpath(dname, site);
        std::string x = cfg.SpoolDir + importpath(xname, site);
        put(d, data);
        put(x, execute);
        return {x, d};
    }
    // A job in the UUCPTruenames layout.
    std::pair<std::string, std::string> true_job(const std::string& xname,
                                                 const std::string& execute,
                                                 const std::string& dname,
                                                 const std::string& data) {
        // Canonical names are used unchanged, directly in the site directory. The site is fixed to
        // hosta, so jobs for other hosts have to be written with put.
        std::string d = cfg.SpoolDir + "hosta/" + dname;
        std::string x = cfg.SpoolDir + "hosta/" + xname;
        put(d, data);
        put(x, execute);
        return {x, d};
    }

    int serial_ = 0;
};

std::string xfile(const std::string& system, const std::string& data, const std::string& command) {
    return "U news " + system + "\nF " + data + "\nI " + data + "\nC " + command + "\n";
}

TEST_F(SpoolWalkTest, ExecuteFileLines) {
    ExecuteFile x;
    // All lines go into the same ExecuteFile, so a later line of the same kind replaces an earlier
    // one. Leading blanks and lower-case letters are accepted, while "Fx" is no F line because the
    // letter must stand alone.
    for (const char* line : {"U uucp hosta", "  f D.first", "F   D.second", "C rnews",
                             "c rmail bob", "Z ignored", "Fx not an F line", "U news"})
        execute_file_line(line, &x);
    EXPECT_EQ(x.dataName, "D.second");
    EXPECT_EQ(x.command, "rmail bob");
    EXPECT_EQ(x.system, "");  // the last U line counts, and it names no system
    execute_file_line("U news   hostb  extra", &x);
    EXPECT_EQ(x.user, "news");
    EXPECT_EQ(x.system, "hostb");

    EXPECT_EQ(job_kind("rmail bob"), JobKind::Mail);
    // rmail needs a recipient to count as mail, and commands are compared with case, unlike the
    // line letters above.
    EXPECT_EQ(job_kind("rmail"), JobKind::Unknown);
    EXPECT_EQ(job_kind("rnews"), JobKind::News);
    EXPECT_EQ(job_kind("rsmtp"), JobKind::Bsmtp);
    EXPECT_EQ(job_kind("bsmtp"), JobKind::Bsmtp);
    EXPECT_EQ(job_kind("RSMTP"), JobKind::Unknown);
    for (const char* c : {"rcsmtp", "crsmtp", "rgsmtp", "grsmtp"})
        EXPECT_EQ(job_kind(c), JobKind::CompressedBsmtp) << c;
    EXPECT_EQ(rmail_recipients("rmail   bob carol"), "bob carol");

    EXPECT_EQ(spool_short_component("hosta/D/ABCDEFGHIJKLM"), "hosta/D/ABCDEFGH.KLM");
    EXPECT_EQ(spool_short_component("hosta/D/ABCDEFGHIJKL"), "hosta/D/ABCDEFGHIJKL");
}

TEST_F(SpoolWalkTest, MappedLayoutCarriesOutEveryKind) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "with -k" : "without -k");
        cfg.killFiles = kill;
        counters = RunCounters{};
        LogCapture log(dir->path());
        auto mail = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rmail bob"),
                               "D.hostaA0001", kMail);
        auto news = mapped_job("X.hostaX0002", xfile("hosta", "D.hostaB1234", "rnews"),
                               "D.hostaB1234", gzip(kNewsBatch));
        // The U line says HostA while the walk is for hosta: the sender comparison ignores case.
        auto smtp = mapped_job("X.hostaX0003", xfile("HostA", "D.hostaA0003", "rsmtp"),
                               "D.hostaA0003", kBsmtp);
        walk_spool("hosta", converters);
        // 1 from the mail job and 2 from the batched SMTP job; the 2 news articles are counted
        // apart.
        EXPECT_EQ(counters.mailReceived, 3);
        EXPECT_EQ(counters.newsReceived, 2);
        EXPECT_TRUE(log.has(1, "1 message")) << log.dump();
        // The distance from the match to the end is above 0 only if some entry reads exactly "2
        // messages"; with no match find_if returns end and the difference is 0.
        EXPECT_EQ(log.entries().end() - std::find_if(log.entries().begin(), log.entries().end(),
                                                     [](const test::LogEntry& e) {
                                                         return e.text == "2 messages";
                                                     }) >
                      0,
                  true);
        // The local name holds shell characters; the command got it quoted.
        EXPECT_TRUE(log.has(1, "gzip -dc " + shell_quote(news.second)));
        // The Kill lines are expected in both passes, but the files go only with -k: the log line
        // alone does not prove a removal.
        for (const auto& [x, d] : {mail, news, smtp}) {
            EXPECT_EQ(file_exists(x), !kill) << x;
            EXPECT_EQ(file_exists(d), !kill) << d;
            EXPECT_TRUE(log.has(1, "Kill " + x));
            EXPECT_TRUE(log.has(1, "Kill " + d));
        }
        fs::remove_all(cfg.SpoolDir);
    }
}

TEST_F(SpoolWalkTest, TruenamesLayoutAndDataNamesOutsideTheSite) {
    cfg.UUCPTruenames = true;
    cfg.killFiles = true;
    LogCapture log(dir->path());
    auto mail = true_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rmail bob"),
                         "D.hostaA0001", kMail);
    auto smtp =
        true_job("X.hostaX0002", xfile("hosta", "D.hostaA0002", "rsmtp"), "D.hostaA0002", kBsmtp);
    // Not an execute file name: ignored.
    put(cfg.SpoolDir + "hosta/D.stray", kMail);
    // Data names that would leave the site directory.
    const std::string victim = dir->file("victim");
    put(victim, kMail);
    put(cfg.SpoolDir + "hostb/D.other", kMail);
    std::vector<std::string> refused;
    // Numbering starts at 10 to stay clear of the two good jobs. The names run from X.hostaX0010
    // on, so the second one, ../hostb/D.other, belongs to X.hostaX0011, as the log check below
    // expects.
    int n = 10;
    for (const std::string& name :
         {victim, std::string("../hostb/D.other"), std::string("..\\hostb\\D.other"),
          std::string(".."), std::string("sub/D.x")}) {
        std::string x = cfg.SpoolDir + "hosta/X.hostaX00" + std::to_string(n++);
        put(x, xfile("hosta", name, "rmail bob"));
        refused.push_back(x);
    }
    walk_spool("hosta", converters);
    EXPECT_EQ(counters.mailReceived, 3);
    EXPECT_FALSE(file_exists(mail.first));
    EXPECT_FALSE(file_exists(mail.second));
    EXPECT_FALSE(file_exists(smtp.first));
    EXPECT_TRUE(file_exists(cfg.SpoolDir + "hosta/D.stray"));
    EXPECT_TRUE(file_exists(victim));
    EXPECT_TRUE(file_exists(cfg.SpoolDir + "hostb/D.other"));
    for (const std::string& x : refused) EXPECT_TRUE(file_exists(x)) << x;
    EXPECT_TRUE(log.has(1, "X.hostaX0001"));
    EXPECT_TRUE(log.has(2, "D.hostaA0001 (rmail)"));
    EXPECT_TRUE(log.has(
        4, "Data file ../hostb/D.other of X.hostaX0011 lies outside " + cfg.SpoolDir + "hosta"))
        << log.dump();
}

TEST_F(SpoolWalkTest, TaylorLayoutReadsXDotAndTakesOnlyPlainDataNamesFromDDot) {
    cfg.UUCPTaylorSpool = true;
    cfg.killFiles = true;
    LogCapture log(dir->path());
    const std::string site = cfg.SpoolDir + "hosta/";
    // What Taylor's uucico leaves: execute files in X./, data in D./, oldest first.
    put(site + "D./D.hostaC0001", kMail);
    put(site + "X./X.hostaC0001",
        "U root hosta\nF D.hostaC0001\nI D.hostaC0001\nR alice@hosta.example\n"
        "C rmail bob\n");
    put(site + "D./D.hostaN0002", gzip(kNewsBatch));
    put(site + "X./X.hostaN0002",
        "U news hosta\nZ\nF D.hostaN0002\nI D.hostaN0002\nR news@hosta\nC rnews\n");
    // A command file of Taylor's own queue and a data file without job are not touched.
    put(site + "C./C.Axyz", "S a b c - d 0666\n");
    put(site + "D./D.stray", kMail);
    // The F line names a file elsewhere in the site's spool, outside it, or no "D." file.
    const std::string victim = dir->file("victim");
    put(victim, kMail);
    put(site + "hosta.log", kMail);
    std::vector<std::string> refused;
    int n = 10;
    // D.stray exists and lies in D./, yet "D./D.stray" is refused: the F line must give a plain
    // name, without any directory, that starts with "D." and has something after it.
    for (const std::string& name :
         {victim, std::string("../D./D.stray"), std::string("hosta.log"), std::string("D."),
          std::string("X.hostaC0001"), std::string("D./D.stray")}) {
        std::string x = site + "X./X.hostaC00" + std::to_string(n++);
        put(x, xfile("hosta", name, "rmail bob"));
        refused.push_back(x);
    }
    walk_spool("hosta", converters);
    // Three of the refused targets, victim, hosta.log and D.stray, hold valid mail, so a count of
    // 1 shows that none of them was gated.
    EXPECT_EQ(counters.mailReceived, 1);
    EXPECT_EQ(counters.newsReceived, 2);
    for (const char* gone :
         {"D./D.hostaC0001", "X./X.hostaC0001", "D./D.hostaN0002", "X./X.hostaN0002"})
        EXPECT_FALSE(file_exists(site + gone)) << gone;
    for (const char* kept : {"C./C.Axyz", "D./D.stray", "hosta.log"})
        EXPECT_TRUE(file_exists(site + kept)) << kept;
    EXPECT_TRUE(file_exists(victim));
    for (const std::string& x : refused) EXPECT_TRUE(file_exists(x)) << x;
    EXPECT_TRUE(log.has(0, site + "D./D.hostaC0001")) << log.dump();
    EXPECT_TRUE(
        log.has(4, "Data file hosta.log of X.hostaC0012 lies outside " + cfg.SpoolDir + "hosta"))
        << log.dump();
}

TEST_F(SpoolWalkTest, SpecialFilesAndLinksAreNeverJobInput) {
    cfg.UUCPTruenames = true;
    cfg.killFiles = true;
    LogCapture log(dir->path());
    const std::string site = cfg.SpoolDir + "hosta/";
    const std::string outside = dir->file("outside");
    put(outside, kMail);
    // A complete execute file, and D.hostaA0009 below exists in the site: only the refusal of the
    // link X.hostaX0002 keeps this mail from being gated.
    put(dir->file("outsideX"), xfile("hosta", "D.hostaA0009", "rmail bob"));
    put(site + "D.hostaA0009", kMail);
    // Opening a FIFO for reading normally blocks until a writer appears, so a walk that opened one
    // that way would hang the test. The ASSERT inside the lambda leaves only the lambda.
    auto fifo = [](const std::string& path) {
        ASSERT_EQ(test::run_program("mkfifo", {path}).status, 0) << path;
    };
    // An execute file that is a FIFO or a link to a file elsewhere.
    fifo(site + "X.hostaX0001");
    fs::create_symlink(dir->file("outsideX"), site + "X.hostaX0002");
    // Data files that are a link out of the spool, a FIFO, or the execute file itself.
    put(site + "X.hostaX0003", xfile("hosta", "D.hostaA0003", "rmail bob"));
    fs::create_symlink(outside, site + "D.hostaA0003");
    put(site + "X.hostaX0004", xfile("hosta", "D.hostaA0004", "rnews"));
    fifo(site + "D.hostaA0004");
    put(site + "X.hostaX0005", xfile("hosta", "X.hostaX0005", "rmail bob"));

    walk_spool("hosta", converters);  // must neither hang nor gate a byte
    EXPECT_EQ(counters.mailReceived, 0);
    EXPECT_EQ(counters.newsReceived, 0);
    for (const char* name : {"X.hostaX0001", "X.hostaX0002", "X.hostaX0003", "D.hostaA0003",
                             "X.hostaX0004", "D.hostaA0004", "X.hostaX0005"})
        EXPECT_TRUE(fs::symlink_status(site + name).type() != fs::file_type::not_found) << name;
    EXPECT_TRUE(file_exists(outside));
    EXPECT_TRUE(log.has(4, "Execute file " + site + "X.hostaX0001 is a FIFO, job kept"))
        << log.dump();
    EXPECT_TRUE(log.has(4, "Execute file " + site + "X.hostaX0002 is a symbolic link, job kept"));
    EXPECT_TRUE(log.has(4, "Data file " + site + "D.hostaA0003 is a symbolic link, job kept"));
    EXPECT_TRUE(log.has(4, "Data file " + site + "D.hostaA0004 is a FIFO, job kept"));
    EXPECT_TRUE(log.has(
        4, "Data file " + site + "X.hostaX0005 of X.hostaX0005 is the execute file itself"));
}

TEST_F(SpoolWalkTest, JobsAreCarriedOutOldestFirst) {
    cfg.UUCPTruenames = true;
    LogCapture log(dir->path());
    // Written in this order: the names sort the other way round.
    for (const char* n : {"3", "1", "2"})
        true_job(std::string("X.hostaX000") + n,
                 xfile("hosta", std::string("D.hostaA000") + n, "rmail bob"),
                 std::string("D.hostaA000") + n, kMail);
    walk_spool("hosta", converters);
    std::vector<std::string> order;
    // The walk logs the execute file's name at level 1 when it takes a job, so these entries give
    // the order of work.
    for (const auto& e : log.entries())
        if (e.level == 1 && e.text.rfind("X.hostaX", 0) == 0) order.push_back(e.text);
    EXPECT_EQ(order, (std::vector<std::string>{"X.hostaX0003", "X.hostaX0001", "X.hostaX0002"}));
}

TEST_F(SpoolWalkTest, ASpoolBeyondOneListingChunkIsCarriedOutWholeAndOldestFirst) {
    cfg.UUCPTruenames = true;
    cfg.killFiles = true;        // removed in one batch at the end: later listings still see them
    spool_set_listing_chunk(2);  // at most 4 held, so 11 jobs take several listings
    LogCapture log(dir->path());
    // Times out of name order, two jobs with the same time (the name decides), and one job
    // without its data file, which stays and must not hold up or repeat the walk.
    const std::vector<std::pair<std::string, int>> jobs = {{"7", 5},  {"2", 9}, {"9", 1},  {"4", 7},
                                                           {"1", 3},  {"8", 3}, {"3", 11}, {"6", 2},
                                                           {"5", 10}, {"a", 4}, {"b", 8}};
    // Taken once, so jobs 1 and 8 with the same offset of 3 get exactly the same time and the name
    // has to decide.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
    for (const auto& [n, t] : jobs) {
        const std::string x = cfg.SpoolDir + "hosta/X.hostaX000" + n;
        // Job a gets no data file. Its name still shows up in the order, and its execute file is
        // the only one left at the end.
        if (n != "a") put(cfg.SpoolDir + "hosta/D.hostaA000" + n, kMail);
        put(x, xfile("hosta", "D.hostaA000" + n, "rmail bob"));
        // Replaces the time that put has just given the execute file, so it has to come after it.
        fs::last_write_time(x, base + std::chrono::seconds(t));
    }
    walk_spool("hosta", converters);
    // TearDown does not reset the chunk, so the test that changes it puts it back itself.
    spool_set_listing_chunk(0);
    std::vector<std::string> order;
    for (const auto& e : log.entries())
        if (e.level == 1 && e.text.rfind("X.hostaX", 0) == 0) order.push_back(e.text.substr(11));
    EXPECT_EQ(order,
              (std::vector<std::string>{"9", "6", "1", "8", "a", "7", "4", "b", "2", "5", "3"}));
    EXPECT_EQ(test::list_dir(cfg.SpoolDir + "hosta"), (std::vector<std::string>{"X.hostaX000a"}));
}

TEST_F(SpoolWalkTest, LongNameProbeNeverWaitsOnAFifo) {
    fs::create_directories(cfg.SpoolDir);
    // The FIFO takes the name of the file the long-name probe uses. It must exist before
    // mapped_job, whose importpath calls may already need the answer.
    ASSERT_EQ(test::run_program("mkfifo", {cfg.SpoolDir + ".DUMB.TEST.NAME"}).status, 0);
    auto job = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rmail bob"),
                          "D.hostaA0001", kMail);
    cfg.killFiles = true;
    walk_spool("hosta", converters);
    EXPECT_EQ(counters.mailReceived, 1);
}

TEST_F(SpoolWalkTest, MissingOrEmptySiteDirectoryIsLogged) {
    LogCapture log(dir->path());
    walk_spool("hostz", converters);
    EXPECT_TRUE(log.has(1, "Spool directory " + cfg.SpoolDir + "hostz/X/ is missing"))
        << log.dump();
    fs::create_directories(cfg.SpoolDir + "hostz/X");
    walk_spool("hostz", converters);
    EXPECT_TRUE(log.has(1, "No jobs in " + cfg.SpoolDir + "hostz/X/")) << log.dump();
}

TEST_F(SpoolWalkTest, SenderTextsFromOutsideAreLoggedWhole) {
    cfg.NewsHost = "hostn";
    // With this flag the sender of mail and the sender of news are checked apart: hosta may send
    // mail but not news, hostn news but not mail.
    cfg.separateNewsHost = true;
    cfg.UUCPTruenames = true;
    LogCapture log(dir->path());
    // A NUL in the system name shows as "?" instead of cutting the line.
    put(cfg.SpoolDir + "hosta/X.hostaX0001",
        xfile(std::string("hos\0ta", 6), "D.hostaA0001", "rmail bob"));
    put(cfg.SpoolDir + "hosta/D.hostaA0001", kMail);
    walk_spool("hosta", converters);
    EXPECT_TRUE(log.has(4, "Bad sender hos?ta, not hosta")) << log.dump();
    // Mail from the news host is refused when the hosts are separate.
    put(cfg.SpoolDir + "hostn/X.hostnX0001", xfile("hostn", "D.hostnA0001", "rmail bob"));
    put(cfg.SpoolDir + "hostn/D.hostnA0001", kMail);
    walk_spool("hostn", converters);
    EXPECT_TRUE(log.has(4, "Mail is from hostn, not hosta")) << log.dump();
    EXPECT_TRUE(file_exists(cfg.SpoolDir + "hostn/X.hostnX0001"));
}

TEST_F(SpoolWalkTest, RefusedJobsKeepTheirFiles) {
    cfg.killFiles = true;
    cfg.NotifyLevel = 0;
    LogCapture log(dir->path());
    auto foreign = mapped_job("X.hostaX0001", xfile("hostt", "D.hostaA0001", "rmail bob"),
                              "D.hostaA0001", kMail);
    std::string missingX = cfg.SpoolDir + importpath("X.hostaX0002", "hosta");
    put(missingX, xfile("hosta", "D.hostaA0002", "rmail bob"));
    std::string defect = cfg.SpoolDir + importpath("X.hostaX0003", "hosta");
    put(defect, "U news hosta\nF D.hostaA0003\n");
    auto unknown =
        mapped_job("X.hostaX0004", xfile("hosta", "D.hostaA0004", "uux -"), "D.hostaA0004", kMail);
    walk_spool("hosta", converters);
    EXPECT_EQ(counters.mailReceived, 0);
    for (const std::string& f :
         {foreign.first, foreign.second, missingX, defect, unknown.first, unknown.second})
        EXPECT_TRUE(file_exists(f)) << f;
    EXPECT_TRUE(
        log.has(4, "Error in " + fs::path(foreign.first).filename().string() + ", D.hostaA0001"));
    EXPECT_TRUE(log.has(4, "Bad sender hostt, not hosta"));
    // The name in the message is built with the node name and shortened, not with the site: that
    // is the form the data-file search reports when it finds nothing.
    EXPECT_TRUE(log.has(4, "Cannot access " + cfg.SpoolDir +
                               spool_short_component(importpath("D.hostaA0002", "mynode"))))
        << log.dump();
    EXPECT_TRUE(log.has(4, defect + " defect"));
    EXPECT_TRUE(log.has(5, "Unknown mail type 'uux -'"));
    EXPECT_TRUE(log.has(5, "Bad data type"));
    // Everything the sysop must see reached the notify list.
    EXPECT_GE(notifyList.size(), 6u);
}

TEST_F(SpoolWalkTest, MappedLayoutKeepsHostileDataNamesInsideTheSpool) {
    cfg.killFiles = true;
    LogCapture log(dir->path());
    const std::string victim = dir->file("victim");
    put(victim, kMail);
    int n = 1;
    for (const std::string& name : {victim, std::string("../../victim"), std::string("D./../x"),
                                    std::string("..\\..\\victim"), std::string("D.")}) {
        SCOPED_TRACE(name);
        // Jobs of earlier rounds stay in the spool and are walked again; clearing removes their
        // old lines, not the new ones they cause.
        log.clear();
        std::string x = cfg.SpoolDir + importpath("X.hostaX000" + std::to_string(n++), "hosta");
        put(x, xfile("hosta", name, "rmail bob"));
        walk_spool("hosta", converters);
        EXPECT_TRUE(file_exists(x));
        const test::LogEntry* access = nullptr;
        // Runs on without a break, so the last match wins. Jobs go oldest first and x was written
        // last, so that match belongs to the current name.
        for (const auto& e : log.entries())
            if (e.text.rfind("Cannot access ", 0) == 0) access = &e;
        ASSERT_NE(access, nullptr) << log.dump();
        const std::string path = access->text.substr(14);
        EXPECT_EQ(path.rfind(cfg.SpoolDir, 0), 0u) << path;
        // A name from outside may be mapped to some path below the spool, but not to one that
        // climbs out through a parent directory or holds a backslash.
        EXPECT_EQ(path.find("/.."), std::string::npos) << path;
        EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    }
    EXPECT_TRUE(file_exists(victim));
    EXPECT_EQ(counters.mailReceived, 0);
}

TEST_F(SpoolWalkTest, SeparateHostsAndOptionSkips) {
    cfg.NewsHost = "hostn";
    cfg.separateNewsHost = true;
    cfg.killFiles = true;
    cfg.newsOnly = true;
    LogCapture log(dir->path());
    auto mail = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rmail bob"),
                           "D.hostaA0001", kMail);
    auto smtp =
        mapped_job("X.hostaX0002", xfile("hosta", "D.hostaA0002", "rsmtp"), "D.hostaA0002", kBsmtp);
    auto news = mapped_job("X.hostaX0003", xfile("hosta", "D.hostaB0003", "rnews"), "D.hostaB0003",
                           gzip(kNewsBatch));
    walk_spool("hosta", converters);
    EXPECT_TRUE(log.has(0, "Ignore mail"));
    EXPECT_TRUE(file_exists(mail.first) && file_exists(mail.second));
    // Batched SMTP is checked against neither host nor skipped by -N.
    EXPECT_FALSE(file_exists(smtp.first) || file_exists(smtp.second));
    EXPECT_TRUE(log.has(4, "News is from hosta, not hostn"));
    EXPECT_TRUE(file_exists(news.first) && file_exists(news.second));
    EXPECT_EQ(counters.mailReceived, 2);

    // -M: news stays, mail goes through.
    log.clear();
    cfg.newsOnly = false;
    cfg.mailOnly = true;
    // hosta's news was refused above because only hostn may send it. With the hosts no longer
    // separate, the job gets as far as the -M check.
    cfg.separateNewsHost = false;
    walk_spool("hosta", converters);
    EXPECT_TRUE(log.has(0, "Ignore news"));
    EXPECT_FALSE(file_exists(mail.first));
    EXPECT_TRUE(file_exists(news.first));
}

TEST_F(SpoolWalkTest, DataFileSearchAndLastLinesWin) {
    cfg.killFiles = true;
    LogCapture log(dir->path());
    // The mapped name is missing; its 8.3 form exists.
    std::string canonical = "D.hostaAverylongname1234";
    std::string mapped = importpath(canonical, "hosta");
    std::string shortName = spool_short_component(mapped);
    // Guards the setup: if the name were short enough to stay unchanged, the file would be found
    // under its mapped name and the fallback would not be tried.
    ASSERT_NE(mapped, shortName);
    put(cfg.SpoolDir + shortName, kMail);
    put(cfg.SpoolDir + importpath("X.hostaX0001", "hosta"),
        "C rnews\nU news hosta\nF D.hostaAverylongname1234\nC rmail bob\n");
    // Mapped with the node name instead of the site.
    std::string viaNode = cfg.SpoolDir + importpath("D.mynodeA0002", "mynode");
    // This file lies below mynode/, outside the site directory being walked, and is still found
    // and removed.
    put(viaNode, kMail);
    put(cfg.SpoolDir + importpath("X.hostaX0002", "hosta"),
        xfile("hosta", "D.mynodeA0002", "rmail bob"));
    walk_spool("hosta", converters);
    // 2 also shows that the last C line counted: with the first one, rnews, the job would not have
    // been mail.
    EXPECT_EQ(counters.mailReceived, 2) << log.dump();
    EXPECT_FALSE(file_exists(cfg.SpoolDir + shortName));
    EXPECT_FALSE(file_exists(viaNode));
    EXPECT_TRUE(log.has(2, shortName + " D.hostaAverylongname1234 (rmail)")) << log.dump();
}

TEST_F(SpoolWalkTest, UnpackingOutcomes) {
    cfg.killFiles = true;
    struct Case {
        const char* name;
        std::string unbatch;
        std::string data;
        bool removed;
        int articles;
        std::string log;  // level-5 text expected (empty: none)
    };
    // The data file's path is appended to the command. In "kill -9 $$;" the shell kills itself,
    // giving rc=-1, and the semicolon keeps the path out of kill's arguments; in the sh -c row the
    // path arrives as $0. 127 is the shell's status for a command it cannot find. A failure after
    // 2 articles still removes the job, since a kept one would gate them again. Data without an
    // article keeps the job, but an empty batch is done and goes without an error.
    const Case cases[] = {
        {"good batch", "gzip -dc", gzip(kNewsBatch), true, 2, ""},
        {"command fails, nothing out", "gzip -dc", "not compressed", false, 0,
         "Command failed on %s (rc=1), job kept"},
        {"command dies", "kill -9 $$;", "x", false, 0, "Command failed on %s (rc=-1), job kept"},
        {"command fails after articles", "sh -c 'cat \"$0\"; exit 3'", kNewsBatch, true, 2,
         "Command failed on %s (rc=3) after 2 messages"},
        {"data without any article", "cat", "just text\n", false, 0, "No message in %s, job kept"},
        {"empty batch", "cat", "", true, 0, ""},
        {"command not found", "/nonexistent/unbatch", "x", false, 0,
         "Command failed on %s (rc=127), job kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.Unbatch = c.unbatch;
        counters = RunCounters{};
        notifyList.clear();
        LogCapture log(dir->path());
        auto job = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaB0001", "rnews"),
                              "D.hostaB0001", c.data);
        walk_spool("hosta", converters);
        EXPECT_EQ(file_exists(job.first), !c.removed);
        EXPECT_EQ(file_exists(job.second), !c.removed);
        EXPECT_EQ(counters.newsReceived, c.articles);
        if (!c.log.empty()) {
            std::string want = c.log;
            want.replace(want.find("%s"), 2, job.second);
            EXPECT_TRUE(log.has(5, want)) << log.dump();
        } else {
            for (const auto& e : log.entries()) EXPECT_LT(e.level, 5) << e.text;
        }
        fs::remove_all(cfg.SpoolDir);
    }
    // No command configured: the batch's own header line says how to unpack it.
    cfg.Unbatch.clear();
    counters = RunCounters{};
    LogCapture log(dir->path());
    auto job = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaB0001", "rnews"), "D.hostaB0001",
                          "#! gunbatch\n" + gzip(kNewsBatch));
    walk_spool("hosta", converters);
    EXPECT_FALSE(file_exists(job.first));
    EXPECT_EQ(counters.newsReceived, 2);
    // The header differs from the known one by a single letter, so the type is compared as a whole
    // and the packed data after it is not tried.
    auto odd = mapped_job("X.hostaX0002", xfile("hosta", "D.hostaB0002", "rnews"), "D.hostaB0002",
                          "#! funbatch\n" + gzip(kNewsBatch));
    walk_spool("hosta", converters);
    EXPECT_TRUE(
        log.has(5, "Unknown news batch type '#! funbatch' in " + odd.second + ", job kept"));
    EXPECT_TRUE(file_exists(odd.first));
}

TEST_F(SpoolWalkTest, OversizedMessageKeepsItsJobOnly) {
    cfg.killFiles = true;
    spool_set_message_limit(4096);
    LogCapture log(dir->path());
    auto big = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rmail bob"),
                          "D.hostaA0001", kMail + std::string(10000, 'x') + "\n");
    auto small = mapped_job("X.hostaX0002", xfile("hosta", "D.hostaA0002", "rmail bob"),
                            "D.hostaA0002", kMail);
    walk_spool("hosta", converters);
    EXPECT_TRUE(file_exists(big.first) && file_exists(big.second));
    // The big job is older and goes first, so this also shows that keeping it does not end the
    // walk.
    EXPECT_FALSE(file_exists(small.first) || file_exists(small.second));
    EXPECT_TRUE(log.has(5, "Message too large in " + big.second + ", job kept"));
    EXPECT_EQ(counters.mailReceived, 1);
}

TEST_F(SpoolWalkTest, ReadErrorInTheMiddleOfAJobKeepsIt) {
    cfg.killFiles = true;
    LogCapture log(dir->path());
    auto smtp =
        mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rsmtp"), "D.hostaA0001", kBsmtp);
    // The disk fails after the first message, inside the second one's envelope.
    spool_set_read_fault(kBsmtp.find("RCPT TO:<dave"));
    walk_spool("hosta", converters);
    EXPECT_TRUE(file_exists(smtp.first) && file_exists(smtp.second));
    EXPECT_TRUE(log.has(5, "Read error in " + smtp.second + ", job kept")) << log.dump();
    EXPECT_FALSE(log.has(1, "Kill " + smtp.second));

    // The next run reads it whole and carries it out.
    spool_set_read_fault(0);
    walk_spool("hosta", converters);
    EXPECT_FALSE(file_exists(smtp.first) || file_exists(smtp.second));
}

TEST_F(SpoolWalkTest, SoupBagsAndCompressedBsmtp) {
    cfg.killFiles = true;
    cfg.ImportSoup = "cat";
    cfg.Unbatch.clear();  // ImportSoup alone is enough for *.bag jobs
    LogCapture log(dir->path());
    // The extension is matched without regard to case, and the bag needs no execute file: it lies
    // directly in the site directory.
    std::string bag = cfg.SpoolDir + "hosta/0001.BAG";
    put(bag, kNewsBatch);
    // Holds the same articles as the bag; taking it by mistake would give 4 instead of 2.
    put(cfg.SpoolDir + "hosta/readme.txt", kNewsBatch);
    cfg.mailOnly = true;
    walk_spool("hosta", converters);
    EXPECT_TRUE(log.has(0, "Ignore news"));
    EXPECT_TRUE(file_exists(bag));
    cfg.mailOnly = false;
    walk_spool("hosta", converters);
    EXPECT_FALSE(file_exists(bag));
    EXPECT_TRUE(file_exists(cfg.SpoolDir + "hosta/readme.txt"));
    EXPECT_EQ(counters.newsReceived, 2);

    cfg.ImportSoup.clear();
    cfg.UnpackMail = "gzip -dc";
    auto job = mapped_job("X.hostaX0001", xfile("hosta", "D.hostaA0001", "rcsmtp"), "D.hostaA0001",
                          gzip(kBsmtp));
    walk_spool("hosta", converters);
    EXPECT_EQ(counters.mailReceived, 2);
    EXPECT_FALSE(file_exists(job.first));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

// `kestra toss` run as a program on a spool built in the test directory.
class TossProgramTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        spool_ = dir->file("spool") + "/";
        fs::create_directories(spool_);
        // The mapping the program will use: its spool directory and node name.
        cfg.SpoolDir = spool_;
        // Must match the Nodename line in config(). The child process reads its own configuration;
        // cfg is set here because importpath in the test has to give the names the program will
        // look for.
        cfg.Nodename = "gate";
        spool_forget_long_names();
    }

    // UUCP-Uplink names the site whose directory is walked, the same one mapped() uses. extra goes
    // last: the stop-signal test puts a second Unbatch line there and counts on it replacing the
    // first.
    std::string config(const std::string& extra) const {
        return "Nodename gate\nDomain example.org\nUUCP-Uplink uplink\nTonode 2:240/1\n"
               "UUCPaddr 2:240/5\nInbound " +
               dir->file("in") + "\nOutbound " + dir->file("out") + "\nSpoolDir " + spool_ +
               "\nLogfile " + dir->file("kestra.log") + "\nLoglevel 5\nUnbatch gzip -dc\n" + extra;
    }

    // Runs the program once with a freshly written configuration. KESTRAOPT is emptied so that a
    // value from the surrounding environment cannot reach the program.
    test::RunResult toss(const std::vector<std::string>& options, const std::string& extra = "") {
        test::write_file(dir->file("kestra.cfg"), config(extra));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-c", dir->file("kestra.cfg"), "toss"});
        return test::run_program(test::kestra_bin(), args,
                                 {{"TMP", dir->path()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "",
                                 dir->path());
    }

    // Log texts after the time-stamped prefix.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> out;
        std::string all = test::read_file(dir->file("kestra.log"));
        size_t pos = 0;
        while (pos < all.size()) {
            size_t nl = all.find('\n', pos);
            if (nl == std::string::npos) nl = all.size();
            std::string line = all.substr(pos, nl - pos);
            // Only the text after the mark and its three blanks, 5 characters in all, is kept, so
            // time stamps do not disturb comparisons. A line without the mark is kept whole.
            size_t mark = line.find("KS   ");
            out.push_back(mark == std::string::npos ? line : line.substr(mark + 5));
            pos = nl + 1;
        }
        // Reading uses up the log: the file is removed so that a second run in the same test
        // starts a new one. Call this once after each run and keep the result.
        fs::remove(dir->file("kestra.log"));
        return out;
    }
    static int count(const std::vector<std::string>& lines, const std::string& text) {
        return int(std::count(lines.begin(), lines.end(), text));
    }

    void put(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, contents);
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(100) +
                                      std::chrono::seconds(++serial_));
    }
    std::string mapped(const std::string& canonical) {
        return spool_ + importpath(canonical, "uplink");
    }

    std::string spool_;
    int serial_ = 0;
};

TEST_F(TossProgramTest, MappedSpoolWithEveryKind) {
    KESTRA_REQUIRE_PEER("gzip");
    struct Job {
        std::string x, d;
    };
    // Writes data first and the execute file second, as in the other fixture, so the jobs are
    // walked in the order they are added.
    const auto add = [&](const std::string& xname, const std::string& xtext,
                         const std::string& dname, const std::string& data) {
        Job j{mapped(xname), mapped(dname)};
        put(j.d, data);
        put(j.x, xtext);
        return j;
    };
    const std::string crlf = "\r\n";
    const Job good[] = {
        add("X.uplinkX0001", xfile("uplink", "D.uplinkA0001", "rmail bob"), "D.uplinkA0001", kMail),
        add("X.uplinkX0002", xfile("uplink", "D.uplinkB0002", "rnews"), "D.uplinkB0002",
            gzip(kNewsBatch)),
        add("X.uplinkX0003", xfile("uplink", "D.uplinkA0003", "rsmtp"), "D.uplinkA0003", kBsmtp),
    };
    // The first has a foreign system in its U line. The second has only an execute file, so it
    // bypasses add, which would write its data file too.
    const Job bad[] = {
        add("X.uplinkX0004", xfile("other", "D.uplinkA0004", "rmail bob"), "D.uplinkA0004", kMail),
        {mapped("X.uplinkX0005"), ""},
    };
    put(bad[1].x, xfile("uplink", "D.uplinkA0005", "rmail bob"));

    // The run without -k leaves the files in place, so the second run finds the same jobs and must
    // log the same counts.
    for (const char* kill : {"", "-k"}) {
        SCOPED_TRACE(kill);
        test::RunResult r =
            toss(*kill ? std::vector<std::string>{kill} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> log = log_texts();
        EXPECT_EQ(count(log, "1 message"), 1);
        EXPECT_EQ(count(log, "2 messages"), 2);
        EXPECT_EQ(count(log, "Bad sender other, not uplink"), 1);
        EXPECT_EQ(
            count(log, "Error in " + fs::path(bad[0].x).filename().string() + ", D.uplinkA0004"),
            1);
        EXPECT_EQ(count(log, "Cannot access " + spool_ +
                                 spool_short_component(importpath("D.uplinkA0005", "gate"))),
                  1);
        for (const Job& j : good) {
            // *kill is the NUL of the empty string in the first round, so the files are expected
            // to stay; with -k they must be gone.
            EXPECT_EQ(test::file_exists(j.x), !*kill) << j.x;
            EXPECT_EQ(test::file_exists(j.d), !*kill) << j.d;
        }
        EXPECT_TRUE(test::file_exists(bad[0].x) && test::file_exists(bad[0].d));
        EXPECT_TRUE(test::file_exists(bad[1].x));
    }
}

TEST_F(TossProgramTest, TruenamesSpoolAndCrLfTwin) {
    KESTRA_REQUIRE_PEER("gzip");
    // The same three jobs, once with LF and once with CR LF lines, in the truenames layout.
    std::vector<std::string> runs[2];
    for (int crlf = 0; crlf < 2; ++crlf) {
        // Adds a CR before each LF. It is applied to the text before gzip, since changing the
        // packed bytes would break the archive.
        const auto conv = [&](const std::string& s) {
            if (!crlf) return s;
            std::string out;
            for (char c : s) {
                if (c == '\n') out += '\r';
                out += c;
            }
            return out;
        };
        std::string site = spool_ + "uplink/";
        put(site + "D.uplinkA0001", conv(kMail));
        put(site + "X.uplinkX0001", conv(xfile("uplink", "D.uplinkA0001", "rmail bob")));
        put(site + "D.uplinkB0002", gzip(conv(kNewsBatch)));
        put(site + "X.uplinkX0002", conv(xfile("uplink", "D.uplinkB0002", "rnews")));
        put(site + "D.uplinkA0003", conv(kBsmtp));
        put(site + "X.uplinkX0003", conv(xfile("uplink", "D.uplinkA0003", "rsmtp")));
        put(spool_ + "secret", kMail);
        // The path leads one level up to a file in the spool but outside the site, so the job is
        // refused and is the only file left after -k.
        put(site + "X.uplinkX0004", conv(xfile("uplink", "../secret", "rmail bob")));
        test::RunResult r = toss({"-k"}, "UUCPTruenames yes\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::list_dir(site), (std::vector<std::string>{"X.uplinkX0004"}));
        EXPECT_TRUE(test::file_exists(spool_ + "secret"));
        // Only lines on messages, batched SMTP, empty items and refused paths are collected, so
        // other lines cannot make the two runs differ.
        for (const std::string& line : log_texts())
            if (line.find("message") != std::string::npos || line.find("bsmtp") == 0 ||
                line.find("outside") != std::string::npos || line.find("Empty") == 0)
                runs[crlf].push_back(line);
        fs::remove_all(site);
    }
    // Line endings must not change the outcome: both runs have to log the same lines in the same
    // order.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(count(runs[0], "2 messages"), 2);
    EXPECT_EQ(count(runs[0], "1 message"), 1);
    EXPECT_EQ(count(runs[0], "bsmtp HELO hosta"), 1);
    EXPECT_EQ(
        count(runs[0], "Data file ../secret of X.uplinkX0004 lies outside " + spool_ + "uplink"),
        1);
}

TEST_F(TossProgramTest, SeparateNewsHostIsWalkedToo) {
    KESTRA_REQUIRE_PEER("gzip");
    const std::string mail = spool_ + "uplink/", news = spool_ + "newsfeed/";
    put(mail + "D.uplinkA0001", kMail);
    put(mail + "X.uplinkX0001", xfile("uplink", "D.uplinkA0001", "rmail bob"));
    put(news + "D.newsfeedB0002", gzip(kNewsBatch));
    put(news + "X.newsfeedX0002", xfile("newsfeed", "D.newsfeedB0002", "rnews"));
    test::RunResult r = toss({"-k"}, "UUCPTruenames yes\nNewsHost newsfeed\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Each host has its own directory, and a single toss run has to empty both.
    EXPECT_TRUE(test::list_dir(mail).empty());
    EXPECT_TRUE(test::list_dir(news).empty());
    std::vector<std::string> log = log_texts();
    EXPECT_EQ(count(log, "1 message"), 1);
    EXPECT_EQ(count(log, "2 messages"), 1);
}

TEST_F(TossProgramTest, StopSignalEndsTheWalkBetweenMessages) {
    KESTRA_REQUIRE_PEER("gzip");
    // The unpacking command signals the gateway before it writes anything.
    auto first = std::pair{mapped("X.uplinkX0001"), mapped("D.uplinkB0001")};
    // Written before the second job, so it is older and the signal arrives while the mail job is
    // still waiting.
    put(first.second, gzip(kNewsBatch));
    put(first.first, xfile("uplink", "D.uplinkB0001", "rnews"));
    auto second = std::pair{mapped("X.uplinkX0002"), mapped("D.uplinkA0002")};
    put(second.second, kMail);
    put(second.first, xfile("uplink", "D.uplinkA0002", "rmail bob"));
    // $PPID is the parent of the shell that runs the command, here the gateway. gzip still runs
    // afterwards, but the batch must not be gated any more.
    test::RunResult r = toss({"-k"}, "Unbatch kill -TERM $PPID; gzip -dc\n");
    EXPECT_EQ(r.status, 4) << r.err;
    for (const auto& [x, d] : {first, second}) {
        // -k was given, yet both jobs stay: the first was interrupted before any article, the
        // second was not started.
        EXPECT_TRUE(test::file_exists(x)) << x;
        EXPECT_TRUE(test::file_exists(d)) << d;
    }
    std::vector<std::string> log = log_texts();
    EXPECT_EQ(count(log, "0 messages"), 1);
    EXPECT_EQ(count(log, "Stopped, " + first.second + " kept"), 1);
}

}  // namespace
}  // namespace kestra
