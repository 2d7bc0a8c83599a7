// SPDX-License-Identifier: GPL-2.0-or-later
// The record of gated messages: keys, appending and syncing, pruning by age, a torn last line,
// and a record that cannot be opened.
#include "support/gatedlog.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::read_file;
using test::write_file;

class GatedLogTest : public test::TestEnv {
  protected:
    void TearDown() override {
        gated_close();
        TestEnv::TearDown();
    }
    std::string path() const { return dir->file("kestra.gated"); }
    static constexpr std::time_t kNow = 1797307506;
    const std::string kClosing = std::string(32, '0');
    // The lines of one output, its closing line last.
    std::string lines(std::time_t time, const std::vector<std::string>& keys,
                      const std::string& output) const {
        std::string text;
        for (const std::string& key : keys)
            text += std::to_string(time) + " " + key + " " + output + "\n";
        return text + std::to_string(time) + " " + kClosing + " " + output + "\n";
    }
    static constexpr std::time_t kDay = 86400;
};

TEST_F(GatedLogTest, KeysTellMessagesApart) {
    const std::string a = gated_key({"msgid", "2:240/6 1234abcd", "mail bob@x.org"});
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a, gated_key({"msgid", "2:240/6 1234abcd", "mail bob@x.org"}));
    EXPECT_NE(a, gated_key({"msgid", "2:240/6 1234abcd", "mail eve@x.org"}));
    // Parts are kept apart: moving a byte from one part to the next makes another key.
    EXPECT_NE(gated_key({"ab", "c"}), gated_key({"a", "bc"}));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(GatedLogTest, CommittedKeysAreKnownToTheNextRun) {
    ASSERT_EQ(gated_open(path(), kNow, 14), 0);
    const std::string k1 = gated_key({"one"}), k2 = gated_key({"two"});
    EXPECT_FALSE(gated_known(k1));
    gated_add(k1, "uplink/C.uplinkA0001", kNow);
    gated_add(k2, "uplink/C.uplinkA0001", kNow);
    EXPECT_TRUE(gated_known(k1));
    EXPECT_EQ(read_file(path()), "");  // nothing is written before the commit
    ASSERT_EQ(gated_commit(), 0);
    const std::string t = std::to_string(kNow) + " ";
    EXPECT_EQ(read_file(path()), t + k1 + " uplink/C.uplinkA0001\n" + t + k2 +
                                     " uplink/C.uplinkA0001\n" + t + kClosing +
                                     " uplink/C.uplinkA0001\n");
    gated_close();
    EXPECT_FALSE(gated_known(k1));

    size_t pruned = 9, torn = 9;
    ASSERT_EQ(gated_open(path(), kNow + kDay, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned + torn, 0u);
    EXPECT_TRUE(gated_known(k1) && gated_known(k2));
    EXPECT_TRUE(gated_names("uplink/C.uplinkA0001"));
    EXPECT_FALSE(gated_names("uplink/C.uplinkA0002"));
}

TEST_F(GatedLogTest, OldLinesAreDroppedAndATornLastLineToo) {
    const std::string old = gated_key({"old"}), fresh = gated_key({"fresh"});
    const std::string oldLine = lines(kNow - 15 * kDay, {old}, "a/C.1");
    const std::string freshLine = lines(kNow - 13 * kDay, {fresh}, "a/C.2");
    // A crash in the middle of a commit leaves the last line without its end.
    write_file(path(), oldLine + "garbage line\n" + freshLine + std::to_string(kNow) + " " +
                           gated_key({"torn"}).substr(0, 20));
    size_t pruned = 0, torn = 0;
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned, 2u);
    EXPECT_EQ(torn, 2u);
    EXPECT_FALSE(gated_known(old));
    EXPECT_TRUE(gated_known(fresh));
    EXPECT_EQ(gated_size(), 1u);
    // Written anew, so that the next line starts on a line of its own.
    EXPECT_EQ(read_file(path()), freshLine);
    const std::string next = gated_key({"next"});
    gated_add(next, "a/C.3", kNow);
    ASSERT_EQ(gated_commit(), 0);
    gated_close();
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned + torn, 0u);
    EXPECT_TRUE(gated_known(next) && gated_known(fresh));
    // A longer keeping time keeps what a shorter one drops.
    write_file(path(), oldLine);
    ASSERT_EQ(gated_open(path(), kNow, 30, &pruned, &torn), 0);
    EXPECT_TRUE(gated_known(old));
}

// A crash in the middle of a commit that named one output with many keys: whole lines of it
// reached the disk, its closing line did not. None of its keys counts and the output is not
// named, so its input is gated whole again rather than in part.
TEST_F(GatedLogTest, AnOutputWhoseLinesWereCutShortCountsNothing) {
    const std::string a = gated_key({"a"}), b = gated_key({"b"}), c = gated_key({"c"});
    const std::string whole = lines(kNow, {a}, "1234abcd.tmp");
    const std::string cut = lines(kNow, {b, c}, "1234abce.tmp");
    write_file(path(), whole + cut.substr(0, cut.find('\n') + 1));
    size_t pruned = 0, torn = 0;
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(torn, 1u);
    EXPECT_TRUE(gated_known(a));
    EXPECT_FALSE(gated_known(b));
    EXPECT_TRUE(gated_names("1234abcd.tmp"));
    EXPECT_FALSE(gated_names("1234abce.tmp"));
    EXPECT_EQ(read_file(path()), whole);
}

// Under steady traffic a few lines pass their keeping time every second: the file is written
// anew only once they are a quarter of it, and until then they count for nothing.
TEST_F(GatedLogTest, OldLinesAreWrittenOutOnceTheyAreAQuarterOfTheRecord) {
    // 12 messages, the first `old` of them past the keeping time.
    std::vector<std::string> keys;
    for (int i = 0; i < 12; ++i) keys.push_back(gated_key({"m", std::to_string(i)}));
    auto record = [&](int old) {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += lines(kNow - (i < old ? 20 : 1) * kDay, {keys[i]}, "a/C." + std::to_string(i));
        return text;
    };
    write_file(path(), record(2));
    size_t pruned = 9, torn = 9;
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned + torn, 0u);  // 4 of 24 lines: they stay on the disk
    EXPECT_EQ(read_file(path()), record(2));
    EXPECT_FALSE(gated_known(keys[0]) || gated_known(keys[1]) || gated_names("a/C.1"));
    EXPECT_TRUE(gated_known(keys[2]) && gated_known(keys[11]) && gated_names("a/C.2"));
    EXPECT_EQ(gated_size(), 10u);

    write_file(path(), record(3));  // 6 of 24 lines
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(pruned, 6u);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(read_file(path()), record(3).substr(record(3).find(std::to_string(kNow - kDay))));
    EXPECT_EQ(gated_size(), 9u);
}

// Lines of several outputs may interleave; each key counts once its own output is closed, and
// a record of many thousand messages is read whole.
TEST_F(GatedLogTest, InterleavedOutputsAndALargeRecord) {
    const std::string a = gated_key({"a"}), b = gated_key({"b"});
    const std::string t = std::to_string(kNow) + " ";
    std::string text = t + a + " 1.tmp\n" + t + b + " 2.tmp\n" + t + kClosing + " 1.tmp\n";
    for (int i = 0; i < 20000; ++i)
        text += lines(kNow, {gated_key({"n", std::to_string(i)})}, std::to_string(i) + ".PKT");
    write_file(path(), text);
    size_t pruned = 9, torn = 9;
    ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0);
    EXPECT_EQ(torn, 1u);  // b's output never closed
    EXPECT_TRUE(gated_known(a));
    EXPECT_FALSE(gated_known(b));
    EXPECT_EQ(gated_size(), 20001u);
    for (int i : {0, 9999, 19999})
        EXPECT_TRUE(gated_known(gated_key({"n", std::to_string(i)}))) << i;
    EXPECT_FALSE(gated_known(gated_key({"n", "20000"})));
    EXPECT_FALSE(gated_known("not a key"));
    EXPECT_EQ(read_file(path()).find(b), std::string::npos);
}

// Which lines parse: the usual line (ten digits of seconds) is read the short way, any other
// the general way, and both must agree on what is a line of the record.
TEST_F(GatedLogTest, OnlyWellFormedLinesCount) {
    const std::string key = gated_key({"k"});
    // What the record makes of a key line and its closing line, both with the given output.
    struct Case {
        std::string seconds, key, output;
        size_t keys, pruned, torn;
    };
    const std::string t = std::to_string(kNow);
    const std::vector<Case> cases = {
        {t, key, "1.tmp", 1, 0, 0},
        {"0" + t, key, "1.tmp", 1, 0, 0},                  // eleven digits
        {"00000000000000000" + t, key, "1.tmp", 1, 0, 0},  // more than the short way reads
        {"-0", key, "1.tmp", 0, 1, 0},                     // zero: past the keeping time
        {"-" + t.substr(1), key, "1.tmp", 0, 0, 1},
        {"+" + t.substr(1), key, "1.tmp", 0, 0, 1},
        {t.substr(0, 8) + "x" + t.substr(9), key, "1.tmp", 0, 0, 1},
        {t.substr(0, 3) + ":" + t.substr(4), key, "1.tmp", 0, 0, 1},  // just past '9'
        {t.substr(0, 3) + "/" + t.substr(4), key, "1.tmp", 0, 0, 1},  // just before '0'
        {t.substr(0, 3) + "\xb0" + t.substr(4), key, "1.tmp", 0, 0, 1},
        {"99999999999999999999", key, "1.tmp", 0, 0, 1},  // out of range
        {"", key, "1.tmp", 0, 0, 1},
        {t, key.substr(0, 31) + "A", "1.tmp", 0, 0, 1},  // upper case
        {t, key.substr(0, 31) + "g", "1.tmp", 0, 0, 1},
        {t, "`" + key.substr(1), "1.tmp", 0, 0, 1},                       // just before 'a'
        {t, key.substr(0, 20) + "/" + key.substr(21), "1.tmp", 0, 0, 1},  // just before '0'
        {t, key.substr(0, 9) + ":" + key.substr(10), "1.tmp", 0, 0, 1},   // just past '9'
        {t, "\xe1" + key.substr(1), "1.tmp", 0, 0, 1},
        {t, key.substr(1), "1.tmp", 0, 0, 1},  // 31 digits
        {t, key, "1 .tmp", 0, 0, 2},
        {t, key, "1.tmp\t", 0, 0, 2},
        {t, key, "1.tmp\r", 0, 0, 2},
        {t, key, "", 0, 0, 2},
    };
    for (const Case& c : cases) {
        write_file(path(), c.seconds + " " + c.key + " " + c.output + "\n" + t + " " + kClosing +
                               " " + c.output + "\n");
        size_t pruned = 9, torn = 9;
        ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn), 0) << c.seconds << " " << c.key;
        EXPECT_EQ(gated_size(), c.keys) << c.seconds << " " << c.key << " " << c.output;
        EXPECT_EQ(gated_known(key), c.keys == 1) << c.seconds << " " << c.key;
        EXPECT_EQ(torn, c.torn) << c.seconds << " " << c.key << " " << c.output;
        // A pruned line is reported once the record is written anew: here with every line
        // that went, as one of two is a quarter.
        EXPECT_EQ(pruned, c.pruned) << c.seconds;
        gated_close();
    }
    // Every hex digit reads back as itself: a key made of all of them is known.
    const std::string allDigits = "0123456789abcdeffedcba9876543210";
    write_file(path(), lines(kNow, {allDigits}, "2.tmp"));
    ASSERT_EQ(gated_open(path(), kNow, 14), 0);
    EXPECT_TRUE(gated_known(allDigits));
    EXPECT_FALSE(gated_known("0123456789abcdeffedcba9876543211"));
}

// A delivery reads the record for lookups: each question searches the file. Its answers are
// those of the whole reading, whatever the record holds; searching, it writes nothing anew.
TEST_F(GatedLogTest, LookupsAnswerAsTheWholeReadingDoes) {
    const std::string a = gated_key({"a"}), b = gated_key({"b"}), c = gated_key({"c"});
    const std::string old = gated_key({"old"}), late = gated_key({"late"});
    const std::string t = std::to_string(kNow) + " ";
    const std::string past = std::to_string(kNow - 20 * kDay) + " ";
    struct Record {
        std::string text;
        bool searched;  // false: the last commit is not plainly whole, the record is read whole
    };
    const std::vector<Record> records = {
        {lines(kNow, {a}, "1.tmp") + lines(kNow, {b, c}, "2.tmp"), true},
        {lines(kNow - 20 * kDay, {old}, "a/C.1") + lines(kNow - kDay, {a}, "a/C.2"), true},
        // b's output is never closed; the last commit is whole.
        {t + a + " 1.tmp\n" + t + b + " 2.tmp\n" + t + kClosing + " 1.tmp\n" +
             lines(kNow, {c}, "3.tmp"),
         true},
        {"garbage line\n" + lines(kNow, {a}, "1.tmp") + "\n" + lines(kNow, {c}, "3.tmp") +
             lines(kNow, {b}, "2.tmp"),
         true},
        // A closing line past the keeping time closes nothing, a later one does.
        {t + late + " 4.tmp\n" + past + kClosing + " 4.tmp\n" + lines(kNow, {a}, "1.tmp") + t +
             kClosing + " 4.tmp\n",
         true},
        // Only a closing line past the keeping time: the key counts for nothing.
        {t + late + " 4.tmp\n" + past + kClosing + " 4.tmp\n" + lines(kNow, {a}, "1.tmp"), true},
        // A closing line before a key line closes another commit's lines, not this one. The
        // unclosed key line looks a part of the last commit, which is then read whole.
        {lines(kNow, {a}, "1.tmp") + t + b + " 1.tmp\n" + lines(kNow, {c}, "3.tmp"), false},
        {lines(kNow, {a}, "1.tmp") + t + b + " 1.tmp\n" + t + kClosing + " 8.tmp\n" +
             lines(kNow, {c}, "3.tmp"),
         true},
        // The same output name in two commits.
        {lines(kNow, {a}, "1.tmp") + lines(kNow, {b}, "1.tmp"), true},
        // The key text in an output's place is no key line.
        {lines(kNow, {a}, c) + lines(kNow, {b}, "1.tmp"), true},
    };
    const std::vector<std::string> keys = {a, b, c, old, late, gated_key({"unknown"})};
    const std::vector<std::string> outputs = {"1.tmp", "2.tmp", "3.tmp", "4.tmp",
                                              "a/C.1", "a/C.2", c,       "5.tmp"};
    for (size_t i = 0; i < records.size(); ++i) {
        write_file(path(), records[i].text);
        ASSERT_EQ(gated_open(path(), kNow, 14), 0);
        std::vector<bool> whole;
        for (const std::string& k : keys) whole.push_back(gated_known(k));
        for (const std::string& o : outputs) whole.push_back(gated_names(o));
        const size_t size = gated_size();
        gated_close();

        write_file(path(), records[i].text);
        size_t pruned = 9, torn = 9;
        ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn, GatedReading::Lookup), 0);
        std::vector<bool> lookup;
        for (const std::string& k : keys) lookup.push_back(gated_known(k));
        for (const std::string& o : outputs) lookup.push_back(gated_names(o));
        EXPECT_EQ(lookup, whole) << "record " << i;
        if (records[i].searched) {
            EXPECT_EQ(pruned + torn, 0u) << i;
            EXPECT_EQ(read_file(path()), records[i].text) << i;  // nothing written anew
        }
        EXPECT_EQ(gated_size(), size) << i;  // read whole after all
        gated_close();
    }
}

// A crash in the middle of a commit: a lookup reading sees the last commit cut short and
// reads the record whole, which drops the torn lines before anything is appended.
TEST_F(GatedLogTest, LookupsReadTheRecordWholeWhenTheLastCommitIsCut) {
    const std::string a = gated_key({"a"}), b = gated_key({"b"}), c = gated_key({"c"});
    const std::string t = std::to_string(kNow) + " ";
    const std::string whole = lines(kNow, {a}, "1.tmp");
    struct Case {
        std::string tail;
        size_t torn;
    };
    const std::vector<Case> cases = {
        {t + b + " 2.tmp\n", 1},   // no closing line
        {t + b.substr(0, 20), 1},  // a cut line
        {t + b + " 2.tmp\n" + t + c + " 3.tmp\n" + t + kClosing + " 2.tmp\n", 1},  // one closed
    };
    for (const Case& cs : cases) {
        write_file(path(), whole + cs.tail);
        size_t pruned = 9, torn = 9;
        ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn, GatedReading::Lookup), 0);
        EXPECT_EQ(torn, cs.torn) << cs.tail;
        EXPECT_TRUE(gated_known(a));
        EXPECT_FALSE(gated_known(c));
        gated_close();
    }
    // The torn lines are gone, so a later commit of an output of the same name cannot make
    // them count.
    EXPECT_EQ(read_file(path()).find(c), std::string::npos);
}

// The last commit is looked for in a growing window: a commit of many keys is seen whole
// (the old lines before it stay, as searching writes nothing), and one cut short is not.
TEST_F(GatedLogTest, LookupsSeeALargeLastCommit) {
    std::vector<std::string> keys;
    for (int i = 0; i < 400; ++i) keys.push_back(gated_key({"big", std::to_string(i)}));
    const std::string big = lines(kNow, keys, "1.tmp");
    ASSERT_GT(big.size(), 16384u);
    std::string old;
    for (int i = 0; i < 200; ++i)
        old += lines(kNow - 20 * kDay, {gated_key({"old", std::to_string(i)})}, "0.tmp");
    for (bool cut : {false, true}) {
        const std::string text =
            old + (cut ? big.substr(0, big.rfind('\n', big.size() - 2) + 1) : big);
        write_file(path(), text);
        size_t pruned = 9, torn = 9;
        ASSERT_EQ(gated_open(path(), kNow, 14, &pruned, &torn, GatedReading::Lookup), 0);
        EXPECT_EQ(torn, cut ? 400u : 0u);
        EXPECT_EQ(pruned, cut ? 400u : 0u);
        EXPECT_EQ(gated_known(keys[0]) && gated_known(keys[399]), !cut);
        EXPECT_EQ(read_file(path()), cut ? "" : text);
        gated_close();
    }
}

// A run that asks many questions has the record read whole after a few dozen; what it
// commits is known to the next run.
TEST_F(GatedLogTest, ManyLookupsReadTheRecordWhole) {
    std::string text;
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(gated_key({"m", std::to_string(i)}));
        if (i % 2 == 0) text += lines(kNow, {keys.back()}, std::to_string(i) + ".tmp");
    }
    write_file(path(), text);
    ASSERT_EQ(gated_open(path(), kNow, 14, nullptr, nullptr, GatedReading::Lookup), 0);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(gated_known(keys[size_t(i)]), i % 2 == 0) << i;
    const std::string next = gated_key({"next"});
    gated_add(next, "100.tmp", kNow);
    ASSERT_EQ(gated_commit(), 0);
    gated_close();
    ASSERT_EQ(gated_open(path(), kNow, 14, nullptr, nullptr, GatedReading::Lookup), 0);
    EXPECT_TRUE(gated_known(next) && gated_known(keys[98]) && gated_names("100.tmp"));
    EXPECT_FALSE(gated_known(keys[99]));
}

TEST_F(GatedLogTest, ARecordThatIsNoRegularFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(test::run_program("mkfifo", {path()}).status, 0);
    EXPECT_EQ(gated_open(path(), kNow, 14), EINVAL);
    EXPECT_FALSE(gated_is_open());
    gated_add(gated_key({"x"}), "a/C.1", kNow);  // nothing gathered without a record
    EXPECT_EQ(gated_commit(), 0);
    EXPECT_EQ(gated_size(), 0u);
}

}  // namespace
}  // namespace kestra
