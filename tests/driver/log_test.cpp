// SPDX-License-Identifier: GPL-2.0-or-later
// The log line: prefix, level markers, thresholds, the length cut, control bytes and the
// collection of notify texts.
#include <climits>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

class LogTest : public TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Set after the base set-up, so nothing done there can overwrite it.
        cfg.verbose = -1;  // no echo into the test's output
    }
};

// The literal times match only while the test environment holds the clock still. Level 0 has a
// blank marker, so the columns line up at every level.
TEST_F(LogTest, LineCarriesTimeTagAndLevelMarker) {
    LogCapture log(dir->path());
    for (int level = 0; level <= 5; ++level) log_line(level, "level %d", level);
    EXPECT_EQ(log.file_contents(),
              "  15 Dec 04:05:06 KS   level 0\n"
              "- 15 Dec 04:05:06 KS   level 1\n"
              "~ 15 Dec 04:05:06 KS   level 2\n"
              "+ 15 Dec 04:05:06 KS   level 3\n"
              "# 15 Dec 04:05:06 KS   level 4\n"
              "! 15 Dec 04:05:06 KS   level 5\n");
}

TEST_F(LogTest, LineIsCutAt4095CharactersAndShowsNoControlBytes) {
    LogCapture log(dir->path());
    // The cut counts the prefix too: marker, time and tag take 23 characters, so 4072 of the 5000
    // x's remain before the newline, which is not counted.
    log_line(5, "%s", std::string(5000, 'x').c_str());
    // The literal is split because a hex escape takes every hex digit after it: the e would
    // otherwise join \x7f. Tab is the one control byte here that survives.
    log_notify(4,
               "a\001b\rc\td\x7f"
               "e\nf");
    std::string contents = log.file_contents();
    size_t end = contents.find('\n');
    EXPECT_EQ(end, kLogLineMax);
    EXPECT_EQ(contents.substr(end + 1), "# 15 Dec 04:05:06 KS   a?b?c\td?e?f\n");
}

TEST_F(LogTest, LoglevelDecidesWhatIsWritten) {
    struct Case {
        int loglevel;
        std::string want;  // levels written, 0..5
    };
    // A level is written when level + Loglevel reaches 5: with 2, levels 3, 4 and 5 pass. The
    // INT_MIN and INT_MAX rows catch a threshold sum or difference that overflows int.
    const Case cases[] = {{5, "012345"}, {2, "345"},    {0, "5"},           {-1, ""},
                          {9, "012345"}, {INT_MIN, ""}, {INT_MAX, "012345"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loglevel);
        LogCapture log(dir->path());
        cfg.Loglevel = c.loglevel;
        for (int level = 0; level <= 5; ++level) log_line(level, "%d", level);
        std::string got;
        for (const auto& e : log.entries()) got += e.text;
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(LogTest, NotifyCollectsOnlyWrittenTextsWhenOn) {
    struct Case {
        const char* name;
        int notifyLevel;
        int loglevel;
        bool logOpen;
        StringList want;
    };
    const Case cases[] = {
        {"on", 0, 5, true, {"warn 4", "err 5"}},
        {"numeric value is not a threshold", 3, 5, true, {"warn 4", "err 5"}},
        {"Loglevel 0 keeps level 4 out", 0, 0, true, {"err 5"}},
        {"off", -1, 5, true, {}},
        {"no log", 0, 5, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Texts collected by the previous case must go, or they would add to this one's list.
        gateway_reset();
        cfg.verbose = -1;
        std::optional<LogCapture> log;
        if (c.logOpen) log.emplace(dir->path());
        cfg.NotifyLevel = c.notifyLevel;
        cfg.Loglevel = c.loglevel;
        log_notify(4, "warn %d", 4);
        // Written at the highest level yet expected in no list: only log_notify collects.
        log_line(5, "plain");
        log_notify(5, "err %d", 5);
        EXPECT_EQ(notifyList, c.want);
    }
}

}  // namespace
}  // namespace kestra
