// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the manual pages and the installed sample configuration: groff finds nothing to
// warn about, and the gateway's page and the sample name every keyword the reader knows.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/testutil.h"

namespace kestra {
namespace {

const std::string kSource = KESTRA_SOURCE_DIR;

// The keyword names of the configuration reader's table.
std::set<std::string> reader_keywords() {
    std::string source = test::read_file(kSource + "/src/config/keywords.cpp");
    std::set<std::string> names;
    std::regex entry("\\{\"([A-Za-z-]+)\",\\s");
    for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(ManPages, GroffFindsNothingToWarnAbout) {
    KESTRA_REQUIRE_PEER("groff");
    for (const char* page : {"kestra.8", "tovak.8", "skeltrip.1", "pktdump.1"}) {
        SCOPED_TRACE(page);
        test::RunResult r =
            test::run_program("groff", {"-ww", "-man", "-z", kSource + "/man/" + page});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(ManPages, GatewayPageAndSampleNameEveryKeyword) {
    std::set<std::string> keywords = reader_keywords();
    ASSERT_EQ(keywords.size(), 64u);
    std::string page = test::read_file(kSource + "/man/kestra.8");
    std::string sample = test::read_file(kSource + "/examples/kestra.cfg");
    for (const std::string& k : keywords) {
        SCOPED_TRACE(k);
        std::string escaped = std::regex_replace(k, std::regex("-"), "\\-");
        // A tagged paragraph of its own in the page, and a line of the sample (maybe commented).
        EXPECT_NE(page.find(".TP\n\\fB" + escaped + "\\fR"), std::string::npos);
        EXPECT_TRUE(std::regex_search(sample, std::regex("(^|\n);?" + k + " ")));
    }
    for (const char* option :
         {".B \\-B\n", ".BI \\-c \" file\"\n", ".B \\-k\n", ".BI \\-L \" logfile\"\n", ".B \\-M\n",
          ".B \\-N\n", ".BI \\-v \" level\"\n"})
        EXPECT_NE(page.find(option), std::string::npos) << option;
    for (const char* status : {".B 0\n", ".B 1\n", ".B 3\n", ".B 4\n", ".B 5\n", ".B 9\n",
                               ".B 65\n", ".B 67\n", ".B 75\n", ".B 78\n"})
        EXPECT_NE(page.find(status), std::string::npos) << status;
}

TEST(ManPages, SampleConfigurationIsReadWithoutComplaint) {
    // The installed sample, read by the gateway from any directory: userinfo finds its entry.
    test::TempDir dir;
    std::string cfg = test::read_file(kSource + "/examples/kestra.cfg");
    // Its state and log directories moved into the test's own folder.
    cfg = std::regex_replace(cfg, std::regex("/var/(lib|log|spool)/kestra"), dir.path() + "/$1");
    cfg = std::regex_replace(cfg, std::regex("/var/spool/uucp"), dir.path() + "/uucp");
    test::write_file(dir.file("kestra.cfg"), cfg);
    (void)test::run_program("/bin/mkdir", {"-p", dir.file("log")});
    test::RunResult r = test::run_program(test::tool_bin("kestra"),
                                          {"-c", dir.file("kestra.cfg"), "userinfo", "2:240/5.1"},
                                          {{"TMP", dir.path()}}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nJohn Doe \t john@gate.example.org\n"), std::string::npos) << r.out;
    std::string log = test::read_file(dir.file("log/kestra.log"));
    EXPECT_NE(log.find("Command userinfo"), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestra
