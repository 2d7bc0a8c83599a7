// SPDX-License-Identifier: GPL-2.0-or-later
// The newsgroup table: loading, the binary search, AutoSubscribe and the rewrite of the file.
#include "toss/active.h"

#include <algorithm>
#include <random>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::file_exists;
using test::LogCapture;
using test::read_file;
using test::write_file;

// Checks the newsgroup table and the file behind it. Tests write a list, load it, look names up,
// and in some cases let subscription rules add names before saving. The file's path and the rules
// sit in the shared configuration, so they must be set before the calls that use them. Loading
// replaces the table, subscribing changes it in memory, and saving rewrites the file only if a
// name was added. The results are read from return values, the log, the file and its backup.
class ActiveTest : public test::TestEnv {
  protected:
    void SetUp() override {
        // The base set-up has to come first, as the next line already uses the test's directory.
        TestEnv::SetUp();
        cfg.ActiveFile = dir->file("active");
    }
    // Rules are appended, and the first one that matches decides, so the order of these calls is
    // their priority.
    void rule(bool yes, const std::string& pattern) {
        AutoSubscribeEntry e;
        e.yes = yes;
        e.pattern = pattern;
        e.program = regex_compile(pattern);
        // Leaves the helper before the push, so a rule with a null program never enters the list.
        ASSERT_TRUE(e.program);
        cfg.AutoSubscribe.push_back(std::move(e));
    }
};

TEST_F(ActiveTest, LookupIgnoresCaseAndFindsEverySingleName) {
    LogCapture log(dir->path());
    // The second name has leading blanks and a CR LF ending; the lookup below finds it only if
    // both are stripped.
    write_file(cfg.ActiveFile, "comp.os\n  alt.test\r\n");
    load_active_groups();
    EXPECT_TRUE(log.has(0, "Read 2 newsgroups"));
    EXPECT_TRUE(log.has(0, "Finished sorting 2 groups"));
    // The result 0 means found and is not a position: both names of this table give it.
    EXPECT_EQ(find_active_group("COMP.OS"), 0);
    EXPECT_EQ(find_active_group("alt.test"), 0);
    EXPECT_EQ(find_active_group("comp.os.misc"), -1);
    EXPECT_EQ(find_active_group("comp"), -1);

    // A table of one name is the smallest the search can find anything in.
    write_file(cfg.ActiveFile, "de.test\n");
    load_active_groups();
    EXPECT_EQ(find_active_group("de.test"), 0);
    EXPECT_EQ(find_active_group("de.tesu"), -1);

    cfg.ActiveFile = dir->file("missing");
    log.clear();
    load_active_groups();
    EXPECT_TRUE(log.has(0, "Read 0 newsgroups"));
    // The name from the previous load is gone: a missing file leaves an empty table, not the old
    // one.
    EXPECT_EQ(find_active_group("de.test"), -1);
}

// The search, as written, against a plain scan: every name of tables of every size up to 40
// is found, and names between and around them are not.
TEST_F(ActiveTest, BinarySearchAgreesWithAScan) {
    // A fixed seed gives the same names on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int size = 0; size <= 40; ++size) {
        std::vector<std::string> names;
        while (int(names.size()) < size) {
            std::string n = "g" + std::to_string(rng() % 1000) + (rng() % 2 ? ".X" : ".y");
            // The endings differ in their letter and not just in case, so names that pass this
            // case-sensitive check also differ when case is ignored.
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
        std::string text;
        for (const std::string& n : names) text += n + "\n";
        write_file(cfg.ActiveFile, text);
        load_active_groups();
        for (const std::string& n : names) {
            SCOPED_TRACE(n);
            std::string upper = n;
            // The cast is needed because toupper is undefined for negative char values other than
            // EOF.
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(find_active_group(upper), 0);
            EXPECT_EQ(find_active_group(n + "0"), -1);
            // Every name ends in X or y, so neither a name with a 0 added nor one without its last
            // letter can be in the table.
            EXPECT_EQ(find_active_group(n.substr(0, n.size() - 1)), -1);
        }
        // "a" sorts before every generated name and "zzz" after, which drives the search off both
        // ends.
        EXPECT_EQ(find_active_group("a"), -1);
        EXPECT_EQ(find_active_group("zzz"), -1);
    }
}

TEST_F(ActiveTest, AutoSubscribeFirstRuleDecidesAndTheFileIsRewrittenSorted) {
    LogCapture log(dir->path());
    write_file(cfg.ActiveFile, "comp.os\nalt.test\n");
    rule(false, "^alt\\.");
    rule(true, ".*");
    load_active_groups();
    // The second rule would accept this name too, but the first has already refused it.
    EXPECT_EQ(subscribe_new_group("alt.x"), -1);
    EXPECT_EQ(find_active_group("alt.x"), -1);
    EXPECT_EQ(subscribe_new_group("de.x"), 0);
    EXPECT_TRUE(log.has(1, "Append de.x"));
    EXPECT_EQ(find_active_group("DE.X"), 0);
    EXPECT_EQ(subscribe_new_group("Be.y"), 0);
    save_active_groups();
    EXPECT_TRUE(log.has(3, "Append 2 new groups to " + cfg.ActiveFile));
    // Sorting ignores case while the spelling is kept: Be.y stands after alt.test, where plain
    // byte order would put it first.
    EXPECT_EQ(read_file(cfg.ActiveFile), "alt.test\nBe.y\ncomp.os\nde.x\n");
    EXPECT_EQ(read_file(dir->file("active.BAK")), "comp.os\nalt.test\n");
    // Written once: a second save has nothing new.
    write_file(cfg.ActiveFile, "changed\n");
    save_active_groups();
    EXPECT_EQ(read_file(cfg.ActiveFile), "changed\n");
}

TEST_F(ActiveTest, NothingNewLeavesTheFileAlone) {
    // Deliberately unsorted: sorting in memory alone must not cause a rewrite.
    write_file(cfg.ActiveFile, "b\na\n");
    load_active_groups();
    EXPECT_EQ(find_active_group("a"), 0);
    save_active_groups();
    EXPECT_EQ(read_file(cfg.ActiveFile), "b\na\n");
    EXPECT_FALSE(file_exists(dir->file("active.BAK")));
}

TEST_F(ActiveTest, BackupNamesAndAFailedRewrite) {
    EXPECT_EQ(active_backup_path("/x/groups.lst"), "/x/groups.BAK");
    // Only a dot in the file name starts a suffix; the one in the directory x.d stays.
    EXPECT_EQ(active_backup_path("/x.d/active"), "/x.d/active.BAK");
    EXPECT_EQ(active_backup_path("a.b.c"), "a.b.BAK");

    cfg.ActiveFile = dir->file("groups.lst");
    write_file(cfg.ActiveFile, "old.group\n");
    // An older backup is already there and must be replaced by the current list.
    write_file(dir->file("groups.BAK"), "older\n");
    rule(true, ".*");
    load_active_groups();
    ASSERT_EQ(subscribe_new_group("new.group"), 0);
    save_active_groups();
    EXPECT_EQ(read_file(cfg.ActiveFile), "new.group\nold.group\n");
    EXPECT_EQ(read_file(dir->file("groups.BAK")), "old.group\n");

    // The directory of the file is gone: nothing can be written, nothing is lost.
    LogCapture log(dir->path());
    cfg.ActiveFile = dir->file("gone/active");
    // Loading from the missing path empties the table, so new.group counts as new again under the
    // same rule.
    load_active_groups();
    ASSERT_EQ(subscribe_new_group("new.group"), 0);
    save_active_groups();
    EXPECT_TRUE(log.has(5, "Could not open " + cfg.ActiveFile + " for write"));
}

TEST_F(ActiveTest, NamesThatMayBecomeAreas) {
    // Parts between dots must not be empty, and slashes, blanks and control bytes including 0x7f
    // are refused, while a byte above 0x7f such as 0xe4 is accepted.
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"comp.os.linux", true}, {"de.alt.c++", true}, {"a", true},        {"", false},
        {"a..b", false},         {".a", false},        {"a.", false},      {"../etc", false},
        {"a/b", false},          {"a b", false},       {"a\tb", false},    {"a\x01z", false},
        {"a\x7f", false},        {"..", false},        {"a.\xe4.b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valid_newsgroup_name(c.name), c.ok);
    }
}

}  // namespace
}  // namespace kestra
