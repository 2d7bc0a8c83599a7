// SPDX-License-Identifier: GPL-2.0-or-later
// Argument preparation and option parsing.
#include "driver/args.h"

#include <climits>

#include "common/testutil.h"

namespace kestra {
namespace {

using test::TestEnv;

class ArgsTest : public TestEnv {};

// Parsing stops at the first word that is not an option or an option's value. Everything from
// there on goes to commands unchanged, so "toss -k -v 5" sets neither killFiles nor verbose.
TEST_F(ArgsTest, ParsesOptionsUpToTheFirstCommandWord) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Letters stand in the fixed order in which the loop below builds its string, not in the
        // order given: "-kBv5" sets k and B, takes 5 as the value of v, and is expected as "Bk".
        std::string flags;  // B k M N
        int verbose;
        std::optional<std::string> config, log;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"all options",
         {"-B", "-k", "-M", "-N", "-v", "3", "-c", "a", "-L", "l", "toss"},
         "BkMN",
         3,
         "a",
         "l",
         {"toss"}},
        {"grouped and attached", {"-kBv5", "-cx.cfg", "scan"}, "Bk", 5, "x.cfg", {}, {"scan"}},
        {"later -c wins, unknown letters ignored",
         {"-x", "-c", "a", "-q", "-c", "b", "toss"},
         "",
         0,
         "b",
         {},
         {"toss"}},
        {"options end at a command word",
         {"toss", "-k", "-v", "5"},
         "",
         0,
         {},
         {},
         {"toss", "-k", "-v", "5"}},
        {"no command word", {"-v", "-2"}, "", -2, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first element is the program name, as in argv, and must not end up among the
        // commands.
        std::vector<std::string> args = {"kestra"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DriverOptions o = parse_options(args);
        std::string flags = std::string(o.busyFiles ? "B" : "") + (o.killFiles ? "k" : "") +
                            (o.mailOnly ? "M" : "") + (o.newsOnly ? "N" : "");
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(o.verbose, c.verbose);
        EXPECT_EQ(o.configName, c.config);
        EXPECT_EQ(o.logPath, c.log);
        EXPECT_EQ(o.commands, c.commands);
    }
}

// Reads an optional sign and then digits up to the first other character, so "12abc" gives 12.
// Unlike atoi it skips no leading blank: " 4" gives 0. Values out of range are held at INT_MAX or
// INT_MIN.
TEST_F(ArgsTest, ReadsLeadingDecimalNumbers) {
    const std::pair<const char*, int> cases[] = {
        {"5", 5},
        {"+7", 7},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"99999999999", INT_MAX},
        {" 4", 0},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_leading_int(text), want) << text;
}

// Words of the option string go right behind the program name, so options on the command line come
// later. A response file gives one argument per line: the carriage return and empty lines are
// dropped, blanks are kept. A pattern without a match, a lone "@" and an absent response file stay
// as they were typed.
TEST_F(ArgsTest, KestraoptResponseFilesAndWildcards) {
    test::write_file(dir->file("resp"), "-c\r\nwith blank.cfg\n\n  toss  \n");
    test::write_file(dir->file("a.pkt"), "");
    test::write_file(dir->file("b.pkt"), "");
    std::vector<std::string> got =
        prepare_arguments({"kestra", "@" + dir->file("resp"), dir->file("*.pkt"),
                           dir->file("*.none"), "@", "@" + dir->file("absent")},
                          std::string(" -k\t -v  5 "));
    std::vector<std::string> want = {"kestra",
                                     "-k",
                                     "-v",
                                     "5",
                                     "-c",
                                     "with blank.cfg",
                                     "  toss  ",
                                     dir->file("a.pkt"),
                                     dir->file("b.pkt"),
                                     dir->file("*.none"),
                                     "@",
                                     "@" + dir->file("absent")};
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kestra
