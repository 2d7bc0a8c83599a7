// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the replies into Fido: bounce, return and forward texts, templates, forwarded file
// attaches, and a bounce tossed by the real crashmail.
#include <gtest/gtest.h>

#include "pkt/crashmail_peer.h"
#include "scan/bounce.h"
#include "scan/fidorfc.h"
#include "scan/scan_fixture.h"

namespace kestra {
namespace {

using test::LogCapture;

// The tests build Fido messages with the shared scan fixture, send them through the reply code and
// read the written packets back. bounce_reply is called for its three kinds: a bounce for a sender
// who may not use the gateway, a return for a mail with errors, and a forward to another user,
// whose file attaches follow through bounce_forward_attaches. The texts come from built-in wording
// or from template files named in the configuration. The last test enters through fido_to_rfc
// instead, which chooses the reply itself, and has crashmail toss the packets.
class BounceTest : public test::ScanTest {};

// Compares whole lines, so a line with anything extra before or after the wanted text does not
// count as found.
bool has_line(const StringList& lines, const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

TEST_F(BounceTest, BounceCarriesBuiltInTextVisibleReplyAreaAndVia) {
    FidoMessage m = echomail("SOME.AREA", {"first line", "second line"});
    m.fromName = "Eve Stranger";
    m.reply = "2:240/1 0000abcd";
    // There is no registered user to pass for a stranger; name and address of the reply come from
    // the message itself.
    ASSERT_EQ(bounce_reply(ReplyKind::Bounce, m, nullptr), ReplyResult::Written);
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].subject, "Posting not allowed");
    EXPECT_EQ(r[0].fromName, "Gate Keeper");
    EXPECT_EQ(r[0].toName, "Eve Stranger");
    EXPECT_EQ(fidotoa(r[0].dest), "2:240/6.2");
    // The reply to an echomail is netmail to its author, so the area must not be set; it is only
    // mentioned in the text.
    EXPECT_FALSE(r[0].area);
    EXPECT_EQ(r[0].attribute & kAttrLocal, kAttrLocal);
    EXPECT_FALSE(r[0].reply);  // visible, not a control line
    // After the explanation and a rule of 40 "=" come subject, REPLY and area as plain text, then
    // the original lines unchanged.
    EXPECT_EQ(r[0].bodyLines, (StringList{"Hello,", "", "you are not allowed to use this gateway.",
                                          "Here is your message back.", std::string(40, '='),
                                          "Subject: Hello", "REPLY: 2:240/1 0000abcd",
                                          " AREA: SOME.AREA", "first line", "second line"}));
    // Asserted because back() on an empty list is undefined.
    ASSERT_FALSE(r[0].controlLines.empty());
    EXPECT_EQ(r[0].controlLines.back(), "Via 2:240/5 @20261215.040506.UTC Kestra 1.09K");
    EXPECT_EQ(m.date, kPinnedNow);
}

TEST_F(BounceTest, TemplatesExpandTheMessageValues) {
    // Naming a file here replaces the built-in text, and the macros in it are filled from the
    // message and the configuration.
    cfg.BounceInfo = dir->file("bounce.txt");
    test::write_file(cfg.BounceInfo,
                     "Dear %F,\nyour \"%s\" to %t (%m) on %d\nat %A via %T, %N.%D, %S, 100%%\n");
    FidoMessage m = netmail({"text"});
    m.fromName = "Eve Stranger";
    // With the id removed, %m has to give the placeholder "<no msgid>" in the text.
    m.msgid.reset();
    ASSERT_EQ(bounce_reply(ReplyKind::Bounce, m, nullptr), ReplyResult::Written);
    auto r = replies();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(has_line(r[0].bodyLines, "Dear Eve Stranger,"));
    EXPECT_TRUE(has_line(r[0].bodyLines,
                         "your \"Hello\" to Gate Keeper (<no msgid>) on 15 Dec 26  04:05:06"));
    // "%N.%D" shows that a macro ends after its letter, so the dot stays and gives "gw.dom"; "%%"
    // yields one percent sign.
    EXPECT_TRUE(has_line(r[0].bodyLines, "at 2:240/5 via 2:240/1, gw.dom, Sysop, 100%"));

    std::string line = "%F %s %t %m %d";
    // Without a message each macro falls back to a placeholder, "?" for the sender's name. The
    // line is changed in place.
    bounce_template_filter(line, nullptr);
    EXPECT_EQ(line, "? <no subject> <no to> <no msgid> <no date>");
}

TEST_F(BounceTest, ReturnWithErrorInfoAndForwardOfAttaches) {
    cfg.ErrorInfo = dir->file("error.txt");
    test::write_file(cfg.ErrorInfo, "Sorry %F, \"%s\" had no destination.\n");
    const FidoUser& joe = cfg.FidoUsers[0];
    FidoMessage m = netmail({"text"});
    m.reply = "2:240/1 00000001";
    ASSERT_EQ(bounce_reply(ReplyKind::Return, m, &joe), ReplyResult::Written);
    FidoUser target;
    target.fidoName = "Ann Other";
    target.address = test::addr(2, 240, 9);
    FidoMessage f = netmail({"files for you"});
    // One name carries a leading "^" and both carry the Outbound path; the subjects checked below
    // hold the bare file names.
    f.attachments = {"^" + cfg.Outbound + "REPORT.ZIP", cfg.Outbound + "DATA.TXT"};
    ASSERT_EQ(bounce_reply(ReplyKind::Forward, f, &target), ReplyResult::Written);
    ASSERT_TRUE(bounce_forward_attaches(f, target));

    auto r = replies();
    ASSERT_EQ(r.size(), 4u);  // the return, the forward and one file attach per file
    EXPECT_EQ(r[0].subject, "Your internet message had errors");
    EXPECT_EQ(r[0].toName, "Joe Sender");
    // Unlike in the bounce, the reply id stays a field of the message and is not turned into
    // visible text.
    EXPECT_EQ(r[0].reply, "2:240/1 00000001");
    // Masking both bits checks them together: in transit is set and local is clear, whereas the
    // bounce has local set.
    EXPECT_EQ(r[0].attribute & (kAttrLocal | kAttrInTransit), kAttrInTransit);
    EXPECT_TRUE(has_line(r[0].bodyLines, "Sorry Joe Sender, \"Hello\" had no destination."));
    EXPECT_EQ(r[1].subject, "Hello");
    EXPECT_EQ(r[1].toName, "Ann Other");
    // The forward keeps the id of the original message instead of getting a new one.
    EXPECT_EQ(r[1].msgid, "2:240/6.2 1a2b3c4d");
    EXPECT_EQ(r[1].bodyLines, StringList{"files for you"});
    const char* names[] = {"REPORT.ZIP", "DATA.TXT"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        // The return and the forward take the first two places, so the attaches start at index 2,
        // in the order of the attachment list.
        const FidoMessage& a = r[size_t(2 + i)];
        EXPECT_EQ(a.subject, names[i]);
        EXPECT_EQ(a.toName, "Ann Other");
        EXPECT_EQ(a.attribute & (kAttrFileAttached | kAttrInTransit),
                  kAttrFileAttached | kAttrInTransit);
        EXPECT_TRUE(has_line(a.controlLines, "FLAGS FIL KFS"));
        EXPECT_TRUE(a.bodyLines.empty());
    }
}

// A stranger's netmail comes back as a bounce, a registered sender's netmail without
// destination as a return; the real Fido tosser files both as netmail for the sender's node.
TEST_F(BounceTest, CrashmailTossesBounceAndReturn) {
    KESTRA_REQUIRE_PEER("crashmail");
    test::CrashmailSite site(fidotoa(cfg.Tonode));
    site.add_node("2:240/5");
    cfg.Inbound = site.inbound() + "/";
    FidoMessage m = netmail({"Is anybody there?"});
    m.fromName = "Eve Stranger";
    m.toName = "bob@example.com";
    // The call reports success although the mail is refused: the message has been dealt with by
    // writing the bounce.
    ASSERT_TRUE(fido_to_rfc(m, cfg.Tonode, last_of(m)));
    // A registered sender's netmail without destination comes back to him.
    FidoMessage lost = netmail({"Where does this go?"});
    ASSERT_TRUE(fido_to_rfc(lost, cfg.Tonode, last_of(lost)));
    // crashmail tosses only names of 8 characters + ".pkt"
    for (const auto& n : test::list_dir(cfg.Inbound))
        ASSERT_EQ(platform_rename(cfg.Inbound + n, cfg.Inbound + n.substr(0, 8) + ".pkt"), 0);
    std::string log = site.toss();
    EXPECT_TRUE(site.bad_packets().empty()) << log;
    auto net = site.netmail();
    ASSERT_EQ(net.size(), 2u) << log;
    // The order in which the tosser stores the messages is not relied on. After the swap net[0] is
    // the bounce and net[1] the return.
    if (net[0].subject != "Posting not allowed") std::swap(net[0], net[1]);
    EXPECT_EQ(net[1].subject, "Your internet message had errors");
    EXPECT_EQ(net[1].toName, "Joe Sender");
    // The return states why the mail failed, and the check below makes sure the sender gets his
    // own text back with it.
    EXPECT_NE(net[1].text.find("Reason: No newsgroup and no To:"), std::string::npos);
    EXPECT_NE(net[1].text.find("Where does this go?"), std::string::npos);
    EXPECT_EQ(net[0].subject, "Posting not allowed");
    EXPECT_EQ(net[0].toName, "Eve Stranger");
    EXPECT_EQ(net[0].fromName, "Gate Keeper");
    EXPECT_NE(net[0].text.find("you are not allowed to use this gateway."), std::string::npos);
    EXPECT_NE(net[0].text.find("Is anybody there?"), std::string::npos);
    // The packets went to the tosser; each message still goes to its sender's point.
    for (const auto& n : net) {
        EXPECT_EQ(n.destNet, 240);
        EXPECT_EQ(n.destNode, 6);
        EXPECT_EQ(n.destPoint, 2);
    }
}

}  // namespace
}  // namespace kestra
