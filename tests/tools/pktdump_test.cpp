// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of pktdump, run as built, on packets that crashwrite makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testutil.h"

namespace kestra {
namespace {

using test::run_program;
using test::tool_bin;

// Checks a packet viewer from the outside, by its exit status and by fragments of its output and
// error text. The fixture has a separate writer program make one packet in a scratch folder, moves
// it to the path a test asks for, and runs the viewer with its temporary directory inside the
// test's own folder. Some tests then edit or cut the bytes of such a packet to reach other
// addresses or kinds of damage. Tests that need outside programs name them first, before any
// packet is built.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PktDump : public test::TestEnv {
  protected:
    // A packet from 2:240/6 written by crashwrite into a file of its own at path.
    void packet(const std::string& path, std::vector<std::string> extra,
                const std::string& text = "Hello through the gateway\n") {
        // The writer picks the file name itself, so it gets a folder of its own where the result
        // can be found by listing.
        std::string tmp = dir->file("cw");
        (void)run_program("/bin/mkdir", {"-p", tmp});
        // Kept outside the scratch folder, where it would be counted as a second result.
        test::write_file(dir->file("text.txt"), text);
        std::vector<std::string> args = {
            "DIR",         tmp,          "TEXT",      dir->file("text.txt"),
            "FROMNAME",    "Joe Sender", "TONAME",    "Gate Keeper",
            "PKTFROMADDR", "2:240/6",    "PKTTOADDR", "2:240/5",
            "PASSWORD",    "SECRET"};
        // The extra arguments come last, because some tests repeat a key from the list above, such
        // as FROMNAME or PKTTOADDR, and count on the later value taking effect.
        args.insert(args.end(), extra.begin(), extra.end());
        test::RunResult r = run_program("crashwrite", args);
        // A failed ASSERT leaves only this helper; the calling test continues and fails at its own
        // checks.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> made = test::list_dir(tmp);
        ASSERT_EQ(made.size(), 1u);
        // Moving the file, instead of copying it, empties the scratch folder for the next call. An
        // earlier packet at the same path is replaced, so tests can reuse one name.
        ASSERT_EQ(run_program("/bin/mv", {tmp + "/" + made[0], path}).status, 0);
    }
    // Without AREA the message is netmail. The sender has point 3 while the packet comes from
    // 2:240/6, so the two addresses can be told apart in the output.
    void netmail(const std::string& path, const std::string& text = "Hello through the gateway\n") {
        packet(path, {"FROMADDR", "2:240/6.3", "TOADDR", "2:240/5", "SUBJECT", "Netmail subject"},
               text);
    }
    test::RunResult dump(std::vector<std::string> args) {
        // TMPDIR points into the test's folder, so that the bundle test can look there for
        // leftovers.
        return run_program(tool_bin("pktdump"), args, {{"TMPDIR", dir->file("tmp")}});
    }
};

TEST_F(PktDump, DirectoryOfNetmailAndEchomail) {
    KESTRA_REQUIRE_PEER("crashwrite");
    (void)run_program("/bin/mkdir", {"-p", dir->file("out")});
    netmail(dir->file("out/00000001.pkt"));
    // The upper-case extension checks that a directory scan takes packets whatever the case of
    // their suffix.
    packet(dir->file("out/00000002.PKT"), {"FROMADDR", "2:240/6", "AREA", "FIDO.TEST", "SUBJECT",
                                           "Echo subject", "ORIGIN", "A test system"});
    test::write_file(dir->file("out/notes.txt"), "not a packet");
    test::RunResult r = dump({dir->file("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The stray notes.txt must be passed over silently, without even a warning.
    EXPECT_EQ(r.err, "");
    const std::string& o = r.out;
    // The header: addresses, product and revision of crashwrite, type 2+; never the password.
    EXPECT_TRUE(contains(o, "== " + dir->file("out") + "/00000001.pkt\n")) << o;
    EXPECT_TRUE(contains(o, "Packet from 2:240/6 to 2:240/5\n")) << o;
    EXPECT_TRUE(contains(o, "  Product:  00fe, revision 1.7\n")) << o;
    EXPECT_TRUE(contains(o, "  Type:     2+ (capability word 0001)\n")) << o;
    EXPECT_TRUE(contains(o, "  Password: set\n")) << o;
    EXPECT_FALSE(contains(o, "SECRET")) << o;
    // The netmail: the point comes from FMPT, the zone from INTL.
    EXPECT_TRUE(contains(o, "Message 1 (byte 58)\n")) << o;
    // The packet's address is added in parentheses because it differs from the sender's, which has
    // a point. The recipient equals the packet's destination, so its line has no such note.
    EXPECT_TRUE(contains(o, "  From:       Joe Sender, 2:240/6.3 (packet from 2:240/6)\n")) << o;
    EXPECT_TRUE(contains(o, "  To:         Gate Keeper, 2:240/5\n")) << o;
    EXPECT_TRUE(contains(o, "  Subject:    Netmail subject\n")) << o;
    EXPECT_TRUE(contains(o, "  Area:       (none: netmail)\n")) << o;
    EXPECT_TRUE(contains(o, "  Charset:    CP437 (no CHRS line)\n")) << o;
    // The byte 0x01 that starts a kludge line is printed as the two characters ^A.
    EXPECT_TRUE(contains(o, "  Kludge:     ^AINTL 2:240/5 2:240/6\n")) << o;
    EXPECT_TRUE(contains(o, "  Kludge:     ^AFMPT 3\n")) << o;
    EXPECT_TRUE(contains(o, "    Hello through the gateway\n")) << o;
    // The echomail: its area, the origin line in the text; "notes.txt" is not read.
    EXPECT_TRUE(contains(o, "  Subject:    Echo subject\n")) << o;
    EXPECT_TRUE(contains(o, "  Area:       FIDO.TEST\n")) << o;
    EXPECT_TRUE(contains(o, " * Origin: A test system (2:240/6.0)\n")) << o;
    EXPECT_FALSE(contains(o, "notes.txt")) << o;
    // Files of a directory are reported in name order.
    EXPECT_LT(o.find("00000001.pkt"), o.find("00000002.PKT"));
    EXPECT_FALSE(contains(o, "(unreadable)")) << o;
}

TEST_F(PktDump, FirstLinesOrWholeTextWithControlBytesShown) {
    KESTRA_REQUIRE_PEER("crashwrite");
    std::string text = "Red \x1b[31malert\x07\n";
    // Together with the first and the last line this makes 15 lines of text. Ten are shown by
    // default, which leaves the 5 counted in "[5 more lines]".
    for (int i = 2; i <= 14; ++i) text += "line " + std::to_string(i) + "\n";
    // The literal is split because a hex escape takes every hex digit that follows; "\x9b2J" in
    // one piece would read the 2 as part of the number.
    text +=
        "last \x9b"
        "2J line\n";
    netmail(dir->file("a.pkt"), text);

    test::RunResult r = dump({dir->file("a.pkt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "    Red ^[[31malert^G\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    line 10\n    [5 more lines]\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "    line 11\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "\x1b")) << "escape byte reached the terminal";
    EXPECT_FALSE(contains(r.out, "\x9b")) << "a raw 8-bit byte reached the terminal";

    // With --verbose the whole text appears, kludge lines included, and the carriage return that
    // ends each line is shown as ^M.
    r = dump({"--verbose", dir->file("a.pkt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "    ^AINTL 2:240/5 2:240/6^M\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    Red ^[[31malert^G^M\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "    line 14^M\n")) << r.out;
    // Without a CHRS line the text is code page 437, where 0x9b is a cent sign.
    EXPECT_TRUE(contains(r.out, "    last \u00a22J line^M\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "more lines]")) << r.out;
}

// Text is printed in UTF-8 from the charset its CHRS line names; only control bytes, bytes
// that are not valid in that charset and C1 controls are escaped.
TEST_F(PktDump, TextShownInTheCharsetOfItsChrsLine) {
    KESTRA_REQUIRE_PEER("crashwrite");
    struct Case {
        const char* name;
        std::string chrs;  // empty: no CHRS line
        std::string text;
        // Expected output in UTF-8. An escaped byte is written here with a doubled backslash, as
        // it is printed as four visible characters such as \x9b.
        std::string want;
        // The charset used for the conversion, then the CHRS value as the message wrote it: "IBMPC
        // 2" is reported as CP437.
        std::string charsetLine;
    };
    const Case cases[] = {
        {"UTF-8", "UTF-8 4",
         "Gr\xc3\xb6\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80",
         "Gr\u00f6\u00dfe \u20ac \U0001F600", "UTF-8 (CHRS: UTF-8 4)"},
        {"UTF-8 with bytes not valid in it", "UTF-8 4",
         "Gr\xf6\xdf"
         "e \xc0\xaf \xed\xa0\x80 \xe2\x82",
         "Gr\\xf6\\xdfe \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82", "UTF-8 (CHRS: UTF-8 4)"},
        {"UTF-8 C1 control", "UTF-8 4",
         "a\xc2\x9b"
         "2Jb",
         "a\\xc2\\x9b2Jb", "UTF-8 (CHRS: UTF-8 4)"},
        {"control bytes", "UTF-8 4",
         "a\x1b[2Jb\x07\x7f"
         "c",
         "a^[[2Jb^G^?c", "UTF-8 (CHRS: UTF-8 4)"},
        {"IBMPC", "IBMPC 2", "\x8e\x99\x9a \xb0\xdb \xe1\xe4",
         "\u00c4\u00d6\u00dc \u2591\u2588 \u00df\u03a3", "CP437 (CHRS: IBMPC 2)"},
        {"CP437", "CP437 2", "\x84\x94\x81", "\u00e4\u00f6\u00fc", "CP437 (CHRS: CP437 2)"},
        {"CP866", "CP866 2", "\x8f\xe0\xa8\xa2\xa5\xe2", "\u041f\u0440\u0438\u0432\u0435\u0442",
         "CP866 (CHRS: CP866 2)"},
        {"KOI8-R", "KOI8-R 2", "\xf0\xd2\xc9\xd7\xc5\xd4", "\u041f\u0440\u0438\u0432\u0435\u0442",
         "KOI8-R (CHRS: KOI8-R 2)"},
        {"LATIN-1 with a C1 byte", "LATIN-1 2",
         "Gr\xf6\xdf"
         "e \x9b"
         "2J",
         "Gr\u00f6\u00dfe \\x9b2J", "ISO-8859-1 (CHRS: LATIN-1 2)"},
        {"CP1251 with an unassigned byte", "CP1251 2", "\xcf\xf0\xe8 \x98",
         "\u041f\u0440\u0438 \\x98", "CP1251 (CHRS: CP1251 2)"},
        {"ASCII", "ASCII 1", "caf\xe9", "caf\\xe9", "ASCII (CHRS: ASCII 1)"},
        {"two-byte characters", "SHIFT_JIS 2", "\x82\xa0\x80\x82\xa2", "\u3042\\x80\u3044",
         "SHIFT_JIS (CHRS: SHIFT_JIS 2)"},
        {"no CHRS line: code page 437", "", "\x8e\x99\x9a Gr\xc3\xb6",
         "\u00c4\u00d6\u00dc Gr\u251c\u2562", "CP437 (no CHRS line)"},
        {"a charset that cannot be converted", "NOSUCH 2", "\x8e", "\u00c4",
         "CP437 (CHRS: NOSUCH 2, which cannot be converted)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The kludge literal is split after "\x01" because the C of CHRS is a hex digit and would
        // be taken into the escape.
        std::string text = c.chrs.empty() ? ""
                                          : "\x01"
                                            "CHRS: " +
                                                c.chrs + "\n";
        text += c.text + "\n";
        netmail(dir->file("c.pkt"), text);
        test::RunResult r = dump({dir->file("c.pkt")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "  Charset:    " + c.charsetLine + "\n")) << r.out;
        // The count is 1 although the message also carries kludge lines, so those are not counted
        // as text.
        EXPECT_TRUE(contains(r.out, "  Text (1 lines):\n    " + c.want + "\n")) << r.out;
        r = dump({"--verbose", dir->file("c.pkt")});
        // The leading line feed and the closing ^M pin the whole line, so extra characters on
        // either side would fail.
        EXPECT_TRUE(contains(r.out, "\n    " + c.want + "^M\n")) << r.out;
    }

    // Names and subject are in the message's charset too.
    packet(dir->file("n.pkt"),
           {"FROMADDR", "2:240/6", "TOADDR", "2:240/5", "FROMNAME", "J\xc3\xb6rg", "SUBJECT",
            "Gr\xc3\xb6\xc3\x9f"
            "e"},
           "\x01"
           "CHRS: UTF-8 4\nText\n");
    // The names stand before the text in a message, yet their charset is named in the text, so the
    // viewer has to look at the CHRS line before it prints them.
    test::RunResult r = dump({dir->file("n.pkt")});
    EXPECT_TRUE(contains(r.out, "  From:       J\u00f6rg, 2:240/6\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  Subject:    Gr\u00f6\u00dfe\n")) << r.out;
}

// The packet header names the next hop; each message keeps its own destination, from its
// INTL line (or its sender's zone without one), fixed fields and TOPT.
TEST_F(PktDump, PacketAndMessageAddressesShownApart) {
    KESTRA_REQUIRE_PEER("crashwrite");
    // The second PKTTOADDR replaces the default 2:240/5, so the packet goes to 2:240/1 while the
    // message is for 2:240/5.1.
    packet(dir->file("hop.pkt"), {"PKTTOADDR", "2:240/1", "FROMADDR", "2:240/6", "TOADDR",
                                  "2:240/5.1", "SUBJECT", "Routed"});
    const std::string bytes = test::read_file(dir->file("hop.pkt"));
    // INTL carries no points; the .1 of the recipient travels in TOPT and must survive every edit
    // below.
    const std::string intl = "\x01INTL 2:240/5 2:240/6\r";
    // If the line were absent, find would give npos and the replace below would throw
    // std::out_of_range.
    ASSERT_NE(bytes.find(intl), std::string::npos);
    // Edits a copy, so each case starts from the same packet. The text ends at a NUL and has no
    // stored length, so the new line may be longer, shorter or empty; an empty one removes the
    // line with its carriage return.
    auto with_intl = [&](const std::string& line) {
        std::string b = bytes;
        b.replace(b.find(intl), intl.size(), line);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
        // Both end in a line feed, so a missing or an unexpected note in parentheses fails the
        // comparison.
        std::string from, to;
    };
    // In the last case zone, net and node come from INTL and the point from TOPT, which gives
    // 3:250/9.1. The fixed fields still say 240/5, so the viewer mentions them too.
    const Case cases[] = {
        {"INTL and TOPT", bytes, "Joe Sender, 2:240/6\n",
         "Gate Keeper, 2:240/5.1 (packet to 2:240/1)\n"},
        {"no INTL: the sender's zone", with_intl(""), "Joe Sender, 2:240/6\n",
         "Gate Keeper, 2:240/5.1 (packet to 2:240/1)\n"},
        {"INTL overriding the fixed fields", with_intl("\x01INTL 3:250/9 3:240/6\r"),
         "Joe Sender, 3:240/6 (packet from 2:240/6)\n",
         "Gate Keeper, 3:250/9.1 (fixed fields 240/5; packet to 2:240/1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir->file("a.pkt"), c.bytes);
        test::RunResult r = dump({dir->file("a.pkt")});
        EXPECT_EQ(r.status, 0) << r.err;
        // The edits touch only the message, so the packet's own addresses stay the same in all
        // cases.
        EXPECT_TRUE(contains(r.out, "Packet from 2:240/6 to 2:240/1\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "  From:       " + c.from)) << r.out;
        EXPECT_TRUE(contains(r.out, "  To:         " + c.to)) << r.out;
    }
}

TEST_F(PktDump, DamagedPacketsSayWhereAndWhy) {
    KESTRA_REQUIRE_PEER("crashwrite");
    netmail(dir->file("good.pkt"));
    const std::string good = test::read_file(dir->file("good.pkt"));
    ASSERT_GT(good.size(), 100u);
    // The first of the three NULs ends the message text and the other two are the end mark. The
    // cuts below are computed from this layout, so it is checked first.
    ASSERT_EQ(good.substr(good.size() - 3), std::string("\0\0\0", 3));
    std::string notPlus = good;
    notPlus[44] = 0;                     // capability word cleared: a plain type 2 packet
    const size_t end = good.size() - 2;  // the end mark
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
        // Whether the sender's name should still appear: true once the damage lies behind the
        // message's header strings, so what could be read is shown before the error.
        bool messagePrinted;
    };
    // For a cut file the reported byte equals its length: 30 bytes kept means damage at byte 30.
    // The cut at 75 falls in message 1, which starts at 58, and its expected text stops before the
    // field name. The garbage bytes 07 00 read low byte first as type word 0007.
    const Case cases[] = {
        {"short header", good.substr(0, 30), "damaged at byte 30: the packet header needs 58 bytes",
         false},
        {"not type 2+", notPlus, "damaged at byte 18: not a Type 2+ packet", false},
        {"cut in the header strings", good.substr(0, 75),
         "damaged at byte 75: message 1: the file ends inside the", false},
        {"cut in the text", good.substr(0, end - 5),
         "damaged at byte " + std::to_string(end - 5) +
             ": message 1: the file ends inside the message text (no NUL)",
         true},
        {"no end mark", good.substr(0, end),
         "damaged at byte " + std::to_string(end) + ": the packet ends without its end mark", true},
        {"garbage after the message", good.substr(0, end) + std::string("\x07\x00\x00\x00", 4),
         "damaged at byte " + std::to_string(end) +
             ": type word 0007 where a message or the end mark belongs",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir->file("bad.pkt"), c.bytes);
        test::RunResult r = dump({dir->file("bad.pkt")});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "pktdump: " + dir->file("bad.pkt") + ": " + c.why)) << r.err;
        EXPECT_EQ(contains(r.out, "Joe Sender"), c.messagePrinted) << r.out;
    }
    // A damaged packet does not stop the others.
    test::write_file(dir->file("bad.pkt"), good.substr(0, 30));
    // The damaged file comes first, so status 1 must outlast the good packet read after it.
    test::RunResult r = dump({dir->file("bad.pkt"), dir->file("good.pkt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "End of packet: 1 message\n")) << r.out;
}

TEST_F(PktDump, BundleUnpackedIntoAPrivateDirectoryAndRemoved) {
    KESTRA_REQUIRE_PEER("crashwrite");
    KESTRA_REQUIRE_PEER("zip");
    KESTRA_REQUIRE_PEER("unzip");
    (void)run_program("/bin/mkdir", {"-p", dir->file("tmp"), dir->file("z")});
    netmail(dir->file("z/0000000a.pkt"));
    packet(dir->file("z/0000000b.pkt"),
           {"FROMADDR", "2:240/6", "AREA", "FIDO.TEST", "SUBJECT", "Echo in a bundle"});
    // The apostrophe in the name would break an unpack command that pasted it unescaped into a
    // quoted shell argument. The option -j stores the packets without their directories.
    ASSERT_EQ(run_program("zip", {"-q", "-j", dir->file("it's.we0"), dir->file("z/0000000a.pkt"),
                                  dir->file("z/0000000b.pkt")})
                  .status,
              0);
    test::RunResult r = dump({dir->file("it's.we0")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "== bundle " + dir->file("it's.we0") + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  Subject:    Netmail subject\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  Subject:    Echo in a bundle\n")) << r.out;
    // The viewer's TMPDIR is this folder, so an empty listing shows that the unpacked files and
    // their directory are gone.
    EXPECT_TRUE(test::list_dir(dir->file("tmp")).empty());

    // An unpack command that fails: reported, nothing left behind.
    r = dump({"-u", "false", dir->file("it's.we0")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "'false' failed (exit status 1)")) << r.err;
    EXPECT_TRUE(test::list_dir(dir->file("tmp")).empty());
}

TEST_F(PktDump, UsageAndMissingFiles) {
    // No arguments, an unknown option, -u without its command, and an option without any file. All
    // give status 2, apart from the 1 used for files that cannot be read properly.
    const std::vector<std::string> usage[] = {{}, {"-x", "a.pkt"}, {"-u"}, {"--verbose"}};
    for (const auto& args : usage) {
        SCOPED_TRACE(args.size());
        test::RunResult r = dump(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "usage: pktdump")) << r.err;
    }
    test::RunResult r = dump({dir->file("none.pkt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "pktdump: " + dir->file("none.pkt") + ": cannot open")) << r.err;
}

}  // namespace
}  // namespace kestra
