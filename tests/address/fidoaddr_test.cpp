// SPDX-License-Identifier: GPL-2.0-or-later
#include "address/fidoaddr.h"

#include "common/testutil.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

// Checks the path of a Fido address from text to struct and back: parsing with its log messages,
// formatting, and comparison. The parse and format tests open a LogCapture on the environment's
// directory before the call they check, because a message, or its absence, is part of the expected
// result. The numbers carry two special values throughout: 0 for a part that is missing and -1 for
// the wildcard All. The comparison test touches no log and so does without the fixture.
class FidoAddrTest : public TestEnv {};

struct ParseCase {
    const char* text;
    int32_t zone, net, node, point;
    const char* wantLog;  // "" when the text parses without a message
};

TEST_F(FidoAddrTest, ParseTable) {
    // Without a slash the last number is the node, so "2:240" gives net 0 and node 240. All is
    // read in any letter case as -1 and spreads to the parts left out after it: "2:All" gives -1
    // for net, node and point, but "2:All/5" names a node again and ends with point 0.
    const ParseCase cases[] = {
        {"2:240/5", 2, 240, 5, 0, ""},
        {"2:240/5.0", 2, 240, 5, 0, ""},
        {"2:240/5.1", 2, 240, 5, 1, ""},
        {"2:240/5@othernet", 2, 240, 5, 0, ""},
        {"  \t2:240/5 extra", 2, 240, 5, 0, ""},
        {"2:240/5\t3:1/1", 2, 240, 5, 0, ""},
        {"2:240/5x", 2, 240, 5, 0, ""},
        {"2x:240y/5z.7w", 2, 240, 5, 7, ""},
        {"-1:-1/-1.-1", -1, -1, -1, -1, ""},
        {"240/5", 0, 240, 5, 0, "No zone in 240/5"},
        {"2:240", 2, 0, 240, 0, "No net in 2:240"},
        {"2:240.3", 2, 0, 240, 3, "No net in 2:240.3"},
        {"2:240/5.", 2, 240, 5, 0, ". without point in 2:240/5"},
        {"2:240/.1", 2, 240, 0, 1, ". without node in 2:240/"},
        {"2:240/", 2, 240, 0, 0, "No node in 2:240/"},
        {"2:240/abc", 2, 240, 0, 0, "No node in 2:240/abc"},
        {":240/5", 0, 240, 5, 0, ": without zone in "},
        {"z:240/5", 0, 240, 5, 0, ": without zone in z"},
        {"2:/5", 2, 0, 5, 0, "/ without net in 2:"},
        {"2:240/5@", 2, 240, 5, 0, "No domainname after @ in 2:240/5@"},
        {"All", -1, -1, -1, -1, ""},
        {"all", -1, -1, -1, -1, ""},
        {"2:All", 2, -1, -1, -1, ""},
        {"2:240/All", 2, 240, -1, -1, ""},
        {"2:240/5.ALL", 2, 240, 5, -1, ""},
        {"All:240/5", -1, 240, 5, 0, ""},
        {"2:All/5", 2, -1, 5, 0, ""},
        {"2:240/All.3", 2, 240, -1, 3, ""},
        {"99999999999:1/1", 0, 1, 1, 0, ": without zone in 99999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log(dir->path());
        FidoAddress a;
        // The old zone and domain must not survive a parse: "240/5" has to give zone 0, not 77.
        a.zone = 77;
        a.domain = "stale";
        parse_fido_address(c.text, a);
        EXPECT_EQ(a.zone, c.zone);
        EXPECT_EQ(a.net, c.net);
        EXPECT_EQ(a.node, c.node);
        EXPECT_EQ(a.point, c.point);
        // The domain is dropped even where the text has one, as in "2:240/5@othernet".
        EXPECT_FALSE(a.domain.has_value());
        if (*c.wantLog) {
            EXPECT_TRUE(log.has(5, c.wantLog)) << log.dump();
            // The count catches a second message that the check for the wanted text alone would
            // let through.
            EXPECT_EQ(log.entries().size(), 1u) << log.dump();
        } else {
            EXPECT_TRUE(log.entries().empty()) << log.dump();
        }
    }
}

TEST_F(FidoAddrTest, OnlyTheFirst88CharactersCount) {
    LogCapture log(dir->path());
    // The point's digits start at offset 86: only "12" of "123" lies within the limit.
    std::string text = std::string(80, ' ') + "2:2/3.123";
    EXPECT_EQ(parse_fido_address(text).point, 12);
    // A text that is all blanks within the limit yields nothing usable.
    FidoAddress far = parse_fido_address(std::string(88, ' ') + "2:240/5");
    // The address starts at offset 88, the first one past the limit, so no digit is read and the
    // parts are 0, not the wildcard -1.
    EXPECT_EQ(far.zone, 0);
    EXPECT_EQ(far.net, 0);
    EXPECT_EQ(far.node, 0);
    EXPECT_TRUE(log.has(5, "No zone in "));
}

TEST_F(FidoAddrTest, FidotoaForms) {
    struct Case {
        FidoAddress a;
        const char* want;
    };
    // Point 0 is left out, but -1 is written like a real point: {2, 240, 5, 0} gives "2:240/5",
    // while {2, -1, -1, -1} gives "2:-1/-1.-1".
    const Case cases[] = {
        {{2, 240, 5, 0, std::nullopt}, "2:240/5"},
        {{2, 240, 5, 1, std::nullopt}, "2:240/5.1"},
        {{2, 240, 5, 1, "othernet"}, "2:240/5.1@othernet"},
        {{2, 240, 5, 0, "othernet"}, "2:240/5@othernet"},
        {{-1, -1, -1, -1, std::nullopt}, "-1:-1/-1.-1"},
        {{2, -1, -1, -1, std::nullopt}, "2:-1/-1.-1"},
    };
    LogCapture log(dir->path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(fidotoa(c.a), c.want);
    }
    EXPECT_TRUE(log.entries().empty()) << log.dump();
    EXPECT_EQ(fidotoa(nullptr), "<null>");
    // All is not written back as a word. The numeric form still parses to the same four values, as
    // the "-1:-1/-1.-1" case of ParseTable shows.
    EXPECT_EQ(fidotoa(parse_fido_address("All")), "-1:-1/-1.-1");
    EXPECT_EQ(fidotoa(parse_fido_address("2:240/All")), "2:240/-1.-1");
}

TEST_F(FidoAddrTest, FidotoaEmptyDomainIsProgramError) {
    LogCapture log(dir->path());
    // An empty string is not the same as std::nullopt here: the output has no "@" in both cases,
    // but a domain that is present and empty is also logged.
    FidoAddress a{2, 240, 5, 0, std::string()};
    EXPECT_EQ(fidotoa(a), "2:240/5");
    EXPECT_TRUE(log.has(5, "Programmiererfehler in fidotoa")) << log.dump();
}

// The result tells equal (0), different (1) and null argument (-1) apart. It gives no order, so it
// cannot serve for sorting.
TEST(FidoAddrCompare, Cases) {
    FidoAddress plain = test::addr(2, 240, 5);
    FidoAddress withDomain{2, 240, 5, 0, "FidoNet"};
    FidoAddress otherCase{2, 240, 5, 0, "fidonet"};
    FidoAddress otherDomain{2, 240, 5, 0, "othernet"};
    FidoAddress point = test::addr(2, 240, 5, 1);
    FidoAddress all = test::addr(-1, -1, -1, -1);
    EXPECT_EQ(compare_fido_address(nullptr, &plain), -1);
    EXPECT_EQ(compare_fido_address(&plain, nullptr), -1);
    EXPECT_EQ(compare_fido_address(&plain, &plain), 0);
    // A domain counts only when both sides have one, and then without regard to letter case.
    EXPECT_EQ(compare_fido_address(&plain, &withDomain), 0);
    EXPECT_EQ(compare_fido_address(&withDomain, &otherCase), 0);
    EXPECT_EQ(compare_fido_address(&withDomain, &otherDomain), 1);
    EXPECT_EQ(compare_fido_address(&plain, &point), 1);
    // Wildcards are not expanded.
    EXPECT_EQ(compare_fido_address(&plain, &all), 1);
    EXPECT_EQ(compare_fido_address(&all, &all), 0);
    EXPECT_TRUE(same_fido_address(plain, withDomain));
}

}  // namespace
}  // namespace kestra
