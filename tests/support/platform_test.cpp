// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/platform.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fnmatch.h>
#include <unistd.h>

#include "common/testutil.h"

namespace kestra {
namespace {

using test::TestEnv;

// Exercises the system layer against real files, links, FIFOs, child processes and time zones. The
// file tests build their scene in the fixture's directory, call one wrapper, and then inspect the
// disk, the result or the saved error number. Streams and locks are owned by objects, so several
// tests use an inner scope or a move to decide when the resource is let go, and look at the file
// afterwards. The time tests change the zone of the whole process and must call platform_tzset
// before converting.
class PlatformTest : public TestEnv {};

TEST_F(PlatformTest, ListsByMaskIgnoringCaseAndOrdersByName) {
    test::write_file(dir->file("0000000a.PKT"), "");
    test::write_file(dir->file("0000000b.pkt"), "");
    test::write_file(dir->file("other.txt"), "");
    // The mask finds both spellings of the extension, and descending order puts "0000000b.pkt"
    // ahead of "0000000a.PKT".
    auto entries = platform_list_dir(dir->path(), "*.PKT", ListOrder::NameDescending);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "0000000b.pkt");
    EXPECT_EQ(entries[1].name, "0000000a.PKT");
}

// A directory whose entries fill many reads of the directory is listed whole, each entry
// once, with its kind: a link counts as what it points to.
TEST_F(PlatformTest, ListsLargeDirectoriesWholeWithTheKindOfEachEntry) {
    const std::string big = dir->file("big");
    ASSERT_EQ(platform_mkdir(big), 0);
    std::set<std::string> want;
    for (int i = 0; i < 700; ++i) {
        std::string name = "entry-with-a-long-name-to-fill-pages-" + std::to_string(i) + ".PKT";
        test::write_file(big + "/" + name, "");
        want.insert(name);
    }
    ASSERT_EQ(platform_mkdir(big + "/sub.PKT"), 0);
    // The link target is relative to the directory that holds the link, so it leads to the
    // subdirectory made just before.
    ASSERT_EQ(::symlink("sub.PKT", (big + "/link.PKT").c_str()), 0);
    std::set<std::string> got;
    std::set<std::string> dirs;
    for (const DirEntry& e : platform_list_dir(big, "*.PKT", ListOrder::None)) {
        // Insertion into the set fails for a name already seen, which is how an entry listed twice
        // would show up.
        EXPECT_TRUE(got.insert(e.name).second) << e.name;
        if (e.isDir) dirs.insert(e.name);
    }
    want.insert({"sub.PKT", "link.PKT"});
    EXPECT_EQ(got, want);
    EXPECT_EQ(dirs, (std::set<std::string>{"link.PKT", "sub.PKT"}));
    // A directory that cannot be opened is reported as false, which differs from one without
    // matching entries.
    EXPECT_FALSE(platform_each_dir_entry(dir->file("missing"), "*", [](const DirEntry&) {}));
}

// Every mask selects what fnmatch with FNM_CASEFOLD selects, the quick suffix masks included.
TEST_F(PlatformTest, MasksSelectAsFnmatchDoes) {
    // The names include bare and hidden ones, mixed case, a second extension and a byte outside
    // ASCII, places where a suffix comparison could differ from real pattern matching.
    const std::vector<std::string> names = {
        "0000000a.PKT", "b.pkt", ".pkt", "pkt", "x.PKT.tmp", "A.Tmp", "notes", ".hid", "a\xe9.PKT"};
    for (const std::string& n : names) test::write_file(dir->file(n), "");
    for (const char* mask : {"", "*", "*.PKT", "*.tmp", "*pkt", "*.P?T", "?.pkt", "*[.]pkt",
                             "*.\\pkt", "notes", "*.TMP.*"}) {
        // The expected set is worked out at run time by fnmatch itself. The empty mask is a
        // special case that selects all names, since fnmatch would match it to an empty name
        // alone. The directory must hold nothing but these files, or the mask "*" would list more
        // than expected.
        std::set<std::string> want;
        for (const std::string& n : names)
            if (!*mask || fnmatch(mask, n.c_str(), FNM_CASEFOLD) == 0) want.insert(n);
        std::set<std::string> got;
        for (const DirEntry& e : platform_list_dir(dir->path(), mask, ListOrder::None))
            got.insert(e.name);
        EXPECT_EQ(got, want) << "mask " << mask;
    }
}

TEST_F(PlatformTest, RenameNeverReplaces) {
    test::write_file(dir->file("a"), "new");
    test::write_file(dir->file("b"), "old");
    EXPECT_NE(platform_rename_noreplace(dir->file("a"), dir->file("b")), 0);
    EXPECT_EQ(test::read_file(dir->file("b")), "old");
    // This rename can succeed only if the refused one left its source in place, so it checks that
    // as well.
    EXPECT_EQ(platform_rename_noreplace(dir->file("a"), dir->file("c")), 0);
    EXPECT_EQ(test::read_file(dir->file("c")), "new");
}

TEST_F(PlatformTest, SyncCloseFinishesAWrittenFileAndReportsFailures) {
    FilePtr out = platform_fopen(dir->file("out"), "wb");
    ASSERT_TRUE(out);
    // The text is still in the stream's buffer here. The file can be relied on to hold it only
    // after the close below.
    ASSERT_EQ(std::fputs("held in the stream buffer\n", out.get()), 1);
    // The close takes over the stream, so it must not be used afterwards. The result is 0 or an
    // error number.
    EXPECT_EQ(platform_sync_close(std::move(out)), 0);
    EXPECT_EQ(test::read_file(dir->file("out")), "held in the stream buffer\n");
    EXPECT_EQ(platform_sync_dir(dir->path()), 0);
    EXPECT_NE(platform_sync_dir(dir->file("missing")), 0);
    // A full device: the flush fails and the failure is the result.
    FilePtr full = platform_fopen("/dev/full", "wb");
    ASSERT_TRUE(full);
    // The write seems to succeed because it merely fills the buffer. The device refuses the bytes
    // at the flush, so the close is where the error has to be caught.
    ASSERT_EQ(std::fputs("x", full.get()), 1);
    EXPECT_EQ(platform_sync_close(std::move(full)), ENOSPC);
    EXPECT_NE(platform_sync_close(nullptr), 0);
}

// Both openers of input files, the stream and the descriptor, refuse links, FIFOs and
// directories alike.
TEST_F(PlatformTest, OpenRegularRefusesLinksFifosAndDirectories) {
    test::write_file(dir->file("plain"), "text\n");
    std::filesystem::create_symlink(dir->file("plain"), dir->file("link"));
    ASSERT_EQ(test::run_program("mkfifo", {dir->file("fifo")}).status, 0);
    EXPECT_TRUE(platform_open_regular(dir->file("plain")));
    // The flag allows links to be followed. Without it the same name is refused in the table
    // below.
    EXPECT_TRUE(platform_open_regular(dir->file("link"), true));
    FileId plainId, linkId;
    InputFile plain = platform_open_input(dir->file("plain"), false, &plainId);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.size(), 5u);
    EXPECT_TRUE(platform_open_input(dir->file("link"), true, &linkId));
    // The identity is that of the file opened, not of the name used, so a path and a link to it
    // can be recognized as the same file.
    EXPECT_EQ(plainId, linkId);
    struct Case {
        const char* name;
        int err;
    };
    // Each kind of refusal has its own error number, and "." stands for the fixture's directory
    // itself.
    for (const Case& c :
         {Case{"link", ELOOP}, Case{"fifo", EINVAL}, Case{".", EISDIR}, Case{"absent", ENOENT}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform_open_regular(dir->file(c.name)));  // never waits on the FIFO
        // The error number belongs to the call just made, so it is read before the second opener
        // runs and may replace it.
        EXPECT_EQ(platform_errno(), c.err);
        EXPECT_FALSE(platform_open_input(dir->file(c.name)));
        EXPECT_EQ(platform_errno(), c.err);
    }
}

// A counted output is created exclusively and knows how many bytes reached its file.
TEST_F(PlatformTest, CountedOutputCountsWhatReachesTheFile) {
    const std::string path = dir->file("out");
    std::string text;
    for (int i = 0; text.size() < 1000; ++i) text += "line " + std::to_string(i) + "\n";
    {
        CountedOutput out;
        // The second argument sets the stream's buffer size. A small buffer of 64 bytes makes
        // flushes happen many times within about 1000 bytes of text.
        ASSERT_EQ(out.create(path, 64), 0);
        // Pieces of 7 bytes do not divide 64 evenly, so flushes fall inside pieces. The last piece
        // is shortened to what is left.
        for (size_t at = 0; at < text.size(); at += 7)
            ASSERT_EQ(std::fwrite(text.data() + at, 1, std::min<size_t>(7, text.size() - at),
                                  out.stream()),
                      std::min<size_t>(7, text.size() - at));
        // Before the close the count may lag behind by what the buffer holds, so only a range can
        // be checked. After the close it must be exact.
        EXPECT_LE(out.written(), text.size());
        EXPECT_GE(out.written(), text.size() - 64);  // all but what the buffer holds
        EXPECT_EQ(out.close(), 0);
        EXPECT_EQ(out.written(), text.size());
        EXPECT_EQ(test::read_file(path), text);
        // The first close gave up the stream, so a second one reports a bad descriptor and does no
        // harm to the count or the file.
        EXPECT_EQ(out.close(), EBADF);
    }
    CountedOutput again;
    // An existing file is not opened or emptied: creation fails, no stream is left behind, and the
    // old text remains.
    EXPECT_EQ(again.create(path, 64), EEXIST);
    EXPECT_EQ(again.stream(), nullptr);
    EXPECT_EQ(test::read_file(path), text);
    // Dropped without close: what the stream held still reaches the file.
    {
        CountedOutput dropped;
        ASSERT_EQ(dropped.create(dir->file("dropped"), 64), 0);
        ASSERT_EQ(std::fputs("held\n", dropped.stream()), 1);
    }
    // Leaving the scope destroyed the output, which must have flushed the stream before the file
    // is read here.
    EXPECT_EQ(test::read_file(dir->file("dropped")), "held\n");
}

TEST_F(PlatformTest, LockFileIsReadableByAll) {
    std::string path, error;
    {
        InstanceLock lock;
        ASSERT_TRUE(lock.acquire(&path, &error)) << error;
    }
    // The lock object is gone by now, yet the file is still there to be examined, so releasing the
    // lock does not delete it.
    auto perms = std::filesystem::status(path).permissions();
    // The mask keeps the permission bits and drops special ones such as set-group-ID. What remains
    // must be 0644: the owner writes, all may read.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

TEST_F(PlatformTest, ShellQuoteSurvivesShellCharacters) {
    std::string name = "it's $(rm) & ~!";
    ChildPipe p;
    // Unquoted, the shell would run the part in $( ) and split the name at its blanks. Quoted, it
    // reaches printf as one word.
    ASSERT_TRUE(p.open("printf %s " + shell_quote(name), ChildPipe::Direction::Read));
    std::string line;
    // The printf command writes no newline, so this also shows that a last line without one is
    // still returned.
    ASSERT_TRUE(platform_read_line(p.stream(), line));
    EXPECT_EQ(line, name);
    EXPECT_EQ(p.close(), 0);
}

TEST_F(PlatformTest, ChildExitStatusAndSignalDeath) {
    EXPECT_EQ(platform_system("exit 3"), 3);
    // The shell kills itself, so there is no exit status to pass on. The result -1 cannot be
    // mistaken for one, as exit statuses run from 0 to 255.
    EXPECT_EQ(platform_system("kill -9 $$"), -1);
    ChildPipe p;
    ASSERT_TRUE(p.open("cat >/dev/null; exit 7", ChildPipe::Direction::Write));
    std::fputs("data\n", p.stream());
    // The close has to end the child's input before it waits: cat reads until end of file, and the
    // exit with 7 comes after it.
    EXPECT_EQ(p.close(), 7);
}

TEST_F(PlatformTest, GetoptStopsAtFirstCommandWord) {
    size_t first = 0;
    auto opts =
        platform_getopt({"kestra", "-k", "-x", "-v", "5", "toss", "-k"}, "Bc:kL:MNv:", &first);
    // The unknown "-x" adds no entry and does not stop the scan. "5" is taken as the argument of
    // "-v", so the first command word is "toss" at index 5, and the "-k" behind it is left for the
    // command.
    ASSERT_EQ(opts.size(), 2u);
    EXPECT_EQ(opts[0].letter, 'k');
    EXPECT_EQ(opts[1].letter, 'v');
    EXPECT_EQ(opts[1].argument, "5");
    EXPECT_EQ(first, 5u);
}

TEST_F(PlatformTest, MktimeDecidesDaylightSavingForTheDate) {
    // The zone is one hour ahead of UTC, two in summer, which runs from the last Sunday of March
    // to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    std::tm summer{};
    summer.tm_year = 126;
    summer.tm_mon = 6;
    summer.tm_mday = 1;
    summer.tm_hour = 12;
    // If the flag were obeyed, noon would be read as winter time and the result would be 3600
    // seconds larger.
    summer.tm_isdst = 0;                             // ignored: decided for the date
    EXPECT_EQ(platform_mktime(summer), 1782900000);  // 2026-07-01 10:00 UTC
}

TEST_F(PlatformTest, MktimeAgreesWithTheCLibraryAcrossZoneChanges) {
    // Zones with summer time (changes at night, at midnight and late in the evening) and one
    // without; every hour of two years at minutes that straddle the changes, and fields out
    // of range.
    for (const char* zone : {"CET-1CEST,M3.5.0,M10.5.0/3", "<-03>3<-02>,M10.1.0/0,M2.3.0/0",
                             "EST5EDT,M3.2.0/23,M11.1.0/23", "<+0545>-5:45"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        platform_tzset();
        int mismatches = 0;
        // Years count from 1900, so these are 2025 and 2026, neither of them a leap year, and 365
        // days cover each in full.
        for (int year : {125, 126}) {
            for (int yday = 0; yday < 365; ++yday) {
                for (int hour = 0; hour < 24; ++hour) {
                    for (int minute : {0, 30, 59}) {
                        std::tm tm{};
                        tm.tm_year = year;
                        // The month stays January while the day runs up to 365. The C library then
                        // turns, say, day 32 into 1 February.
                        tm.tm_mday = yday + 1;  // January the 1st plus yday
                        tm.tm_hour = hour;
                        tm.tm_min = minute;
                        tm.tm_sec = minute % 60;
                        std::tm normal = tm;
                        normal.tm_isdst = -1;
                        (void)std::mktime(&normal);  // month and day of the year's day
                        std::tm asked = normal;
                        // Normalizing may have shifted the clock time, for instance when the hour
                        // does not exist on the day summer time begins. The time is put back so
                        // that both functions are asked about that very hour.
                        asked.tm_hour = hour;
                        asked.tm_min = minute;
                        asked.tm_sec = minute % 60;
                        asked.tm_isdst = 0;  // ignored: decided for the date
                        // A copy is needed because std::mktime rewrites its argument, and -1 tells
                        // it to decide about summer time itself.
                        std::tm want = asked;
                        want.tm_isdst = -1;
                        // The counter goes up on a mismatch alone, and just the first four are
                        // spelled out, so a broken zone does not flood the log. The total is
                        // checked after the loops.
                        if (platform_mktime(asked) != std::mktime(&want) && ++mismatches < 5)
                            ADD_FAILURE()
                                << "mismatch at " << asked.tm_year + 1900 << "-" << asked.tm_mon + 1
                                << "-" << asked.tm_mday << " " << hour << ":" << minute;
                    }
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Fields out of range must carry over as in the C library. In the third entry month 13 is
        // February 2027 and day 0 the last of January. Hour 25 with minute 90 then leads to 02:30
        // on 1 February. The last entry is the year 1, far before the epoch, where the result is
        // negative.
        for (std::tm odd : {std::tm{60, 0, 0, 1, 0, 126, 0, 0, 0, 0, nullptr},    // second 60
                            std::tm{0, 0, 12, 31, 1, 126, 0, 0, 0, 0, nullptr},   // 31 February
                            std::tm{0, 90, 25, 0, 13, 126, 0, 0, 0, 0, nullptr},  // all over
                            std::tm{0, 0, 0, 1, 0, -1899, 0, 0, 0, 0, nullptr}}) {
            std::tm want = odd;
            want.tm_isdst = -1;
            EXPECT_EQ(platform_mktime(odd), std::mktime(&want));
        }
    }
}

}  // namespace
}  // namespace kestra
