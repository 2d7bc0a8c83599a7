// SPDX-License-Identifier: GPL-2.0-or-later
#include "address/msgid.h"

#include <string>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

class MsgidTest : public TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.Nodename = "gw";
        cfg.Domain = "dom";
        cfg.fullDomain = "gw.dom";
    }
};

using test::addr;

std::string from_fido(std::string_view msgid, int32_t zone = 2) {
    return msgid_to_message_id(msgid, addr(zone, 240, 5), "Joe", "Ann", "Hello", 0);
}

TEST_F(MsgidTest, FidoMsgidsRoundTrip) {
    struct Case {
        const char* name;
        std::string msgid;
        std::string messageId;
        std::string back;  // the MSGID that comes back
    };
    const Case cases[] = {
        {"plain", "2:240/5 1a2b3c4d", "MSGID_2=3A240=2F5_1a2b3c4d@fidonet.org", "2:240/5 1a2b3c4d"},
        {"domain and point", "2:240/5.3@fidonet 0badcafe",
         "MSGID_2=3A240=2F5.3=40fidonet_0badcafe@fidonet.org", "2:240/5.3@fidonet 0badcafe"},
        {"underscore in origin", "my_net#2:240/5 1", "MSGID_my=5Fnet#2=3A240=2F5_1@fidonet.org",
         "my_net#2:240/5 1"},
        {"8-bit character in origin", "M\x81nchen 2", "MSGID_M=FCnchen_2@fidonet.org",
         "M\x81nchen 2"},
        {"split at the last blank", "a b 3", "MSGID_a=20b_3@fidonet.org", "a b 3"},
        {"serial with specials", "2:240/5 a_b@c>", "MSGID_2=3A240=2F5_a=5Fb=40c=3E@fidonet.org",
         "2:240/5 a_b@c>"},
        {"no serial", "2:240/5", "MSGID_2=3A240=2F5_@fidonet.org", "2:240/5"},
        // A control byte never comes back as itself: it could end or forge a kludge line.
        {"backslash, control byte and DEL", "a\\b\x01\x7F 1", "MSGID_a=5Cb=01=7F_1@fidonet.org",
         "a\\b=01\x7F 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messageId = from_fido(c.msgid);
        EXPECT_EQ(messageId, c.messageId);
        EXPECT_EQ(message_id_to_msgid(messageId), c.back);
        // As In-Reply-To and References carry it.
        EXPECT_EQ(message_id_to_msgid("<" + messageId + ">"), c.back);
        EXPECT_EQ(message_id_to_msgid("  <" + messageId + ">", "some.area"), c.back);
    }
}

TEST_F(MsgidTest, EscapedControlBytesStayEscaped) {
    // A valid Message-ID crafted to smuggle a CR and a 0x01 into a REPLY line.
    const std::string forged =
        "<MSGID_2=3A240=2F6_228a1405=0D=01MSGID=3A=202=3A240=2F6.0=20228a1405@fidonet.org>";
    const std::string got = message_id_to_msgid(forged);
    EXPECT_EQ(got, "2:240/6 228a1405=0D=01MSGID: 2:240/6.0 228a1405");
    for (const char* id : {"<MSGID_a=0A=00_1@fidonet.org>", forged.c_str()})
        for (char c : message_id_to_msgid(id)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << id;

    // Raw control bytes in any form are written "?"; the checksum still sees them.
    struct Case {
        std::string messageId, want;
    };
    const Case raw[] = {
        {"\"Doe <john@x\x07>", "\"\"\"Doe <john@x?>\" "},
        {"<a\001b@c>", "<a?b@c> "},
        {"<MSGID_a\rb_1\x01@fidonet.org>", "a?b 1?"},
    };
    for (const Case& c : raw) {
        const std::string got = message_id_to_msgid(c.messageId);
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    }
    EXPECT_NE(message_id_to_msgid("<a\001b@c>"), message_id_to_msgid("<a\002b@c>"));
}

TEST_F(MsgidTest, DomainOfTheMsgidForm) {
    EXPECT_EQ(from_fido("6:1/2 3", 6), "MSGID_6=3A1=2F2_3@fidonet.org");
    EXPECT_EQ(from_fido("7:1/2 3", 7), "MSGID_7=3A1=2F2_3@dom");
    cfg.Domain.clear();
    EXPECT_EQ(from_fido("7:1/2 3", 7), "MSGID_7=3A1=2F2_3@gw.dom");
    cfg.fullDomain.clear();
    EXPECT_EQ(from_fido("7:1/2 3", 7), "MSGID_7=3A1=2F2_3@???");
}

TEST_F(MsgidTest, MessageIdWithoutMsgid) {
    LogCapture log(dir->path());
    // 2026-12-15 04:05:06 UTC
    std::string id =
        msgid_to_message_id(std::nullopt, addr(2, 240, 5, 3), "Joe", "Ann", "Hello", 1797307506);
    EXPECT_EQ(id, "NOMSGID_2=3A240=2F5.3_261215_04=3A05=3A06_54cb8eef@dom");
    EXPECT_TRUE(log.has(0, "No Fido MSGID")) << log.dump();
    EXPECT_EQ(id.substr(0, id.find('@')).find(':'), std::string::npos);
    // Missing parts count as empty: the checksum stays all ones.
    EXPECT_EQ(msgid_to_message_id("  ", addr(1, 2, 3), "", "", "", 1797307506),
              "NOMSGID_1=3A2=2F3.0_261215_04=3A05=3A06_ffffffff@dom");
    // No MSGID comes back for it, bare or in angle brackets.
    EXPECT_EQ(message_id_to_msgid(id), "");
    EXPECT_EQ(message_id_to_msgid(" <nomsgid_" + id.substr(8) + ">"), "");
}

TEST_F(MsgidTest, InternetMessageIdsRoundTrip) {
    LogCapture log(dir->path());
    std::string msgid = message_id_to_msgid("<abc@def.com>");
    EXPECT_EQ(msgid, "<abc@def.com> 9be3cd2c");
    EXPECT_EQ(from_fido(msgid), "abc@def.com");
    EXPECT_TRUE(log.has(0, "Fido <abc@def.com> 9be3cd2c")) << log.dump();

    // A blank or a double quote asks for the quoted form; inner quotes are doubled.
    EXPECT_EQ(message_id_to_msgid("<a b@c>"), "\"<a b@c>\" 9ec27424");
    EXPECT_EQ(message_id_to_msgid("<a\"b c@d>"), "\"<a\"\"b c@d>\" 776b4888");
    EXPECT_EQ(from_fido("\"<x\"\"y@z>\" 01234567"), "x\"y@z");
    EXPECT_EQ(from_fido("\"<x@z\" >"), "x@z");
    // Unquoted: the copy ends at the first blank or ">", one trailing quote is dropped.
    EXPECT_EQ(from_fido("<x@z\"> 01234567"), "x@z");
}

TEST_F(MsgidTest, QuotedMessageIdsComeBackWhole) {
    // A reply threads to the whole Message-ID, quotes included.
    std::string msgid = message_id_to_msgid("<x\"y@z>");
    EXPECT_EQ(msgid.front(), '"');
    EXPECT_EQ(from_fido(msgid), "x\"y@z");
    // A Message-ID with blanks is none a news server takes: its quoted MSGID gives the MSGID_
    // form, which comes back as the same MSGID.
    const std::string ids[] = {"<a b@c>", "<a\"b c@d>", "<\"a b\"@c>", "<a  b@c>"};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::string quoted = message_id_to_msgid(id);
        EXPECT_EQ(quoted.front(), '"');
        std::string back = from_fido(quoted);
        EXPECT_TRUE(valid_message_id(back)) << back;
        EXPECT_EQ(message_id_to_msgid("<" + back + ">"), quoted);
    }
}

// Every MSGID gives a Message-ID a news server accepts; the odd ones still come back.
TEST_F(MsgidTest, OddMsgidsGiveValidMessageIds) {
    const std::string odd[] = {"x <y@z> 1",    "<a<b@c>",      "2:240/5 abc.",
                               "2:240/5 a..b", "2:240/5\\x 1", std::string(300, 'o') + " 1"};
    for (const std::string& m : odd) {
        SCOPED_TRACE(m);
        std::string id = from_fido(m);
        EXPECT_TRUE(valid_message_id(id)) << id;
        if (m.size() < 200) {
            EXPECT_EQ(message_id_to_msgid("<" + id + ">"), m);
        }
    }
    // Too long even in the MSGID_ form: a generated ID.
    EXPECT_EQ(from_fido(std::string(300, 'o') + " 1").substr(0, 8), "NOMSGID_");
    EXPECT_FALSE(valid_message_id("a@b@c"));
    EXPECT_FALSE(valid_message_id("a.@b"));
    EXPECT_FALSE(valid_message_id(std::string(240, 'a') + "@" + std::string(9, 'b')));
    EXPECT_TRUE(valid_message_id(std::string(240, 'a') + "@" + std::string(7, 'b')));
}

// Only the forms the gateway writes are its own: look-alikes from elsewhere keep their
// identity and come back whole.
TEST_F(MsgidTest, ForeignLookAlikesKeepTheirIdentity) {
    for (const std::string id : {"<msgid_x@example.com>", "<nomsgid_2=3A1=2F2.0_x_1@example.com>",
                                 "<MSGID_a_1@fidonet.org.example.com>"}) {
        SCOPED_TRACE(id);
        std::string msgid = message_id_to_msgid(id);
        EXPECT_EQ(msgid.substr(0, id.size()), id);
        EXPECT_EQ(from_fido(msgid), id.substr(1, id.size() - 2));
    }
    EXPECT_EQ(message_id_to_msgid("<MSGID_2=3A240=2F5_1a2b3c4d@FidoNet.org>"), "2:240/5 1a2b3c4d");
    EXPECT_EQ(message_id_to_msgid("<NOMSGID_2=3A240=2F5.0_x_1@dom>"), "");
}

TEST_F(MsgidTest, CrosspostedArticleGetsOneMsgidPerArea) {
    std::string a = message_id_to_msgid("<abc@def.com>", "alt.test");
    std::string b = message_id_to_msgid("<abc@def.com>", "de.comp");
    EXPECT_EQ(a, "<abc@def.com> 1719d000");
    EXPECT_EQ(b, "<abc@def.com> 8e4d8d0a");
    // The area is folded to lower case before the checksum.
    EXPECT_EQ(message_id_to_msgid("<abc@def.com>", "ALT.Test"), a);
}

TEST_F(MsgidTest, EmptyOrMalformedIds) {
    EXPECT_EQ(message_id_to_msgid(""), "");
    EXPECT_EQ(message_id_to_msgid("  "), "");
    // Incomplete escapes are copied as they stand.
    EXPECT_EQ(message_id_to_msgid("<MSGID_a=4=ZZb_1@fidonet.org>"), "a=4=ZZb 1");
    // 8-bit Latin-1 bytes that arrive unescaped are translated too.
    EXPECT_EQ(message_id_to_msgid("MSGID_M\xFCnchen_1@fidonet.org"), "M\x81nchen 1");
}

}  // namespace
}  // namespace kestra
