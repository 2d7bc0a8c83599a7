// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/fsutil.h"

#include <cerrno>
#include <filesystem>

#include "common/testutil.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::TestEnv;

class FsUtilTest : public TestEnv {};

// Runs f with standard error captured and returns what it wrote.
template <typename F>
std::string stderr_of(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST_F(FsUtilTest, MakeDirPathCreatesMissingLevels) {
    std::string base = dir->file("spool");
    ASSERT_EQ(platform_mkdir(base), 0);
    std::string err = stderr_of([&] {
        EXPECT_EQ(make_dir_path(base), 0);  // exists: nothing to do
        EXPECT_EQ(make_dir_path(base + "/hosta/X"), 0);
        EXPECT_EQ(make_dir_path(dir->file("new/")), 0);  // trailing slash
        EXPECT_EQ(make_dir_path(dir->file("a//b/c//")), 0);
    });
    EXPECT_EQ(err, "");
    EXPECT_TRUE(platform_is_dir(base + "/hosta"));
    EXPECT_TRUE(platform_is_dir(base + "/hosta/X"));
    EXPECT_TRUE(platform_is_dir(dir->file("new")));
    EXPECT_TRUE(platform_is_dir(dir->file("a/b/c")));
    EXPECT_EQ(test::list_dir(base), (std::vector<std::string>{"hosta"}));
}

TEST_F(FsUtilTest, MakeDirPathFailures) {
    test::write_file(dir->file("plain"), "x");
    std::string target = dir->file("plain/sub");
    std::string err = stderr_of([&] { EXPECT_EQ(make_dir_path(target), -1); });
    EXPECT_EQ(err, "Could not make " + target + "\n");

    err = stderr_of([&] { EXPECT_EQ(make_dir_path(""), -1); });
    EXPECT_EQ(err, "");
}

TEST_F(FsUtilTest, LastFileName) {
    std::string d = dir->file("pkt");
    ASSERT_EQ(platform_mkdir(d), 0);
    // No match at all, and a directory that does not exist.
    EXPECT_FALSE(last_file_name(d, "*.PKT").has_value());
    EXPECT_FALSE(last_file_name(dir->file("absent"), "*.PKT").has_value());

    ASSERT_EQ(platform_mkdir(d + "/0000000c.PKT"), 0);
    EXPECT_FALSE(last_file_name(d, "*.PKT").has_value());  // only a directory matches

    test::write_file(d + "/0000000a.PKT", "");
    test::write_file(d + "/0000000b.pkt", "");
    test::write_file(d + "/0000000f.txt", "");
    EXPECT_EQ(last_file_name(d, "*.PKT"), "0000000b.pkt");
    EXPECT_EQ(last_file_name(d, "*.txt"), "0000000f.txt");
}

TEST_F(FsUtilTest, LastFileNameOrdersByNameThenExtension) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string want;
    };
    const Case cases[] = {
        // Whole names would put "a.y" last ('.' sorts after '-'); the name part decides first.
        {"name before extension", {"a.y", "a-b.x"}, "a-b.x"},
        {"extension breaks ties", {"C.hostaN0001", "C.hostaN0002"}, "C.hostaN0002"},
        {"no extension sorts first", {"abc", "abc.1"}, "abc.1"},
        {"characters compare as bytes", {"0000001F.PKT", "0000001a.PKT"}, "0000001a.PKT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir d;
        for (const auto& f : c.files) test::write_file(d.file(f), "");
        EXPECT_EQ(last_file_name(d.path(), "*"), c.want);
    }
}

TEST_F(FsUtilTest, CopyFileReplacesTargetByteForByte) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 7);  // NULs, CR LF, high bytes
    test::write_file(dir->file("src"), data);
    test::write_file(dir->file("dst"), std::string(9000, 'x'));
    EXPECT_EQ(copy_file(dir->file("src"), dir->file("dst")), 0);
    EXPECT_EQ(test::read_file(dir->file("dst")), data);

    test::write_file(dir->file("empty"), "");
    EXPECT_EQ(copy_file(dir->file("empty"), dir->file("dst")), 0);
    EXPECT_TRUE(test::file_exists(dir->file("dst")));
    EXPECT_EQ(test::read_file(dir->file("dst")), "");

    // A copy onto itself keeps the data.
    EXPECT_EQ(copy_file(dir->file("src"), dir->file("src")), 0);
    EXPECT_EQ(test::read_file(dir->file("src")), data);
}

TEST_F(FsUtilTest, CopyFileFailures) {
    test::write_file(dir->file("dst"), "keep me");
    std::string err =
        stderr_of([&] { EXPECT_NE(copy_file(dir->file("missing"), dir->file("dst")), 0); });
    EXPECT_EQ(err, "Could not open " + dir->file("missing") + " for input\n");
    EXPECT_EQ(test::read_file(dir->file("dst")), "keep me");

    test::write_file(dir->file("src"), "data");
    std::string badTarget = dir->file("nodir/dst");
    err = stderr_of([&] { EXPECT_EQ(copy_file(dir->file("src"), badTarget), -1); });
    EXPECT_EQ(err, "Could not open " + badTarget + " for output\n");

    err = stderr_of([&] {
        EXPECT_EQ(copy_file("", dir->file("dst")), -1);
        EXPECT_EQ(copy_file(dir->file("src"), ""), -1);
    });
    EXPECT_EQ(err, "");
}

TEST_F(FsUtilTest, OpenFailuresAreNamedByWhatTheFileIs) {
    test::write_file(dir->file("plain"), "x");
    ASSERT_EQ(test::run_program("mkfifo", {dir->file("fifo")}).status, 0);
    std::filesystem::create_symlink(dir->file("plain"), dir->file("link"));
    std::filesystem::create_symlink(dir->file("fifo"), dir->file("linkfifo"));
    // The open as platform_open_regular made it, and what the log line says.
    struct Case {
        std::string name;
        bool followLinks;
        std::string want;
    } cases[] = {
        {"fifo", false, "is a FIFO"},
        {"link", false, "is a symbolic link"},
        {"linkfifo", true, "is not a regular file"},
        {"missing", false, "cannot be read (No such file or directory)"},
        {".", false, "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir->file(c.name);
        ASSERT_FALSE(platform_open_regular(path, c.followLinks));  // and it did not block
        EXPECT_EQ(open_failure_text(path, platform_errno()), c.want);
    }
    // A regular file the gateway may not read (root reads anything, so the error is given).
    EXPECT_EQ(open_failure_text(dir->file("plain"), EACCES), "cannot be read (Permission denied)");
    // copy_file never opens a FIFO for reading.
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(copy_file(dir->file("fifo"), dir->file("to")), -1); }),
              "Could not open " + dir->file("fifo") + " for input\n");
}

TEST_F(FsUtilTest, CopyFileFailsOnAReadError) {
    // A directory is refused at the open; /proc/self/mem opens as a regular file, but its
    // first page cannot be read (EIO).
    std::filesystem::create_directories(dir->file("srcdir"));
    std::string err =
        stderr_of([&] { EXPECT_EQ(copy_file(dir->file("srcdir"), dir->file("dst")), -1); });
    EXPECT_EQ(err, "Could not open " + dir->file("srcdir") + " for input\n");
    (void)stderr_of([&] { EXPECT_EQ(copy_file("/proc/self/mem", dir->file("dst")), -1); });
    EXPECT_FALSE(platform_exists(dir->file("dst")));
}

TEST_F(FsUtilTest, CopyFileThatCannotBeWrittenKeepsASpecialTarget) {
    // Writes to /dev/full fail with ENOSPC, at the latest when the buffer is flushed on close.
    if (!platform_exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    test::write_file(dir->file("src"), std::string(10000, 'z'));
    std::string target = dir->file("full");
    std::filesystem::create_symlink("/dev/full", target);
    std::string err = stderr_of([&] { EXPECT_EQ(copy_file(dir->file("src"), target), -1); });
    // The target is no regular file: nothing of it is removed.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(target)));
    EXPECT_TRUE(platform_exists("/dev/full"));
    // A regular target that cannot be completed is removed: the source is unreadable here.
    test::write_file(dir->file("partial"), "old");
    (void)stderr_of([&] { EXPECT_EQ(copy_file("/proc/self/mem", dir->file("partial")), -1); });
    EXPECT_FALSE(platform_exists(dir->file("partial")));
    // 10000 bytes overflow the stream buffer, so the failure may show at a write or the close.
    if (!err.empty()) {
        EXPECT_EQ(err, "Could not close " + target + "\n");
    }
}

}  // namespace
}  // namespace kestra
