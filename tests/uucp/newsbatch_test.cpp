// SPDX-License-Identifier: GPL-2.0-or-later
// News batches: the forms a neighbour sends and the framing of articles by their count.
#include "uucp/newsbatch.h"

#include <vector>

#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::run_program;
using test::write_file;

class NewsBatchTest : public test::TestEnv {
  protected:
    // Frames a whole batch as the job framing does: the articles, each as its lines joined
    // with line feeds after its "#! rnews" line.
    std::vector<std::string> frame(const std::string& text) {
        std::string path = dir->file("batch");
        write_file(path, text);
        FilePtr fp = platform_fopen(path, "rb");
        JobStream in(fp.get());
        std::vector<std::string> articles;
        std::string line;
        // An empty batch gives no articles. The first line is read here because read_rnews_article
        // expects the header line to have been taken from the stream already.
        if (in.next(line) != JobStream::Read::Line) return articles;
        while (line.starts_with(kRnewsPrefix)) {
            // The header goes into the record before a bar, so a wanted value such as "#! rnews
            // 5|Subject: one" shows which header opened the article as well as its lines.
            std::string article = line + "|";
            // The header goes in through line and the next one comes back in it, which is what the
            // loop condition then tests.
            MessageEnd end = read_rnews_article(in, line, [&](const std::string& t, uint64_t) {
                article += t + "\n";
                return true;
            });
            articles.push_back(article);
            // The article is stored before this test because the last one ends with something
            // other than Stop and must still be in the result.
            if (end != MessageEnd::Stop) break;
        }
        return articles;
    }
};

// A carriage return at the end and a missing blank after "#!" do not change the form. A line
// without "#!" counts as plain, while a "#!" line with an unlisted unpacker is Unknown.
TEST_F(NewsBatchTest, FormsOfTheFirstLine) {
    struct Case {
        const char* line;
        NewsBatchForm want;
    } cases[] = {
        {"#! rnews 123", NewsBatchForm::Plain},  {"#! cunbatch", NewsBatchForm::Compress},
        {"#! gunbatch", NewsBatchForm::Gzip},    {"#! bunbatch", NewsBatchForm::Bzip2},
        {"#! gunbatch\r", NewsBatchForm::Gzip},  {"#! zunbatch", NewsBatchForm::Unknown},
        {"Path: x!y", NewsBatchForm::Plain},     {"", NewsBatchForm::Plain},
        {"#!cunbatch", NewsBatchForm::Compress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(news_batch_form(c.line), c.want);
    }
    EXPECT_EQ(rnews_count("#! rnews 42"), 42u);
    EXPECT_EQ(rnews_count("#! rnews 42 "), 42u);
    EXPECT_FALSE(rnews_count("#! rnews x42"));
    EXPECT_FALSE(rnews_count("#! rnews "));
    EXPECT_FALSE(rnews_count("#! rnews -1"));
    // A count followed by anything but blanks is no count.
    EXPECT_FALSE(rnews_count("#! rnews 42x"));
    EXPECT_FALSE(rnews_count("#! rnews 30junk"));
    EXPECT_FALSE(rnews_count("#! rnews 30 12"));
}

// A count is believed only if it ends at the end of a line and a new "#! rnews " line or the end
// of the batch follows. Otherwise the article runs to the next line with that prefix, even if that
// line was part of the body.
TEST_F(NewsBatchTest, CountFramesWhenItIsRight) {
    // The article bodies hold lines that begin with "#! rnews ".
    const std::string a1 = "Subject: one\n\n#! rnews 99 is quoted\nend\n";
    // The first article is 40 bytes long: 13 for the subject line, 1 for the empty line, 22 for
    // the quoted line and 4 for the last.
    const std::string a2 = "Subject: two\n\nplain\n";
    // Here the header lookalike is the very last line, so only the count can keep it in the
    // article.
    const std::string a3 = "Subject: three\n\n#! rnews at the end\n";
    // The count covers the article's bytes with their line feeds but not the header line itself,
    // so the first article gets "#! rnews 40".
    auto rn = [](const std::string& a) { return "#! rnews " + std::to_string(a.size()) + "\n"; };
    struct Case {
        std::string name, batch;
        // Headers are wanted without their line feed, hence the substr calls. A count of 20 passes
        // the first 14 bytes and stops 6 bytes into the quoted line, so that line opens an article
        // of its own. In the junk case the first count is exact but "trailing junk" follows it,
        // which has the same effect.
        std::vector<std::string> want;
    } cases[] = {
        {"right counts keep body lines",
         rn(a1) + a1 + rn(a2) + a2 + rn(a3) + a3,
         {rn(a1).substr(0, rn(a1).size() - 1) + "|" + a1,
          rn(a2).substr(0, rn(a2).size() - 1) + "|" + a2,
          rn(a3).substr(0, rn(a3).size() - 1) + "|" + a3}},
        {"wrong counts frame by the lines",
         "#! rnews 5\n" + a1 + "#! rnews 5000\n" + a2,
         {"#! rnews 5|Subject: one\n\n", "#! rnews 99 is quoted|end\n", "#! rnews 5000|" + a2}},
        {"a count that ends inside a line",
         "#! rnews 20\n" + a1,
         {"#! rnews 20|Subject: one\n\n", "#! rnews 99 is quoted|end\n"}},
        {"the count is right but no article follows it",
         rn(a1) + a1 + "trailing junk\n#! rnews 3\nx\n\n",
         {rn(a1).substr(0, rn(a1).size() - 1) + "|Subject: one\n\n",
          "#! rnews 99 is quoted|end\ntrailing junk\n", "#! rnews 3|x\n\n"}},
        {"no count at all",
         "#! rnews \nA: b\n\nx\n#! rnews x\ny\n",
         {"#! rnews |A: b\n\nx\n", "#! rnews x|y\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame(c.batch), c.want);
    }
}

TEST_F(NewsBatchTest, UnpackCommandsOfEveryForm) {
    KESTRA_REQUIRE_PEER("gzip");
    KESTRA_REQUIRE_PEER("bzip2");
    KESTRA_REQUIRE_PEER("compress");
    const std::string plain = "#! rnews 9\nA: b\n\nbody\n";
    write_file(dir->file("plain"), plain);
    // The "#! cunbatch" header appears with two packers, as its unpack command has to cope with
    // gzip data as well as with compress data.
    struct Case {
        const char* header;
        const char* packer;
    } cases[] = {
        {"#! cunbatch\n", "compress -cf"},
        {"#! cunbatch\n", "gzip -c"},
        {"#! gunbatch\n", "gzip -9c"},
        {"#! bunbatch\n", "bzip2 -c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header) + c.packer);
        // A name with shell characters stays one argument.
        std::string path = dir->file("D.it's $(x) batch");
        // With sh -c the word after the script becomes $0, so the file name reaches the
        // redirection without being quoted into the script.
        test::RunResult packed =
            run_program("/bin/sh", {"-c", std::string(c.packer) + " <\"$0\"", dir->file("plain")});
        ASSERT_EQ(packed.status, 0);
        // The header line stays unpacked in front of the packed bytes, so the command has to pass
        // over it before it unpacks. The output is compared with the plain batch alone.
        write_file(path, c.header + packed.out);
        std::string header;
        std::optional<std::string> cmd = news_batch_command(path, &header);
        ASSERT_TRUE(cmd);
        test::RunResult unpacked = run_program("/bin/sh", {"-c", *cmd});
        EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        EXPECT_EQ(unpacked.out, plain);
    }
    write_file(dir->file("p2"), plain);
    // A plain batch still yields a value, unlike an unknown form, and the header pointer may be
    // null.
    EXPECT_EQ(news_batch_command(dir->file("p2"), nullptr), "");
    write_file(dir->file("z"), "#! zunbatch\nxx");
    std::string header;
    // An unknown form yields no command, but the caller still gets the header line, without its
    // line feed, to report.
    EXPECT_FALSE(news_batch_command(dir->file("z"), &header));
    EXPECT_EQ(header, "#! zunbatch");
}

}  // namespace
}  // namespace kestra
