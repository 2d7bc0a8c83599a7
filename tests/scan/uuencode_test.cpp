// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the outgoing attachments: the encoding, the real uudecode, and when sent files are
// erased or truncated.
#include <gtest/gtest.h>

#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"
#include "scan/uuencode.h"

namespace kestra {
namespace {

using test::LogCapture;

// Attachments are tested at two levels: the encoder's output, compared character by character and
// decoded by uudecode, and whole netmails passed through fido_to_rfc. The encoder tests share
// encode(), which goes through real files. The netmail tests put marked files in Outbound, gate a
// message that lists them, and then look at both the job and the files. What happens to a file
// depends on its mark, on cfg.killFiles and on whether the job was written.
class UuencodeTest : public test::ScanTest {
  protected:
    std::string encode(const std::string& name, const std::string& content) {
        std::string path = dir->file(name);
        test::write_file(path, content);
        std::string out = dir->file("out.uue");
        FilePtr fp = platform_fopen(out, "wb");
        int err = 0;
        EXPECT_EQ(uuencode_file(path, fp.get(), err), 0);
        // The file must be closed before it is read back, or buffered output could be missing.
        fp.reset();
        return test::read_file(out);
    }
};

TEST_F(UuencodeTest, BlockLayout) {
    std::string hundred = encode("h.bin", std::string(100, 'a'));
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = hundred.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(hundred.substr(pos, nl - pos));
    // 100 bytes split into 45 + 45 + 10. With the leading empty line, begin, the zero-length line
    // and end, that makes seven lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "begin 644 h.bin");
    // The first character is the byte count plus 32: 45 gives 'M' and 10 gives '*'. A full line
    // has 60 more characters, four for every three bytes.
    EXPECT_EQ(lines[2][0], 'M');
    EXPECT_EQ(lines[2].size(), 61u);
    EXPECT_EQ(lines[3][0], 'M');
    EXPECT_EQ(lines[4][0], '*');
    EXPECT_EQ(lines[5], "`");
    EXPECT_EQ(lines[6], "end");
    EXPECT_EQ(encode("empty", ""), "\nbegin 644 empty\n`\nend\n");
    // The value 0 is a backquote, so no line ends in blanks a transport could strip.
    EXPECT_EQ(uuencode_line(std::string(3, '\0')), "#````\n");
    // The 24 bits of "Cat" split into 16, 54, 5 and 52; adding 32 to each gives "0V%T", and the
    // count 3 gives "#".
    EXPECT_EQ(uuencode_line("Cat"), "#0V%T\n");

    int err = 0;
    FilePtr fp = platform_fopen(dir->file("x"), "wb");
    // A source that cannot be opened is reported by -1, with the reason in err.
    EXPECT_EQ(uuencode_file(dir->file("none"), fp.get(), err), -1);
    EXPECT_NE(err, 0);
}

TEST_F(UuencodeTest, RealUudecodeRestoresTheFile) {
    KESTRA_REQUIRE_PEER("uudecode");
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 7919 + i / 3) & 0xFF);
    // 5000 bytes end five bytes into a line, so these zeros fill that line, then one complete
    // line, and leave five for the last.
    bytes += std::string(90, '\0');  // whole lines of zero values
    std::string block = encode("data.bin", bytes);
    // Trailing blanks stripped on the way change nothing.
    std::string decodedDir = dir->path() + "/dec";
    ASSERT_EQ(platform_mkdir(decodedDir), 0);
    auto r = test::run_program("uudecode", {"-o", decodedDir + "/data.bin"}, {}, block);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(decodedDir + "/data.bin"), bytes);
}

TEST_F(UuencodeTest, MarkedFilesAreErasedOrTruncatedOnlyWithKillAfterTheMail) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "-k" : "without -k");
        cfg.killFiles = kill;
        // Each pass has its own spool, so the mail of the first pass is not counted in the second.
        test::TempDir spool;
        cfg.SpoolDir = spool.path() + "/";
        std::string zip = cfg.Outbound + "REPORT.ZIP";
        std::string txt = cfg.Outbound + "NOTES.TXT";
        std::string keep = cfg.Outbound + "KEEP.TXT";
        // The files are written anew in each pass, before the gateway may erase or truncate them.
        test::write_file(zip, "zip bytes");
        test::write_file(txt, "notes");
        test::write_file(keep, "keep");
        LogCapture log(dir->path());
        cfg.NotifyLevel = 0;
        FidoMessage m = netmail({"see attached"});
        m.toName = "bob@example.com";
        // One attachment for each case: ^ asks for erasing, # for truncating, no mark means keep,
        // and the last file does not exist.
        m.attachments = {"^" + zip, "#" + txt, keep, cfg.Outbound + "MISSING"};
        // The missing attachment is only logged; the mail is still written and the call succeeds.
        ASSERT_TRUE(fido_to_rfc(m, cfg.Tonode, last_of(m)));
        std::vector<test::JobData> all;
        test::collect_jobs(spool.path(), all);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].text.find("\nbegin 644 REPORT.ZIP\n"), std::string::npos);
        EXPECT_NE(all[0].text.find("\nbegin 644 NOTES.TXT\n"), std::string::npos);
        EXPECT_NE(all[0].text.find("\nbegin 644 KEEP.TXT\n"), std::string::npos);
        EXPECT_TRUE(log.has(0, "UUencoding ^" + zip));
        EXPECT_TRUE(log.has(4, "Problem while uuencoding"));
        EXPECT_EQ(test::file_exists(zip), !kill);
        EXPECT_EQ(test::read_file(txt), kill ? "" : "notes");
        EXPECT_EQ(test::read_file(keep), "keep");
        if (kill) {
            EXPECT_TRUE(log.has(0, "Erase " + zip));
            EXPECT_TRUE(log.has(0, "Truncate " + txt));
        }
    }
}

// A mail whose job cannot be written leaves its marked files alone.
TEST_F(UuencodeTest, FilesStayWhenTheMailIsNotWritten) {
    cfg.killFiles = true;
    // A plain file where the spool directory should be: nothing can be made below it.
    test::write_file(dir->path() + "/blocked", "");
    cfg.SpoolDir = dir->path() + "/blocked/";
    std::string zip = cfg.Outbound + "REPORT.ZIP";
    test::write_file(zip, "zip bytes");
    FidoMessage m = netmail({"see attached"});
    m.toName = "bob@example.com";
    // The mark and killFiles together would erase the file if the mail were written, so its
    // survival depends on the failed job alone.
    m.attachments = {"^" + zip};
    EXPECT_FALSE(fido_to_rfc(m, cfg.Tonode, last_of(m)));
    EXPECT_TRUE(test::file_exists(zip));
}

}  // namespace
}  // namespace kestra
