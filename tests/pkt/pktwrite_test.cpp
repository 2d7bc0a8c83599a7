// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the packet writer: counters and names, byte layout, text writers, publishing.
#include "pkt/pktwrite.h"

#include <set>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::file_exists;
using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::visible;
using test::write_file;

using test::addr;

// The tests drive the packet writer through its real files: they set the counters and the contents
// of Inbound, write a packet, then read the published bytes back and compare them at fixed
// offsets. The fixture pins the clock and seeds the counters, so packet names and message serials
// can be predicted. A packet goes from pkt_open_next through the message and text writers to a
// closing zero word and pkt_close, which publishes it. The configuration and the two counters are
// shared globals, so a test that changes Inbound or the start time calls pkt_seed_counters again
// when the new values must count.
uint16_t le16(const std::string& b, size_t off) {
    return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8));
}

// Gives each test an empty Inbound of its own. Its path ends in a slash because the tests build
// file names by plain appending.
class PktWriteTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.Inbound = dir->path() + "/in/";
        ASSERT_EQ(platform_mkdir(cfg.Inbound), 0);
        cfg.startTime = kPinnedNow;
        // Seeding must come after Inbound and startTime are set, since both feed it: with an empty
        // Inbound the packet counter starts from the start time, so the first name is 6b20bc73.
        pkt_seed_counters();
    }
    // Writes one packet with the given messages; returns its published path.
    std::string write_packet(const std::function<void(PktFile*)>& body,
                             FidoAddress orig = addr(2, 240, 5),
                             FidoAddress dest = addr(2, 240, 1)) {
        std::string path;
        PktHandle pkt = pkt_open_next(path, orig, &dest);
        EXPECT_TRUE(pkt);
        // EXPECT_TRUE records a failure but does not stop, so this return keeps the body from
        // being called with a null packet.
        if (!pkt) return path;
        body(pkt.get());
        // The caller writes the zero word that ends the packet; pkt_close does not add it. A
        // packet without messages is therefore the 58-byte header plus these 2 bytes.
        pkt_write_word(pkt.get(), 0);
        EXPECT_EQ(pkt_close(pkt), 0);
        // pkt_close takes the handle by reference and leaves it empty, so the packet cannot be
        // used or closed a second time.
        EXPECT_FALSE(pkt);
        return path;
    }
    // The text part of the first message (after the four header strings), up to its NUL.
    static std::string first_message_text(const std::string& b, size_t* fieldsStart = nullptr) {
        // Seven 16-bit words precede the strings of a message. With the 58-byte header they fill
        // offsets 58 to 71, and the date string starts at 72.
        size_t pos = kPktHeaderSize + 14;
        if (fieldsStart) *fieldsStart = pos;
        // Each pass steps over one NUL-terminated string, in the order date, to, from, subject.
        // The loop relies on all four NULs being there: a failed find gives npos, and adding 1
        // would wrap the position back to 0.
        for (int i = 0; i < 4; ++i) pos = b.find('\0', pos) + 1;
        return b.substr(pos, b.find('\0', pos) - pos);
    }
};

TEST(NextCounter, AdvancesWithCarryAndCase) {
    struct Case {
        std::string in;
        char highest;
        std::string want;
    } cases[] = {
        {"0000001f", 'f', "00000020"}, {"0000009f", 'f', "000000a0"}, {"000000FF", 'f', "00000100"},
        {"0000000E", 'f', "0000000F"}, {"ffffffff", 'f', "00000000"}, {"00000009", 'f', "0000000a"},
        {"000000a9", '0', "000000aa"},  // a highest digit at or below '`' means 'z'
        {"0000000z", 'z', "00000010"},
    };
    // The last digit steps first and carries to the left when it is at the highest digit: in
    // "0000009f" the f becomes 0 and the 9 becomes a. Letters keep the case found in the input, so
    // "0000000E" gives F, and a counter full of highest digits wraps to zeros without growing.
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        EXPECT_EQ(next_counter(s, c.highest), c.want);
        // The counter is advanced in place as well as returned, and both must agree.
        EXPECT_EQ(s, c.want);
    }
}

TEST_F(PktWriteTest, SeedingNamesFirstPacketOneAboveLastOrAfterStartTime) {
    std::string path;
    FidoAddress a = addr(2, 240, 5);
    {
        // This handle leaves its scope without pkt_close, so the packet is discarded and its name
        // does not stay behind in Inbound to disturb the second half of the test.
        PktHandle pkt = pkt_open_next(path, a, nullptr);
        ASSERT_TRUE(pkt);
        char want[16];
        std::snprintf(want, sizeof want, "%08lx", static_cast<unsigned long>(kPinnedNow + 1));
        EXPECT_EQ(path, cfg.Inbound + want + ".PKT");
    }
    // The highest existing number decides, not the number of files: with 1f and 1e present the
    // next name is 00000020.
    write_file(cfg.Inbound + "0000001f.PKT", "x");
    write_file(cfg.Inbound + "0000001e.pkt", "x");
    write_file(cfg.Inbound + "zz.PKT", "x");  // no name a mailer makes: ignored
    // The names above were added after SetUp had seeded, so only a new seeding can take them into
    // account. It also lowers the counter from the start time to 0000001f.
    pkt_seed_counters();
    for (const char* want : {"00000020.PKT", "00000021.PKT"}) {
        PktHandle pkt = pkt_open_next(path, a, nullptr);
        ASSERT_TRUE(pkt);
        EXPECT_EQ(path, cfg.Inbound + want);
        pkt_write_word(pkt.get(), 0);
        ASSERT_EQ(pkt_close(pkt), 0);
    }
    // Only packet names follow what lies in Inbound. The message serial is still seeded from the
    // start time, although the packet counter now stands at 00000021.
    EXPECT_EQ(msgidCounter, "6b20bc72");  // the start time in hexadecimal
}

TEST_F(PktWriteTest, TakenNamesInAnyCaseAdvanceAndNothingIsReplaced) {
    // The counter is set by hand so that the next four names, 20 to 23, are all taken, each by a
    // different extension or case. The number alone decides whether a name is free, so the writer
    // has to go on to 24.
    packetCounter = "0000001f";
    write_file(cfg.Inbound + "00000020.pkt", "mailer");
    write_file(cfg.Inbound + "00000021.tmp", "stale");
    write_file(cfg.Inbound + "00000022.Pkt", "mailer");
    write_file(cfg.Inbound + "00000023.bad", "tosser");
    std::string path = write_packet([](PktFile*) {});
    EXPECT_EQ(path, cfg.Inbound + "00000024.PKT");
    EXPECT_EQ(read_file(cfg.Inbound + "00000020.pkt"), "mailer");
    EXPECT_EQ(read_file(cfg.Inbound + "00000021.tmp"), "stale");
    EXPECT_EQ(read_file(cfg.Inbound + "00000022.Pkt"), "mailer");
}

// Inbound is listed once per run; packets a mailer drops later under the next names are
// still stepped over, and none is replaced.
TEST_F(PktWriteTest, UnfinishedPacketsOfAnInterruptedRunAreClearedAtStart) {
    // touch reads "@" followed by a number as seconds since the epoch, which places the files one
    // minute on either side of the start time whatever the time zone.
    const std::string before = "@" + std::to_string(cfg.startTime - 60);
    const std::string after = "@" + std::to_string(cfg.startTime + 60);
    for (const char* name : {"0000002a.tmp", "0000002b.TMP", "notes.tmp", "0000002c.PKT"})
        write_file(cfg.Inbound + name, "x");
    // The fifo gets a matching name and an old time, so only its being no regular file keeps it
    // from removal.
    ASSERT_EQ(test::run_program("mkfifo", {cfg.Inbound + "0000002d.tmp"}).status, 0);
    ASSERT_EQ(test::run_program(
                  "touch", {"-d", before, cfg.Inbound + "0000002a.tmp", cfg.Inbound + "notes.tmp",
                            cfg.Inbound + "0000002c.PKT", cfg.Inbound + "0000002d.tmp"})
                  .status,
              0);
    ASSERT_EQ(test::run_program("touch", {"-d", after, cfg.Inbound + "0000002b.TMP"}).status, 0);
    LogCapture log(dir->path());
    // Only 0000002a.tmp meets every condition. 0000002b.TMP is newer than the start, notes.tmp has
    // no counter name, 0000002c.PKT is a published packet and 0000002d.tmp is a fifo.
    EXPECT_EQ(pkt_clear_leftovers(), 1);
    EXPECT_EQ(list_dir(cfg.Inbound), (std::vector<std::string>{"0000002b.TMP", "0000002c.PKT",
                                                               "0000002d.tmp", "notes.tmp"}));
    EXPECT_TRUE(log.has(3, "Removed " + cfg.Inbound + "0000002a.tmp, left by an interrupted run"))
        << log.dump();
}

// A delivery on standard input lists Inbound once, at its start: that listing seeds the
// counter, gives the names taken in any case or kind of file and the staged leftovers. A packet a
// mailer drops later under the next name is still stepped over.
TEST_F(PktWriteTest, OneListingAtTheStartServesTheSeedTheTakenNamesAndTheLeftovers) {
    for (const char* name : {"0000001f.PKT", "00000020.BAD", "0000000a.tmp", "0000002b.tmp"})
        write_file(cfg.Inbound + name, "x");
    // A directory takes up a number just as a file does, so 00000021 is not available either.
    ASSERT_EQ(platform_mkdir(cfg.Inbound + "00000021.d"), 0);
    ASSERT_EQ(test::run_program("touch", {"-d", "@" + std::to_string(cfg.startTime - 60),
                                          cfg.Inbound + "0000000a.tmp"})
                  .status,
              0);
    ASSERT_EQ(test::run_program("touch", {"-d", "@" + std::to_string(cfg.startTime + 60),
                                          cfg.Inbound + "0000002b.tmp"})
                  .status,
              0);
    pkt_seed_counters(true);
    EXPECT_EQ(pkt_clear_leftovers(), 1);
    EXPECT_FALSE(platform_exists(cfg.Inbound + "0000000a.tmp"));
    // 20 is taken by the .BAD file and 21 by the directory, which leaves 22. The surviving
    // 0000002b.tmp does not raise the seed, or the name would be 0000002c.
    EXPECT_EQ(write_packet([](PktFile*) {}), cfg.Inbound + "00000022.PKT");
    // This file is created after the listing, so the writer can notice it only by looking at the
    // directory again when it picks the next name.
    write_file(cfg.Inbound + "00000023.pkt", "mailer");
    EXPECT_EQ(write_packet([](PktFile*) {}), cfg.Inbound + "00000024.PKT");
    EXPECT_EQ(
        list_dir(cfg.Inbound),
        (std::vector<std::string>{"0000001f.PKT", "00000020.BAD", "00000021.d", "00000022.PKT",
                                  "00000023.pkt", "00000024.PKT", "0000002b.tmp"}));
}

TEST_F(PktWriteTest, NamesTakenAfterTheFirstPacketAreSteppedOver) {
    packetCounter = "0000001f";
    // This one exists before the first packet is opened, while 21 and 23 appear after it. The
    // second packet must skip both kinds in a row: 21, 22, 23, then 24.
    write_file(cfg.Inbound + "00000022.PKT", "listed");
    EXPECT_EQ(write_packet([](PktFile*) {}), cfg.Inbound + "00000020.PKT");
    write_file(cfg.Inbound + "00000021.pkt", "mailer");
    write_file(cfg.Inbound + "00000023.bad", "tosser");
    EXPECT_EQ(write_packet([](PktFile*) {}), cfg.Inbound + "00000024.PKT");
    EXPECT_EQ(read_file(cfg.Inbound + "00000021.pkt"), "mailer");
    EXPECT_EQ(read_file(cfg.Inbound + "00000022.PKT"), "listed");
}

TEST_F(PktWriteTest, EmptyPacketIsHeaderAndZeroWordWithExactHeaderFields) {
    LogCapture log(dir->path());
    std::string path = write_packet([](PktFile*) {}, addr(2, 240, 5, 3), addr(1, 105, 42, 7));
    EXPECT_TRUE(log.has(2, "Creating PKT " + path));
    std::string b = read_file(path);
    ASSERT_EQ(b.size(), 60u);
    // 2026-12-15 04:05:06 UTC
    struct Field {
        // Byte offset of a little-endian 16-bit word in the header. Zones appear twice, at 34 and
        // 36 and again at 46 and 48, the points sit at 50 and 52, and the month at 6 counts from
        // zero, so 11 is December. The word at 40 is the one at 44 with its bytes swapped.
        size_t off;
        uint16_t want;
    } fields[] = {{0, 5},  {2, 42}, {4, 126},     {6, 11},      {8, 15},   {10, 4},      {12, 5},
                  {14, 6}, {16, 0}, {18, 2},      {20, 240},    {22, 105}, {24, 0x01FE}, {34, 2},
                  {36, 1}, {38, 0}, {40, 0x0100}, {42, 0x0900}, {44, 1},   {46, 2},      {48, 1},
                  {50, 3}, {52, 7}, {54, 0},      {56, 0},      {58, 0}};
    for (auto& f : fields) {
        SCOPED_TRACE(f.off);
        EXPECT_EQ(le16(b, f.off), f.want);
    }
    EXPECT_EQ(b.substr(26, 8), std::string(8, '\0'));
    // The packet must be the only entry, which also proves that no temporary file stays behind
    // after publishing.
    EXPECT_EQ(list_dir(cfg.Inbound), std::vector<std::string>{path.substr(cfg.Inbound.size())});
}

TEST_F(PktWriteTest, MessageHeaderFieldsAndControlLines) {
    struct Case {
        const char* name;
        FidoAddress orig, dest;
        const char *msgid, *area, *charset;
        // The text as visible() shows it, with control bytes spelled out. INTL names the
        // destination before the origin and leaves out points, which go into FMPT and TOPT only
        // when they are not zero. Echomail has an AREA line instead of these, and its point shows
        // in the MSGID address.
        std::string wantText;
    } cases[] = {
        {"netmail in one zone still has INTL", addr(2, 240, 5), addr(2, 240, 1), "", "", "",
         "^AINTL 2:240/1 2:240/5\\r^AMSGID: 2:240/5 6b20bc73\\r^ATZUTC: 0000\\r^APID: Kestra "
         "1.09K\\r"},
        {"point to point", addr(2, 240, 5, 3), addr(1, 105, 42, 7), "given 1", "", "LATIN-1",
         "^AINTL 1:105/42 2:240/5\\r^AFMPT 3\\r^ATOPT 7\\r^AMSGID: given 1\\r"
         "^ACHRS: LATIN-1 2\\r^ATZUTC: 0000\\r^APID: Kestra 1.09K\\r"},
        {"echomail", addr(2, 240, 5, 3), addr(2, 240, 1), "", "OS2.GENERAL", "",
         "AREA:OS2.GENERAL\\r^AMSGID: 2:240/5.3 6b20bc73\\r^ATZUTC: 0000\\r^APID: Kestra 1.09K\\r"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Generated serials would otherwise run on from the previous case; seeding again makes
        // each case that has no given MSGID start at 6b20bc73.
        pkt_seed_counters();
        std::string path = write_packet([&](PktFile* p) {
            // The message date is one day before the pinned time, so a header that used the
            // current time instead would show 15 Dec and fail.
            pkt_msg_header(p, c.orig, c.dest, 0x0101, kPinnedNow - 86400, "Subj", c.msgid,
                           "From Name", "To Name", c.area, c.charset);
            // pkt_msg_header leaves the message text open so that more can follow; the caller ends
            // it with this NUL.
            pkt_write_char(p, 0);
        });
        std::string b = read_file(path);
        size_t f = 0;
        EXPECT_EQ(visible(first_message_text(b, &f)), c.wantText);
        EXPECT_EQ(le16(b, 58), 2);
        EXPECT_EQ(le16(b, 60), c.orig.node);
        EXPECT_EQ(le16(b, 62), c.dest.node);
        EXPECT_EQ(le16(b, 64), c.orig.net);
        EXPECT_EQ(le16(b, 66), c.dest.net);
        EXPECT_EQ(le16(b, 68), 0x0101);
        EXPECT_EQ(le16(b, 70), 0);
        // The 43 bytes are 20 for the date, 8 for the to name, 10 for the from name and 5 for the
        // subject, each with its NUL. The length is passed explicitly because a plain literal
        // would end at the first NUL.
        EXPECT_EQ(visible(b.substr(f, 43)),
                  visible(std::string("14 Dec 26  04:05:06\0To Name\0From Name\0Subj\0", 43)));
        // One NUL ends the text and two form the zero word that ends the packet.
        EXPECT_EQ(b.substr(b.size() - 3), std::string("\0\0\0", 3));
    }
}

TEST_F(PktWriteTest, FieldsAreCutAtTheirLimitAndAtANul) {
    std::string path = write_packet([](PktFile* p) {
        // The from name holds a NUL followed by bytes that look like the start of another message.
        // If it were written whole, a reader would see shifted fields, so it has to end at "Evil".
        pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, std::string(100, 's'), "x",
                       std::string("Evil\0\x02\0\0\0forged", 15), std::string(40, 't'), "", "");
        pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, "", "x", "", "", "", "");
        pkt_write_char(p, 0);
    });
    std::string b = read_file(path);
    size_t pos = kPktHeaderSize + 14;
    std::vector<std::string> strings;
    for (int i = 0; i < 4; ++i) {
        size_t nul = b.find('\0', pos);
        strings.push_back(b.substr(pos, nul - pos));
        pos = nul + 1;
    }
    EXPECT_EQ(strings[0].size(), 19u);
    // Names keep at most 35 characters and the subject below at most 71, which with the NUL makes
    // 36 and 72 bytes.
    EXPECT_EQ(strings[1], std::string(35, 't'));
    EXPECT_EQ(strings[2], "Evil");
    EXPECT_EQ(strings[3], std::string(71, 's'));
    // The second message: empty to, from and subject are single NULs.
    size_t second = b.find(std::string("\x02\0", 2), pos);
    ASSERT_NE(second, std::string::npos);
    // 14 bytes of fixed words and 20 bytes of date come first; the three empty strings then take
    // exactly one byte each.
    EXPECT_EQ(b.substr(second + 14 + 20, 3), std::string(3, '\0'));
}

TEST_F(PktWriteTest, TextWritersDropNulAndFormatAnyLength) {
    std::string big(100000, 'b');
    std::string path = write_packet([&](PktFile* p) {
        pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, "s", "x", "f", "t", "", "");
        pkt_write_string(p, std::string("a\0b\r", 4));
        // The %c with value 0 produces a NUL in the formatted text. It is dropped like the one
        // above, which leaves "||", since a NUL here would end the message early. The 100000-byte
        // argument must come through uncut.
        pkt_printf(p, "%s|%c|%d\r", big.c_str(), 0, 42);
        // A null format adds nothing and must not crash; the expected text has no trace of it.
        pkt_printf(p, nullptr);
        pkt_write_char(p, 0);
    });
    std::string text = first_message_text(read_file(path));
    std::string want = "ab\r" + big + "||42\r";
    // Without this check a text that is too short would make the unsigned subtraction below wrap
    // around.
    ASSERT_GE(text.size(), want.size());
    EXPECT_EQ(text.substr(text.size() - want.size()), want);
}

TEST_F(PktWriteTest, MsgidSerialsNeverRepeatAcrossRuns) {
    // The state file carries the last serial from one seeding to the next; without it the second
    // run would begin at 6b20bc73 again.
    msgidStateFile = dir->file("kestra.msgid");
    struct Forget {
        // The setting is a global, so it is cleared on every way out of the test, before other
        // tests seed their counters.
        ~Forget() { msgidStateFile.clear(); }
    } forget;
    auto serial = [&] {
        std::string path = write_packet([&](PktFile* p) {
            pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, "s", "", "f", "t", "", "");
            pkt_write_char(p, 0);
        });
        std::string text = first_message_text(read_file(path));
        size_t at = text.find("MSGID: 2:240/5 ");
        // "MSGID: 2:240/5 " is 15 characters long, and the 8 digits of the serial follow it.
        return at == std::string::npos ? std::string() : text.substr(at + 15, 8);
    };
    std::set<std::string> seen;
    // Two runs within the same second, then one whose clock went back.
    for (std::time_t start : {kPinnedNow, kPinnedNow, kPinnedNow - 3600}) {
        cfg.startTime = start;
        pkt_seed_counters();
        // insert reports false for a serial already seen in this or an earlier run. A missing
        // MSGID yields an empty string, which would also be caught as soon as it came twice.
        for (int i = 0; i < 300; ++i) EXPECT_TRUE(seen.insert(serial()).second) << i;
    }
    EXPECT_EQ(seen.size(), 900u);
    // The serials have a fixed width, so the first of the sorted set is the lowest. The run whose
    // clock went back therefore issued nothing below the first run.
    EXPECT_EQ(*seen.begin(), "6b20bc73");  // the first run starts at its start time
}

TEST_F(PktWriteTest, AppendFileTurnsLineEndsIntoSingleCarriageReturns) {
    LogCapture log(dir->path());
    std::string src = dir->file("body.txt");
    std::string longLine(70000, 'L');
    write_file(src, "dos line\r\nunix line\n\r\nlone\rcr\n" + longLine + "\r\nend");
    std::vector<size_t> pieces;
    std::string path = write_packet([&](PktFile* p) {
        pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, "s", "x", "f", "t", "", "");
        // The filter gets each piece after its line end has become a CR, and may replace it: the
        // whole piece "lone\rcr\r" arrives at once because a CR inside a line does not split it.
        pkt_append_file(p, src, [&pieces](std::string& piece) {
            pieces.push_back(piece.size());
            if (piece == "lone\rcr\r") piece = "LONE\r";
        });
        pkt_append_file(p, dir->file("missing.txt"));
        pkt_write_char(p, 0);
    });
    std::string text = first_message_text(read_file(path));
    std::string want = "dos line\runix line\r\rLONE\r" + longLine + "\rend";
    EXPECT_EQ(text.substr(text.size() - want.size()), want);
    // Lengths count the converted CR, so "dos line" gives 9. A piece is limited to 65535 bytes:
    // the 70000-byte line arrives as 65535 and then 4465 plus its CR, and the last line has no
    // line end to convert.
    EXPECT_EQ(pieces, (std::vector<size_t>{9, 10, 1, 8, 65535, 70000 - 65535 + 1, 3}));
    EXPECT_TRUE(log.has(0, "Append " + src + " to PKT"));
    EXPECT_TRUE(log.has(5, "Could not open " + dir->file("missing.txt") + "!"));

    // A CR LF whose CR ends one piece and whose LF begins the next is still one line end.
    for (size_t before : {size_t(65534), size_t(65533), size_t(65535)}) {
        SCOPED_TRACE(before);
        write_file(src, std::string(before, 'x') + "\r\nend\r\n");
        std::string p2 = write_packet([&](PktFile* p) {
            pkt_msg_header(p, addr(2, 240, 5), addr(2, 240, 1), 0, 0, "s", "x", "f", "t", "", "");
            pkt_append_file(p, src);
            pkt_write_char(p, 0);
        });
        std::string t2 = first_message_text(read_file(p2));
        std::string w2 = std::string(before, 'x') + "\rend\r";
        ASSERT_GE(t2.size(), w2.size());
        EXPECT_EQ(t2.substr(t2.size() - w2.size()), w2);
    }
}

TEST_F(PktWriteTest, UnfinishedPacketIsNeverVisibleAsPkt) {
    std::string path;
    FidoAddress a = addr(2, 240, 5);
    {
        PktHandle pkt = pkt_open_next(path, a, nullptr);
        ASSERT_TRUE(pkt);
        pkt_msg_header(pkt.get(), a, a, 0, 0, "s", "", "f", "t", "", "");
        // While it is written only the temporary name exists.
        std::fflush(pkt->fp);
        auto names = list_dir(cfg.Inbound);
        ASSERT_EQ(names.size(), 1u);
        // The caller already has the final path while the file still carries the temporary name;
        // the two share the 8-digit counter.
        EXPECT_EQ(names[0], path.substr(cfg.Inbound.size(), 8) + ".tmp");
    }
    // Dropped without pkt_close: discarded.
    EXPECT_TRUE(list_dir(cfg.Inbound).empty());
}

TEST_F(PktWriteTest, PublishingNeverReplacesAFileThatAppearedMeanwhile) {
    std::string path;
    FidoAddress a = addr(2, 240, 5);
    PktHandle pkt = pkt_open_next(path, a, nullptr);
    ASSERT_TRUE(pkt);
    // The name was free when the packet was opened and is taken only now, so the check has to
    // happen at publishing time.
    write_file(path, "dropped by a mailer");
    pkt_write_word(pkt.get(), 0);
    ASSERT_EQ(pkt_close(pkt), 0);
    EXPECT_EQ(read_file(path), "dropped by a mailer");
    auto names = list_dir(cfg.Inbound);
    ASSERT_EQ(names.size(), 2u);
    // pkt_close succeeds by choosing another name, and the packet arrives there complete: 58 bytes
    // of header and the zero word.
    EXPECT_EQ(read_file(cfg.Inbound + names[1]).size(), 60u);
}

TEST_F(PktWriteTest, ShortWriteSticksAndClosingRemovesThePacket) {
    std::string path;
    FidoAddress a = addr(2, 240, 5);
    PktHandle pkt = pkt_open_next(path, a, nullptr);
    ASSERT_TRUE(pkt);
    // Limit the file size so that the next flush fails with EFBIG.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process; ignored, the oversized write fails with an
    // error that the writer can see.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    pkt_msg_header(pkt.get(), a, a, 0, 0, "s", "", "f", "t", "", "");
    std::string big(200000, 'x');
    pkt_write_string(pkt.get(), big);
    // These writes come after the failure and return nothing to check; the error must be
    // remembered until pkt_close reports it.
    pkt_write_char(pkt.get(), 0);
    pkt_write_word(pkt.get(), 0);
    int rc = pkt_close(pkt);
    std::string err = testing::internal::GetCapturedStderr();
    // The limit and the signal handler apply to the whole process, so both are restored before the
    // checks, where a failing assertion could leave the test.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(pkt);
    EXPECT_NE(err.find("Error writing"), std::string::npos) << err;
    EXPECT_TRUE(list_dir(cfg.Inbound).empty());
}

TEST_F(PktWriteTest, AbsentHandleIsAProgrammerError) {
    LogCapture log(dir->path());
    FidoAddress a = addr(2, 240, 5);
    pkt_msg_header(nullptr, a, a, 0, 0, "s", "", "f", "t", "", "");
    pkt_append_file(nullptr, "x");
    // One entry for each of the two calls; neither may touch the missing packet.
    EXPECT_EQ(log.entries().size(), 2u);
    EXPECT_TRUE(log.has(5, "Programmer error: PKT==NULL!"));
    PktHandle none;
    EXPECT_EQ(pkt_close(none), -1);
}

TEST_F(PktWriteTest, UncreatableInboundReportsAndKeepsTheCounterAdvanced) {
    LogCapture log(dir->path());
    cfg.Inbound = dir->path() + "/missing/";
    packetCounter = "00000010";
    std::string path;
    testing::internal::CaptureStderr();
    PktHandle pkt = pkt_open_next(path, addr(2, 240, 5), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pkt);
    EXPECT_EQ(err, "Could not write PKT-Header!\n");
    EXPECT_TRUE(log.has(5, "Could not open next PKT 00000011!"));
    // The counter moves before the file is created and is not set back on failure, so a further
    // attempt would go on to 00000012.
    EXPECT_EQ(packetCounter, "00000011");
}

}  // namespace
}  // namespace kestra
