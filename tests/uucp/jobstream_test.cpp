// SPDX-License-Identifier: GPL-2.0-or-later
// The job stream's lines where they fall across its read pieces.
#include "uucp/jobstream.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

struct Line {
    std::string text;
    uint64_t bytes = 0;
    bool operator==(const Line&) const = default;
};

// The lines of data as the stream's rule has them, split plainly: a carriage return before a
// line feed goes, a last line without a line feed counts when it holds anything.
std::vector<Line> split_plainly(const std::string& data) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < data.size()) {
        size_t nl = data.find('\n', at);
        if (nl == std::string::npos) {
            lines.push_back({data.substr(at), data.size() - at});
            break;
        }
        std::string text = data.substr(at, nl - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        lines.push_back({text, text.size() + 1});
        at = nl + 1;
    }
    return lines;
}

class JobStreamTest : public test::TestEnv {
  protected:
    // Every line of data, taken in turn as a view and as a copy; the last read's result.
    JobStream::Read read_all(const std::string& data, std::vector<Line>& lines,
                             uint64_t limit = kJobMessageMax) {
        const std::string path = dir->file("data");
        test::write_file(path, data);
        FilePtr fp = platform_fopen(path, "rb");
        EXPECT_TRUE(fp);
        JobStream in(fp.get(), limit);
        return read_lines(in, lines);
    }
    // Every line of the stream, taken in turn as a view and as a copy; the last read's result.
    static JobStream::Read read_lines(JobStream& in, std::vector<Line>& lines) {
        for (bool asView = true;; asView = !asView) {
            Line line;
            JobStream::Read read;
            if (asView) {
                std::string_view view;
                read = in.next(view, &line.bytes);
                line.text = std::string(view);
            } else {
                read = in.next(line.text, &line.bytes);
            }
            if (read != JobStream::Read::Line) return read;
            lines.push_back(line);
        }
    }
};

TEST_F(JobStreamTest, LinesAcrossReadPiecesArriveAsInOnePiece) {
    const size_t piece = kJobReadPiece;
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"line feed last byte of a piece", std::string(piece - 1, 'a') + "\nnext\n"},
        {"line feed first byte of a piece", std::string(piece, 'b') + "\nnext\n"},
        {"CR LF split between pieces", std::string(piece - 1, 'c') + "\r\nnext\r\n"},
        {"CR alone at a piece end", std::string(piece - 1, 'd') + "\rnext\n"},
        {"line over three pieces", "first\n" + std::string(2 * piece + 5, 'e') + "\r\nlast"},
        {"many short lines over pieces",
         [] {
             std::string d;
             for (int i = 0; d.size() < 3 * kJobReadPiece; ++i)
                 d += std::string(size_t(i % 97), 'f') + (i % 3 ? "\n" : "\r\n");
             return d;
         }()},
        {"empty lines and NUL bytes", std::string("\n\n\0x\n\r\n", 7) + std::string(piece, '\n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Line> lines;
        EXPECT_EQ(read_all(c.data, lines), JobStream::Read::End);
        EXPECT_EQ(lines, split_plainly(c.data));
    }
}

TEST_F(JobStreamTest, LimitHoldsForALineAcrossPieces) {
    const uint64_t limit = kJobReadPiece + 10;
    std::vector<Line> lines;
    // At the limit the line arrives (its carriage return counts against the limit).
    const std::string atLimit = "x\n" + std::string(limit - 1, 'l') + "\r\nz\n";
    EXPECT_EQ(read_all(atLimit, lines, limit), JobStream::Read::End);
    EXPECT_EQ(lines, split_plainly(atLimit));
    // One byte more, with or without its line feed, and the stream ends there.
    for (const std::string& over :
         {"x\n" + std::string(limit, 'l') + "\r\nz\n", "x\n" + std::string(limit + 1, 'l')}) {
        lines.clear();
        EXPECT_EQ(read_all(over, lines, limit), JobStream::Read::TooLong);
        EXPECT_EQ(lines, (std::vector<Line>{{"x", 2}}));
    }
}

TEST_F(JobStreamTest, ReadErrorPartWayEndsTheStream) {
    const std::string path = dir->file("data");
    test::write_file(path, "one\n" + std::string(kJobReadPiece, 't') + "\nlater\n");
    FilePtr fp = platform_fopen(path, "rb");
    JobStream in(fp.get());
    in.fail_after(kJobReadPiece);
    std::string_view line;
    ASSERT_EQ(in.next(line), JobStream::Read::Line);
    EXPECT_EQ(line, "one");
    // The line that the failing read would have finished is not handed out in part.
    EXPECT_EQ(in.next(line), JobStream::Read::Error);
}

// Every line a stream hands out, and the read that ended it.
// A data file read by its descriptor ends at the short read that reaches the size it had when
// opened; what it holds beyond that (it grew) is still read, a read error still ends it.
TEST_F(JobStreamTest, InputFileEndsAtItsSizeAndReadsWhatItGrewBy) {
    const size_t piece = kJobReadPiece;
    struct Case {
        const char* name;
        std::string data;
        std::string added;  // appended after the open
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"short", "one\r\ntwo", ""},
        {"exactly one piece", std::string(piece - 1, 'a') + "\n", ""},
        {"one byte over a piece", std::string(piece, 'b') + "\n", ""},
        {"line over pieces", "x\n" + std::string(2 * piece + 7, 'c') + "\nlast\n", ""},
        {"grown", "first\n", "second\nthird"},
        {"grown past a piece", std::string(piece - 3, 'd') + "\n", std::string(piece, 'e') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir->file("data");
        test::write_file(path, c.data);
        InputFile file = platform_open_input(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file.size(), c.data.size());
        if (!c.added.empty()) test::write_file(path, c.data + c.added);
        JobStream in(file);
        std::vector<Line> lines;
        EXPECT_EQ(read_lines(in, lines), JobStream::Read::End);
        EXPECT_EQ(lines, split_plainly(c.data + c.added));
    }

    test::write_file(dir->file("data"), "one\n" + std::string(piece, 't') + "\nlater\n");
    InputFile file = platform_open_input(dir->file("data"));
    JobStream in(file);
    in.fail_after(piece);
    std::vector<Line> lines;
    EXPECT_EQ(read_lines(in, lines), JobStream::Read::Error);
    EXPECT_EQ(lines, (std::vector<Line>{{"one", 4}}));
}

}  // namespace
}  // namespace kestra
