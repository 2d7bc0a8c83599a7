// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of decoded attachments: uuencoded blocks (against the real uuencode), their names and
// announcements, the attachment sequence file, and X-Face pictures (against the real compface
// tools).
#include "toss/attach.h"

#include <gtest/gtest.h>

#include <random>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/crashmail_peer.h"
#include "scan/pktread.h"
#include "support/platform.h"
#include "toss/face_pictures.h"
#include "toss/xface.h"
#include "uucp/attachseq.h"

namespace kestra {
namespace {

using test::addr;
using test::file_exists;
using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::run_program;
using test::write_file;

// The fixed seed makes the generator give the same bytes in each run, so a failing size or value
// can be repeated. Bytes cover the whole range 0 to 255, NUL and newline included.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen() & 0xFF);
    return s;
}

// The lines of a text, without line ends.
StringList split_lines(const std::string& text) {
    // Empty lines inside the text are kept, but a final newline opens no further line: "a\n\nb\n"
    // gives "a", "" and "b", and an empty text gives no lines.
    StringList lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // A last line without a newline runs to the end of the text. The position then moves one
        // past the end, which stops the loop.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

// Fixture that gives each test its own attachment and inbound directories under the test
// directory, a gateway address and a pinned start time. Its uuencode helper runs the real program,
// so the decoder is tested against foreign output and not against an encoder of our own.
class AttachTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The trailing slash is needed, because the tests form paths by putting a file name
        // directly after the directory.
        cfg.AttachDir = dir->path() + "/attach/";
        cfg.Inbound = dir->path() + "/in/";
        ASSERT_EQ(platform_mkdir(cfg.AttachDir), 0);
        ASSERT_EQ(platform_mkdir(cfg.Inbound), 0);
        cfg.UUCPaddr = addr(2, 240, 5);
        cfg.startTime = kPinnedNow;
        pkt_seed_counters();
    }
    // The lines the real uuencode writes for contents under the given name.
    StringList uuencode(const std::string& contents, const std::string& name) {
        std::string src = dir->file("uu.src");
        write_file(src, contents);
        // The second argument is the name that goes into the begin line. It need not match the
        // source file, so a test can ask for a name such as "../pic.gif".
        test::RunResult r = run_program("uuencode", {src, name});
        // EXPECT and not ASSERT, since gtest's fatal checks return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(r.status, 0) << r.err;
        return split_lines(r.out);
    }
};

// ---------------------------------------------------------------- sequence file

TEST_F(AttachTest, SequenceFileAdvancesAsACounterAndHoldsExactlyEightCharacters) {
    struct Case {
        const char* before;  // nullptr: no file
        const char* want;
    };
    // Both 9 and Z roll over to 0 with a carry, while other letters step on: 00000099 gives
    // 00000100, 000000AY gives 000000AZ and 0000000Z gives 00000010. A lower-case letter also
    // rolls over, 99999999 wraps to zeros, and a value that is too short counts as no file.
    const Case cases[] = {
        {nullptr, "00000001"},    {"00000041", "00000042"}, {"00000099", "00000100"},
        {"0000000Z", "00000010"}, {"000000AY", "000000AZ"}, {"99999999", "00000000"},
        {"123", "00000001"},      {"0000000a", "00000010"}, {"00000009\n", "00000010"},
    };
    // The sequence file gets a directory to itself, so that the listing at the end of each round
    // shows only what the sequence code left there.
    std::string path = dir->file("seq/attach.seq");
    ASSERT_EQ(platform_mkdir(dir->file("seq")), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before ? c.before : "(none)");
        (void)platform_remove(path);
        if (c.before) write_file(path, c.before);
        LogCapture log(dir->path());
        EXPECT_EQ(next_attach_sequence(path), c.want);
        // The file holds the value just handed out, not the next one, and no line end: the newline
        // in the last row is gone after the update.
        EXPECT_EQ(read_file(path), c.want);
        EXPECT_TRUE(log.has(0, std::string("Sequence ") + c.want));
        // Written under a temporary name and renamed: nothing else is left beside it.
        EXPECT_EQ(list_dir(dir->file("seq")), std::vector<std::string>{"attach.seq"});
    }
}

TEST_F(AttachTest, SequenceFileThatCannotBeWrittenKeepsItsValueAndIsReported) {
    // The directory does not exist: the value is used all the same.
    LogCapture log(dir->path());
    EXPECT_EQ(next_attach_sequence(dir->file("missing/attach.seq")), "00000001");
    EXPECT_TRUE(log.has(5, "Could not write back new sequence number")) << log.dump();
}

// ---------------------------------------------------------------- names

TEST_F(AttachTest, NamesFromBeginLinesStayInsideTheDirectoryAndFitTheSubject) {
    struct Case {
        std::string in;
        std::optional<std::string> want;
    };
    // 104 characters go in and 71 come out: the stem is cut to 67 and the four characters of
    // ".gif" are kept, so the extension survives.
    std::string longName = std::string(100, 'n') + ".gif";
    // Slash and backslash both separate directories, and only the part after the last one counts.
    // If that part is empty, "." or "..", the name is refused with nullopt. Control characters
    // become underscores.
    const Case cases[] = {
        {"pic.gif", "pic.gif"},
        {"../../etc/passwd", "passwd"},
        {"C:\\dos\\prog.exe", "prog.exe"},
        {"/abs/", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"dir\\..", std::nullopt},
        {"a\rb\x01", "a_b_"},
        {longName, std::string(67, 'n') + ".gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::visible(c.in));
        EXPECT_EQ(attach_safe_name(c.in), c.want);
    }
}

TEST_F(AttachTest, ATakenNameGetsANumericSuffixAndALinkIsNeverFollowed) {
    // Two names are taken in different ways: pic.gif by a plain file and pic-1.gif by a symbolic
    // link to a file outside the directory. The first free name is therefore pic-2.gif, and
    // opening through the link would show as a changed target.
    write_file(cfg.AttachDir + "pic.gif", "other user's file");
    write_file(dir->file("target"), "outside");
    ASSERT_EQ(
        run_program("/bin/ln", {"-s", dir->file("target"), cfg.AttachDir + "pic-1.gif"}).status, 0);
    DecodedFile file;
    int err = 0;
    FilePtr fp = attach_create_unique(cfg.AttachDir, "pic.gif", &file, &err);
    ASSERT_TRUE(fp);
    EXPECT_EQ(file.name, "pic-2.gif");
    EXPECT_EQ(file.path, cfg.AttachDir + "pic-2.gif");
    EXPECT_EQ(read_file(cfg.AttachDir + "pic.gif"), "other user's file");
    EXPECT_EQ(read_file(dir->file("target")), "outside");
    // A long name with its suffix still fits the 71-character subject.
    std::string longName(71, 'x');
    write_file(cfg.AttachDir + longName, "");
    fp = attach_create_unique(cfg.AttachDir, longName, &file, &err);
    ASSERT_TRUE(fp);
    // The suffix takes two characters, so the stem is cut from 71 to 69 to make room for it.
    EXPECT_EQ(file.name, std::string(69, 'x') + "-1");
}

// ---------------------------------------------------------------- uuencoded blocks

TEST_F(AttachTest, BlocksMadeByUuencodeDecodeByteIdenticalAndLeaveAnEmptyLine) {
    KESTRA_REQUIRE_PEER("uuencode");
    // Sizes around the 45-byte line and the 3-byte group; the last line of uuencode's output
    // is a backquote (a zero-length line).
    const std::string one = random_bytes(4000, 1);
    const std::string two = random_bytes(46, 2);
    StringList body = {"Hello,", "here are the pictures:"};
    for (const auto& l : uuencode(one, "pic.gif")) body.push_back(l);
    body.push_back("and the same name again:");
    // With its directory part removed this name is pic.gif again, which the first block has
    // already taken, so the file becomes pic-1.gif.
    for (const auto& l : uuencode(two, "../pic.gif")) body.push_back(l);
    body.push_back("Bye.");
    EXPECT_EQ(body[2].substr(0, 6), "begin ");

    LogCapture log(dir->path());
    std::vector<DecodedFile> files;
    // Both arguments are changed: the body loses its decoded blocks, and the list gains an entry
    // for each file written.
    extract_uuencoded_files(body, files);
    ASSERT_EQ(files.size(), 2u) << log.dump();
    EXPECT_EQ(files[0].name, "pic.gif");
    EXPECT_EQ(files[1].name, "pic-1.gif");
    EXPECT_EQ(read_file(cfg.AttachDir + "pic.gif"), one);
    EXPECT_EQ(read_file(cfg.AttachDir + "pic-1.gif"), two);
    EXPECT_EQ(body, (StringList{"Hello,", "here are the pictures:", "",
                                "and the same name again:", "", "Bye."}));
    EXPECT_TRUE(log.has(2, "Decoding file " + cfg.AttachDir + "pic.gif")) << log.dump();
    EXPECT_TRUE(log.has(0, "File is 4000 bytes"));
    EXPECT_TRUE(log.has(0, "File is 46 bytes"));

    remove_decoded_files(files);
    EXPECT_TRUE(list_dir(cfg.AttachDir).empty());
}

TEST_F(AttachTest, BlocksThatDoNotDecodeCleanlyStayInTheTextAndLeaveNoFile) {
    KESTRA_REQUIRE_PEER("uuencode");
    StringList good = uuencode(random_bytes(200, 3), "data.bin");
    struct Case {
        std::string name;
        StringList body;
        std::string wantLog;
    };
    StringList badPrefix = good;
    badPrefix[2] = "a" + badPrefix[2].substr(1);
    StringList badChar = good;
    badChar[1][5] = 'x';
    StringList noEnd(good.begin(), good.end() - 1);
    const Case cases[] = {
        {"bad prefix", badPrefix, "uudecode: Bad prefix line 2"},
        {"bad character", badChar, "uudecode: Bad character line 1"},
        {"no end line", noEnd, "uudecode: No end line after line"},
        {"not octal", {"begin with the basics", "M86)C"}, "'begin with' is no UUencode header"},
        {"no name", {"begin 644", "`", "end"}, ""},
        {"refused name", {"begin 644 ..", "`", "end"}, "UUencoded file name '..' refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(dir->path());
        // The extraction edits its argument, so it gets a copy and the table row stays as the
        // reference for the comparison below.
        StringList body = c.body;
        std::vector<DecodedFile> files;
        extract_uuencoded_files(body, files);
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(body, c.body);
        // A bad line can turn up after decoding has begun, so a partly written file has to be gone
        // as well.
        EXPECT_TRUE(list_dir(cfg.AttachDir).empty());
        if (!c.wantLog.empty()) {
            EXPECT_TRUE(log.contains(c.wantLog)) << log.dump();
        }
    }
}

TEST_F(AttachTest, DecodesShortLinesAndBothZeroCharacters) {
    // "#" = 3 bytes; a line shorter than its count gives zero bits for the missing part;
    // blank and backquote both stand for zero.
    StringList body = {"begin 600 t.txt", "#86)C", "\"86)", " ", "`", "end"};
    std::vector<DecodedFile> files;
    extract_uuencoded_files(body, files);
    ASSERT_EQ(files.size(), 1u);
    // "#" is 35, less 32 a count of 3, and "86)C" has the values 24, 22, 9 and 35, whose bits make
    // "abc". The quote mark counts 2 bytes, and "86)" already holds the bits of "ab". The two
    // zero-length lines add nothing.
    EXPECT_EQ(read_file(files[0].path), std::string("abcab", 5));
    EXPECT_EQ(body, StringList{""});
}

TEST_F(AttachTest, TheWholeBeginNameNamesTheFile) {
    // The name is the rest of the line; its blanks become "_", since a file-attach subject
    // lists its files by blanks.
    StringList body = {"begin 644 My File (2).bin  ", "#86)C", "end"};
    std::vector<DecodedFile> files;
    extract_uuencoded_files(body, files);
    ASSERT_EQ(files.size(), 1u);
    // Blanks at the end of the line are dropped, and only those inside the name become
    // underscores.
    EXPECT_EQ(files[0].name, "My_File_(2).bin");
    EXPECT_EQ(read_file(files[0].path), "abc");
}

TEST_F(AttachTest, AnEmptyAttachDirectoryIsReportedAndTheBlockStays) {
    cfg.AttachDir = dir->file("missing/");
    StringList body = {"begin 644 a.bin", "#86)C", "end"};
    LogCapture log(dir->path());
    std::vector<DecodedFile> files;
    extract_uuencoded_files(body, files);
    EXPECT_TRUE(files.empty());
    // The begin, data and end lines must all remain, since the text is the only copy of the
    // contents when no file can be made.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_TRUE(log.has(5, "Could not open " + cfg.AttachDir + "a.bin for write")) << log.dump();
}

// ---------------------------------------------------------------- announcements

TEST_F(AttachTest, AnnouncementsCarryTheNameAndKillFileSentOnlyForOneRecipient) {
    KESTRA_REQUIRE_PEER("crashmail");
    test::CrashmailSite site("2:240/1");
    site.add_node("2:240/5");
    // Packets are written straight into the inbound directory of the crashmail site, so its toss
    // run reads them without a transfer step.
    cfg.Inbound = site.inbound() + "/";
    cfg.NetmailAttr = kAttrPrivate;
    FidoUser user;
    user.fidoName = "Fido Reader";
    user.address = addr(2, 240, 1);
    std::vector<DecodedFile> files = {{cfg.AttachDir + "pic.gif", "pic.gif"},
                                      {cfg.AttachDir + "doc.txt", "doc.txt"}};
    // Each round writes one packet with two messages, one for each file. The toss thus gives four
    // netmails, the first two from the round with a single recipient.
    for (int recipients : {1, 3}) {
        std::string path;
        PktHandle pkt = pkt_open_next(path, cfg.UUCPaddr, &user.address);
        ASSERT_TRUE(pkt);
        ASSERT_TRUE(announce_decoded_files(*pkt, files, user, "Ann Sender", {kPinnedNow, {}},
                                           recipients, "LATIN-1"));
        // A zero word where the next message would start marks the end of a packet, so it must
        // follow the last message and precede the close.
        pkt_write_word(pkt.get(), 0);
        ASSERT_EQ(pkt_close(pkt), 0);
    }
    std::string log = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << log;
    std::vector<test::StoredMsg> net = site.netmail();
    ASSERT_EQ(net.size(), 4u) << log;
    for (size_t i = 0; i < net.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(net[i].subject, files[i % 2].name);
        EXPECT_EQ(net[i].fromName, "Ann Sender");
        EXPECT_EQ(net[i].toName, "Fido Reader");
        EXPECT_TRUE(net[i].attribute & kAttrFileAttached);
        EXPECT_NE(net[i].text.find("UUdecoded file.\r"), std::string::npos);
        // The literal is split after the escape because F is a hexadecimal digit: written
        // together, "\x01F" would be read as one longer escape.
        bool kfs = net[i].text.find(
                       "\x01"
                       "FLAGS FIL KFS\r") != std::string::npos;
        // KFS asks for the file to be deleted once it is sent. With several recipients the first
        // delivery would take it away from the others, so only messages 0 and 1 carry the flag.
        EXPECT_EQ(kfs, i < 2);
    }
}

// ---------------------------------------------------------------- X-Face

class FaceTest : public AttachTest {
  protected:
    void SetUp() override {
        AttachTest::SetUp();
        cfg.FaceDir = dir->path() + "/faces/";
        ASSERT_EQ(platform_mkdir(cfg.FaceDir), 0);
    }
    static std::string picture() { return test::face_picture(); }
    static std::vector<bool> pixels_of_words(const std::string& t) {
        return test::face_pixels_of_words(t);
    }
    static std::vector<bool> pixels_of_xbm(const std::string& x) {
        return test::face_pixels_of_xbm(x);
    }
    RfcMessage with_face(const std::string& value) {
        RfcMessage msg;
        msg.headers = {"From: ann@example.org", "X-Face: " + value};
        return msg;
    }
};

// One picture goes through the real compface, and its output is decoded twice: by uncompface as
// written, and by our code from the joined header value. Pixels are compared, not text, because
// the two outputs have different formats.
TEST_F(FaceTest, TheXbmFileHasThePixelsUncompfaceGivesForAFoldedHeader) {
    KESTRA_REQUIRE_PEER("compface");
    KESTRA_REQUIRE_PEER("uncompface");
    write_file(dir->file("face.txt"), picture());
    test::RunResult made = run_program("compface", {dir->file("face.txt")});
    ASSERT_EQ(made.status, 0) << made.err;
    // compface writes the value over several lines; the message reader joins them with a
    // blank.
    StringList lines = split_lines(made.out);
    // A value on a single line would leave the joining below untested.
    ASSERT_GT(lines.size(), 1u) << made.out;
    std::string joined;
    for (const auto& l : lines)
        joined += (joined.empty() ? "" : " ") + std::string(skip_blanks_view(l));
    write_file(dir->file("face.xf"), made.out);
    test::RunResult words = run_program("uncompface", {dir->file("face.xf")});
    ASSERT_EQ(words.status, 0) << words.err;

    LogCapture log(dir->path());
    write_face_file("ann@example.org", with_face(joined));
    std::string xbm = read_file(cfg.FaceDir + "ann@example.org.xbm");
    EXPECT_EQ(pixels_of_xbm(xbm), pixels_of_words(words.out));
    // This ties the result back to the source picture, so an error shared by both decoders would
    // show too.
    EXPECT_EQ(pixels_of_words(words.out), pixels_of_words(picture()));
    EXPECT_TRUE(log.has(0, "52 face lines")) << log.dump();
    // Layout: three header lines, the first row alone, two rows to a line, the end.
    StringList xl = split_lines(xbm);
    // Three header lines, one line with the first row, 23 lines with two rows each, one line with
    // the last row and the closing line make 29. The rows add up to 1 + 46 + 1 = 48.
    ASSERT_EQ(xl.size(), 29u);
    EXPECT_EQ(xl[0], "#define faces_width 48");
    EXPECT_EQ(xl[1], "#define faces_height 48");
    EXPECT_EQ(xl[2], "static char faces_bits[]={");
    // A row of 48 pixels is six bytes, which at 30 characters leaves five for each.
    EXPECT_EQ(xl[3].size(), 30u);
    EXPECT_EQ(xl[4].size(), 60u);
    EXPECT_EQ(xl[27].size(), 30u);
    EXPECT_EQ(xl[28], "};");
    EXPECT_EQ(xbm.substr(xbm.size() - 4), "\n};\n");
    // The first line of the value alone gives another picture, without an error.
    FaceDecode first = xface_decode(skip_blanks_view(lines[0]));
    EXPECT_NE(first.text, words.out);
}

TEST_F(FaceTest, BadValuesWriteNoFileAndUnsafeAddressesStayInsideTheDirectory) {
    LogCapture log(dir->path());
    // A value too large for the decoder's number; a short one must not overrun its buffer.
    write_face_file("ann@example.org", with_face(std::string(3000, '~')));
    EXPECT_TRUE(log.has(4, "uncompface internal error")) << log.dump();
    EXPECT_TRUE(list_dir(cfg.FaceDir).empty());
    // The decoded text has its full length even when the value is a single character.
    EXPECT_EQ(xface_decode("!").text.size(), kFaceTextSize - 1);

    // Separators become underscores, and so does a dot at the very start. Later dots stay, as they
    // are harmless once no separator is left.
    EXPECT_EQ(xface_file_name("../etc/x"), "_._etc_x.xbm");
    EXPECT_EQ(xface_file_name(".hidden\\a"), "_hidden_a.xbm");
    KESTRA_REQUIRE_PEER("compface");
    write_file(dir->file("face.txt"), picture());
    std::string value = run_program("compface", {dir->file("face.txt")}).out;
    // A header value is a single line, so the line ends of compface become blanks, as they would
    // after unfolding.
    for (char& c : value)
        if (c == '\n') c = ' ';
    write_face_file("../../evil", with_face(value));
    // The value decodes, so a file is written, and the listing shows it under the cleaned name
    // inside the face directory.
    EXPECT_EQ(list_dir(cfg.FaceDir), std::vector<std::string>{"_._.._evil.xbm"});
    // No face directory, no sender: nothing.
    cfg.FaceDir.clear();
    write_face_file("bob@example.org", with_face(value));
}

}  // namespace
}  // namespace kestra
