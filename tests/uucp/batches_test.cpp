// SPDX-License-Identifier: GPL-2.0-or-later
// Framing of job data streams: rmail files, news batches, batched SMTP.
#include "uucp/batches.h"

#include <filesystem>
#include <random>
#include <sstream>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"
#include "toss/rfcmsg.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::LogEntry;

// Reads every message the framing hands over, as the converters do, and writes down what it
// saw.
class RecordingSink final : public MessageSink {
  public:
    std::vector<std::string> seen;

    // On entry line holds the envelope line; read_rfc_message reuses the same string as its line
    // buffer, so the text has to be copied before the read or the record would show whatever line
    // came last.
    MessageEnd mail(JobStream& in, std::string& line, const std::string& recipients,
                    bool dotMode) override {
        std::string start = line;
        RfcMessage msg;
        MessageEnd end = read_rfc_message(in, line, std::nullopt, msg, dotMode);
        // The message is recorded whatever end is, so a message cut short by the end of the stream
        // or refused for its size still leaves an entry in seen. " dot" in the entry shows that
        // the framing asked for dot mode.
        seen.push_back("mail[" + start + "] to[" + recipients + "]" + (dotMode ? " dot" : "") +
                       describe(msg));
        return end;
    }
    MessageEnd article(JobStream& in, std::string& line) override {
        std::string start = line;
        RfcMessage msg;
        // The stop prefix ends with a blank, so a body line such as "#! rnewsX" stays text. The
        // matching line is left in line for the caller, which is how the framing gets the start of
        // the next article without reading it again.
        MessageEnd end = read_rfc_message(in, line, "#! rnews ", msg, false);
        seen.push_back("article[" + start + "]" + describe(msg));
        return end;
    }

  private:
    // Flattens a message to one string, H{} for each header, B{} for each body line, then the byte
    // count. One comparison then covers content, order and size, and an empty body line still
    // shows as " B{}".
    static std::string describe(const RfcMessage& msg) {
        std::ostringstream out;
        for (const auto& h : msg.headers) out << " H{" << h << "}";
        for (const auto& b : msg.body) out << " B{" << b << "}";
        out << " bytes=" << msg.bytes;
        return out.str();
    }
};

// What one run leaves behind, held by value: the stream, the sink and the log capture are all gone
// when frame() returns.
struct Framed {
    JobMessages result;
    std::vector<std::string> seen;
    std::vector<LogEntry> log;
};

// Runs a job text through the framing with a RecordingSink behind it. The BSMTP tests compare
// whole envelope lines, date and host included, so SetUp gives both settings fixed values.
class BatchesTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.MailHost = "hosta";
        cfg.startTime = kPinnedNow;
    }
    // Each call overwrites the same "data" file, so a test may call it repeatedly. The JobStream
    // works on the FILE that fp owns, so fp has to be declared before it and outlive it. The log
    // capture starts before the stream is read and its entries are copied out before it ends.
    Framed frame(const std::string& data, BatchFraming framing, const std::string& recipients = "",
                 uint64_t limit = kJobMessageMax) {
        std::string path = dir->file("data");
        test::write_file(path, data);
        FilePtr fp = platform_fopen(path, "rb");
        EXPECT_TRUE(fp);
        LogCapture log(dir->path());
        JobStream in(fp.get(), limit);
        RecordingSink sink;
        Framed f;
        f.result = read_job_messages(in, framing, "D.data", recipients, sink);
        f.seen = sink.seen;
        f.log = log.entries();
        return f;
    }
};

// Matches level and whole text, not a part of it: a message with the right words at another level
// does not count.
bool logged(const Framed& f, int level, const std::string& text) {
    for (const auto& e : f.log)
        if (e.level == level && e.text == text) return true;
    return false;
}

// Puts a CR before every LF. The input must have bare LF ends, since a CR already there would be
// doubled.
std::string to_crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The first line must be skipped to reach the envelope. The body then holds a line starting with
// "From ", which must stay text because an rmail file carries one mail only.
const char* const kRmail =
    "garbage before the envelope\n"
    "From alice Mon Dec 14 10:00:00 2026 remote from hosta\n"
    "From: alice@hosta\n"
    "Subject: hi\n"
    "\n"
    "From the body, not a new mail\n"
    "bye\n";

// The counts do not fit the articles: 5 stands before one of 67 bytes, 100000 before one of 30.
// Framing that trusted them would cut the first article and swallow the third into the second.
const char* const kNews =
    "#! rnews 5\n"
    "Newsgroups: a.b\n"
    "Subject: one\n"
    "\n"
    "first article, longer than its count\n"
    "#! rnews 100000\n"
    "Newsgroups: a.b\n"
    "Subject: two\n"
    "\n"
    "#! rnews 1\n"
    "Newsgroups: a.c\n"
    "Subject: three\n"
    "\n"
    "last\n";

// Covers the variants in one session: a recipient without angle brackets, a parameter after the
// sender, a command between RCPT and DATA, and a body line with a stuffed dot.
const char* const kBsmtp =
    "HELO hosta\n"
    "MAIL FROM:<alice@hosta>\n"
    "RCPT TO:<bob@fido.example>\n"
    "RCPT TO:carol@fido.example\n"
    "DATA\n"
    "Subject: one\n"
    "\n"
    "..two dots\n"
    ".\n"
    "MAIL FROM:<dave@hosta> BODY=8BITMIME\n"
    "RCPT TO:<erin@fido.example>\n"
    "NOOP\n"
    "DATA\n"
    "Subject: two\n"
    "\n"
    "text\n"
    ".\n"
    "QUIT\n";

// The greeting is exactly 7 characters with its line feed; tests use substr(7) to get the same
// message without it, so changing the greeting means changing those offsets. There is no QUIT, so
// callers can add their own ending.
const char* const kBsmtpOne = "HELO x\nMAIL FROM:<a@h>\nRCPT TO:<b@f>\nDATA\n\none\n.\n";

TEST_F(BatchesTest, RmailSkipsToEnvelopeAndReadsOneMail) {
    Framed f = frame(kRmail, BatchFraming::Rmail, "bob@fido carol");
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
    EXPECT_EQ(f.result.messages, 1);
    ASSERT_EQ(f.seen.size(), 1u);
    // The 65 bytes are the lines after the envelope with their line feeds: 18 + 12 + 1 + 30 + 4.
    // The envelope line and the garbage before it are not counted.
    EXPECT_EQ(f.seen[0],
              "mail[From alice Mon Dec 14 10:00:00 2026 remote from hosta] to[bob@fido carol] "
              "H{From: alice@hosta} H{Subject: hi} B{From the body, not a new mail} B{bye} "
              "bytes=65");

    // No data, lines without an envelope, and "from " in lower case all count as empty: the search
    // for the envelope heeds case.
    for (const char* data : {"", "no envelope here\nnor here\n", "from lower case\n"}) {
        SCOPED_TRACE(data);
        Framed empty = frame(data, BatchFraming::Rmail);
        EXPECT_EQ(empty.result.outcome, JobMessages::Outcome::Empty);
        EXPECT_EQ(empty.result.messages, 0);
        EXPECT_TRUE(logged(empty, 4, "Empty UUCP pkt D.data"));
    }
}

TEST_F(BatchesTest, NewsArticlesEndAtTheNextRnewsLine) {
    Framed f = frame(std::string("preamble\n") + kNews, BatchFraming::News);
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
    EXPECT_EQ(f.result.messages, 3);
    ASSERT_EQ(f.seen.size(), 3u);
    // 83 is 67 bytes of article plus the 16 of the "#! rnews 100000" line that ended it, since the
    // reader has consumed that line too.
    EXPECT_EQ(f.seen[0],
              "article[#! rnews 5] H{Newsgroups: a.b} H{Subject: one} "
              "B{first article, longer than its count} bytes=83");
    // The next mark follows the blank line at once, so there is no B{} part: 30 bytes of header
    // and blank line plus 11 for the mark.
    EXPECT_EQ(f.seen[1], "article[#! rnews 100000] H{Newsgroups: a.b} H{Subject: two} bytes=41");
    // The last article ends with the stream, so its 37 bytes include no following mark.
    EXPECT_EQ(f.seen[2],
              "article[#! rnews 1] H{Newsgroups: a.c} H{Subject: three} B{last} "
              "bytes=37");

    // An article without its "#! rnews " line is no message; "#!rnews" is not the mark.
    Framed bare = frame("Newsgroups: a.b\n\nbody\n#!rnews 3\n", BatchFraming::News);
    EXPECT_EQ(bare.result.messages, 0);
    EXPECT_TRUE(logged(bare, 4, "Empty UUCP pkt D.data"));
}

TEST_F(BatchesTest, BsmtpTwoMessages) {
    Framed f = frame(kBsmtp, BatchFraming::Bsmtp);
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
    EXPECT_EQ(f.result.messages, 2);
    ASSERT_EQ(f.seen.size(), 2u);
    // The envelope line is built from the MAIL command, and the recipients are joined with blanks.
    // The stuffed dot is removed from the text but still counted, as is the end mark: 13 + 1 + 11
    // + 2 = 27.
    EXPECT_EQ(f.seen[0],
              "mail[From alice@hosta Tue Dec 15 04:05:06 2026 remote from hosta] "
              "to[bob@fido.example carol@fido.example] dot H{Subject: one} B{.two dots} "
              "bytes=27");
    // Only erin appears here: the recipients of the first message must not carry over into the
    // second.
    EXPECT_EQ(f.seen[1],
              "mail[From dave@hosta Tue Dec 15 04:05:06 2026 remote from hosta] "
              "to[erin@fido.example] dot H{Subject: two} B{text} bytes=21");
    EXPECT_TRUE(logged(f, 0, "bsmtp HELO hosta"));
    EXPECT_TRUE(logged(f, 0, "bsmtp from alice@hosta"));
    EXPECT_TRUE(logged(f, 0, "bsmtp   to carol@fido.example"));
    EXPECT_TRUE(logged(f, 0, "bsmtp cmd 'NOOP'"));
    EXPECT_FALSE(logged(f, 0, "Unexpected EOF"));
}

TEST_F(BatchesTest, BsmtpFaultyStreams) {
    struct Case {
        const char* name;
        const char* data;
        int messages;
        std::vector<std::string> firstSenders;  // the senders of the converted messages
        std::vector<std::pair<int, std::string>> logs;
    };
    // A body skipped for want of a sender or recipient is still read up to its lone dot; ".hidden"
    // does not end it. A stream that ends inside DATA still yields its message, while one that
    // ends among the commands yields none and logs "Unexpected EOF". With both sender and
    // recipient missing, both warnings are expected.
    const Case cases[] = {
        {"no sender: skipped to its dot, next converted",
         "HELO x\nRCPT TO:<b@f>\nDATA\nSubject: lost\n\n.hidden\n.\n"
         "MAIL FROM:<a@h>\nRCPT TO:<b@f>\nDATA\n\nok\n.\nQUIT\n",
         1,
         {"From a@h "},
         {{4, "No sender in bsmtp file, skip mail"}}},
        {"no recipient",
         "MAIL FROM:<a@h>\nDATA\n\nlost\n.\nQUIT\n",
         0,
         {},
         {{4, "No recipient in bsmtp file, skip mail"}}},
        {"first line is a command, not a greeting",
         "MAIL FROM:<a@h>\nRCPT TO:<b@f>\nDATA\n\nfirst\n.\nQUIT\n",
         1,
         {"From a@h "},
         {}},
        {"text after QUIT starts a new session",
         "HELO x\nMAIL FROM:<a@h>\nRCPT TO:<b@f>\nDATA\n\none\n.\nQUIT\n"
         "HELO y\nMAIL FROM:<c@h>\nRCPT TO:<d@f>\nDATA\n\ntwo\n.\nQUIT\n",
         2,
         {"From a@h ", "From c@h "},
         {{0, "bsmtp cmd 'HELO y'"}}},
        {"QUIT drops an unfinished envelope",
         "MAIL FROM:<a@h>\nRCPT TO:<b@f>\nQUIT\nDATA\n\nstray\n.\n",
         0,
         {},
         {{4, "No sender in bsmtp file, skip mail"}}},
        {"end inside the command phase",
         "HELO x\nMAIL FROM:<a@h>\nRCPT TO:<b@f>\n",
         0,
         {},
         {{0, "Unexpected EOF"}}},
        {"end inside DATA",
         "MAIL FROM:<a@h>\nRCPT TO:<b@f>\nDATA\nSubject: cut\n",
         1,
         {"From a@h "},
         {}},
        {"greeting only", "HELO x\n", 0, {}, {{4, "Empty UUCP pkt D.data"}}},
        {"QUIT after a greeting ends quietly", "HELO x\nQUIT\n", 0, {}, {}},
        {"DATA alone on the last line",
         "DATA\n",
         0,
         {},
         {{4, "No recipient in bsmtp file, skip mail"}, {4, "No sender in bsmtp file, skip mail"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framed f = frame(c.data, BatchFraming::Bsmtp);
        EXPECT_EQ(f.result.messages, c.messages);
        // This has to be an ASSERT: the loop below uses the same index for both lists.
        ASSERT_EQ(f.seen.size(), c.firstSenders.size());
        // rfind with position 0 looks only at the start of the string, so this is a prefix test.
        // The blank ending each expected sender keeps "a@h" from matching a longer address.
        for (size_t i = 0; i < f.seen.size(); ++i)
            EXPECT_EQ(f.seen[i].rfind("mail[" + c.firstSenders[i], 0), 0u) << f.seen[i];
        // Only the listed entries are looked for; further log lines do not fail a case.
        for (const auto& [level, text] : c.logs) EXPECT_TRUE(logged(f, level, text)) << text;
    }

    // Lines after the final QUIT (a trailing blank line, a stray command) end the stream
    // normally: no warning, no "Unexpected EOF".
    for (const char* tail : {"\n", "NOOP\n\n"}) {
        SCOPED_TRACE(tail);
        Framed f = frame(std::string(kBsmtpOne) + "QUIT\n" + tail, BatchFraming::Bsmtp);
        EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
        EXPECT_EQ(f.result.messages, 1);
        // Level 4 is the level of the warnings expected in the cases above, so nothing at that
        // level or higher may appear.
        for (const auto& e : f.log) EXPECT_LT(e.level, 4) << e.text;
        EXPECT_FALSE(logged(f, 0, "Unexpected EOF"));
    }

    // The null reverse-path "<>" of a bounce is not lost: its envelope names MAILER-DAEMON,
    // and the next message follows with its own sender.
    Framed bounce = frame("MAIL FROM:<>\nRCPT TO:<b@f>\nDATA\n\nreturned\n.\n" +
                              std::string(kBsmtpOne).substr(7) + "QUIT\n",
                          BatchFraming::Bsmtp);
    // The second message is kBsmtpOne without its greeting, so it follows the bounce within the
    // same session.
    EXPECT_EQ(bounce.result.messages, 2);
    ASSERT_EQ(bounce.seen.size(), 2u);
    EXPECT_EQ(bounce.seen[0].rfind("mail[From MAILER-DAEMON ", 0), 0u) << bounce.seen[0];
    EXPECT_EQ(bounce.seen[1].rfind("mail[From a@h ", 0), 0u) << bounce.seen[1];
    // An empty sender is still a sender given. The warning belongs to an envelope that has none,
    // so the two states must not be told apart by an empty string alone.
    EXPECT_FALSE(logged(bounce, 4, "No sender in bsmtp file, skip mail"));
}

TEST_F(BatchesTest, BsmtpAsMailersWriteIt) {
    // No greeting and no QUIT: the stream ends after the last dot line. That is a normal end.
    Framed f = frame(std::string(kBsmtpOne).substr(7) +
                         "MAIL FROM:<c@h>\nRCPT TO:<d@f>\nDATA\n"
                         "\ntwo\n.\n",
                     BatchFraming::Bsmtp);
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
    EXPECT_EQ(f.result.messages, 2);
    for (const auto& e : f.log) EXPECT_LT(e.level, 4) << e.text;
    EXPECT_FALSE(logged(f, 0, "Unexpected EOF"));

    struct Case {
        const char* name;
        const char* data;
        std::vector<std::string> seen;  // start of each converted message
        std::vector<std::pair<int, std::string>> logs;
    };
    // Recipients reach the sink as one blank-separated string, so an address with a blank inside
    // would read as two; it is dropped with a warning. The closing bracket in "to[d@f]" proves
    // that no other recipient is left, such as x@f from before RSET. In the last case the skipped
    // body holds lines that look like commands, with and without dots before them; only the lone
    // dot ends it.
    const Case cases[] = {
        {"RSET clears the envelope",
         "MAIL FROM:<a@h>\nRCPT TO:<x@f>\nRSET\nMAIL FROM:<c@h>\nRCPT TO:<d@f>\nDATA\n\nt\n.\n",
         {"mail[From c@h Tue Dec 15 04:05:06 2026 remote from hosta] to[d@f]"},
         {}},
        {"a sender of blanks is the null reverse-path",
         "MAIL FROM:< >\nRCPT TO:<d@f>\nDATA\n\nt\n.\n",
         {"mail[From MAILER-DAEMON Tue"},
         {}},
        {"RCPT TO:<> names nobody",
         "MAIL FROM:<a@h>\nRCPT TO:<>\nRCPT TO:<d@f>\nDATA\n\nt\n.\n",
         {"mail[From a@h Tue Dec 15 04:05:06 2026 remote from hosta] to[d@f]"},
         {}},
        {"a sender holding a blank is skipped",
         "MAIL FROM:<a b@h>\nRCPT TO:<d@f>\nDATA\n\nt\n.\n",
         {},
         {{4, "Envelope address a b@h holds a blank, skipped"},
          {4, "No sender in bsmtp file, skip mail"}}},
        {"a quoted recipient holding a blank is skipped, the others keep the message",
         "MAIL FROM:<a@h>\nRCPT TO:<\"d e\"@f>\nRCPT TO:<g@f>\nDATA\n\nt\n.\n",
         {"mail[From a@h Tue Dec 15 04:05:06 2026 remote from hosta] to[g@f]"},
         {{4, "Envelope address \"d e\"@f holds a blank, skipped"}}},
        {"a skipped message's dot-stuffed body is never read as commands",
         "MAIL FROM:<a@h>\nDATA\n\n..\n.MAIL FROM:<evil@h>\n..RCPT TO:<x@f>\nDATA\n.\n"
         "MAIL FROM:<c@h>\nRCPT TO:<d@f>\nDATA\n\nt\n.\n",
         {"mail[From c@h Tue Dec 15 04:05:06 2026 remote from hosta] to[d@f]"},
         {{4, "No recipient in bsmtp file, skip mail"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Framed g = frame(c.data, BatchFraming::Bsmtp);
        ASSERT_EQ(g.seen.size(), c.seen.size());
        for (size_t i = 0; i < g.seen.size(); ++i)
            EXPECT_EQ(g.seen[i].rfind(c.seen[i], 0), 0u) << g.seen[i];
        for (const auto& [level, text] : c.logs) EXPECT_TRUE(logged(g, level, text)) << text;
        // None of these streams has a QUIT, and ending after a dot line must not be taken for a
        // cut-off session.
        EXPECT_FALSE(logged(g, 0, "Unexpected EOF"));
    }
}

TEST_F(BatchesTest, BsmtpWrittenByEximFramesWithoutWarnings) {
    KESTRA_REQUIRE_PEER("exim");
    // exim's transport with use_bsmtp writes no HELO and no QUIT; the stream ends after the
    // last dot line.
    const std::string ex = dir->path() + "/exim";
    ASSERT_EQ(platform_mkdir(ex), 0);
    // exim never delivers as root: the file is written as nobody, into a directory of its own
    // under /tmp (the test's directories are closed to other users).
    namespace fs = std::filesystem;
    // The random number keeps runs at the same time from sharing, and removing, each other's
    // directory.
    const fs::path outDir =
        fs::path("/tmp") / ("kestra_exim_" + std::to_string(std::random_device{}()));
    fs::create_directories(outDir);
    // The mode given at creation is narrowed by the umask, so it is opened up in a separate step;
    // otherwise nobody could not write there.
    fs::permissions(outDir, fs::perms::all);
    // The ASSERT macros below return from the test at once; a destructor removes the directory on
    // those paths as well.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{outDir};
    // One router accepts every address and hands it to one transport, which appends to out.bsmtp,
    // so both messages end up in the same file. exim puts "main" for %s in the log path, which
    // gives the mainlog read further down when the output is wrong.
    test::write_file(ex + "/exim.conf",
                     "primary_hostname = hosta\nspool_directory = " + ex +
                         "/spool\nlog_file_path = " + ex +
                         "/%slog\nkeep_environment =\nnever_users =\nexim_user = root\n"
                         "exim_group = root\ntrusted_users = root\nuntrusted_set_sender = *\n"
                         "acl_smtp_rcpt = accept_all\nacl_not_smtp = accept_all\n"
                         "begin acl\naccept_all:\n  accept\n"
                         "begin routers\nall:\n  driver = accept\n  transport = batch\n"
                         "begin transports\nbatch:\n  driver = appendfile\n  file = " +
                         outDir.string() + "/out.bsmtp\n  use_bsmtp\n  user = nobody\n");
    // The dot is stuffed here because this is SMTP input too. exim removes it on reading and adds
    // it again on writing, so the framing must get back ".leading dot".
    const std::string in =
        "HELO hosta\nMAIL FROM:<alice@hosta>\nRCPT TO:<bob@fido.example>\nDATA\n"
        "Subject: one\n\n..leading dot\ntext\n.\n"
        "MAIL FROM:<>\nRCPT TO:<carol@fido.example>\nDATA\nSubject: two\n\nbounce\n.\nQUIT\n";
    // -bS reads batched SMTP from standard input. -odi delivers in the foreground, so the output
    // file is complete when exim returns.
    auto exim = test::run_program("exim", {"-C", ex + "/exim.conf", "-odi", "-bS"}, {}, in);
    ASSERT_EQ(exim.status, 0) << exim.out << exim.err;
    const std::string out = test::read_file((outDir / "out.bsmtp").string());
    ASSERT_NE(out.find("MAIL FROM"), std::string::npos) << out << test::read_file(ex + "/mainlog");
    // Checks the premise of the test: with a greeting in the output, the frame below would no
    // longer cover a stream that begins with MAIL.
    EXPECT_EQ(out.find("HELO"), std::string::npos) << out;

    Framed f = frame(out, BatchFraming::Bsmtp);
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::Finished);
    EXPECT_EQ(f.result.messages, 2);
    ASSERT_EQ(f.seen.size(), 2u);
    EXPECT_EQ(f.seen[0].rfind("mail[From alice@hosta ", 0), 0u) << f.seen[0];
    EXPECT_NE(f.seen[0].find("B{.leading dot}"), std::string::npos) << f.seen[0];
    EXPECT_EQ(f.seen[1].rfind("mail[From MAILER-DAEMON ", 0), 0u) << f.seen[1];
    for (const auto& e : f.log) EXPECT_LT(e.level, 4) << e.text;
    EXPECT_FALSE(logged(f, 0, "Unexpected EOF"));
}

TEST_F(BatchesTest, CrLfStreamsFrameLikeTheirLfTwins) {
    struct Case {
        BatchFraming framing;
        const char* data;
    };
    const Case cases[] = {
        {BatchFraming::Rmail, kRmail},
        {BatchFraming::News, kNews},
        {BatchFraming::Bsmtp, kBsmtp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // The recipients given here show up in the rmail records; an article is handed over
        // without any.
        Framed lf = frame(c.data, c.framing, "rcpt");
        Framed crlf = frame(to_crlf(c.data), c.framing, "rcpt");
        EXPECT_EQ(crlf.result.outcome, lf.result.outcome);
        EXPECT_EQ(crlf.result.messages, lf.result.messages);
        // The records include the byte counts, so the CR of each line end must not be counted
        // although it makes the file longer.
        EXPECT_EQ(crlf.seen, lf.seen);
        ASSERT_EQ(crlf.log.size(), lf.log.size());
        for (size_t i = 0; i < lf.log.size(); ++i) EXPECT_EQ(crlf.log[i].text, lf.log[i].text);
    }
}

TEST_F(BatchesTest, OversizedMessageEndsTheJob) {
    // The 3000-byte line alone exceeds the limit of 1024 given below. The second article shows
    // that reading stops there instead of going on at the next mark.
    std::string news = "#! rnews 1\nSubject: big\n\n" + std::string(3000, 'x') +
                       "\n#! rnews 2\nSubject: never read\n\n";
    Framed f = frame(news, BatchFraming::News, "", 1024);
    EXPECT_EQ(f.result.outcome, JobMessages::Outcome::TooLarge);
    // The oversized article counts because it had already been handed to the sink when the limit
    // was hit.
    EXPECT_EQ(f.result.messages, 1);

    // No single line is near the limit: each RCPT line is 40 bytes, and 16 + 100 * 40 = 4016
    // exceeds 1024 only as a sum. The envelope is therefore limited as well, not just the text
    // after DATA.
    std::string envelope = "MAIL FROM:<a@h>\n";
    for (int i = 0; i < 100; ++i) envelope += "RCPT TO:<someone.with.a.long.name@fido>\n";
    Framed g = frame(envelope + "DATA\n\nx\n.\n", BatchFraming::Bsmtp, "", 1024);
    EXPECT_EQ(g.result.outcome, JobMessages::Outcome::TooLarge);
    // The limit is hit before DATA, so nothing reaches the sink and the count stays at zero.
    EXPECT_EQ(g.result.messages, 0);
}

}  // namespace
}  // namespace kestra
