// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the user table: FidoUser lines, the Internet address of an entry, userinfo.
#include "config/fidouser.h"

#include <string>
#include <vector>

#include "common/testutil.h"
#include "config/keywords.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

class FidoUserTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        log = std::make_unique<test::LogCapture>(dir->path());
        cfg.Nodename = "gate";
        cfg.Domain = "example.org";
        cfg.fullDomain = "gate.example.org";
    }
    void TearDown() override {
        log.reset();
        TestEnv::TearDown();
    }
    std::unique_ptr<test::LogCapture> log;
};

TEST_F(FidoUserTest, InternetNamesAreNormalised) {
    struct Case {
        std::string value;
        std::string user, fidoName;
        bool ownHost;
        std::string host, internet;
    };
    for (const Case& c : std::vector<Case>{
             {"john John_Doe 2:240/5", "john", "John Doe", false, "", "john@gate.example.org"},
             // The Domain suffix is cut; "gate" alone is not longer than Nodename: kept as host.
             {"john@gate.example.org John_Doe 2:240/5", "john@gate", "John Doe", true, "gate",
              "john@gate.example.org"},
             {"JOHN@Gate.EXAMPLE.ORG J 2:240/5", "JOHN@Gate", "J", true, "Gate",
              "JOHN@Gate.example.org"},
             // A subdomain of the gateway's host: the user is local.
             {"kim@gate.lan Kim 2:240/7", "kim", "Kim", false, "", "kim@gate.example.org"},
             // A host that merely begins with Nodename is another host.
             {"amy@gateway.lan Amy 2:240/9", "amy@gateway.lan", "Amy", true, "gateway.lan",
              "amy@gateway.lan.example.org"},
             // Any other host is kept and the gateway's domain follows it.
             {"bob@example.com Bob 2:240/8", "bob@example.com", "Bob", true, "example.com",
              "bob@example.com.example.org"},
             {"jane@sub Jane_Doe 2:240/6 -N", "jane@sub", "Jane Doe", true, "sub", "jane@sub"},
             {"x.example.org Fido\\_Name_Two 2:240/10", "x", "Fido_Name Two", false, "",
              "x@gate.example.org"},
         }) {
        SCOPED_TRACE(c.value);
        cfg.FidoUsers.clear();
        EXPECT_EQ(fidouser_parse(c.value), std::nullopt);
        ASSERT_EQ(cfg.FidoUsers.size(), 1u);
        const FidoUser& u = cfg.FidoUsers.front();
        EXPECT_EQ(u.user, c.user);
        EXPECT_EQ(u.fidoName, c.fidoName);
        EXPECT_EQ(u.ownHost, c.ownHost);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(fidouser_internet_address(u), c.internet);
    }
    EXPECT_TRUE(log->entries().empty()) << log->dump();
}

TEST_F(FidoUserTest, OptionsAndAddress) {
    EXPECT_EQ(fidouser_parse("all@box All_Users 2:240/11.3@fidonet   -A  -N"), std::nullopt);
    ASSERT_EQ(cfg.FidoUsers.size(), 1u);
    const FidoUser& u = cfg.FidoUsers.front();
    EXPECT_TRUE(u.allUsers);
    EXPECT_TRUE(u.noDomain);
    EXPECT_EQ(u.address.zone, 2);
    EXPECT_EQ(u.address.net, 240);
    EXPECT_EQ(u.address.node, 11);
    EXPECT_EQ(u.address.point, 3);
    EXPECT_FALSE(u.address.domain);
}

// A line that does not parse adds nothing: an entry with a wrong address or a lost option
// would send mail to the wrong user.
TEST_F(FidoUserTest, LinesThatDoNotParseAddNothing) {
    for (const char* value :
         {"john", "john John_Doe", "john John_Doe 240/5", "john John 2:240/5.x",
          "john John 2:240/5 -a", "john John 2:240/5 -A ignored", "john John 2:240/70000"}) {
        SCOPED_TRACE(value);
        std::optional<std::string_view> expected = fidouser_parse(value);
        ASSERT_TRUE(expected);
        EXPECT_NE(expected->find("zone:net/node"), std::string_view::npos);
    }
    EXPECT_TRUE(cfg.FidoUsers.empty());
}

TEST_F(FidoUserTest, FindByNameIgnoresCase) {
    for (const char* line :
         {"john John 2:240/5", "Postmaster Post 2:240/5", "postmaster Later 2:240/6"})
        ASSERT_EQ(fidouser_parse(line), std::nullopt) << line;
    const FidoUser* pm = find_user_by_name("POSTMASTER");
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->fidoName, "Post");
    EXPECT_EQ(find_user_by_name("root"), nullptr);
}

TEST_F(FidoUserTest, PrintUserinfo) {
    ASSERT_TRUE(config_keyword("FidoUser", "john John_Doe 2:240/5"));
    ASSERT_TRUE(config_keyword("FidoUser", "jane@sub Jane_Doe 2:240/6 -N"));
    ASSERT_TRUE(config_keyword("FidoUser", "other Second_Entry 2:240/5"));
    struct Case {
        std::string address, want;
    };
    for (const Case& c : std::vector<Case>{
             {"2:240/5", "John Doe \t john@gate.example.org\n"},
             {"2:240/6", "Jane Doe \t jane@sub (-N)\n"},
             {"2:240/7", "Not found\n"},
         }) {
        SCOPED_TRACE(c.address);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(print_userinfo(parse_fido_address(c.address)));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
}

}  // namespace
}  // namespace kestra
