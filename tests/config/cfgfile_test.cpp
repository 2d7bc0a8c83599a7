// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration line reader: pieces, blanks, comments, include lines and their nesting
// bound, and the keyword/value split of cfgline.
#include "config/cfgfile.h"

#include <filesystem>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

// Runs handle_file and cfgline over small files written into the test's directory. Most tests pass
// recorder() as the handler, which appends each line it receives to the fixture's lines, so the
// exact sequence handed on can be compared. Others pass cfgline itself, so that reader and keyword
// parser work together and results show in cfg. Errors are checked through a LogCapture created
// inside the test. Since lines only grows, a test that reads twice has to clear it in between.
class CfgFileTest : public TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Has to follow TestEnv::SetUp, which resets the gateway's settings.
        cfg.verbose = -1;  // no echo into the test's output
    }
    std::vector<std::string> lines;
    // The returned handler captures this fixture by pointer and must not outlive it. It stores a
    // copy of the line and returns 0, so reading goes on to the end of the file.
    LineHandler recorder() {
        return [this](std::string& line) {
            lines.push_back(line);
            return 0;
        };
    }
};

// Reads one text in both modes. With true, the one-character line "x" and the line starting with
// ";" are dropped; with false both are handed on. Either mode drops blank lines and strips
// trailing white space including the CR, and either keeps the indented comment, because only a ";"
// in the first column marks a comment here.
TEST_F(CfgFileTest, HandsOnLinesByTheRulesOfEachMode) {
    const std::string text = std::string("Nodename gate   \r\n") +  // trailing blanks go
                             "Domain \t\v\f\t\n"                    // any trailing white space goes
                             " \t \t\n"                             // blanks and tabs only
                             "x\n"                                  // one character
                             "; comment\n"                          //
                             "  ; indented comment\n"               //
                             "\n"                                   //
                             "   \n"                                // blanks only
                             "a;b\n"                                //
                             "last line without end";
    test::write_file(dir->file("k.cfg"), text);

    ASSERT_EQ(handle_file(dir->file("k.cfg"), recorder(), true), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Nodename gate", "Domain", "  ; indented comment",
                                               "a;b", "last line without end"}));

    lines.clear();
    ASSERT_EQ(handle_file(dir->file("k.cfg"), recorder(), false), 0);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Nodename gate", "Domain", "x", "; comment",
                                        "  ; indented comment", "a;b", "last line without end"}));
}

// A line of 2051 characters arrives as 2047 and "tail". A line of exactly 2047 arrives as one
// piece, with no empty piece for its line feed, and one of 2049 arrives as 2047 and "cd".
TEST_F(CfgFileTest, LongLinesAreReadInPiecesOf2047) {
    const std::string a(2047, 'a'), b(2047, 'b');
    test::write_file(dir->file("k.cfg"), a + "tail\n" + b + "\n" + b + "cd\n");
    ASSERT_EQ(handle_file(dir->file("k.cfg"), recorder(), true), 0);
    // "cd" is a piece of two characters; a one-character piece would be dropped.
    EXPECT_EQ(lines, (std::vector<std::string>{a, "tail", b, b, "cd"}));
}

TEST_F(CfgFileTest, ReportsMissingFileNameHandlerAndFile) {
    LogCapture log(dir->path());
    EXPECT_EQ(handle_file("", recorder(), true), -1);
    EXPECT_TRUE(log.has(5, "handle_file: No filename given"));
    // The file exists for this case, so the failure can only come from the empty handler and not
    // from the open.
    test::write_file(dir->file("k.cfg"), "Nodename gate\n");
    EXPECT_EQ(handle_file(dir->file("k.cfg"), LineHandler{}, true), -1);
    EXPECT_TRUE(log.has(5, "Programmer error, handling function==NULL"));
    EXPECT_EQ(handle_file(dir->file("absent.cfg"), recorder(), true), -1);
    EXPECT_TRUE(log.has(
        5, "Could not open " + dir->file("absent.cfg") + ", errno=2 (No such file or directory)"))
        << log.dump();
}

// "stop" in inc.cfg ends that file before "never", but k.cfg continues with "second". Its own
// "stop" then ends it before "after" and makes the result -1. The oddly written InClUdE shows that
// the word is matched without regard to case.
TEST_F(CfgFileTest, HandlerFailureStopsOnlyTheFileItHappensIn) {
    test::write_file(dir->file("inc.cfg"), "one\nstop\nnever\n");
    test::write_file(dir->file("k.cfg"),
                     "first\nInClUdE   " + dir->file("inc.cfg") + "\nsecond\nstop\nafter\n");
    auto handler = [this](std::string& line) {
        // Recorded before the answer is given, so the refused line itself appears in lines.
        lines.push_back(line);
        return line == "stop" ? -1 : 0;
    };
    EXPECT_EQ(handle_file(dir->file("k.cfg"), handler, true), -1);
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "one", "stop", "second", "stop"}));
}

TEST_F(CfgFileTest, IncludeFallsBackToTheProgramDirectory) {
    LogCapture log(dir->path());
    std::filesystem::create_directories(dir->file("prog"));
    // The trailing slash matters: programDir is used as a prefix in front of the file name.
    cfg.programDir = dir->file("prog/");
    // The file lies only in prog and not beside k.cfg, so finding it proves the fallback.
    test::write_file(dir->file("prog/beside.inc"), "from program dir\n");
    test::write_file(dir->file("k.cfg"),
                     "include beside.inc\n"
                     "include missing.inc\n"
                     "include \t\n"           // no name
                     " include beside.inc\n"  // indented: not an include
                     "includebeside.inc\n"
                     "end\n");
    // Neither the missing file nor the include without a name fails the including file: the result
    // is 0 and "end" is still reached.
    EXPECT_EQ(handle_file(dir->file("k.cfg"), recorder(), true), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"from program dir", " include beside.inc",
                                               "includebeside.inc", "end"}));
    EXPECT_TRUE(log.contains("Could not open " + dir->file("prog/missing.inc")));
    EXPECT_TRUE(log.has(5, "handle_file: No filename given"));
}

TEST_F(CfgFileTest, AFileBeingReadIsNotIncludedAgain) {
    LogCapture log(dir->path());
    // a includes itself and b, b includes a: each file is read once, the run goes on.
    test::write_file(dir->file("a.cfg"),
                     "in a\ninclude " + dir->file("a.cfg") + "\ninclude\tb.cfg\t\nend a\n");
    // b.cfg names its includer as "./a.cfg", a different spelling of the same file, so comparing
    // path texts alone would not stop the loop.
    test::write_file(dir->file("b.cfg"), "in b\ninclude ./a.cfg\nend b\n");
    EXPECT_EQ(handle_file(dir->file("a.cfg"), recorder(), true), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"in a", "in b", "end b", "end a"}));
    EXPECT_TRUE(log.has(5, "Include " + dir->file("a.cfg") +
                               " skipped: it is already being read (" + dir->file("a.cfg") +
                               " line 2)"))
        << log.dump();
    // The message shows the path as it was put together, with the "/./" still in it, and the place
    // is the line in b.cfg.
    EXPECT_TRUE(log.has(5, "Include " + dir->path() +
                               "/./a.cfg skipped: it is already being read (" + dir->file("b.cfg") +
                               " line 2)"))
        << log.dump();
}

TEST_F(CfgFileTest, IncludeNestingStopsAtSixteenLevels) {
    LogCapture log(dir->path());
    // Gives f0 to f18, so f17 exists and its refusal comes from the depth bound and not from a
    // missing file.
    const int files = kIncludeDepthMax + 3;
    for (int i = 0; i < files; ++i)
        test::write_file(
            dir->file("f" + std::to_string(i) + ".cfg"),
            "in " + std::to_string(i) + "\ninclude f" + std::to_string(i + 1) + ".cfg\n");
    EXPECT_EQ(handle_file(dir->file("f0.cfg"), recorder(), true), 0);
    // The outermost file does not count as a level: f0 plus sixteen nested files, f1 to f16, give
    // 17 lines.
    EXPECT_EQ(lines.size(), size_t(kIncludeDepthMax + 1));
    EXPECT_TRUE(log.contains("Include " + dir->file("f17.cfg") + " nested deeper than 16 levels"))
        << log.dump();
}

TEST_F(CfgFileTest, RelativeIncludeIsFoundBesideTheIncludingFile) {
    LogCapture log(dir->path());
    std::filesystem::create_directories(dir->file("etc"));
    // A directory under an include's name tests a path that exists but cannot be read as a file.
    std::filesystem::create_directories(dir->file("etc/sub"));
    test::write_file(dir->file("etc/k.cfg"),
                     "include users.inc\ninclude sub\ninclude gone.inc\nend\n");
    test::write_file(dir->file("etc/users.inc"), "user line\n");
    cfg.NotifyLevel = 0;
    EXPECT_EQ(handle_file(dir->file("etc/k.cfg"), recorder(), true), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"user line", "end"}));
    // Unreadable includes (a directory, a missing file) go to the sysop's netmail with their place.
    EXPECT_TRUE(log.has(5, "Could not open " + dir->file("etc/sub") +
                               ", errno=21 (Is a directory) (" + dir->file("etc/k.cfg") +
                               " line 2)"))
        << log.dump();
    // One entry for the directory and one for gone.inc; users.inc was read and adds none.
    EXPECT_EQ(notifyList.size(), 2u);
}

TEST_F(CfgFileTest, ConfigurationErrorsNameFileAndLine) {
    LogCapture log(dir->path());
    test::write_file(dir->file("k.cfg"), "Nodename gate\t\nNoSuchWord x\nDomain\t \n");
    EXPECT_EQ(handle_file(dir->file("k.cfg"), cfgline, true), -1);
    EXPECT_EQ(cfg.Nodename, "gate");
    EXPECT_TRUE(
        log.has(5, "Unknown configuration word NoSuchWord (" + dir->file("k.cfg") + " line 2)"))
        << log.dump();
    EXPECT_TRUE(log.has(5, "Empty keyword Domain at cfgline() (" + dir->file("k.cfg") + " line 3)"))
        << log.dump();
}

TEST_F(CfgFileTest, CfglineSplitsKeywordAndValue) {
    struct Case {
        std::string line;
        int result;
        std::string nodename;  // value stored by the keyword
        std::string logged;    // level-5 text, "" for none
    };
    // A quote at the start and one at the end of the value are removed independently of each
    // other, while inner quotes and inner blanks stay. A single quote therefore gives an empty
    // value with result 0, unlike a keyword with nothing after it, which gives -1. Unknown words
    // are logged but return 0.
    const Case cases[] = {
        {"Nodename gate", 0, "gate", ""},
        {" \t NODENAME \t  two  words", 0, "two  words", ""},
        {"Nodename\tgate", 0, "gate", ""},
        {"Nodename\t", -1, "unchanged", "Empty keyword Nodename at cfgline()"},
        {"Nodename gate \t", 0, "gate", ""},
        {" \t ", 0, "unchanged", ""},
        {"Nodename", -1, "unchanged", "Empty keyword Nodename at cfgline()"},
        {"Nodename \"quoted value\"", 0, "quoted value", ""},
        {"Nodename \"open only", 0, "open only", ""},
        {"Nodename close only\"", 0, "close only", ""},
        {"Nodename a\"b\"c", 0, "a\"b\"c", ""},
        {"Nodename \"", 0, "", ""},
        {"  ; comment", 0, "unchanged", "Unknown configuration word ;"},
        {"Nodenames gate", 0, "unchanged", "Unknown configuration word Nodenames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new capture for each case starts with no entries, so the check for an empty log sees
        // this case alone.
        LogCapture log(dir->path());
        // The marker shows whether the keyword stored a value; a rejected line has to leave it in
        // place.
        cfg.Nodename = "unchanged";
        // cfgline takes a non-const reference, so the constant table entry is copied first.
        std::string line = c.line;
        EXPECT_EQ(cfgline(line), c.result);
        EXPECT_EQ(cfg.Nodename, c.nodename);
        if (c.logged.empty()) {
            EXPECT_TRUE(log.entries().empty()) << log.dump();
        } else {
            EXPECT_TRUE(log.has(5, c.logged)) << log.dump();
        }
    }
}

// Nodename, read before the failing line, keeps its new value: a failure does not undo earlier
// keywords.
TEST_F(CfgFileTest, KeywordWithoutValueFailsTheFileThroughCfgline) {
    test::write_file(dir->file("k.cfg"), "Nodename gate\nDomain   \nUUCP-Uplink up\n");
    EXPECT_EQ(handle_file(dir->file("k.cfg"), cfgline, true), -1);
    EXPECT_EQ(cfg.Nodename, "gate");
    EXPECT_EQ(cfg.UUCPUplink, "");  // the rest of the file is not read
}

}  // namespace
}  // namespace kestra
