// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the keyword table: value kinds, keyword rules and the checks after the file.
#include "config/keywords.h"

#include <climits>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "config/cfgfile.h"
#include "driver/gateway.h"
#include "support/regex.h"

namespace kestra {
namespace {

using test::LogCapture;

// Feeds keyword and value pairs to config_keyword, mostly through run(), and then checks the
// global cfg, the count of unreadable values and the captured log. Later tests add the steps
// around the keywords: config_preset_defaults, config_finish and a whole file read through
// handle_file. The capture depends on the test's directory, so it is created after TestEnv::SetUp
// and destroyed before TestEnv::TearDown. Settings persist between calls within one test, so loops
// over several cases set or reset what they compare.
class KeywordsTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        log = std::make_unique<LogCapture>(dir->path());
        // Tests compare this count with exact numbers, so it has to start at zero.
        config_value_errors_reset();
    }
    void TearDown() override {
        // The capture's destructor closes cfg.logFile and unregisters the observer; doing so first
        // means its file is closed before the directory is removed.
        log.reset();
        TestEnv::TearDown();
    }
    // Runs the keyword lines in order; every keyword must be known.
    void run(const std::vector<std::pair<std::string, std::string>>& lines) {
        // ASSERT_TRUE returns only from run(), so an unknown keyword skips the remaining pairs
        // while the calling test goes on, marked as failed. A known keyword with an unreadable
        // value still returns true; that case shows only in config_value_errors and the log.
        for (const auto& [keyword, value] : lines)
            ASSERT_TRUE(config_keyword(keyword, value)) << keyword;
    }
    std::unique_ptr<LogCapture> log;
};

TEST_F(KeywordsTest, LookupIgnoresCaseAndRejectsUnknownWords) {
    EXPECT_TRUE(config_keyword("nodename", "gate"));
    EXPECT_TRUE(config_keyword("UUCP-UPLINK", "hub"));
    EXPECT_TRUE(config_keyword("mailinglistDIR", dir->path()));  // no control.ml: logged only
    EXPECT_EQ(cfg.Nodename, "gate");
    EXPECT_EQ(cfg.UUCPUplink, "hub");
    // Only case is ignored: the keyword is UUCP-Uplink, so leaving out the hyphen makes it
    // unknown, and "Node" is not accepted as a short form of Nodename.
    EXPECT_FALSE(config_keyword("UUCPUplink", "other"));
    EXPECT_FALSE(config_keyword("Node", "x"));
    // The refused spelling must not have changed the value set above.
    EXPECT_EQ(cfg.UUCPUplink, "hub");
}

TEST_F(KeywordsTest, FlagsAreYesOrNo) {
    struct Case {
        std::string value;
        bool want;
    };
    for (const Case& c : std::vector<Case>{{"no", false}, {"NO", false}, {"Yes", true}}) {
        SCOPED_TRACE(c.value);
        // Each flag starts at the opposite of the expected value, so a keyword that did nothing
        // would fail the test.
        cfg.SecureHosts = !c.want;
        cfg.CrosspostNews = !c.want;
        cfg.SquishCancel = !c.want;
        run({{"SecureHosts", c.value}, {"CrosspostNews", c.value}, {"SquishCancel", c.value}});
        EXPECT_EQ(cfg.SecureHosts, c.want);
        EXPECT_EQ(cfg.CrosspostNews, c.want);
        EXPECT_EQ(cfg.SquishCancel, c.want);
    }
    EXPECT_EQ(config_value_errors(), 0);
}

TEST_F(KeywordsTest, Numbers) {
    struct Case {
        std::string keyword, value;
        // A pointer to member lets one loop check whichever field the keyword is meant to set.
        int GatewayConfig::*member;
        int want;
    };
    // Linebreak takes words as well as numbers: yes gives 78, no gives 0, and 72 is stored as it
    // stands. NotifyLevel stores off as -1, which cannot be entered as a number; Loglevel, in
    // contrast, accepts -1 directly and also a leading plus sign.
    for (const Case& c : std::vector<Case>{
             {"Loglevel", "-1", &GatewayConfig::Loglevel, -1},
             {"Loglevel", "+3", &GatewayConfig::Loglevel, 3},
             {"TabSize", "8", &GatewayConfig::TabSize, 8},
             {"Linebreak", "yes", &GatewayConfig::Linebreak, 78},
             {"Linebreak", "NO", &GatewayConfig::Linebreak, 0},
             {"Linebreak", "72", &GatewayConfig::Linebreak, 72},
             {"NotifyLevel", "3", &GatewayConfig::NotifyLevel, 3},
             {"NotifyLevel", "OFF", &GatewayConfig::NotifyLevel, -1},
         }) {
        SCOPED_TRACE(c.keyword + " " + c.value);
        run({{c.keyword, c.value}});
        EXPECT_EQ(cfg.*c.member, c.want);
        cfg.Loglevel = 5;  // keep the capture seeing everything
    }
    EXPECT_EQ(config_value_errors(), 0) << log->dump();
}

// Every value a keyword cannot read is named with what was expected, counted, and changes
// nothing; the driver refuses to start on it.
TEST_F(KeywordsTest, ValuesThatDoNotParse) {
    struct Case {
        std::string keyword, value, expected;
    };
    const std::string address =
        "a Fido address zone:net/node or zone:net/node.point (numbers 0 to 65535)";
    const std::string level = "a number from 0 (errors only) to 5 (every line)";
    // The values fail in different ways: parts missing (240/5), text left over (4 or so, 32k), a
    // number just above its range (65536, 256), a number too large for an integer, words that are
    // not on the list, and regular expressions with an unclosed bracket. AutoSubscribe with YES
    // alone fails because the expression after it is missing.
    const Case cases[] = {
        {"UUCPaddr", "2:240/5.x", address},
        {"UUCPaddr", "240/5", address},
        {"Tonode", "2:240", address},
        {"Tonode", "2:240/1 hub", address},
        {"Tonode", "2:240/-1", address},
        {"Tonode", "2:240/All", address},
        {"Tonode", "2:65536/1", address},
        {"Tonode", "2:240/1@", address},
        {"Loglevel", "nine", level},
        {"Loglevel", "4 or so", level},
        {"Loglevel", "99999999999999999999999", level},
        {"NotifyLevel", "-1", "a number from 0 to 5, or off"},
        {"NotifyLevel", "sometimes", "a number from 0 to 5, or off"},
        {"TabSize", "256", "a number from 0 to 255"},
        {"Linebreak", "wide", "a line width (0 for none), yes (78) or no"},
        {"Splitsize", "32k", "a whole number"},
        {"SecureHosts", "off", "yes or no"},
        {"CrosspostNews", "0", "yes or no"},
        {"StripHighbit", "", "yes or no"},
        {"Mailgrade", "/x", "a letter or digit"},
        {"UUCPSpoolLayout", "hdb", "mapped, truenames or taylor"},
        {"ExportBSMTP", "gzip", "compressed or uncompressed"},
        {"AutoSubscribe", "YES", "yes or no, then a regular expression"},
        {"AutoSubscribe", "maybe ^alt\\.", "yes or no, then a regular expression"},
        {"AutoSubscribe", "yes de(.*", "yes or no, then a regular expression"},
        {"MIMEIgnore", "text/x-(vcard", "regular expressions separated by blanks"},
        {"FidoUser", "john John_Doe 2:240/5.x",
         "Internet name, Fido name, Fido address zone:net/node[.point], then -A or -N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword + " " + c.value);
        // The old capture is destroyed before the reset and a new one made after it, because the
        // capture's open file is part of cfg. Each case then starts with default settings and an
        // empty list of entries.
        log.reset();
        gateway_reset();
        // Without this the count would grow from case to case and the check for exactly 1 would
        // fail at the second.
        config_value_errors_reset();
        log = std::make_unique<LogCapture>(dir->path());
        // A value set on purpose, so that the NotifyLevel cases can show that a refused value
        // leaves the earlier one standing.
        cfg.NotifyLevel = 2;
        const int notifyLevel = cfg.NotifyLevel;
        // Standard error is captured around run() alone, so the comparison below covers just what
        // the keyword itself wrote.
        testing::internal::CaptureStderr();
        run({{c.keyword, c.value}});
        std::string err = testing::internal::GetCapturedStderr();
        std::string text =
            "Bad value for " + c.keyword + ": '" + c.value + "', expected " + c.expected;
        EXPECT_EQ(config_value_errors(), 1);
        EXPECT_TRUE(log->has(5, text)) << log->dump();
        EXPECT_EQ(err, text + "\n");  // the log may not be open yet: standard error has it too
        // Nothing was taken.
        EXPECT_EQ(cfg.UUCPaddr.zone, 0);
        // The expected values from here on are the defaults after gateway_reset. All are checked
        // for every case, so a bad value that changed some other keyword's setting would show as
        // well.
        EXPECT_EQ(cfg.Tonode.zone, 0);
        EXPECT_EQ(cfg.Loglevel, 5);
        EXPECT_EQ(cfg.NotifyLevel, notifyLevel);
        EXPECT_EQ(cfg.TabSize, 0);
        EXPECT_EQ(cfg.Linebreak, 78);
        EXPECT_TRUE(cfg.SecureHosts);
        EXPECT_EQ(cfg.Mailgrade, 'A');
        EXPECT_FALSE(cfg.UUCPTaylorSpool);
        EXPECT_EQ(cfg.ExportBSMTP, 0);
        EXPECT_TRUE(cfg.AutoSubscribe.empty());
        EXPECT_TRUE(cfg.MIMEIgnore.empty());
        EXPECT_TRUE(cfg.FidoUsers.empty());
    }
}

TEST_F(KeywordsTest, NetmailAttrAddsBits) {
    run({{"NetmailAttr", "pvt"}, {"NetmailAttr", "K/S"}, {"NetmailAttr", "  loc   urq "}});
    // The bits of the three lines add up to 0x8181: pvt gives 0x0001, K/S 0x0080, loc 0x0100 and
    // urq 0x8000. A later line adds to the earlier ones instead of replacing them, and extra
    // blanks between the words do not matter.
    EXPECT_EQ(cfg.NetmailAttr, 0x0001 | 0x0080 | 0x0100 | 0x8000);
    // A line with a word that is no attribute adds none of its bits.
    run({{"NetmailAttr", "hld crash"}});
    EXPECT_EQ(cfg.NetmailAttr, 0x0001 | 0x0080 | 0x0100 | 0x8000);
    EXPECT_EQ(config_value_errors(), 1);
    EXPECT_TRUE(log->contains("Bad value for NetmailAttr: 'hld crash', expected attribute words"))
        << log->dump();
}

TEST_F(KeywordsTest, StringRules) {
    // Ten characters more than Origin keeps: the value is cut to 60 without being counted as an
    // error.
    std::string seventy(70, 'o');
    run({{"Origin", seventy}, {"Mailgrade", "Bulk"}, {"Newsgrade", "d"}});
    EXPECT_EQ(cfg.Origin, std::string(60, 'o'));
    // A grade is a single character, so of "Bulk" only the B is kept, with its case unchanged.
    EXPECT_EQ(cfg.Mailgrade, 'B');
    EXPECT_EQ(cfg.Newsgrade, 'd');
    // A second Origin replaces the first completely, and the percent signs of the template are
    // stored without being expanded.
    run({{"Origin", "short"}, {"UnknownUsernameTemplate", "%F.%L"}});
    EXPECT_EQ(cfg.Origin, "short");
    EXPECT_EQ(cfg.UnknownUsernameTemplate, "%F.%L");
}

// Each keyword of the table reaches its own member and no other.
TEST_F(KeywordsTest, EachKeywordSetsItsOwnMember) {
    // Relative directories are completed with this prefix, so it is fixed before any keyword runs.
    cfg.programDir = "/opt/kestra/";
    struct Text {
        const char* keyword;
        std::string GatewayConfig::*member;
        // True for values stored as a completed directory: "v-SpoolDir" becomes
        // "/opt/kestra/v-SpoolDir/". The others are expected back unchanged.
        bool directory;
    };
    const Text texts[] = {
        {"Nodename", &GatewayConfig::Nodename, false},
        {"Domain", &GatewayConfig::Domain, false},
        {"UUCP-Uplink", &GatewayConfig::UUCPUplink, false},
        {"Organization", &GatewayConfig::Organization, false},
        {"Origin", &GatewayConfig::Origin, false},
        {"UUCPname", &GatewayConfig::UUCPname, false},
        {"Unbatch", &GatewayConfig::Unbatch, false},
        {"UnArc", &GatewayConfig::UnArc, false},
        {"ActiveFile", &GatewayConfig::ActiveFile, false},
        {"Distribution", &GatewayConfig::Distribution, false},
        {"MailHost", &GatewayConfig::MailHost, false},
        {"NewsHost", &GatewayConfig::NewsHost, false},
        {"BatchNews", &GatewayConfig::BatchNews, false},
        {"Statistics", &GatewayConfig::Statistics, false},
        {"Sysopname", &GatewayConfig::Sysopname, false},
        {"ImportSoup", &GatewayConfig::ImportSoup, false},
        {"BatchMail", &GatewayConfig::BatchMail, false},
        {"UnpackMail", &GatewayConfig::UnpackMail, false},
        {"MessageIDfile", &GatewayConfig::MessageIDfile, false},
        {"UnknownUsernameTemplate", &GatewayConfig::UnknownUsernameTemplate, false},
        {"AttachSequencefile", &GatewayConfig::AttachSequencefile, false},
        {"SpoolDir", &GatewayConfig::SpoolDir, true},
        {"Inbound", &GatewayConfig::Inbound, true},
        {"Outbound", &GatewayConfig::Outbound, true},
        {"AttachDir", &GatewayConfig::AttachDir, true},
        {"FaceDir", &GatewayConfig::FaceDir, true},
        {"MailinglistDir", &GatewayConfig::MailinglistDir, true},
        {"StateDir", &GatewayConfig::StateDir, true},
    };
    // All keywords are set before the first check. Each value contains its keyword's name, so if
    // two keywords wrote to the same member, the later one would overwrite the earlier and the
    // comparison would fail.
    for (const Text& t : texts) run({{t.keyword, std::string("v-") + t.keyword}});
    for (const Text& t : texts) {
        SCOPED_TRACE(t.keyword);
        std::string want = std::string("v-") + t.keyword;
        if (t.directory) want = cfg.programDir + want + "/";
        EXPECT_EQ(cfg.*t.member, want);
    }

    using Flag = bool GatewayConfig::*;
    // A new yes/no keyword belongs in this table; the loop below then also checks that it leaves
    // the other flags alone.
    const std::pair<const char*, Flag> flags[] = {
        {"StripHighbit", &GatewayConfig::StripHighbit},
        {"UUCPTruenames", &GatewayConfig::UUCPTruenames},
        {"SecureHosts", &GatewayConfig::SecureHosts},
        {"CrosspostNews", &GatewayConfig::CrosspostNews},
        {"AttachInbound", &GatewayConfig::AttachInbound},
        {"EchomailHeaderlines", &GatewayConfig::EchomailHeaderlines},
        {"SquishCancel", &GatewayConfig::SquishCancel},
        {"IgnoreTearline", &GatewayConfig::IgnoreTearline},
    };
    for (const auto& [keyword, member] : flags) {
        SCOPED_TRACE(keyword);
        std::vector<bool> want;
        // The expected state is built before the keyword runs: the current value of every flag,
        // with only the one under test inverted.
        for (const auto& f : flags)
            want.push_back(f.second == member ? !(cfg.*member) : cfg.*f.second);
        // The value is the opposite of the current one, so the change is visible whatever the
        // default is.
        run({{keyword, cfg.*member ? "no" : "yes"}});
        // Compares all eight flags, which catches a keyword wired to a neighbour's member.
        for (size_t i = 0; i < std::size(flags); ++i)
            EXPECT_EQ(cfg.*flags[i].second, want[i]) << flags[i].first;
    }
}

TEST_F(KeywordsTest, SplitsizeAndStripHighbitAreAcceptedSilently) {
    run({{"Splitsize", "32000"}, {"StripHighbit", "yes"}});
    // An empty capture means no line at any level, neither a notice nor an error.
    EXPECT_TRUE(log->entries().empty()) << log->dump();
}

TEST_F(KeywordsTest, GateControl) {
    struct Case {
        std::string value;
        std::optional<std::string> want;
    };
    // Only the beginning of the value decides, in any case: "Yesterday" counts as yes and
    // "NOT-HERE" as no. Yes is stored as an empty string, no as no value at all, and any other
    // text is kept as it is, so code that reads GateControl has to tell an empty string from an
    // absent one.
    for (const Case& c : std::vector<Case>{{"YES", ""},
                                           {"yes please", ""},
                                           {"NOT-HERE", std::nullopt},
                                           {"no", std::nullopt},
                                           {"Yesterday", ""},
                                           {"FIDO.CONTROL", "FIDO.CONTROL"}}) {
        SCOPED_TRACE(c.value);
        // An earlier value is in place so that the "no" cases prove that it is removed and not
        // merely left unset.
        cfg.GateControl = "previous";
        run({{"GateControl", c.value}});
        EXPECT_EQ(cfg.GateControl, c.want);
    }
}

TEST_F(KeywordsTest, ExportBSMTP) {
    // Compressed is stored as 2 and uncompressed as 1, in any case of letters; 0 stands for no
    // export.
    run({{"ExportBSMTP", "Compressed"}});
    EXPECT_EQ(cfg.ExportBSMTP, 2);
    run({{"ExportBSMTP", "UNCOMPRESSED"}});
    EXPECT_EQ(cfg.ExportBSMTP, 1);
}

TEST_F(KeywordsTest, UUCPSpoolLayoutAndUUCPTruenames) {
    // The layout: Taylor's unless UUCPTruenames yes came last; mapped by default.
    struct Case {
        // The lines are kept in order because the order decides: "UUCPTruenames yes" followed by
        // taylor ends with trueNames off, while the reverse order leaves both flags on.
        std::vector<std::pair<std::string, std::string>> lines;
        bool trueNames, taylor;
    } cases[] = {
        {{}, false, false},
        {{{"UUCPSpoolLayout", "Taylor"}}, false, true},
        {{{"UUCPSpoolLayout", "truenames"}}, true, false},
        {{{"UUCPTruenames", "yes"}, {"UUCPSpoolLayout", "taylor"}}, false, true},
        {{{"UUCPSpoolLayout", "taylor"}, {"UUCPTruenames", "yes"}}, true, true},
        {{{"UUCPSpoolLayout", "taylor"}, {"UUCPSpoolLayout", "mapped"}}, false, false},
    };
    for (const Case& c : cases) {
        // The first case has no lines, and back() on an empty vector is undefined.
        SCOPED_TRACE(c.lines.empty() ? "" : c.lines.back().second);
        // Settings carry over from case to case, so both flags are cleared first; otherwise the
        // case after a taylor line could pass or fail because of its predecessor.
        cfg.UUCPTruenames = cfg.UUCPTaylorSpool = false;
        run(c.lines);
        EXPECT_EQ(cfg.UUCPTruenames, c.trueNames);
        EXPECT_EQ(cfg.UUCPTaylorSpool, c.taylor);
    }
}

TEST_F(KeywordsTest, Directories) {
    cfg.programDir = "/opt/kestra/";
    struct Case {
        std::string value, want;
    };
    for (const Case& c : std::vector<Case>{{"spool/uucp", "/opt/kestra/spool/uucp/"},
                                           {"spool\\uucp\\", "/opt/kestra/spool/uucp/"},
                                           {"/var/spool/uucp", "/var/spool/uucp/"},
                                           {"\\var\\spool", "/var/spool/"},
                                           {"", "/opt/kestra/"}}) {
        SCOPED_TRACE(c.value);
        // Two keywords run with the same value to show that they share one rule.
        run({{"SpoolDir", c.value}, {"FaceDir", c.value}});
        EXPECT_EQ(cfg.SpoolDir, c.want);
        EXPECT_EQ(cfg.FaceDir, c.want);
    }
    // Without a program directory a relative name stays relative. An empty one becomes "./",
    // because a bare "/" would mean the root directory.
    cfg.programDir.clear();
    EXPECT_EQ(config_directory("in"), "in/");
    EXPECT_EQ(config_directory(""), "./");
}

TEST_F(KeywordsTest, Addresses) {
    struct Case {
        std::string text;
        int32_t zone, net, node, point;
    };
    // Covers the limits: 65535 is the largest number accepted, and 0 is allowed for zone and node.
    // A missing point is 0. A domain after "@" is accepted but not kept, as the check on a->domain
    // shows.
    for (const Case& c : std::vector<Case>{{"2:240/1", 2, 240, 1, 0},
                                           {"2:240/5.1", 2, 240, 5, 1},
                                           {"1:65535/0.65535@fidonet", 1, 65535, 0, 65535},
                                           {"0:240/1", 0, 240, 1, 0}}) {
        SCOPED_TRACE(c.text);
        std::optional<FidoAddress> a = config_address(c.text);
        // Has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(a);
        EXPECT_EQ(a->zone, c.zone);
        EXPECT_EQ(a->net, c.net);
        EXPECT_EQ(a->node, c.node);
        EXPECT_EQ(a->point, c.point);
        EXPECT_FALSE(a->domain);
    }
    // The whole text has to be an address: a missing part, a trailing dot or blank, a sign, a
    // second point or a second "@" makes it invalid, and so does a number too large to hold.
    // Unlike the keyword, config_address only returns no value here, so the caller has to check
    // for it.
    for (const char* bad : {"", "2", "2:", "2:240", "2:240/", "2:240/1.", "2:240/1.2.3", "+2:240/1",
                            "2:240/1 ", "2:240/1@fido net", "2:240/1@a@b", "2:240.1/5", "All",
                            "2:All/1", "2:240/5x", "2:99999999999/1"})
        EXPECT_FALSE(config_address(bad)) << bad;

    // The same parser reached through two keywords, each of which must fill its own address.
    run({{"Tonode", "2:240/1"}, {"UUCPaddr", "2:240/5.1"}});
    EXPECT_EQ(cfg.Tonode.node, 1);
    EXPECT_EQ(cfg.UUCPaddr.node, 5);
    EXPECT_EQ(cfg.UUCPaddr.point, 1);
}

TEST_F(KeywordsTest, AutoSubscribe) {
    run({{"AutoSubscribe", "yes comp\\..*"}, {"AutoSubscribe", "No ^alt\\.binaries"}});
    // The entries keep the order of the lines, and the checks below index them by it; the yes or
    // no word is read in any case.
    ASSERT_EQ(cfg.AutoSubscribe.size(), 2u);
    EXPECT_TRUE(cfg.AutoSubscribe[0].yes);
    EXPECT_EQ(cfg.AutoSubscribe[0].pattern, "comp\\..*");
    EXPECT_FALSE(cfg.AutoSubscribe[1].yes);
    EXPECT_EQ(cfg.AutoSubscribe[1].pattern, "^alt\\.binaries");
    // Guards the next line, which passes the compiled expression on.
    ASSERT_TRUE(cfg.AutoSubscribe[1].program);
    // The expression matches a name that continues after it, so a pattern need not cover the whole
    // newsgroup name.
    EXPECT_TRUE(regex_match(cfg.AutoSubscribe[1].program.get(), "alt.binaries.misc"));
}

TEST_F(KeywordsTest, MIMEIgnore) {
    run({{"MIMEIgnore", "application/ms-tnef  text/x-vcard"}, {"MIMEIgnore", "^image/"}});
    // Two expressions from the first line and one from the second. The double blank between the
    // first two does not produce an empty entry, which would otherwise make the size 4.
    ASSERT_EQ(cfg.MIMEIgnore.size(), 3u);
    EXPECT_EQ(cfg.MIMEIgnore[1].pattern, "text/x-vcard");
    // Comparing addresses shows which entry matched: the third, added by the second line.
    EXPECT_EQ(regexlist_find("image/png", cfg.MIMEIgnore), &cfg.MIMEIgnore[2]);
}

TEST_F(KeywordsTest, FileSettings) {
    std::string present = dir->file("present");
    test::write_file(present, "x\n");
    std::string missing = dir->file("missing");
    // ActiveFile and Statistics may name files that do not exist yet: the name is stored and a
    // level 4 line says so. The other file settings are accepted only when the file is there.
    run({{"ActiveFile", missing},
         {"Statistics", missing},
         {"BounceInfo", present},
         {"ErrorInfo", present}});
    EXPECT_EQ(cfg.ActiveFile, missing);
    EXPECT_EQ(cfg.Statistics, missing);
    EXPECT_TRUE(log->has(4, "Cannot find active file " + missing + ", will be created"));
    EXPECT_TRUE(log->has(4, "Cannot find statistics file " + missing + ", will be created"));
    EXPECT_EQ(cfg.BounceInfo, present);
    // BounceInfo and ErrorInfo hold a good name from above, so this shows that a missing file
    // clears the earlier setting instead of leaving it in force.
    run({{"BounceInfo", missing}, {"ErrorInfo", missing}, {"TranslateNewsgroups", missing}});
    EXPECT_EQ(cfg.BounceInfo, "");
    EXPECT_EQ(cfg.ErrorInfo, "");
    EXPECT_EQ(cfg.TranslateNewsgroups, "");
    EXPECT_TRUE(log->has(4, "Cannot find BounceInfo file " + missing + ", not enabled"));
    EXPECT_TRUE(log->has(4, "Cannot find ErrorInfo file " + missing + ", not enabled"));
    EXPECT_TRUE(log->has(4, "Cannot find translation file " + missing + ", not enabled"));
}

TEST_F(KeywordsTest, TranslateNewsgroupsReadsPairsAtOnce) {
    std::string file = test::data_path("config/translate.txt");
    run({{"TranslateNewsgroups", file}});
    std::string second = dir->file("more.txt");
    // A third word is the area's own charset; words after it are ignored.
    test::write_file(second, "de.alt.test DE.ALT\nfido7.ru.test RU.TEST   CP866  x\n");
    run({{"TranslateNewsgroups", second}});
    // The setting remembers only the last file, while the pairs of both files stay in the table.
    EXPECT_EQ(cfg.TranslateNewsgroups, second);
    std::vector<std::pair<std::string, std::string>> got;
    // Copied into standard pairs so that the whole table can be compared in one step, order
    // included.
    for (const Pair& p : cfg.newsgroupTranslations) got.emplace_back(p.key, p.value);
    // The first three pairs come from the data file and the last two from the second one, so a
    // further TranslateNewsgroups line appends. A newsgroup without a second word is kept with an
    // empty area name.
    std::vector<std::pair<std::string, std::string>> want{{"comp.lang.c", "C_ECHO"},
                                                          {"de.test", "DE.TEST"},
                                                          {"alt.lonely", ""},
                                                          {"de.alt.test", "DE.ALT"},
                                                          {"fido7.ru.test", "RU.TEST"}};
    EXPECT_EQ(got, want);
    ASSERT_EQ(cfg.areaCharsets.size(), 1u);
    // The character set is filed under the area name, RU.TEST, and not under the newsgroup
    // fido7.ru.test.
    EXPECT_EQ(cfg.areaCharsets[0].key, "RU.TEST");
    EXPECT_EQ(cfg.areaCharsets[0].value, "CP866");
}

TEST_F(KeywordsTest, LogfileOnlyWhenNoLogIsOpen) {
    std::string other = dir->file("other.log");
    run({{"Logfile", other}});  // the capture's log is open
    // While a log is open the keyword must not even create the new file, nor record its name.
    EXPECT_FALSE(test::file_exists(other));
    EXPECT_EQ(cfg.Logfile, "");

    // Closes the file but leaves the capture's observer registered, so log->has still works
    // further down although the lines now go elsewhere.
    cfg.logFile.close();
    run({{"Logfile", other}});
    EXPECT_TRUE(cfg.logFile.is_open());
    log_line(5, "into the new log");
    // Closing writes out what is still buffered, so that read_file sees the line.
    cfg.logFile.close();
    EXPECT_NE(test::read_file(other).find("into the new log"), std::string::npos);

    // The parent directories do not exist, so the file cannot be created. The log then falls back
    // to standard error, so the message about it has somewhere to go.
    std::string bad = dir->file("no/such/dir/k.log");
    run({{"Logfile", bad}});
    EXPECT_EQ(cfg.logFile.get(), stderr);
    EXPECT_TRUE(log->has(5, "Could not append to " + bad));
    cfg.logFile.close();
}

TEST_F(KeywordsTest, PresetDefaults) {
    config_preset_defaults();
    EXPECT_EQ(cfg.Origin, kBanner);
    EXPECT_EQ(cfg.ActiveFile, "");  // the driver puts it in the state directory
    // TestEnv::SetUp pointed TMP at this directory, and the default adds the closing slash.
    EXPECT_EQ(cfg.AttachDir, dir->path() + "/");
    EXPECT_EQ(cfg.Sysopname, "Sysop");
    // Removing TMP does not disturb later tests, because TestEnv::SetUp sets it again for each of
    // them.
    unsetenv("TMP");
    config_preset_defaults();
    EXPECT_EQ(cfg.AttachDir, "");  // never the working directory: the state directory
}

TEST_F(KeywordsTest, FinishFindsPostmasterThenRoot) {
    // root comes first in the list and postmaster second and in capitals, so finding the
    // postmaster proves that the name decides and not the position or the case.
    run({{"FidoUser", "root Root_Admin 2:240/5"},
         {"FidoUser", "POSTMASTER Post_Master 2:240/5.2"}});
    config_finish();
    ASSERT_NE(cfg.postmasterUser, nullptr);
    EXPECT_EQ(cfg.postmasterUser->fidoName, "Post Master");

    // Removes the postmaster entry. postmasterUser is a plain pointer, so after a change to the
    // user list config_finish has to run again before it is used.
    cfg.FidoUsers.pop_back();
    config_finish();
    ASSERT_NE(cfg.postmasterUser, nullptr);
    EXPECT_EQ(cfg.postmasterUser->fidoName, "Root Admin");
    EXPECT_FALSE(log->contains("Warning"));

    // With no users left the pointer has to become null, so code that uses postmasterUser must
    // allow for that.
    cfg.FidoUsers.clear();
    cfg.NotifyLevel = 0;
    config_finish();
    EXPECT_EQ(cfg.postmasterUser, nullptr);
    EXPECT_TRUE(log->has(4, "Warning, you have not defined either root or postmaster!"));
    ASSERT_EQ(notifyList.size(), 1u);
}

TEST_F(KeywordsTest, FinishSwitchesExportBSMTPOffWithoutBatchMail) {
    // The root user is there only to keep the missing postmaster warning out of the log; BatchMail
    // is left out on purpose.
    run({{"FidoUser", "root Root 2:240/5"}, {"ExportBSMTP", "compressed"}});
    config_finish();
    // The keyword had stored 2 for compressed; without a BatchMail command the setting goes back
    // to 0 with a level 4 warning, not an error.
    EXPECT_EQ(cfg.ExportBSMTP, 0);
    EXPECT_TRUE(log->has(4, "Batchmail not defined, cannot send bsmtp. Disabling."));

    // Drops the warning from the first half, which would otherwise break the check for an empty
    // log at the end.
    log->clear();
    run({{"ExportBSMTP", "compressed"}, {"BatchMail", "true"}});
    config_finish();
    EXPECT_EQ(cfg.ExportBSMTP, 2);
    EXPECT_TRUE(log->entries().empty()) << log->dump();
}

TEST_F(KeywordsTest, FinishGivesHostlessUsersTheFullDomain) {
    run({{"Nodename", "gate"},
         {"Domain", "example.org"},
         {"FidoUser", "root Root 2:240/5"},
         {"FidoUser", "ann@box Ann 2:240/6"}});
    // Set by hand so that the expected host does not depend on how the full domain is put together
    // from Nodename and Domain.
    cfg.fullDomain = "gate.example.org";
    config_finish();
    // The root entry was given without a host and receives the full domain; ann@box brought her
    // own host and keeps it.
    EXPECT_EQ(cfg.FidoUsers[0].host, "gate.example.org");
    EXPECT_EQ(cfg.FidoUsers[1].host, "box");
}

// The keywords through the file reader, as the driver reads them.
TEST_F(KeywordsTest, ConfigurationFile) {
    std::string file = dir->file("k.cfg");
    test::write_file(file,
                     "; site\n"
                     "Nodename gate\n"
                     "  domain\t\"example.org\"\n"
                     "Origin \"  The Gate  \"\n"
                     "NoSuchWord 1\n"
                     "UUCPaddr 2:240/5.x\n");
    // The result is 0 although two lines are wrong: neither an unknown word nor an unreadable
    // value stops the reader. A caller that looks at the result alone would miss both.
    EXPECT_EQ(handle_file(file, cfgline, true), 0);
    EXPECT_EQ(cfg.Nodename, "gate");
    EXPECT_EQ(cfg.Domain, "example.org");
    // Quotes protect blanks at both ends of a value; without them the leading ones would count as
    // part of the separator.
    EXPECT_EQ(cfg.Origin, "  The Gate  ");
    EXPECT_TRUE(log->has(5, "Unknown configuration word NoSuchWord (" + file + " line 5)"))
        << log->dump();
    // The file goes on after a bad value (every error is told at once); the count stops the run.
    EXPECT_EQ(config_value_errors(), 1);
    EXPECT_TRUE(log->has(5,
                         "Bad value for UUCPaddr: '2:240/5.x', expected a Fido address "
                         "zone:net/node or zone:net/node.point (numbers 0 to 65535) (" +
                             file + " line 6)"))
        << log->dump();
}

}  // namespace
}  // namespace kestra
