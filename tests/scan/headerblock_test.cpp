// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the header block as Fido users write it and of the RFC cleanliness of what the
// scan side writes: address lists, once-only headers, 8-bit values, blind copies, long lines.
// Messages go through the real packet reader (so wrapping happens as in a run) and every
// mail and article is judged by python's email package with the strict policy.
#include "scan/headerblock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "address/msgid.h"
#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"

namespace kestra {
namespace {

using test::JobData;
using test::LogCapture;

// Each input runs through both functions. split_address_list yields the entries between top-level
// commas as written, quotes and comments included. address_list_mailboxes puts a group's members
// in place of the group, so "undisclosed-recipients:;" is one item but no mailbox, while "friends:
// ..." becomes two. An unclosed quote or comment swallows the rest, commas and all, into one item,
// and empty entries vanish.
TEST(AddressList, SplitsAsRfc5322) {
    struct Case {
        const char* input;
        std::vector<std::string> items;
        std::vector<std::string> mailboxes;
    } cases[] = {
        {"a@x, b@y", {"a@x", "b@y"}, {"a@x", "b@y"}},
        {"\"Doe, John\" <john@example.net>, b@y",
         {"\"Doe, John\" <john@example.net>", "b@y"},
         {"\"Doe, John\" <john@example.net>", "b@y"}},
        {"john@x (Doe, (the, elder) John), b@y",
         {"john@x (Doe, (the, elder) John)", "b@y"},
         {"john@x (Doe, (the, elder) John)", "b@y"}},
        {"\"a \\\" , b\" <q@x>", {"\"a \\\" , b\" <q@x>"}, {"\"a \\\" , b\" <q@x>"}},
        {"<@r1,@r2:j@x>, k@[1.2,3]",
         {"<@r1,@r2:j@x>", "k@[1.2,3]"},
         {"<@r1,@r2:j@x>", "k@[1.2,3]"}},
        {"undisclosed-recipients:;", {"undisclosed-recipients:;"}, {}},
        {"friends: a@x, \"B, b\" <b@y>; c@z",
         {"friends: a@x, \"B, b\" <b@y>;", "c@z"},
         {"a@x", "\"B, b\" <b@y>", "c@z"}},
        {" , ,a@x,", {"a@x"}, {"a@x"}},
        {"\"never closed, a@x", {"\"never closed, a@x"}, {"\"never closed, a@x"}},
        {"(open comment, a@x", {"(open comment, a@x"}, {"(open comment, a@x"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> items;
        for (const ListedAddress& a : split_address_list(c.input)) items.push_back(a.text);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(address_list_mailboxes(c.input), c.mailboxes);
    }
    // The group's name comes back without its colon, and the blank inside it is kept.
    auto group = split_address_list("Team A: x@y;");
    ASSERT_EQ(group.size(), 1u);
    EXPECT_TRUE(group[0].isGroup);
    EXPECT_EQ(group[0].groupName, "Team A");
}

TEST(HeaderLines, FoldedAtBlanksAndNeverLongerThanTheLimit) {
    std::string words;
    // The first ten words add 6 characters each and the other thirty 7, so with "Subject:" the
    // unfolded line has 278 characters and has to be broken several times.
    for (int i = 0; i < 40; ++i) words += " word" + std::to_string(i);
    std::string folded = fold_header("Subject:" + words);
    EXPECT_LE(longest_line(folded), kRfcFoldWidth);
    std::string unfolded = folded;
    // Only the newlines are taken out, so equality shows that a fold goes in front of a blank
    // already there: no blank is added, lost or changed.
    std::erase(unfolded, '\n');
    EXPECT_EQ(unfolded, "Subject:" + words);
    // A word longer than any line: an unstructured value goes as encoded words, a structured
    // one cannot be written.
    std::string longWord(1500, 'x');
    auto subject = header_field("Subject", "see " + longWord, "CP437");
    ASSERT_TRUE(subject);
    EXPECT_LE(longest_line(*subject), kRfcFoldWidth);
    EXPECT_FALSE(header_field("References", "<" + longWord + "@x>", "CP437"));
    // A newsgroup name is an identifier that must stay literal, so a value with an 8-bit character
    // gets no header at all instead of an encoded word.
    EXPECT_FALSE(header_field("Newsgroups", "de.k\x94ln", "CP437"));
    // A display name in 8 bits is encoded, the address stays as it is.
    EXPECT_EQ(header_field("Cc", "J\x81rgen <j@x>, plain@y", "CP437"),
              "Cc: =?ISO-8859-1?Q?J=FCrgen?= <j@x>, plain@y");
    // Encoding helps a display name only. An 8-bit character inside the address itself makes the
    // whole field fail.
    EXPECT_FALSE(header_field("Cc", "j\x81@x", "CP437"));
    // "=" becomes =3D because it introduces an escape. The tab becomes =09 because blanks at the
    // end of a line may be lost on the way; the space in front of it is then no longer last and
    // stays literal.
    EXPECT_EQ(quoted_printable_line("a=b \t"), "a=3Db =09\n");
    // Text without any blank still has to be broken, by soft line breaks that a decoder removes
    // again. 76 characters is the limit quoted-printable sets for an encoded line.
    std::string qp = quoted_printable_line(std::string(200, 'y'));
    EXPECT_LE(longest_line(qp), 76u);
}

// python's email package with the strict policy: every header's value as a reader decodes
// it, header names that occur more than once, defects, the longest line and the body.
constexpr const char* kStrictJudge = R"(import sys, email, email.policy
once = ('subject', 'organization', 'reply-to', 'in-reply-to', 'references', 'to', 'cc',
        'from', 'date', 'message-id', 'newsgroups', 'distribution', 'mime-version',
        'content-type', 'content-transfer-encoding')
for path in sys.argv[1:]:
    raw = open(path, 'rb').read()
    if raw.startswith(b'From '):
        raw = raw.split(b'\n', 1)[1]
    print('FILE')
    print('LONGEST ' + str(max(len(l) for l in raw.split(b'\n'))))
    try:
        msg = email.message_from_bytes(raw, policy=email.policy.strict)
        for name, value in msg.items():
            print('H ' + name + ': ' + ascii(str(value))[1:-1])
            for d in getattr(value, 'defects', ()):
                print('DEFECT ' + name + ': ' + type(d).__name__)
        for d in msg.defects:
            print('DEFECT ' + type(d).__name__)
        for name in once:
            if len(msg.get_all(name) or []) > 1:
                print('DUP ' + name)
        body = msg.get_payload(decode=True).decode('latin-1')
        print('BODY ' + ascii(body)[1:-1])
    except Exception as e:
        print('ERROR ' + ascii(repr(e)))
)";

// The judge's answer about one file, filled line by line in judge_jobs. Headers are a multimap so
// that a repeated name keeps all its values and a test can count them.
struct Judged {
    std::string out;                                  // the judge's whole answer
    std::multimap<std::string, std::string> headers;  // lower-case name -> decoded value
    std::string body;
    size_t longest = 0;
};

// A test calls gate_text to turn one Fido message into jobs in the spool, then only_clean_job to
// have python parse them and to check the general rules, and last compares single headers through
// header() and escaped(). The jobs stay in the spool until empty_spool, which is why the table
// tests call that first in each case.
class HeaderBlockTest : public test::ScanTest {
  protected:
    // Writes a netmail (or an echomail when area is given) from Joe Sender into a packet as a
    // Fido editor would and gates it through the packet reader.
    void gate_text(const std::string& toName, const std::string& subject,
                   const std::vector<std::string>& text, const std::string& area = "",
                   const std::string& reply = "") {
        // The old value is kept because cfg outlives this call, and it is put back before the
        // assertion below: a failing ASSERT_TRUE returns at once and would otherwise leave the
        // gateway's own address in Tonode for the rest of the test.
        FidoAddress tonode = cfg.Tonode;
        cfg.Tonode = cfg.UUCPaddr;  // a packet for the gateway itself
        std::string path;
        PktHandle pkt = pkt_open_to_tonode(path);
        cfg.Tonode = tonode;
        ASSERT_TRUE(pkt);
        pkt_msg_header(pkt.get(), test::addr(2, 240, 6, 2), cfg.UUCPaddr, 0, 0, subject, "",
                       "Joe Sender", toName, area, "");
        // A control line starts with the byte 0x01 and ends with CR. It comes before the text
        // lines, so the header block is still the first real text of the message.
        if (!reply.empty()) pkt_printf(pkt.get(), "\x01REPLY: %s\r", reply.c_str());
        for (const std::string& line : text) pkt_write_string(pkt.get(), line + "\r");
        // The zero byte ends this message's text and the zero word ends the packet. Without the
        // word the reader would call the packet damaged and the check for Done below would fail.
        pkt_write_char(pkt.get(), 0);
        pkt_write_word(pkt.get(), 0);
        ASSERT_EQ(pkt_close(pkt), 0);
        // A user's editor names itself, not the gateway.
        std::string bytes = test::read_file(path);
        const std::string pid = std::string("\x01PID: ") + kPktPid + "\r";
        // If the line were missing, find would give npos and replace would throw, so the test
        // stops here with a clear failure instead.
        ASSERT_NE(bytes.find(pid), std::string::npos);
        // The replacement may differ in length, since the text ends at its zero byte and the
        // packet holds no length or offset that would have to follow. With the gateway's own PID
        // left in, the message could be taken for a reply of the gateway and dropped.
        bytes.replace(bytes.find(pid), pid.size(), "\x01PID: FidoEdit 2.0\r");
        test::write_file(path, bytes);
        // The reader hands each message over with the packet's origin address and the last text
        // line, and passes on what fido_to_rfc returns. A false would turn the status into Kept,
        // so Done also says that the message was dealt with.
        PktReadStatus status =
            pkt_read(path, nullptr, [](FidoMessage& m, const FidoAddress& o, const std::string& l) {
                return fido_to_rfc(m, o, l);
            });
        EXPECT_EQ(status, PktReadStatus::Done);
        (void)platform_remove(path);
    }

    // A fresh spool for the next case.
    void empty_spool() {
        // The directory goes with its contents and is then made anew. Jobs left from an earlier
        // case would break the next one, as only_clean_job expects exactly one.
        std::filesystem::remove_all(dir->path() + "/spool");
        ASSERT_EQ(platform_mkdir(cfg.SpoolDir), 0);
        uucp_jobs_reset();
    }

    // Runs python once for all jobs and returns one entry per file, in the order of jobs().
    std::vector<Judged> judge_jobs() {
        std::vector<Judged> out;
        std::vector<std::string> args = {"-c", kStrictJudge};
        for (const JobData& j : jobs()) args.push_back(j.path);
        // Two arguments are the option and the script, so there is no job to judge and python is
        // not started.
        if (args.size() == 2) return out;
        auto py = test::run_program("python3", args);
        EXPECT_EQ(py.status, 0) << py.err;
        std::istringstream lines(py.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line == "FILE") {
                out.emplace_back();
                continue;
            }
            // Lines before the first FILE mark belong to no entry, and back() on an empty vector
            // would be undefined.
            if (out.empty()) continue;
            Judged& j = out.back();
            j.out += line + "\n";
            if (line.rfind("LONGEST ", 0) == 0) j.longest = std::stoul(line.substr(8));
            // The judge prints the body through ascii(), which writes a newline as the two
            // characters \n, so even a long body arrives as a single line.
            if (line.rfind("BODY ", 0) == 0) j.body = line.substr(5);
            if (line.rfind("H ", 0) == 0) {
                // The first ": " ends the name, as a header name holds no colon; later ones belong
                // to the value. "H Subject: Re: x" has it at index 9, so the name is the 7
                // characters from index 2 and the value is "Re: x".
                size_t colon = line.find(": ");
                std::string name = line.substr(2, colon - 2);
                // Names are stored in lower case because header() looks them up that way. The cast
                // is needed since tolower is undefined for a negative char.
                for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
                j.headers.emplace(name, line.substr(colon + 2));
            }
        }
        return out;
    }

    // The judged mail or article, clean in every respect a reader checks.
    Judged only_clean_job() {
        std::vector<Judged> all = judge_jobs();
        EXPECT_EQ(all.size(), 1u);
        if (all.empty()) return {};
        const Judged& j = all[0];
        // The marks are searched in the whole answer, headers and body included, so a test message
        // must not itself contain ERROR, DEFECT or "DUP ".
        EXPECT_EQ(j.out.find("ERROR"), std::string::npos) << j.out;
        EXPECT_EQ(j.out.find("DEFECT"), std::string::npos) << j.out;
        EXPECT_EQ(j.out.find("DUP "), std::string::npos) << j.out;
        EXPECT_LE(j.longest, kRfcLineMax);
        for (const JobData& d : jobs()) {
            // Two limits apply: the whole message must stay within kRfcLineMax, the header part
            // also within the narrower kRfcFoldWidth. The head is cut from the raw file at the
            // first empty line, because the judge reports only one length for everything.
            std::string head = d.text.substr(0, d.text.find("\n\n"));
            EXPECT_LE(longest_line(head), kRfcFoldWidth) << head;
        }
        return j;
    }
    // Text as the judge prints it (python's ascii()).
    static std::string escaped(const std::string& text) {
        // Each byte above 0x7E stands for the Latin-1 character of that value, so 0xF6 gives \xf6,
        // just as python prints U+00F6. Quotes are copied unchanged, which matches python as long
        // as a text does not hold both ' and ".
        std::string out;
        for (char ch : text) {
            unsigned char u = static_cast<unsigned char>(ch);
            if (ch == '\n') {
                out += "\\n";
            } else if (ch == '\\') {
                out += "\\\\";
            } else if (u < 0x20 || u >= 0x7F) {
                out += "\\x";
                out += "0123456789abcdef"[u >> 4];
                out += "0123456789abcdef"[u & 15];
            } else {
                out += ch;
            }
        }
        return out;
    }
    static std::string header(const Judged& j, const std::string& name) {
        auto it = j.headers.find(name);
        return it == j.headers.end() ? "<none>" : it->second;
    }
};

TEST_F(HeaderBlockTest, HeaderBlockFormsAsUsersWriteThem) {
    KESTRA_REQUIRE_PEER("python3");
    cfg.Organization = "Gate Org";
    std::string longCc = "CC: ";
    std::vector<std::string> ccCommand;
    // The CC line and the expected recipients are built side by side. Eight entries of 37
    // characters with seven separators make a value of 310 characters, far more than one line of a
    // message or of a header can take, so it is wrapped on the way in and folded on the way out.
    for (int i = 0; i < 8; ++i) {
        longCc += (i ? ", " : "") + std::string("Person Number ") + std::to_string(i) + " <person" +
                  std::to_string(i) + "@example.org>";
        ccCommand.push_back("person" + std::to_string(i) + "@example.org");
    }
    const std::string longSubject =
        "A subject longer than the seventy-one characters a Fido header field can hold, given "
        "in the block";
    struct Case {
        const char* name;
        std::string toName;
        // A literal such as "\xE1" followed by "e" is split in two because e is a hex digit and
        // would otherwise be read as part of the escape.
        std::vector<std::string> text;
        std::string command;                         // the rmail command, "" for none
        std::map<std::string, std::string> headers;  // decoded values; "<none>": absent
        std::string body;
        // Given to gate_text as the REPLY line. The row that uses it converts a Message-ID with
        // message_id_to_msgid and expects the same ID back at the end of References, after the one
        // from the user's block. Rows that leave it out send no REPLY line.
        std::string reply = "";
    } cases[] = {
        {"a long CC line keeps every recipient",
         "bob@example.com",
         {longCc, "", "text"},
         "C rmail bob@example.com " +
             [&] {
                 std::string s;
                 for (const std::string& a : ccCommand) s += (s.empty() ? "" : " ") + a;
                 return s;
             }(),
         {{"cc", longCc.substr(4)}},
         "text\n"},
        {"once-only headers replace the gateway's own",
         "bob@example.com",
         {"Subject: " + longSubject, "Organization: Users' Own", "Reply-To: answers@example.org",
          "In-Reply-To: <earlier@example.org>", "References: <first@example.org>", "", "text"},
         "C rmail bob@example.com",
         {{"subject", longSubject},
          {"organization", "Users' Own"},
          {"reply-to", "answers@example.org"},
          {"in-reply-to", "<earlier@example.org>"},
          {"references", "<first@example.org> <abc.123@news.example.com>"}},
         "text\n",
         message_id_to_msgid("<abc.123@news.example.com>")},
        {"8-bit values are converted and encoded",
         "bob@example.com",
         {"Organization: K\x94ln", "CC: J\x81rgen M\x81ller <jm@example.de>", "",
          "Gr\x81\xE1"
          "e"},
         "C rmail bob@example.com jm@example.de",
         {{"organization", "K\xF6ln"}, {"cc", "J\xFCrgen M\xFCller <jm@example.de>"}},
         "Gr\xFC\xDF"
         "e\n"},
        {"a quoted comma does not split the address",
         "Gate Keeper",
         {"To: \"Doe, John\" <john@example.net>", "CC: x@example.org (Ex, Why)", "", "text"},
         "C rmail john@example.net x@example.org",
         {{"to", "\"Doe, John\" <john@example.net>"}, {"cc", "x@example.org"}},
         "text\n"},
        {"a group lists its mailboxes, an empty one none",
         "Gate Keeper",
         {"To: friends: a@example.org, b@example.org;", "CC: undisclosed-recipients:;", "", "text"},
         "C rmail a@example.org b@example.org",
         {{"to", "friends: a@example.org, b@example.org;"}},
         "text\n"},
        {"a blind copy never shows",
         "Gate Keeper",
         {"BCC: secret@example.org", "", "text"},
         "C rmail secret@example.org",
         {{"to", "undisclosed-recipients:;"}, {"bcc", "<none>"}},
         "text\n"},
        {"a folded line continues its header",
         "bob@example.com",
         {"CC: first@example.org,", "  second@example.org", "", "text"},
         "C rmail bob@example.com first@example.org second@example.org",
         {{"cc", "first@example.org, second@example.org"}},
         "text\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        empty_spool();
        // The packet header carries the subject "Hello" in each case. A Subject line in the block
        // has to replace it, which the count of subject headers below confirms.
        gate_text(c.toName, "Hello", c.text, "", c.reply);
        // Comparing the whole list demands one job with exactly these recipients in this order, so
        // an address lost, doubled or split at a quoted comma shows here.
        EXPECT_EQ(commands(), std::vector<std::string>{c.command});
        Judged j = only_clean_job();
        // The wanted values are Latin-1: the 0x94 that the block has in "K\x94ln" must come back
        // as 0xF6, whatever encoding the header used in between.
        for (const auto& [name, want] : c.headers)
            EXPECT_EQ(header(j, name), escaped(want)) << name;
        EXPECT_EQ(j.body, escaped(c.body));
        EXPECT_EQ(j.headers.count("subject"), 1u) << j.out;
        // The raw text is searched and not only the bcc header, so the blind recipient may not
        // turn up in a trace header or the body either. No other case uses the word.
        for (const JobData& d : jobs()) EXPECT_EQ(d.text.find("secret"), std::string::npos);
    }
}

TEST_F(HeaderBlockTest, TheGatewaysOwnValuesAreCleanAtAnyLength) {
    KESTRA_REQUIRE_PEER("python3");
    struct Case {
        const char* name;
        int linebreak;
        // The 70-character subject makes a line of 79 with "Subject: " in front, one more than the
        // 78 that RFC 5322 recommends, so it has to fold at its only blank and still decode
        // unchanged.
        std::string subject;
        std::vector<std::string> text;
        std::string wantSubject;
        std::string wantBody;
        std::string wantEncoding;
    } cases[] = {
        {"a subject that looks like an encoded word stays as written",
         78,
         "=?utf-8?q?not_encoded?=",
         {"text"},
         "=?utf-8?q?not_encoded?=",
         "text\n",
         "<none>"},
        {"a 70-character subject is folded",
         78,
         std::string(30, 'a') + " " + std::string(39, 'b'),
         {"text"},
         std::string(30, 'a') + " " + std::string(39, 'b'),
         "text\n",
         "<none>"},
        {"a 5000-octet line goes quoted-printable",
         0,
         "Long",
         {std::string(5000, 'x'), "short = line"},
         "Long",
         std::string(5000, 'x') + "\nshort = line\n",
         "quoted-printable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 turns off wrapping in the packet reader. With 78 the line of 5000 characters would
        // arrive in pieces and never need quoted-printable.
        cfg.Linebreak = c.linebreak;
        empty_spool();
        gate_text("bob@example.com", c.subject, c.text);
        Judged j = only_clean_job();
        // Python decodes encoded words, so a subject like =?utf-8?q?not_encoded?= written out
        // plainly would come back as "not encoded". It is equal only if the gateway has protected
        // it.
        EXPECT_EQ(header(j, "subject"), c.wantSubject);
        EXPECT_EQ(header(j, "content-transfer-encoding"), c.wantEncoding);
        // The body is compared after decoding: soft line breaks must vanish and the "=" of "short
        // = line" must come back as a single character.
        EXPECT_EQ(j.body, escaped(c.wantBody));
        // The Received date is an RFC 5322 date-time.
        EXPECT_NE(header(j, "received").find("; Tue, 15 Dec 2026 04:05:06 +0000"),
                  std::string::npos)
            << j.out;
    }
}

TEST_F(HeaderBlockTest, NewsTakesTheBlocksOnceOnlyHeaders) {
    KESTRA_REQUIRE_PEER("python3");
    cfg.EchomailHeaderlines = true;
    // The configured organization and distribution differ from those in the block, so the checks
    // below tell which one was used; the DUP check in only_clean_job rules out that both were
    // written.
    cfg.Organization = "Gate Org";
    cfg.Distribution = "local";
    // The area parameter stays empty here. The AREA line at the start of the text is what makes
    // the message echomail, and the header block follows directly after it.
    gate_text("All", "Hello",
              {"AREA:KESTRA.ECHO", "Subject: The real subject", "Organization: Somewhere",
               "Distribution: world", "References: <a@example.org>", "", "text"},
              "", message_id_to_msgid("<b@example.org>"));
    Judged j = only_clean_job();
    EXPECT_EQ(header(j, "subject"), "The real subject");
    EXPECT_EQ(header(j, "organization"), "Somewhere");
    EXPECT_EQ(header(j, "distribution"), "world");
    // The ID from the block comes first and the one from the REPLY line last, since References
    // runs from the oldest message to the direct parent.
    EXPECT_EQ(header(j, "references"), "<a@example.org> <b@example.org>");
}

// A refused address is returned with its reason; the mail still goes to the others.
TEST_F(HeaderBlockTest, RefusedAddressIsReturnedAndTheOthersGetTheMail) {
    LogCapture log(dir->path());
    // "Gate Keeper" is a name and no Internet address, so the recipients come from the block
    // alone. One good and one refused address share the CC line, which shows that refusal works
    // per address and not per header.
    gate_text("Gate Keeper", "Hello",
              {"To: \"Doe, John\" <john@example.net>", "CC: ok@example.org, a|b@example.org", "",
               "text"});
    EXPECT_EQ(commands(), (std::vector<std::string>{"C rmail john@example.net ok@example.org"}));
    auto r = replies();
    ASSERT_EQ(r.size(), 1u) << log.dump();
    EXPECT_NE(std::find(r[0].bodyLines.begin(), r[0].bodyLines.end(),
                        "Reason: Address not allowed: a|b@example.org"),
              r[0].bodyLines.end());
}

// The gateway's own bounce fed back into its outbound is not bounced again.
TEST_F(HeaderBlockTest, NoReplyToTheGatewaysOwnReply) {
    LogCapture log(dir->path());
    FidoMessage stranger = netmail({"text"});
    stranger.fromName = "Eve Stranger";
    stranger.toName = "bob@example.com";
    // The result is true although the mail is refused: a message answered with a bounce counts as
    // dealt with.
    ASSERT_TRUE(fido_to_rfc(stranger, cfg.Tonode, "text"));
    std::vector<FidoMessage> bounces = replies();
    ASSERT_EQ(bounces.size(), 1u);
    // The bounce is removed from the inbound directory so that an empty directory later proves
    // that no second one was written.
    for (const std::string& name : test::list_dir(dir->path() + "/in"))
        ASSERT_EQ(platform_remove(cfg.Inbound + name), 0);

    // The bounce comes back: from the gateway's name at its address, with its PID.
    FidoMessage back = bounces[0];
    // The third argument is the last text line, which the packet reader would supply in a run.
    // Dropping the message must also return true, or its packet would be kept and read again.
    ASSERT_TRUE(fido_to_rfc(back, cfg.Tonode, last_of(back)));
    EXPECT_TRUE(test::list_dir(dir->path() + "/in").empty());
    EXPECT_TRUE(log.has(4,
                        "Dropped the gateway's own message from Gate Keeper, 2:240/5 (no "
                        "reply to a reply)"))
        << log.dump();
    // A registered sender's message without destination that carries the gateway's PID (a
    // return that came back) is not returned either.
    FidoMessage returned = netmail({"text"});
    // Control lines are stored without their leading 0x01, so it is left out here as well.
    returned.controlLines.push_back(std::string("PID: ") + kPktPid);
    ASSERT_TRUE(fido_to_rfc(returned, cfg.Tonode, "text"));
    EXPECT_TRUE(test::list_dir(dir->path() + "/in").empty());
    // Silence towards the sender is not enough: no mail job may have been made for the message
    // either.
    EXPECT_TRUE(jobs().empty());
}

}  // namespace
}  // namespace kestra
