// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the two companion programs, run as built: tovak and skeltrip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testutil.h"

namespace kestra {
namespace {

using test::run_program;
using test::tool_bin;

// Runs the two built programs as child processes and checks their exit status, standard output and
// standard error. The first fixture puts the test's own directory in front of the arguments, so
// name mapping works on a private spool. The second needs no helper, because its program takes
// just an input and an output. Its cases cover the header rule, open, read and write failures, and
// a real decompression pipeline.
class Tovak : public test::TestEnv {
  protected:
    // Runs tovak on the test's own spool directory.
    test::RunResult tovak(std::vector<std::string> args) {
        // The pair goes in front and args is a copy, so a case's own list is unchanged and its
        // args[0] is still the mode.
        args.insert(args.begin(), {"-d", dir->path()});
        return run_program(tool_bin("tovak"), args);
    }
};

// Mapping failures are not process failures: the "Panic" rows also expect status 0 and one output
// line, with the complaint on standard error only.
TEST_F(Tovak, MapsEachNameOnItsOwnLine) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"-i", "hosta", "D.hostaB1234"}, "hosta/D/1r(au~'\n", ""},
        {{"-O", "hosta", "hosta/D/1r(au~'"}, "D.hostaB1234\n", ""},
        {{"-o", "hosta", "hosta/D/1r(au~'", "hosta/C/1t!ry(h"}, "D.hostaB1234\nC.hostaN0001\n", ""},
        {{"import", "hosta", "D.hostaB1234", "C.hostaN0001"},
         "hosta/D/1r(au~'\nhosta/C/1t!ry(h\n",
         ""},
        // The tool has no node name: the node prefix is ordinary text.
        {{"-i", "hosta", "D.mynodeX0042"}, "hosta/D/'8u%aqj^m(o9y\n", ""},
        {{"-i", "hosta", "D."}, "hosta/D/\n", "Panic!\n"},
        {{"-i", "", "D.hostaB1234"}, "\n", "Panic in importpath()!\n"},
        {{"-o", "hosta", "hosta/D"}, "\n", "Panic!\n"},
    };
    for (const Case& c : cases) {
        // Reads args[2], so every row needs a mode, a system and at least one name.
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        test::RunResult r = tovak(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Tovak, ExportOfFullPathsAndMappingErrors) {
    const std::string full = dir->path() + "/hosta/D/1r(au~'";
    std::string backslashed = full;
    // Turns every separator around, those of the spool directory included; both spellings must map
    // to the same name.
    for (char& ch : backslashed)
        if (ch == '/') ch = '\\';
    test::RunResult r = tovak({"-o", "hosta", full, backslashed});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "D.hostaB1234\nD.hostaB1234\n");
    EXPECT_EQ(r.err, "");

    // A name that does not map back is still printed, after the report.
    r = tovak({"-o", "hosta", "hosta/D/#qlg-2u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "D.hostaX0042\n");
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // report after "hosta/D/ is left open.
    EXPECT_EQ(r.err.rfind("exportpath: **mapping error**\ninput  \"hosta/D/#qlg-2u\"\nresult "
                          "\"D.hostaX0042\"\nimport \"hosta/D/",
                          0),
              0u)
        << r.err;
}

TEST_F(Tovak, TooFewArguments) {
    // Run without the fixture's helper, which would add -d itself. The fourth row has four
    // arguments and must still fail, so -d and its value do not count towards the minimum.
    const std::vector<std::string> cases[] = {
        {"-o", "hosta"}, {"-i"}, {}, {"-d", dir->path(), "-o", "hosta"}, {"-d"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        test::RunResult r = run_program(tool_bin("tovak"), args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("argc > 3"), std::string::npos) << r.err;
    }
}

class Skeltrip : public test::TestEnv {};

TEST_F(Skeltrip, DropsOnlyALeadingHeader) {
    // The length is given because the data holds NULs; without it the string would end after three
    // bytes.
    const std::string binary("\x1f\x8b\x08\0\r\n\xff\0tail", 12);
    // Larger than skeltrip's 65536-byte block: with "end" the body is 200003 bytes, three full
    // blocks and a last one of 3395.
    const std::string big(200000, 'x');
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Only an exact match of the first 12 bytes is dropped. With CR the twelfth byte is \r instead
    // of \n, so all of it is copied; a second header is plain data.
    const Case cases[] = {
        {"gunbatch alone", "#! gunbatch\n", ""},
        {"skeltrip with data", "#! skeltrip\n" + binary, binary},
        {"gunbatch with large data", "#! gunbatch\n" + big + "end", big + "end"},
        {"uncompressed batch", "#! rnews 1234\nPath: a\n", "#! rnews 1234\nPath: a\n"},
        {"short input", "#! sk", "#! sk"},
        {"empty", "", ""},
        {"header with CR", "#! skeltrip\r\ndata", "#! skeltrip\r\ndata"},
        {"header spaced", "#!  gunbatch\n", "#!  gunbatch\n"},
        {"header later", "#! gunbatch\n#! gunbatch\n", "#! gunbatch\n"},
        {"header not at start", "x#! gunbatch\n", "x#! gunbatch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard input to standard output, and file to file.
        test::RunResult r = run_program(tool_bin("skeltrip"), {}, {}, c.in);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);

        const std::string in = dir->file("in"), out = dir->file("out");
        test::write_file(in, c.in);
        // Existing content must be truncated, even when the expected output is empty.
        test::write_file(out, "old contents");
        r = run_program(tool_bin("skeltrip"), {in, out});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::read_file(out), c.out);
    }
}

TEST_F(Skeltrip, FilesThatCannotBeOpened) {
    const std::string in = dir->file("in"), out = dir->file("out");
    test::write_file(in, "#! gunbatch\ndata");

    // The input is opened before the output, so a missing input must not leave an output file
    // behind.
    test::RunResult r = run_program(tool_bin("skeltrip"), {dir->file("missing"), out});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");
    EXPECT_FALSE(test::file_exists(out));

    r = run_program(tool_bin("skeltrip"), {in, dir->file("no/such/dir")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err, "");
}

TEST_F(Skeltrip, ReadAndWriteErrorsFail) {
    // A directory opens, but every read of it fails; /dev/full takes no byte.
    test::RunResult r = run_program(tool_bin("skeltrip"), {dir->path(), dir->file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skeltrip: cannot read " + dir->path() + "\n");

    const std::string in = dir->file("in");
    // Takes two blocks, 65536 and 34476 bytes after the header split; a failure in fwrite or in
    // the final flush gives the same message.
    test::write_file(in, "#! gunbatch\n" + std::string(100000, 'd'));
    r = run_program(tool_bin("skeltrip"), {in, "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skeltrip: cannot write /dev/full\n");
}

TEST_F(Skeltrip, FeedsTheDecompressor) {
    KESTRA_REQUIRE_PEER("gzip");
    std::string articles;
    for (int i = 0; i < 200; ++i)
        articles += "#! rnews 40\nPath: hosta!news\nSubject: article " + std::to_string(i) + "\n\n";
    const std::string raw = dir->file("batch"), batch = dir->file("batch.gz");
    test::write_file(raw, articles);
    // The argument after the script becomes $0, so the path needs no quoting inside the script
    // text.
    test::RunResult gz = run_program("/bin/sh", {"-c", "gzip -c < \"$0\"", raw});
    ASSERT_EQ(gz.status, 0);
    test::write_file(batch, "#! gunbatch\n" + gz.out);

    // The shell returns the status of gzip, the last command in the pipe; a skeltrip failure would
    // show only through the output comparison.
    test::RunResult r =
        run_program("/bin/sh", {"-c", "\"$0\" \"$1\" | gzip -dc", tool_bin("skeltrip"), batch});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, articles);
}

}  // namespace
}  // namespace kestra
