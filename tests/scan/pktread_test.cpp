// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the packet reader: header checks, message fields, text structure, damaged input,
// round trips with the writer and packets made by crashwrite.
#include "scan/pktread.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::write_file;

using test::addr;

// Packet words are stored low byte first whatever the machine's byte order: 0x0102 becomes 02 01.
void put16(std::string& b, uint16_t v) {
    b += char(v & 0xFF);
    b += char(v >> 8);
}

// The header fields that the tests vary; the defaults make a packet the reader accepts. The tests
// use designated initializers such as {.capValid = 0, .baud = 2}, which must follow the order of
// declaration, so moving a field breaks them.
struct HeaderSpec {
    FidoAddress orig = addr(1, 105, 42);
    FidoAddress dest = addr(2, 240, 5);
    uint16_t type = 2;
    uint16_t capWord = 0x0001;
    // The capability word with its bytes swapped: 0x0001 is repeated as 0x0100. The reader takes a
    // packet as type 2+ if the two agree, and both being 0 passes too; a copy of 0 beside a set
    // word is refused.
    uint16_t capValid = 0x0100;
    uint16_t baud = 0;
};

// Builds the 58 bytes of a type 2+ header field by field. The order of the lines is the file
// layout, so no line can move. Tests rely on the offsets: the origin net is at 20 and the
// auxiliary net at 38.
std::string packet_header(const HeaderSpec& h) {
    std::string b;
    put16(b, uint16_t(h.orig.node));
    put16(b, uint16_t(h.dest.node));
    for (uint16_t v : {126, 11, 15, 4, 5, 6}) put16(b, v);
    put16(b, h.baud);
    put16(b, h.type);
    put16(b, uint16_t(h.orig.net));
    put16(b, uint16_t(h.dest.net));
    // This byte, the 01 after it and the 09 further down show up in the reader's log line as "fe
    // 1.9", which the header test compares literally.
    b += '\xFE';
    b += '\x01';
    b += std::string(8, '\0');
    // The zones appear twice, here at offset 34 and again at 46 behind the capability word.
    put16(b, uint16_t(h.orig.zone));
    put16(b, uint16_t(h.dest.zone));
    // The auxiliary net, 0 in an ordinary packet. AuxNetStandsInForNet0xFFFF overwrites its low
    // byte.
    put16(b, 0);
    put16(b, h.capValid);
    b += '\0';
    b += '\x09';
    put16(b, h.capWord);
    put16(b, uint16_t(h.orig.zone));
    put16(b, uint16_t(h.dest.zone));
    put16(b, uint16_t(h.orig.point));
    put16(b, uint16_t(h.dest.point));
    b += std::string(4, '\0');
    return b;
}

// One packed message with its type word; text is written as given (its NUL included).
std::string packed_message(const std::string& text, uint16_t attribute = 0,
                           const std::string& subject = "Subject",
                           const std::string& date = "05 Mar 99  14:07:33") {
    std::string b;
    // The type word 2, then origin node 42, destination node 5, origin net 105 and destination net
    // 240. There is no zone or point here, so the reader has to find those elsewhere.
    for (uint16_t v : {2, 42, 5, 105, 240}) put16(b, v);
    put16(b, attribute);
    put16(b, 0);
    // The terminators are added as the character '\0'; the string "\0" would count as empty and
    // add nothing. The caller brings the NUL of the text, so that a test can also leave it out.
    b += date + '\0' + "To User" + '\0' + "From User" + '\0' + subject + '\0' + text;
    return b;
}

// The zero word that ends a packet. The length is given because a string built from the literal
// alone would stop at its first NUL and be empty.
const std::string kEnd("\0\0", 2);

// Tests put a packet together from packet_header, packed_message and kEnd and pass it to
// read_bytes, whose consumer records what the reader delivers. They then check the returned
// status, the recorded messages, the log and the notices.
class PktReadTest : public test::TestEnv {
  protected:
    void SetUp() override {
        // The base class goes first, because the lines below already use its dir and cfg.
        TestEnv::SetUp();
        // This matches the default destination in HeaderSpec. A packet for another address is
        // refused before its messages are read.
        cfg.UUCPaddr = addr(2, 240, 5);
        // The slash at the end is needed, as the tests append file names directly.
        cfg.Outbound = dir->path() + "/out/";
        ASSERT_EQ(platform_mkdir(cfg.Outbound), 0);
    }
    // Reads bytes as a packet file; every message lands in msgs.
    PktReadStatus read_bytes(const std::string& bytes, const StringList* flow = nullptr) {
        // The name is the same for each read, so the packet remains on disk for tests that read it
        // again, and the notices about damage can be compared with its full path.
        std::string path = dir->file("test.pkt");
        write_file(path, bytes);
        msgs.clear();
        lastLines.clear();
        return pkt_read(
            path, flow,
            [this](FidoMessage& m, const FidoAddress& pktOrig, const std::string& last) {
                msgs.push_back(m);
                lastLines.push_back(last);
                pktOrigs.push_back(pktOrig);
                // The value tells the reader whether the message was dealt with. One false is
                // enough to make the status Kept.
                return consumerResult;
            });
    }
    bool consumerResult = true;
    // The single message of a packet holding text.
    FidoMessage read_one(const std::string& text) {
        EXPECT_EQ(read_bytes(packet_header({}) + packed_message(text + '\0') + kEnd),
                  PktReadStatus::Done);
        // The function returns a value, so it cannot use ASSERT. If no message came, an empty one
        // is returned in place of an access past the end of msgs.
        EXPECT_EQ(msgs.size(), 1u);
        return msgs.empty() ? FidoMessage{} : msgs[0];
    }
    std::vector<FidoMessage> msgs;
    std::vector<std::string> lastLines;
    // Not emptied by read_bytes, unlike the two lists above: addresses from a further read follow
    // the earlier ones.
    std::vector<FidoAddress> pktOrigs;
};

TEST_F(PktReadTest, RoundTripWithTheWriterKeepsEveryField) {
    cfg.Inbound = dir->path() + "/";
    // The start time is pinned before the counters are seeded, because the test expects an exact
    // MSGID for the echomail, which is written without one of its own.
    cfg.startTime = kPinnedNow;
    pkt_seed_counters();
    FidoAddress from = addr(1, 105, 42, 3), gw = addr(2, 240, 5), to = addr(2, 240, 5, 9);
    std::string path;
    // The origin is a point and the packet goes to the gateway, while the first message is
    // addressed to point 9 behind it. That makes the writer add both FMPT and TOPT.
    PktHandle pkt = pkt_open_next(path, from, &gw);
    ASSERT_TRUE(pkt);
    pkt_msg_header(pkt.get(), from, to, kAttrPrivate | kAttrLocal, kPinnedNow - 86400, "Round trip",
                   "1:105/42.3 12345678", "Fred From", "Tom To", "", "LATIN-1");
    // Text is written raw, so the caller supplies the 0x01 of the control line and the CR after
    // each line. The empty line in the middle must survive as an empty body line.
    pkt_write_string(pkt.get(), "\x01REPLY: 2:240/5 abcdef01\rFirst line\r\rSecond line\r");
    pkt_write_char(pkt.get(), 0);
    pkt_msg_header(pkt.get(), from, gw, 0, kPinnedNow, "Echo", "", "Ann", "All", "OS2.GENERAL", "");
    pkt_write_string(pkt.get(), "Echo text\r--- Kestra\r * Origin: Far away (1:105/42.3)\r");
    pkt_write_string(pkt.get(), "SEEN-BY: 240/5\r");
    pkt_write_char(pkt.get(), 0);
    pkt_write_word(pkt.get(), 0);
    // The packet is closed before it is read, so that all bytes are in the file.
    ASSERT_EQ(pkt_close(pkt), 0);

    std::string bytes = read_file(path);
    ASSERT_EQ(read_bytes(bytes), PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 2u);
    const FidoMessage& n = msgs[0];
    EXPECT_EQ(n.origNode, 42);
    EXPECT_EQ(n.origNet, 105);
    EXPECT_EQ(n.destNode, 5);
    EXPECT_EQ(n.destNet, 240);
    EXPECT_EQ(n.attribute, kAttrPrivate | kAttrLocal);
    EXPECT_EQ(n.fromName, "Fred From");
    EXPECT_EQ(n.toName, "Tom To");
    EXPECT_EQ(n.subject, "Round trip");
    // One day before the pinned clock of 15 Dec 2026, in the fixed form of a packet date. The next
    // check turns it back into the same second.
    EXPECT_EQ(n.dateText, "14 Dec 26  04:05:06");
    EXPECT_EQ(n.date, kPinnedNow - 86400);
    EXPECT_FALSE(n.area);
    // The writer was given "LATIN-1" and adds the level number in the CHRS line; the reader
    // returns the whole value.
    EXPECT_EQ(n.charset, "LATIN-1 2");
    EXPECT_EQ(n.msgid, "1:105/42.3 12345678");
    EXPECT_EQ(n.reply, "2:240/5 abcdef01");
    EXPECT_EQ(n.intl, "2:240/5 1:105/42");
    // INTL carries no points. The reader joins "1:105/42" with FMPT 3 to 1:105/42.3, and in the
    // same way the destination with TOPT 9.
    EXPECT_EQ(fidotoa(n.orig), "1:105/42.3");
    EXPECT_EQ(fidotoa(n.dest), "2:240/5.9");
    // The order of the packet is kept: first the lines that pkt_msg_header writes, last the REPLY
    // that came with the text. The leading 0x01 is gone from each.
    EXPECT_EQ(n.controlLines,
              (StringList{"INTL 2:240/5 1:105/42", "FMPT 3", "TOPT 9", "MSGID: 1:105/42.3 12345678",
                          "CHRS: LATIN-1 2", "TZUTC: 0000", "PID: Kestra 1.09K",
                          "REPLY: 2:240/5 abcdef01"}));
    EXPECT_EQ(n.tzutc, "0000");
    EXPECT_EQ(n.bodyLines, (StringList{"First line", "", "Second line"}));
    EXPECT_EQ(lastLines[0], "Second line");
    EXPECT_EQ(fidotoa(pktOrigs[0]), "1:105/42.3");

    const FidoMessage& e = msgs[1];
    EXPECT_EQ(e.area, "OS2.GENERAL");
    EXPECT_EQ(e.origin, "Far away");
    // Echomail has no INTL line here, so the full address, point included, comes from the brackets
    // of the origin line.
    EXPECT_EQ(fidotoa(e.orig), "1:105/42.3");
    EXPECT_EQ(e.msgid, "1:105/42.3 6b20bc73");
    // Tear line, origin line and SEEN-BY are not body text, so one line is left of the four.
    EXPECT_EQ(e.bodyLines, StringList{"Echo text"});
    EXPECT_EQ(e.date, kPinnedNow);
}

TEST_F(PktReadTest, HeaderChecksRefuseForeignAndOldPackets) {
    struct Case {
        const char* name;
        HeaderSpec spec;
        // The gateway's own address for the case. In the last row the packet is for the node
        // 2:246/1234 and the reader is its point 1: the point counts in the comparison, so the
        // packet is refused.
        FidoAddress own;
        PktReadStatus want;
        std::string wantLine;
        std::string wantRefusal;
    } cases[] = {
        {"type 2+",
         {},
         addr(2, 240, 5),
         PktReadStatus::Done,
         "PKT type 2+ from 1:105/42 to 2:240/5 (0001 0100 fe 1.9 00 00000000)",
         ""},
        {"both capability words 0 pass",
         {.capWord = 0, .capValid = 0},
         addr(2, 240, 5),
         PktReadStatus::Done,
         "PKT type 2+ from 1:105/42 to 2:240/5 (0000 0000 fe 1.9 00 00000000)",
         ""},
        {"validation copy missing",
         {.capValid = 0},
         addr(2, 240, 5),
         PktReadStatus::Damaged,
         "PKT type 2 from 1:105/42 to 2:240/5 (0001 0000 fe 1.9 00 00000000)",
         "Can only handle type 2+ (fsc-48)"},
        {"old type 2 with baud 2",
         {.capValid = 0, .baud = 2},
         addr(2, 240, 5),
         PktReadStatus::Damaged,
         "PKT type 2.2 from 1:105/42 to 2:240/5 (0001 0000 fe 1.9 00 00000000)",
         "Can only handle type 2+ (fsc-48)"},
        {"type 3",
         {.type = 3},
         addr(2, 240, 5),
         PktReadStatus::Damaged,
         "",
         "Can only handle type 2+ (fsc-48)"},
        {"for the node, read by its point",
         {.dest = addr(2, 246, 1234)},
         addr(2, 246, 1234, 1),
         PktReadStatus::Damaged,
         "",
         "Wrong destination aka 2:246/1234"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(dir->path());
        // The refusal texts are looked for in notifyList. The list keeps its entries from case to
        // case, so it is emptied here.
        cfg.NotifyLevel = 0;
        notifyList.clear();
        cfg.UUCPaddr = c.own;
        // The packet has an end mark but no message, so the status depends on the header alone.
        EXPECT_EQ(read_bytes(packet_header(c.spec) + kEnd), c.want);
        if (!c.wantLine.empty()) {
            EXPECT_TRUE(log.has(0, c.wantLine)) << log.dump();
        }
        if (c.wantRefusal.empty()) {
            EXPECT_TRUE(log.has(0, "0 messages in PKT")) << log.dump();
            EXPECT_TRUE(notifyList.empty());
        } else {
            // Comparing the whole list demands exactly one notice per refused packet.
            EXPECT_EQ(notifyList, StringList{c.wantRefusal}) << log.dump();
        }
    }
}

TEST_F(PktReadTest, AuxNetStandsInForNet0xFFFF) {
    LogCapture log(dir->path());
    // A point may send its packet with the net 0xFFFF and the real net in the auxiliary field, as
    // FSC-0048 describes.
    std::string h = packet_header({.orig = addr(2, 240, 5, 3)});
    h[20] = h[21] = '\xFF';
    // 240 fits into one byte, so the high byte at offset 39 stays 0. The reader must then log
    // 2:240/5.3, as if the net had been in its normal place.
    h[38] = char(240);
    ASSERT_EQ(read_bytes(h + kEnd), PktReadStatus::Done);
    EXPECT_TRUE(log.contains("from 2:240/5.3 to 2:240/5")) << log.dump();
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

TEST_F(PktReadTest, TextStructure) {
    // A row gives the raw text and the expected body, area and last line. The last line is the
    // last one left in the body after tear, origin, SEEN-BY and late AREA lines are gone, and
    // after wrapping it is only the final piece.
    struct Case {
        const char* name;
        // "\x01" stands as a literal of its own before CHRS because C is a hex digit and would be
        // read as part of the escape. M of MSGID is none, so that literal needs no split.
        std::string text;
        StringList wantBody;
        std::optional<std::string> wantArea = std::nullopt;
        std::string wantLast = "";
    } cases[] = {
        {"AREA on the first text line only; an empty line after it stays",
         "AREA:OS2.GENERAL\r\rHello\rAREA:OTHER\rBye\r",
         {"", "Hello", "Bye"},
         "OS2.GENERAL",
         "Bye"},
        {"AREA after a control and an empty line still first",
         "\x01MSGID: 1:2/3 4\r\rAREA:  FOO\rx\r",
         {"x"},
         "FOO",
         "x"},
        {"AREA after a text line is dropped, sets nothing",
         "Hi\rAREA:LATE\r",
         {"Hi"},
         std::nullopt,
         "Hi"},
        {"empty lines collapse, leading ones go",
         "\r\rPara one\r\r\r\rPara two\r",
         {"Para one", "", "Para two"},
         std::nullopt,
         "Para two"},
        {"CR LF is one line end, LF alone is one",
         "One\r\nTwo\nThree\r\n\r\nFour\r",
         {"One", "Two", "Three", "", "Four"},
         std::nullopt,
         "Four"},
        {"trailing blanks go, the first two characters stay",
         "text  \t \r  \rx\r",
         {"text", "  ", "x"},
         std::nullopt,
         "x"},
        {"tear, origin and SEEN-BY lines are dropped",
         "Body\r--- Tear 1.0\r---\r * Origin: Somewhere (2:240/6)\rSEEN-BY: 240/5\r",
         {"Body"},
         std::nullopt,
         "Body"},
        {"a line of 100 characters without blanks wraps at 78",
         std::string(100, 'x') + "\r",
         {std::string(78, 'x'), std::string(22, 'x')},
         std::nullopt,
         std::string(22, 'x')},
        {"wrapping keeps the blank with the first piece",
         std::string(70, 'a') + " " + std::string(20, 'b') + "\r",
         {std::string(70, 'a') + " ", std::string(20, 'b')},
         std::nullopt,
         std::string(20, 'b')},
        {"UTF-8 text wraps at 78 characters, not bytes",
         "\x01"
         "CHRS: UTF-8 4\r" +
             repeat("\xD0\x96", 40) + " " + repeat("\xD0\x96", 40) + "\r",
         {repeat("\xD0\x96", 40) + " ", repeat("\xD0\x96", 40)},
         std::nullopt,
         repeat("\xD0\x96", 40)},
        {"UTF-8 text without blanks is never cut inside a character",
         "\x01"
         "CHRS: UTF-8 4\r" +
             repeat("\xE4\xB8\x96", 100) + "\r",
         {repeat("\xE4\xB8\x96", 78), repeat("\xE4\xB8\x96", 22)},
         std::nullopt,
         repeat("\xE4\xB8\x96", 22)},
        {"a NUL ends the last line",
         "Last line without CR",
         {"Last line without CR"},
         std::nullopt,
         "Last line without CR"},
    };
    // Wrapping by example, at width 78: 100 characters without a blank give 78 and 22. With 70
    // characters, a blank and 20 more, the cut comes after the blank, which stays with the first
    // piece, so joining the pieces restores the line.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The UTF-8 rows tell characters from bytes: 40 two-byte letters, a blank and 40 more are
        // 81 characters but 161 bytes. Counting bytes would cut after the 39th letter; counting
        // characters cuts at the blank.
        FidoMessage m = read_one(c.text);
        EXPECT_EQ(m.bodyLines, c.wantBody);
        EXPECT_EQ(m.area, c.wantArea);
        if (!lastLines.empty()) {
            EXPECT_EQ(lastLines[0], c.wantLast);
        }
    }
}

TEST_F(PktReadTest, SettingsShapeTheText) {
    // With this setting tear lines are kept as text, while the origin line is still taken out.
    // Linebreak 0 leaves the 200 characters in one line.
    cfg.IgnoreTearline = true;
    cfg.Linebreak = 0;
    FidoMessage m = read_one(std::string(200, 'y') + "\r--- Tear\r---\r * Origin: x\r");
    EXPECT_EQ(m.bodyLines, (StringList{std::string(200, 'y'), "--- Tear", "---"}));

    // A piece that ends in a blank takes the whole rest: no empty piece follows it.
    cfg.Linebreak = 1;
    // At width 1 "bc" is cut into "b" and "c". "a " is longer than the width but remains one
    // piece, because a blank goes with the text before it.
    m = read_one("a \r\rbc\r");
    EXPECT_EQ(m.bodyLines, (StringList{"a ", "", "b", "c"}));
}

TEST_F(PktReadTest, AddressesFromIntlOriginAndPoints) {
    struct Case {
        const char* name;
        std::string text;
        // The packed message holds only net and node. Without INTL or an origin address, the
        // sender's zone comes from the packet header, but the destination's zone stays 0, as in
        // 0:240/5.
        std::string wantOrig, wantDest;
        // Empty optional means no origin line at all. An origin without an address still gives its
        // text, though the sender's address then comes from the packet.
        std::optional<std::string> wantOrigin;
    } cases[] = {
        {"INTL and FMPT",
         "\x01INTL 2:246/1 1:105/42\r\x01"
         "FMPT 3\rHi\r",
         "1:105/42.3", "2:246/1", std::nullopt},
        {"origin line", "Hi\r * Origin: My BBS (3:633/267.5@fidonet)\r", "3:633/267.5", "0:240/5",
         "My BBS"},
        {"INTL wins over the origin, TOPT sets the point",
         "\x01INTL 2:246/1 1:105/42\r\x01TOPT 4\rHi\r * Origin: X (3:633/1)\r", "1:105/42",
         "2:246/1.4", "X"},
        {"nothing: the packet's zone", "Hi\r", "1:105/42", "0:240/5", std::nullopt},
        {"origin without address", "Hi\r * Origin: Plain\r", "1:105/42", "0:240/5", "Plain"},
        // FTS-0004 allows 79 characters; longer origin lines are common.
        {"origin line of 81 characters",
         "Hi\r * Origin: " + std::string(81 - 11 - 13, 'b') + " (2:2401/600)\r", "2:2401/600",
         "0:240/5", std::string(81 - 11 - 13, 'b')},
        {"origin line of 85 characters",
         "Hi\r * Origin: " + std::string(85 - 11 - 13, 'b') + " (2:2401/600)\r", "2:2401/600",
         "0:240/5", std::string(85 - 11 - 13, 'b')},
    };
    // In the long origin rows 11 characters stand before the text and 13 are taken by the address,
    // so 57 and 61 letters give lines of 81 and 85. Both exceed the wrap width of 78, so such a
    // line must be recognized whole; cut in two it would lose its address.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        FidoMessage m = read_one(c.text);
        EXPECT_EQ(fidotoa(m.orig), c.wantOrig);
        EXPECT_EQ(fidotoa(m.dest), c.wantDest);
        EXPECT_EQ(m.origin, c.wantOrigin);
    }
}

// A message the consumer could not deal with keeps the packet, and the messages after it are
// still read.
TEST_F(PktReadTest, MessageNotDealtWithKeepsThePacket) {
    LogCapture log(dir->path());
    // Each message is turned down from here on, as if gating had failed.
    consumerResult = false;
    std::string h = packet_header({});
    EXPECT_EQ(read_bytes(h + packed_message(std::string("one\r") + '\0') +
                         packed_message(std::string("two\r") + '\0') + kEnd),
              PktReadStatus::Kept);
    EXPECT_EQ(msgs.size(), 2u);
    EXPECT_TRUE(log.contains("could not be gated"));
    // Reads the same test.pkt once more through the function that also looks after the file: a
    // kept packet has to remain under its name, neither removed nor renamed.
    EXPECT_EQ(
        pkt_read_file(dir->file("test.pkt"), nullptr,
                      [](FidoMessage&, const FidoAddress&, const std::string&) { return false; }),
        PktReadStatus::Kept);
    EXPECT_TRUE(test::file_exists(dir->file("test.pkt")));
}

TEST_F(PktReadTest, DatesAreLocalTimeWithDaylightSavingOfThatDate) {
    LogCapture log(dir->path());
    // Central European time: one hour ahead of UTC, two from the last Sunday in March to the last
    // Sunday in October. The C library sees the new TZ only after the tzset call.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    // Noon in July is 10:00 UTC and noon in January 11:00 UTC. Using today's offset for both dates
    // would put one of them an hour off.
    EXPECT_EQ(pkt_parse_date("15 Jul 26  12:00:00"), std::optional<std::time_t>(1784109600));
    EXPECT_EQ(pkt_parse_date("15 Jan 26  12:00:00"), std::optional<std::time_t>(1768474800));
    // A day of one digit is accepted, and one blank before the time is as good as two.
    EXPECT_EQ(pkt_parse_date("5 Mar 99  14:07:33"), pkt_parse_date("05 Mar 99 14:07:33"));
    // The other FTS-0001 form does not match: grunged, and the current time.
    std::string h = packet_header({});
    // An unreadable date does not damage the packet: the message is still delivered.
    ASSERT_EQ(
        read_bytes(h + packed_message("x\r" + std::string(1, '\0'), 0, "s", "Mon  5 Mar 99 14:07") +
                   kEnd),
        PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].date, kPinnedNow);
    EXPECT_TRUE(log.has(2, "Grunged date/time 'Mon  5 Mar 99 14:07'"));
}

TEST_F(PktReadTest, FileAttachesFromFlowLinesAndOutbound) {
    LogCapture log(dir->path());
    std::string a = dir->file("A.ZIP"), b = dir->file("b.zip");
    write_file(a, std::string(100, 'a'));
    write_file(b, std::string(10, 'b'));
    write_file(cfg.Outbound + "c.zip", "ccc");
    // This file really exists, so that the lookup of "../secret" below fails because of the form
    // of the name and not for want of a file.
    write_file(dir->file("secret"), "outside Outbound");
    std::string h = packet_header({});
    // Flow lines carry a mark, ^ or #, in front of the path. The attachments keep that mark, and
    // a.zip from the subject finds A.ZIP, so case does not matter. A flow line that no subject
    // names is left alone.
    StringList flow{"^" + a, "#" + b, "unrelated.txt"};
    ASSERT_EQ(
        read_bytes(
            h + packed_message(std::string(1, '\0'), kAttrFileAttached, "a.zip b.zip missing.zip") +
                kEnd,
            &flow),
        PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 1u);
    // After the lookup the subject holds only the first file name. The missing third file is
    // logged but costs neither the message nor the other two.
    EXPECT_EQ(msgs[0].subject, "a.zip");
    EXPECT_EQ(msgs[0].attachments, (StringList{"^" + a, "#" + b}));
    EXPECT_TRUE(log.has(3, "File name mismatch: missing.zip not in flowfile"));
    // The files have 100 and 10 bytes; the 154 accounted are 1.4 times these 110, to allow for
    // growth by uuencoding.
    EXPECT_TRUE(log.has(1, "Accounted 154 byte for 2 uuencoded files")) << log.dump();

    // Without flow lines only plain names inside Outbound are looked up.
    log.clear();
    // Of the four names only c.zip is taken. The second and third contain a path and are refused
    // although both files exist; gone.zip is a plain name without a file. All three leave the same
    // log line.
    ASSERT_EQ(read_bytes(h +
                         packed_message(std::string(1, '\0'), kAttrFileAttached,
                                        "c.zip ../secret " + a + " gone.zip") +
                         kEnd),
              PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 1u);
    // Found in Outbound, the attachment is the full path without a mark in front.
    EXPECT_EQ(msgs[0].attachments, StringList{cfg.Outbound + "c.zip"});
    EXPECT_TRUE(log.has(3, "File name mismatch: ../secret not in flowfile"));
    EXPECT_TRUE(log.has(3, "File name mismatch: " + a + " not in flowfile"));
    EXPECT_TRUE(log.has(3, "File name mismatch: gone.zip not in flowfile"));
    EXPECT_TRUE(log.has(1, "File attach c.zip: " + cfg.Outbound + "c.zip (3)"));

    log.clear();
    // An empty file is treated like a missing one: it is logged and not attached, and the packet
    // still counts as Done.
    write_file(cfg.Outbound + "empty.zip", "");
    ASSERT_EQ(
        read_bytes(h + packed_message(std::string(1, '\0'), kAttrFileAttached, "empty.zip") + kEnd),
        PktReadStatus::Done);
    EXPECT_TRUE(log.has(4, "File " + cfg.Outbound + "empty.zip does not exist or size 0"));
    EXPECT_TRUE(msgs[0].attachments.empty());
}

TEST_F(PktReadTest, MessageEndingWithNulIsFollowedByTheNextMessage) {
    LogCapture log(dir->path());
    std::string h = packet_header({});
    // The first text has no CR before its NUL. The unfinished line must be delivered, and the next
    // message starts at the byte right after the NUL.
    ASSERT_EQ(read_bytes(h + packed_message("first" + std::string(1, '\0')) +
                         packed_message("second\r" + std::string(1, '\0')) + kEnd),
              PktReadStatus::Done);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].bodyLines, StringList{"first"});
    EXPECT_EQ(msgs[1].bodyLines, StringList{"second"});
    EXPECT_TRUE(log.has(0, "2 messages in PKT"));
    EXPECT_TRUE(log.has(0, "Finished PKT"));
    EXPECT_TRUE(log.has(0, "From From User to To User"));
}

TEST_F(PktReadTest, PacketCutAtAnyByteIsDamagedNeverACrash) {
    std::string whole = packet_header({}) +
                        packed_message("Hello\rWorld\r" + std::string(1, '\0')) +
                        packed_message(
                            "\x01"
                            "FMPT 1\rAgain\r" +
                            std::string(1, '\0')) +
                        kEnd;
    // The whole packet is shown to be good first, so that each failure in the loop comes from the
    // cut alone.
    ASSERT_EQ(read_bytes(whole), PktReadStatus::Done);
    // Runs from the empty file to the packet without its last byte. Even that last cut is damage,
    // because half of the end word is missing.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(read_bytes(whole.substr(0, cut)), PktReadStatus::Damaged);
        // Messages read before the damage is noticed are already delivered, so the count may be 0,
        // 1 or 2 depending on the cut.
        EXPECT_LE(msgs.size(), 2u);
    }
}

TEST_F(PktReadTest, MalformedPacketsAreDamaged) {
    cfg.NotifyLevel = 0;
    std::string h = packet_header({});
    // Three million characters, to show that neither a subject nor a line is held to a fixed
    // buffer.
    std::string huge(3'000'000, 'h');
    struct Case {
        const char* name;
        std::string bytes;
        // A message cut inside its header fields is not delivered, one cut inside its text is. In
        // the row "string without NUL" 30 bytes are left: 14 of fixed words and 16 of the 19
        // characters of the date.
        size_t wantMessages;
        std::string wantNotify;
    } cases[] = {
        {"short header", h.substr(0, 57), 0, "Error reading PKT header"},
        {"string without NUL", h + packed_message("").substr(0, 30), 0,
         "Error in PKT, header defect"},
        {"text without NUL", h + packed_message("cut off"), 1,
         "PKT " + dir->file("test.pkt") + " ends inside a message"},
        {"garbage after the last message", h + packed_message(std::string(1, '\0')) + "garbage", 1,
         "PKT " + dir->file("test.pkt") + " holds garbage after 1 message"},
        {"no end mark", h + packed_message(std::string(1, '\0')), 1,
         "PKT " + dir->file("test.pkt") + " ends without its end mark"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(dir->path());
        notifyList.clear();
        // "garbage" counts as damage because its first two bytes, read as a word, are neither 2
        // for a message nor 0 for the end.
        EXPECT_EQ(read_bytes(c.bytes), PktReadStatus::Damaged);
        EXPECT_EQ(msgs.size(), c.wantMessages);
        EXPECT_EQ(notifyList, StringList{c.wantNotify}) << log.dump();
    }
    // Once the end word is found, bytes after it are not looked at.
    EXPECT_EQ(read_bytes(h + packed_message(std::string(1, '\0')) + kEnd + "junk"),
              PktReadStatus::Done);
    // A huge subject and a huge line are read whole.
    ASSERT_EQ(read_bytes(h + packed_message(huge + '\0', 0, huge) + kEnd), PktReadStatus::Done);
    EXPECT_EQ(msgs[0].subject.size(), huge.size());
    // Adding 77 before the division rounds up: 3000000 characters make 38461 full lines of 78 and
    // one of 42, so 38462.
    EXPECT_EQ(msgs[0].bodyLines.size(), (huge.size() + 77) / 78);
}

// What counts as damaged at the end of a packet is what a real tosser keeps as ".bad": a word
// that is neither a message nor the end (mail may hide behind it) and a missing or cut end word;
// bytes behind the end word do not count.
TEST_F(PktReadTest, PacketEndsAreJudgedAsCrashmailJudgesThem) {
    KESTRA_REQUIRE_PEER("crashmail");
    test::CrashmailSite site("2:240/5");
    // The sender in the default packet header, so the tosser knows the node that the packets come
    // from.
    site.add_node("1:105/42");
    std::string h = packet_header({});
    std::string m = packed_message("Text\r" + std::string(1, '\0'));
    struct Case {
        const char* name;
        std::string bytes;
        PktReadStatus want;
    } cases[] = {
        {"00000001", h + m + "ga" + m + kEnd, PktReadStatus::Damaged},
        {"00000002", h + m, PktReadStatus::Damaged},
        {"00000003", h + m + std::string(1, '\0'), PktReadStatus::Damaged},
        {"00000004", h + m + kEnd + "junk", PktReadStatus::Done},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same bytes go to the tosser's inbound directory and to our reader, so any difference
        // lies in the judgement and not in the input.
        write_file(site.inbound() + "/" + c.name + ".pkt", c.bytes);
        EXPECT_EQ(read_bytes(c.bytes), c.want);
    }
    // One run tosses all four packets, so it must come after the loop that writes them.
    std::string log = site.toss();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A .bad file must be there exactly when our reader says Damaged; for the good packet its
        // absence is checked.
        EXPECT_EQ(test::file_exists(site.inbound() + "/" + c.name + ".pkt.bad"),
                  c.want == PktReadStatus::Damaged)
            << log;
    }
}

TEST_F(PktReadTest, DamagedPacketIsKeptAsBadAndReported) {
    LogCapture log(dir->path());
    cfg.NotifyLevel = 0;
    std::string path = cfg.Outbound + "00f00005.out";
    // The packet is well formed but meant for 2:240/6, so it is refused on its destination. It
    // holds no message, which is why the reader can be given an empty consumer.
    std::string bytes = packet_header({.dest = addr(2, 240, 6)}) + kEnd;
    write_file(path, bytes);
    EXPECT_EQ(pkt_read_file(path, nullptr, {}), PktReadStatus::Damaged);
    EXPECT_EQ(read_file(cfg.Outbound + "00f00005.bad"), bytes);
    EXPECT_TRUE(log.has(4, "Damaged PKT " + path + " kept as " + cfg.Outbound + "00f00005.bad"));
    // A second damaged packet of that name does not replace the first.
    write_file(path, bytes + "x");
    // The extension .out is replaced by .bad as long as that name is free. Here it is taken, so
    // .bad is appended to the whole name and both packets survive.
    EXPECT_EQ(pkt_read_file(path, nullptr, {}), PktReadStatus::Damaged);
    EXPECT_EQ(read_file(cfg.Outbound + "00f00005.bad"), bytes);
    EXPECT_EQ(read_file(path + ".bad"), bytes + "x");
    // Two notices for each of the two damaged reads.
    EXPECT_EQ(notifyList.size(), 4u) << log.dump();

    // A packet that is not there gets a status of its own, so a caller can tell it from a damaged
    // one.
    EXPECT_EQ(pkt_read_file(cfg.Outbound + "none.out", nullptr, {}), PktReadStatus::CannotOpen);
    write_file(path, packet_header({}) + kEnd);
    EXPECT_EQ(pkt_read_file(path, nullptr, {}), PktReadStatus::Done);
    // A good packet is not deleted by pkt_read_file; that is left to the caller.
    EXPECT_TRUE(test::file_exists(path));
}

// crashwrite is the tool of another Fido package: our reader must read what it writes.
TEST_F(PktReadTest, ReadsPacketsThatCrashwriteMakes) {
    KESTRA_REQUIRE_PEER("crashwrite");
    // A directory of its own, so that listing it shows nothing but the packets made here.
    std::string out = dir->path() + "/cw";
    ASSERT_EQ(platform_mkdir(out), 0);
    test::write_file(dir->file("text.txt"), "Hello from crashwrite\nSecond line\n");
    // Takes its arguments by value so that the common ones can be added at the end. An ASSERT in
    // here leaves only the lambda; the count of packets below then stops the test.
    auto cw = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"DIR", out, "TEXT", dir->file("text.txt")});
        auto r = test::run_program("crashwrite", args);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // The sender is point 2 while the packet comes from its node, so the point can be learnt only
    // from the message itself.
    cw({"FROMNAME", "Joe Sender", "FROMADDR", "2:240/6.2", "TONAME", "Gate Keeper", "TOADDR",
        "2:240/5", "SUBJECT", "Netmail subject", "PKTFROMADDR", "2:240/6", "PKTTOADDR", "2:240/5"});
    cw({"FROMNAME", "Echo Poster", "FROMADDR", "2:240/6", "TONAME", "All", "SUBJECT",
        "Echo subject", "AREA", "KESTRA.ECHO", "ORIGIN", "Far BBS", "PKTFROMADDR", "2:240/6",
        "PKTTOADDR", "2:240/5"});
    std::vector<std::string> names = list_dir(out);
    // Each run makes a packet of its own. The checks below take the netmail as the first message,
    // so they depend on list_dir giving the files in the order in which they were made.
    ASSERT_EQ(names.size(), 2u);
    std::vector<FidoMessage> all;
    for (const auto& n : names) {
        ASSERT_EQ(read_bytes(read_file(out + "/" + n)), PktReadStatus::Done) << n;
        // read_bytes empties msgs at the start of each read, so the messages are gathered here.
        all.insert(all.end(), msgs.begin(), msgs.end());
    }
    ASSERT_EQ(all.size(), 2u);
    const FidoMessage& n = all[0];
    EXPECT_EQ(n.fromName, "Joe Sender");
    EXPECT_EQ(n.toName, "Gate Keeper");
    EXPECT_EQ(n.subject, "Netmail subject");
    EXPECT_FALSE(n.area);
    EXPECT_EQ(fidotoa(n.orig), "2:240/6.2");
    EXPECT_EQ(fidotoa(n.dest), "2:240/5");
    EXPECT_EQ(n.bodyLines, (StringList{"Hello from crashwrite", "Second line"}));
    // Checked by ASSERT because the next line reads through the optional.
    ASSERT_TRUE(n.msgid);
    // Only the address and the blank after it, 10 characters, are compared; the serial number
    // behind them is crashwrite's own choice.
    EXPECT_EQ(n.msgid->substr(0, 10), "2:240/6.2 ");
    const FidoMessage& e = all[1];
    EXPECT_EQ(e.fromName, "Echo Poster");
    EXPECT_EQ(e.toName, "All");
    EXPECT_EQ(e.subject, "Echo subject");
    EXPECT_EQ(e.area, "KESTRA.ECHO");
    EXPECT_EQ(e.origin, "Far BBS");
    // The echomail was written without a destination address. Its sender is known from the origin
    // line that crashwrite adds for ORIGIN.
    EXPECT_EQ(fidotoa(e.orig), "2:240/6");
    EXPECT_EQ(e.bodyLines, (StringList{"Hello from crashwrite", "Second line"}));
}

}  // namespace
}  // namespace kestra
