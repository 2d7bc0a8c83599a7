// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the mailing-list control file, its lookups and the mlinfo listing.
#include "config/mailinglist.h"

#include <string>
#include <vector>

#include "common/testutil.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

// Parses control lines straight into the global cfg and captures the log beside it. Tests read the
// lists back by index, so the order in which a test parses its lines matters.
class MailingListTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        log = std::make_unique<test::LogCapture>(dir->path());
    }
    // The capture is built on the directory of the base class, so it is released before the base
    // class tears down, in reverse of SetUp.
    void TearDown() override {
        log.reset();
        TestEnv::TearDown();
    }
    // The reference points into cfg.mailingLists. Adding another list may move the elements, so
    // take it from the last line a test parses, or index cfg.mailingLists afterwards.
    const MailingList& parse(std::string line) {
        EXPECT_EQ(mailinglist_line(line), 0);
        return cfg.mailingLists.back();
    }
    // Each call starts a capture of its own and ends it by fetching the text; the listing covers
    // all lists parsed so far.
    std::string mlinfo() {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(print_mlinfo());
        return testing::internal::GetCapturedStdout();
    }
    std::unique_ptr<test::LogCapture> log;
};

TEST_F(MailingListTest, PlainSenderList) {
    const MailingList& l = parse(
        "name=list-address sender=list-sender local=john echoarea=MYLIST owner=boss "
        "userlist=members.txt");
    EXPECT_EQ(l.name, "list-address");
    EXPECT_EQ(l.sender, "list-sender");
    EXPECT_FALSE(l.headerFlag);
    EXPECT_EQ(l.local, "john");
    EXPECT_EQ(l.echoarea, "MYLIST");
    EXPECT_EQ(l.owner, "boss");
    EXPECT_EQ(l.userlist, "members.txt");
    EXPECT_EQ(mlinfo(), "list-address\n  list-sender\n---\n");
    EXPECT_TRUE(log->entries().empty()) << log->dump();

    // Sender or area must match together with the local user, both without regard to case. The
    // right sender with user jane gives nullptr, not the nearest list.
    EXPECT_EQ(find_list_by_sender("LIST-Sender", "JOHN"), &l);
    EXPECT_EQ(find_list_by_sender("list-sender", "jane"), nullptr);
    EXPECT_EQ(find_list_by_area("mylist", "john"), &l);
    EXPECT_EQ(find_list_by_area("MYLIST", "jane"), nullptr);
    // This list was given without "!", so the header lookup passes over it although the value of
    // the header equals its sender.
    EXPECT_EQ(find_list_by_header({"Sender: list-sender"}, "john"), nullptr);
}

TEST_F(MailingListTest, HeaderSender) {
    // Quoted with a blank after the colon: the blank stays, so the header never matches.
    parse("name=quoted sender=\"!X-List: talk@example.net\" local=john echoarea=Q");
    // Unquoted without the blank: found by the header, blanks skipped on the mail's side.
    parse("name=plain sender=!X-List:talk@example.net local=john echoarea=P");
    // A double quote right after the colon is skipped.
    parse("name=inner sender=!List-Id:\"inner.example.net\" local=john echoarea=I");
    // The text after "!" is cut behind the colon: the header name keeps the colon, and whatever
    // follows, here with its leading blank, becomes the sender.
    EXPECT_EQ(cfg.mailingLists[0].sender, " talk@example.net");
    EXPECT_EQ(cfg.mailingLists[0].headerName, "X-List:");
    EXPECT_TRUE(cfg.mailingLists[0].headerFlag);
    EXPECT_EQ(cfg.mailingLists[2].sender, "inner.example.net");

    StringList headers{"From: someone@example.com", "x-list:   TALK@example.net",
                       "List-Id: inner.example.net"};
    // Two headers match here, X-List and List-Id. The result is the list defined first, whose
    // header also comes first in the mail.
    EXPECT_EQ(find_list_by_header(headers, "john"), &cfg.mailingLists[1]);
    EXPECT_EQ(find_list_by_header({"List-Id: inner.example.net"}, "john"), &cfg.mailingLists[2]);
    EXPECT_EQ(find_list_by_header(headers, "jane"), nullptr);
    // The colon is part of the stored name, so "X-List:" does not match the beginning of
    // "X-List-Other:".
    EXPECT_EQ(find_list_by_header({"X-List-Other: talk@example.net"}, "john"), nullptr);
    // The sender lookup compares header-form senders too.
    EXPECT_EQ(find_list_by_sender("talk@example.net", "john"), &cfg.mailingLists[1]);

    // The first list shows three blanks before the address: two are the indent of the listing, the
    // third is the blank kept in its sender.
    EXPECT_EQ(mlinfo(),
              "quoted\n   talk@example.net (Header X-List:)\n---\n"
              "plain\n  talk@example.net (Header X-List:)\n---\n"
              "inner\n  inner.example.net (Header List-Id:)\n---\n");
}

// Each faulty line must log exactly one message. Level 4 goes with a bad or unknown field, level 5
// with a list that lacks its sender; parse() still expects 0 in both cases.
TEST_F(MailingListTest, FieldMessages) {
    struct Case {
        std::string line;
        std::string wantLog;  // "" for none
        int level;
    };
    for (const Case& c : std::vector<Case>{
             {"name=a sender=s status=closed", "Bad command status closed", 4},
             {"name=a sender=s subscribe=never", "Bad command subscribe never", 4},
             {"name=a sender=s color=red", "Unknown mailinglist command color red", 4},
             {"name=a sender=s bare", "Unknown mailinglist command bare ", 4},
             {"name=a sender=!NoColon", "No RFC header name 'NoColon'", 4},
             {"name=nosender echoarea=X", "You must define sender=... for nosender", 5},
         }) {
        SCOPED_TRACE(c.line);
        // Cleared for each case, or the count of one entry below would include the messages of
        // earlier cases. The lists themselves are kept and add up.
        log->clear();
        parse(c.line);
        EXPECT_TRUE(log->has(c.level, c.wantLog)) << log->dump();
        EXPECT_EQ(log->entries().size(), 1u) << log->dump();
    }
    // Index 4 is the fifth case, so reordering the table breaks this. Without a colon there is no
    // header name to cut out, and the sender stays a plain one with its "!".
    const MailingList& nocolon = cfg.mailingLists[4];
    EXPECT_EQ(nocolon.sender, "!NoColon");
    EXPECT_FALSE(nocolon.headerFlag);
    // Every line makes a list, even one without sender; it is never found by sender.
    EXPECT_EQ(cfg.mailingLists.size(), 6u);
    // An empty search word is the one value that would equal a missing sender, so it has to be
    // refused.
    EXPECT_EQ(find_list_by_sender("", ""), nullptr);
}

// A key counts when it begins with a known word in any case: NAMES gives name, locality gives
// local. The values of status and subscribe are judged by their beginning too, and are stored as
// written.
TEST_F(MailingListTest, KeysByTheirBeginningAndAcceptedValues) {
    const MailingList& l =
        parse("NAMES=foo SENDERS=bar status=Moderated-list subscribe=OWNER-only Echo=E locality=x");
    EXPECT_EQ(l.name, "foo");
    EXPECT_EQ(l.sender, "bar");
    EXPECT_EQ(l.status, "Moderated-list");
    EXPECT_EQ(l.subscribe, "OWNER-only");
    EXPECT_EQ(l.echoarea, "");  // "Echo" does not begin with "echoarea"
    EXPECT_EQ(l.local, "x");
    EXPECT_TRUE(log->has(4, "Unknown mailinglist command Echo E"));
}

// The default user is settled at two moments: a list read after the FidoUser lines gets john
// stored in local, while one read before them is resolved at the lookup.
TEST_F(MailingListTest, ListWithoutLocalUsesTheFirstUser) {
    // Read before any FidoUser line: the first entry counts once it exists.
    parse("name=early sender=early-s echoarea=E");
    // nullopt means that the line was accepted. John must come first, since the order of these two
    // lines decides who is the default.
    ASSERT_EQ(fidouser_parse("john John 2:240/5"), std::nullopt);
    ASSERT_EQ(fidouser_parse("jane Jane 2:240/6"), std::nullopt);
    const MailingList& l = parse("name=l sender=s echoarea=A");
    EXPECT_EQ(l.local, "john");
    EXPECT_EQ(find_list_by_area("a", "john"), &l);
    EXPECT_EQ(find_list_by_area("a", "jane"), nullptr);
    EXPECT_EQ(find_list_by_sender("early-s", "john"), &cfg.mailingLists[0]);
    EXPECT_EQ(find_list_by_area("e", "jane"), nullptr);
}

// The keyword itself reads control.ml, so the lists are there as soon as config_keyword returns,
// and the directory is stored with a slash at its end.
TEST_F(MailingListTest, ControlFileReadAtOnce) {
    ASSERT_TRUE(config_keyword("MailinglistDir", test::data_path("config/lists")));
    EXPECT_EQ(cfg.MailinglistDir, test::data_path("config/lists") + "/");
    ASSERT_EQ(cfg.mailingLists.size(), 2u);
    EXPECT_TRUE(log->has(2, "2 mailing lists defined")) << log->dump();
    EXPECT_EQ(cfg.mailingLists[0].status, "free");
    EXPECT_EQ(cfg.mailingLists[1].name, "fido-ml@example.net");
    EXPECT_EQ(find_list_by_header({"X-Mailing-List: fido-ml@example.net"}, "jane"),
              &cfg.mailingLists[1]);

    // A second directory adds its lists; the count covers all lists.
    log->clear();
    ASSERT_TRUE(config_keyword("MailinglistDir", test::data_path("config/onelist")));
    EXPECT_EQ(cfg.mailingLists.size(), 3u);
    EXPECT_TRUE(log->has(2, "3 mailing lists defined")) << log->dump();
}

// Checks the singular wording for a count of one, then a directory without control.ml.
TEST_F(MailingListTest, OneListAndMissingFile) {
    ASSERT_TRUE(config_keyword("MailinglistDir", test::data_path("config/onelist")));
    EXPECT_TRUE(log->has(2, "1 mailing list defined")) << log->dump();

    // Lists of an earlier directory stay in cfg, so they are removed here to let the check for an
    // empty list mean something.
    cfg.mailingLists.clear();
    log->clear();
    // A missing control file is logged, yet the keyword still counts as accepted and no number of
    // lists is reported.
    ASSERT_TRUE(config_keyword("MailinglistDir", dir->path()));
    EXPECT_TRUE(cfg.mailingLists.empty());
    EXPECT_TRUE(log->contains("Could not open " + dir->path() + "/control.ml")) << log->dump();
    EXPECT_FALSE(log->contains("defined"));
}

}  // namespace
}  // namespace kestra
