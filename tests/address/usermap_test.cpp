// SPDX-License-Identifier: GPL-2.0-or-later
#include "address/usermap.h"

#include <string>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

using test::addr;

// Checks the mapping between Internet names and Fido users in both directions. The lookups share
// cfg.FidoUsers and may extend it: a user missing from the table can be learnt from an all-users
// (-A) entry or built from cfg.UnknownUsernameTemplate, and the new entry then answers later
// lookups. For that reason many tests compare the size of the table as well as the result, or
// clear it to force a name to be read back afresh. The gateway's names must be set before entries
// are added, since an entry's ownHost depends on fullDomain.
std::string text_of(const FidoAddress& a) {
    return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node) +
           "." + std::to_string(a.point);
}

class UsermapTest : public TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        // The expected names below rest on these values: "%H.%D" in a template gives gw.dom, and
        // the host sub.gw.dom is cut to the entry host sub.
        cfg.Nodename = "gw";
        cfg.Domain = "dom";
        cfg.fullDomain = "gw.dom";
    }
    // An entry as the configuration leaves it (entries without host get fullDomain).
    FidoUser& add(const std::string& user, const std::string& host, const std::string& fidoName,
                  const FidoAddress& address, bool allUsers = false) {
        FidoUser entry;
        entry.user = user;
        entry.host = host;
        // True for "sub" and false for "gw.dom", the host that entries without one of their own
        // receive.
        entry.ownHost = host != cfg.fullDomain;
        entry.fidoName = fidoName;
        entry.address = address;
        entry.allUsers = allUsers;
        cfg.FidoUsers.push_back(entry);
        return cfg.FidoUsers.back();
    }
};

TEST_F(UsermapTest, TableLookupByInternetName) {
    add("john", "gw.dom", "John Doe", addr(2, 240, 5));
    add("jane@sub", "sub", "Jane Roe", addr(2, 240, 6));
    struct Case {
        const char* name;
        std::string text, host;
        const char* want;  // Fido name, or null
    };
    // Host and user are compared without regard to letter case, and the gateway's own domain is
    // cut off first: sub.GW.dom becomes sub, which is the host of jane@sub. The local part must
    // match as a whole, so "jo" does not find john.
    const Case cases[] = {
        {"host is the entry's host", "john", "gw.dom", "John Doe"},
        {"host is Nodename", "JOHN", "GW", "John Doe"},
        {"subdomain cut to its host", "jane", "sub.gw.dom", "Jane Roe"},
        {"whole address cut the same way", "jane@sub.GW.dom", "sub.GW.dom", "Jane Roe"},
        {"whole local part only", "jo", "gw.dom", nullptr},
        {"other host", "jane", "other.org", nullptr},
        {"no such user", "bob", "gw.dom", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FidoUser* found = find_user_by_rfc(c.text, c.host);
        if (!c.want) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->fidoName, c.want);
    }
    EXPECT_EQ(cfg.FidoUsers.size(), 2u);  // lookups in the table add nothing
}

TEST_F(UsermapTest, AllUsersEntryOfAHostLearnsUsers) {
    add("any@sub", "sub", "Any One", addr(2, 240, 7), true);
    LogCapture log(dir->path());
    struct Case {
        const char* name;
        std::string text, host;
        std::string wantUser, wantFidoName, wantAddress, wantLog;
    };
    // Dots and underscores become blanks in the Fido name unless a backslash protects them. For
    // eva_k at p7.sub.gw.dom the host is cut to p7.sub, p7 is taken as point 7 of the -A entry's
    // node, and the result is "eva k" at 2:240/7.7, stored under eva_k@sub.
    const Case cases[] = {
        {"local part", "max.mustermann", "sub.gw.dom", "max.mustermann@sub", "max mustermann",
         "2:240/7.0", "FidoUser max.mustermann@sub max mustermann 2:240/7.0"},
        {"point host", "eva_k", "p7.sub.gw.dom", "eva_k@sub", "eva k", "2:240/7.7",
         "FidoUser eva_k@sub eva k 2:240/7.7"},
        {"backslash keeps a character", "a\\_b", "sub.gw.dom", "a_b@sub", "a_b", "2:240/7.0",
         "FidoUser a_b@sub a_b 2:240/7.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One capture serves all cases, so the messages of the case before must go first.
        log.clear();
        size_t before = cfg.FidoUsers.size();
        FidoUser* found = find_user_by_rfc(c.text, c.host);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(cfg.FidoUsers.size(), before + 1);
        EXPECT_EQ(found, &cfg.FidoUsers.back());
        EXPECT_EQ(found->user, c.wantUser);
        EXPECT_EQ(found->host, "sub");
        EXPECT_EQ(found->fidoName, c.wantFidoName);
        EXPECT_EQ(text_of(found->address), c.wantAddress);
        // The learnt entry stands for a single user and must not inherit the flag of the -A entry
        // it came from.
        EXPECT_FALSE(found->allUsers);
        EXPECT_FALSE(found->noDomain);
        EXPECT_TRUE(log.has(0, c.wantLog)) << log.dump();
    }
    // Learnt users stay: the next mail finds the entry in the table.
    size_t count = cfg.FidoUsers.size();
    FidoUser* again = find_user_by_rfc("max.mustermann", "sub.gw.dom");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fidoName, "max mustermann");
    EXPECT_EQ(cfg.FidoUsers.size(), count);
    // Point 0 is no point, and the host p0.sub has no entry.
    EXPECT_EQ(find_user_by_rfc("x", "p0.sub.gw.dom"), nullptr);
}

TEST_F(UsermapTest, WholeAddressLeavesAllUsersEntriesToTheLocalPart) {
    // With a template set, a recipient is looked up by the whole address, then by its local
    // part. An -A entry of the gateway's own host must not take a user that is in the table.
    cfg.UnknownUsernameTemplate = "%C.%L@%H.%D";
    add("john", "gw.dom", "John Doe", addr(2, 240, 5));
    add("any", "gw.dom", "Sysop", addr(2, 240, 1), true);
    add("any@sub", "sub", "Any One", addr(2, 240, 7), true);
    // The -A entry for gw.dom would fit here, but learning john from it would tie him to 2:240/1,
    // ahead of the lookup by local part that finds John Doe at 2:240/5.
    EXPECT_EQ(find_user_by_rfc("john@gw.dom", "gw.dom"), nullptr);
    FidoUser* john = find_user_by_rfc("john", "gw.dom");
    ASSERT_NE(john, nullptr);
    EXPECT_EQ(john->fidoName, "John Doe");
    EXPECT_EQ(find_user_by_rfc("ida@sub.gw.dom", "sub.gw.dom"), nullptr);
    // Still the three entries added above: neither lookup by whole address has learnt a user.
    EXPECT_EQ(cfg.FidoUsers.size(), 3u);
    // The local part learns the user of the -A entry.
    FidoUser* ida = find_user_by_rfc("ida", "sub.gw.dom");
    ASSERT_NE(ida, nullptr);
    EXPECT_EQ(ida->user, "ida@sub");
    EXPECT_EQ(ida->fidoName, "ida");
}

TEST_F(UsermapTest, FidoUserByTableAndAllUsersEntries) {
    add("john", "gw.dom", "John Doe", addr(2, 240, 5));
    add("any@sub", "sub", "Any One", addr(2, 240, 7), true);

    FidoUser* john = find_user_by_fido("JOHN DOE", addr(2, 240, 5));
    ASSERT_NE(john, nullptr);
    EXPECT_EQ(john->user, "john");
    // A table entry matches on the full address including the point, and no -A entry covers
    // 2:240/5.
    EXPECT_EQ(find_user_by_fido("John Doe", addr(2, 240, 5, 1)), nullptr);

    struct Case {
        const char* name;
        std::string fidoName;
        FidoAddress address;
        std::string wantUser;
    };
    // Blanks become dots, while escaped blanks and characters unfit for a local part become
    // underscores. In "Joe <root@x>, "Q"" the ">" and the "," turn into two underscores and the
    // blank after them into a dot, giving Joe._root_x__._Q_. An -A entry for a node also serves
    // its points: 2:240/7.3 yields the host p3.sub.
    const Case cases[] = {
        {"at the address", "Max Mustermann", addr(2, 240, 7), "Max.Mustermann@sub"},
        {"at the boss node", "Jan Erik Smith", addr(2, 240, 7, 3), "Jan.Erik.Smith@p3.sub"},
        {"unsafe characters", "Joe <root@x>, \"Q\"", addr(2, 240, 7), "Joe._root_x__._Q_@sub"},
        {"escaped blank and control byte", "A\\ B\x01", addr(2, 240, 7), "A_B_@sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FidoUser* found = find_user_by_fido(c.fidoName, c.address);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found, &cfg.FidoUsers.back());
        EXPECT_EQ(found->user, c.wantUser);
        // The Fido name is stored unchanged, not in its cleaned form, so that the next message
        // from the same sender matches it.
        EXPECT_EQ(found->fidoName, c.fidoName);
        EXPECT_EQ(text_of(found->address), text_of(c.address));
        EXPECT_EQ(found->host, "sub");
        EXPECT_FALSE(found->noDomain);
        // The second message of the user finds the learnt entry.
        size_t count = cfg.FidoUsers.size();
        EXPECT_EQ(find_user_by_fido(c.fidoName, c.address), found);
        EXPECT_EQ(cfg.FidoUsers.size(), count);
    }
    // No entry and no template: none.
    EXPECT_EQ(find_user_by_fido("Nobody", addr(1, 1, 1)), nullptr);
}

TEST_F(UsermapTest, TemplateBuildsNamesAndReadsThemBack) {
    // %L takes the last word of the name and %C the words before it, joined by underscores: "Jan
    // Erik Smith" gives Jan_Erik and Smith.
    cfg.UnknownUsernameTemplate = "%C.%L@p%P.f%F.n%N.z%Z.%H.%D";
    FidoUser* built = find_user_by_fido("Jan Erik Smith", addr(2, 240, 5, 3));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->user, "Jan_Erik.Smith@p3.f5.n240.z2.gw.dom");
    // The template has already supplied the full domain, so the entry has no separate host and is
    // marked as complete.
    EXPECT_TRUE(built->noDomain);
    EXPECT_TRUE(built->host.empty());

    // Reading the name back finds the same user.
    const std::string address = "Jan_Erik.Smith@p3.f5.n240.z2.gw.dom";
    EXPECT_EQ(find_user_by_rfc(address, "p3.f5.n240.z2.gw.dom"), built);
    EXPECT_EQ(cfg.FidoUsers.size(), 1u);

    // In a fresh run the read-back makes the entry.
    cfg.FidoUsers.clear();
    // The pointer built refers to an entry of the table just cleared, so from here on results are
    // compared with texts, not with it.
    FidoUser* back = find_user_by_rfc(address, "p3.f5.n240.z2.gw.dom");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->fidoName, "Jan Erik Smith");
    EXPECT_EQ(text_of(back->address), "2:240/5.3");
    EXPECT_EQ(back->user, address);
    EXPECT_TRUE(back->noDomain);

    // Characters that cannot stand in a local part never reach the built name.
    FidoUser* odd = find_user_by_fido("Al \"Big\" <C>:D", addr(2, 240, 5));
    ASSERT_NE(odd, nullptr);
    // %C covers Al "Big", where the blank and both quotes each become an underscore: Al__Big_. %L
    // covers <C>:D and gives _C__D. Point 0 is still written, as p0.
    EXPECT_EQ(odd->user, "Al__Big_._C__D@p0.f5.n240.z2.gw.dom");
}

TEST_F(UsermapTest, TemplateReadBack) {
    struct Case {
        const char* name;
        std::string templ, text;
        const char* wantName;  // null: no success
        std::string wantAddress;
    };
    // Numbers follow the C prefixes: 010 is octal 8 and 0x1F is 31. Parts the template does not
    // mention stay 0. A read fails if a value is empty, a number exceeds 32 bits (2147483648 is
    // one too many), text remains after the last number, or the template has no host and domain
    // letters to tie the name to this gateway.
    const Case cases[] = {
        {"names only", "%C.%L@%H.%D", "Jan.Smith@GW.Dom", "Jan Smith", "0:0/0.0"},
        {"automatic number bases", "%L@z%Z.n%N.f%F.%H.%D", "x@z-2.n010.f0x1F.gw.dom", "x",
         "-2:8/31.0"},
        {"hex prefix without digits is the 0", "%L@f%Fx.%H.%D", "x@f0x.gw.dom", "x", "0:0/0.0"},
        {"position reads one character", "%1C%L@%H.%D", "JSmith@gw.dom", "J Smith", "0:0/0.0"},
        {"percent sign", "%L%%@%H.%D", "x%@gw.dom", "x", "0:0/0.0"},
        {"two dots leave one", "%C_%L@%H.%D", "J..R_Smith@gw.dom", "J. R Smith", "0:0/0.0"},
        {"other host", "%C.%L@%H.%D", "Jan.Smith@other.dom", nullptr, ""},
        {"other domain", "%C.%L@%H.%D", "Jan.Smith@gw.org", nullptr, ""},
        {"no host and domain letters", "%C.%L", "Jan.Smith", nullptr, ""},
        {"empty value", "%C.%L@%H.%D", ".Smith@gw.dom", nullptr, ""},
        {"number out of 32 bits", "%L@f%F.%H.%D", "x@f2147483648.gw.dom", nullptr, ""},
        {"no number", "%L@f%F.%H.%D", "x@fa.gw.dom", nullptr, ""},
        {"wrong character after number", "%L@f%F.%H.%D", "x@f5x.gw.dom", nullptr, ""},
        {"number ends the template", "%L@%H.%D.%Z", "x@gw.dom.2z", nullptr, ""},
        {"literal mismatch", "%C.%L@u.%H.%D", "Jan.Smith@v.gw.dom", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the reader directly, so neither the table nor the configured template has a part
        // in the result.
        auto back = usermap_read_template(c.templ, c.text);
        if (!c.wantName) {
            EXPECT_FALSE(back.has_value());
            continue;
        }
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->fidoName, c.wantName);
        EXPECT_EQ(text_of(back->address), c.wantAddress);
    }
}

// Names of one word and names with initials give valid addresses that read back to the same
// Fido user.
TEST_F(UsermapTest, TemplateNamesOfOneWordAndWithInitialsMapBack) {
    cfg.UnknownUsernameTemplate = "%C.%L@p%P.f%F.n%N.z%Z.%H.%D";
    // A dot within a name is written as =2E, its hexadecimal code, so that it cannot be taken for
    // the dot between %C and %L: "J. R. R. Tolkien" becomes J=2E_R=2E_R=2E.Tolkien. A name of one
    // word leaves %C empty, and the separating dot is dropped with it.
    struct Case {
        const char* fidoName;
        std::string wantUser;
    } cases[] = {
        {"Sysop", "Sysop@p0.f6.n240.z2.gw.dom"},
        {"J. R. R. Tolkien", "J=2E_R=2E_R=2E.Tolkien@p0.f6.n240.z2.gw.dom"},
        {"Anne-Marie O.Neil", "Anne-Marie.O=2ENeil@p0.f6.n240.z2.gw.dom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fidoName);
        cfg.FidoUsers.clear();
        FidoUser* built = find_user_by_fido(c.fidoName, addr(2, 240, 6));
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(built->user, c.wantUser);
        // Two dots in a row or a dot in front would make the local part invalid as an unquoted
        // mail address.
        EXPECT_EQ(built->user.find(".."), std::string::npos);
        EXPECT_NE(built->user.front(), '.');
        // With the entry gone the name can be resolved through the template alone; otherwise the
        // table would answer and hide a faulty read-back.
        cfg.FidoUsers.clear();
        size_t at = c.wantUser.find('@');
        FidoUser* back = find_user_by_rfc(c.wantUser, c.wantUser.substr(at + 1));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->fidoName, c.fidoName);
        EXPECT_EQ(text_of(back->address), "2:240/6.0");
    }
}

TEST_F(UsermapTest, UnknownTemplateLetterStillRunsTheTable) {
    add("john", "gw.dom", "John Doe", addr(2, 240, 5));
    cfg.UnknownUsernameTemplate = "%X.%C@%H.%D";
    LogCapture log(dir->path());
    // A template that cannot be used is reported but does not end the search, so users in the
    // table remain reachable.
    FidoUser* found = find_user_by_rfc("john", "gw.dom");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fidoName, "John Doe");
    EXPECT_TRUE(log.has(5, "Unknown %X")) << log.dump();
}

TEST_F(UsermapTest, AddDynamicUser) {
    // With true as the last argument the given name is taken whole as the user, and the host stays
    // empty.
    FidoUser& complete = add_dynamic_user("Ann Lee", addr(2, 240, 5, 2), "ann@x.org", true);
    EXPECT_EQ(complete.user, "ann@x.org");
    EXPECT_TRUE(complete.host.empty());
    EXPECT_TRUE(complete.noDomain);
    EXPECT_EQ(complete.bytesIn + complete.bytesOut, 0u);

    FidoUser& point = add_dynamic_user("Ann Lee", addr(2, 240, 5, 2), "any@sub", false);
    EXPECT_EQ(point.user, "Ann.Lee@p2.sub");
    EXPECT_EQ(point.host, "sub");

    // Without an "@" there is no host to extend, so the point does not show in the user name.
    FidoUser& local = add_dynamic_user("Ann Lee", addr(2, 240, 5, 2), "nohost", false);
    EXPECT_EQ(local.user, "Ann.Lee");
    EXPECT_TRUE(local.host.empty());

    EXPECT_EQ(cfg.FidoUsers.size(), 3u);
    // Callers hold references and pointers to entries while others are added, so the container
    // must keep its elements in place on push_back, which std::vector does not promise.
    EXPECT_EQ(&cfg.FidoUsers[0], &complete);  // earlier entries never move
}

}  // namespace
}  // namespace kestra
