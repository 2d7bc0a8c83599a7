// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the spool file-name mapping: importpath, exportpath, the 8.3 shortening.
#include "uucp/spoolnames.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

// Checks the mapping between canonical UUCP names such as D.hostaB1234 and paths below a spool
// directory, in both directions, and the cutting of long names to an 8.3 form. Most tests build a
// SpoolNameVariant by value and go through two wrappers that gather the success flag, the output
// and the error text, so one call can be checked on all three. Output and success are separate
// results: a failed call can still hand back a name. The last test instead fills cfg and calls
// importpath and exportpath, which take their settings from there and report on stderr.
class SpoolNames : public test::TestEnv {
  protected:
    // The gateway's mapping with node "mynode" on a spool with long names.
    SpoolNameVariant gateway(bool longNames = true) const {
        SpoolNameVariant v;
        v.spoolDir = dir->path() + "/spool/";
        v.nodeName = "mynode";
        v.longNames = longNames;
        return v;
    }

    struct Mapped {
        bool ok;
        std::string out;
        std::string errors;
    };
    static Mapped import(const SpoolNameVariant& v, std::string_view canonical,
                         std::string_view remote = "hosta") {
        Mapped m;
        m.ok = spool_import(v, canonical, remote, &m.out, &m.errors);
        return m;
    }
    // The underscore is needed because export is a reserved word in C++.
    static Mapped export_(const SpoolNameVariant& v, std::string_view local,
                          std::string_view remote = "hosta") {
        Mapped m;
        m.ok = spool_export(v, local, remote, &m.out, &m.errors);
        return m;
    }
};

TEST_F(SpoolNames, CanonicalNamesMapBothWays) {
    struct Case {
        const char* canonical;
        const char* local;
        bool longNames;
    };
    // The last two rows share one canonical name: 11 encoded characters become 8 plus 3 around a
    // dot when longNames is false, and stay in one piece when it is true. Export has to accept
    // both spellings.
    const Case cases[] = {
        {"D.hostaB1234", "hosta/D/1r(au~'", true},
        {"C.hostaN0001", "hosta/C/1t!ry(h", true},
        // 11 encoded characters "#!1nf{&~@%7" on a short-name spool.
        {"D.hostaB1234567", "hosta/D/#!1nf{&~.@%7", false},
        {"D.hostaB1234567", "hosta/D/#!1nf{&~@%7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.canonical);
        Mapped in = import(gateway(c.longNames), c.canonical);
        EXPECT_TRUE(in.ok);
        EXPECT_EQ(in.out, c.local);
        EXPECT_EQ(in.errors, "");
        // Export starts from the table's local name, not from the import result, so a wrong import
        // cannot cancel out a wrong export.
        Mapped out = export_(gateway(c.longNames), c.local);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.out, c.canonical);
        EXPECT_EQ(out.errors, "");
    }
}

TEST_F(SpoolNames, NodePrefixIsNotReadBackAndReported) {
    Mapped in = import(gateway(), "D.mynodeX0042");
    EXPECT_EQ(in.out, "hosta/D/#qlg-2u");  // prefix code 6

    Mapped out = export_(gateway(), "hosta/D/#qlg-2u");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.out, "D.hostaX0042");
    // The report quotes what the exported name would import to, so the expected text is computed
    // here instead of being written out.
    const std::string reimported = import(gateway(), "D.hostaX0042").out;
    EXPECT_EQ(out.errors,
              "exportpath: **mapping error**\ninput  \"hosta/D/#qlg-2u\"\nresult "
              "\"D.hostaX0042\"\nimport \"" +
                  reimported + "\"\n");
}

TEST_F(SpoolNames, PrefixCodesThatDoNotRoundTrip) {
    // Rest matching only the first character (code 8) and rest matching neither name (code 0).
    for (const char* canonical : {"D.hxyz0001", "D.zzzz0001"}) {
        SCOPED_TRACE(canonical);
        Mapped in = import(gateway(), canonical);
        ASSERT_TRUE(in.ok);
        Mapped out = export_(gateway(), in.out);
        EXPECT_FALSE(out.ok);
        EXPECT_NE(out.out, canonical);
        EXPECT_NE(out.errors.find("exportpath: **mapping error**\n"), std::string::npos);
    }
}

TEST_F(SpoolNames, PrefixChoiceAndTypeDirectory) {
    SpoolNameVariant noNode = gateway();
    noNode.nodeName.clear();
    SpoolNameVariant tieNode = gateway();
    tieNode.nodeName = "hostb";  // "host" matches system and node alike

    // A tie goes to the system: same result as without a node name.
    EXPECT_EQ(import(tieNode, "D.hostX001").out, import(noNode, "D.hostX001").out);
    // Without a node name the node prefix is encoded as plain text.
    EXPECT_NE(import(noNode, "D.mynodeX0042").out, "hosta/D/#qlg-2u");

    // No type letter, and a lower-case one, give no type directory.
    EXPECT_EQ(import(gateway(), "hostaB1234").out, "hosta/1r(au~'");
    Mapped lower = import(gateway(), "d.hostaB1234");
    EXPECT_EQ(lower.out.rfind("hosta/", 0), 0u);
    EXPECT_EQ(lower.out.find('/', 6), std::string::npos);

    // Remote names are cut to 8 characters in the directory and the prefix comparison.
    Mapped longRemote = import(gateway(), "D.longsystemX1", "longsystemname");
    EXPECT_EQ(longRemote.out, import(gateway(), "D.longsystemX1", "longsyst").out);
    EXPECT_EQ(longRemote.out.rfind("longsyst/D/", 0), 0u);
    // The directory keeps only "longsyst", so the remaining "emX1" must survive in the encoded
    // part for the full name to return.
    EXPECT_EQ(export_(gateway(), longRemote.out, "longsystemname").out, "D.longsystemX1");
}

TEST_F(SpoolNames, RoundTripOfTypicalNames) {
    for (const char* canonical :
         {"D.hostaB0000", "C.hostaNa0001", "X.hostaXz9Zq", "D.hostaS3fGh", "D.hosta1234ABC"}) {
        SCOPED_TRACE(canonical);
        Mapped in = import(gateway(), canonical);
        Mapped out = export_(gateway(), in.out);
        EXPECT_TRUE(out.ok) << out.errors;
        EXPECT_EQ(out.out, canonical);
    }
}

TEST_F(SpoolNames, CharactersBeyondTheNumberAreDropped) {
    const std::string base = "D.hostaB" + std::string(30, '7');
    Mapped a = import(gateway(), base);
    Mapped b = import(gateway(), base + "XYZ");
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.errors, "");
    // What is kept maps back to a leading part of the name, without a report.
    Mapped out = export_(gateway(), a.out);
    EXPECT_TRUE(out.ok) << out.errors;
    // rfind with position 0 asks whether the exported name is a prefix of base; how many of the 30
    // sevens survive is left open.
    EXPECT_EQ(base.rfind(out.out, 0), 0u) << out.out;
}

TEST_F(SpoolNames, Panics) {
    // A name with a type but no rest fails, yet the directory part is already in the output.
    // Without a remote name, below, the output stays empty.
    Mapped empty = import(gateway(), "D.");
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.out, "hosta/D/");
    EXPECT_EQ(empty.errors, "Panic!\n");

    Mapped noRemote = import(gateway(), "D.hostaB1234", "");
    EXPECT_EQ(noRemote.out, "");
    EXPECT_EQ(noRemote.errors, "Panic!\n");
    SpoolNameVariant tool = spool_tool_variant(dir->path());
    tool.longNames = true;
    EXPECT_EQ(import(tool, "D.hostaB1234", "").errors, "Panic in importpath()!\n");

    for (const char* local : {"hosta/D", "other/D/1r(au~'", "hosta/DD/1r(au~'", "hostax/D/1r(au~'",
                              "", "hosta/D/!!!"}) {
        // Refused are a path without a file part, a foreign site, a type directory of two letters,
        // a directory that merely begins with the remote name, an empty path and a last part of
        // three exclamation marks.
        SCOPED_TRACE(local);
        Mapped out = export_(gateway(), local);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.errors, "Panic!\n");
    }
}

TEST_F(SpoolNames, ExportStripsTheSpoolDirectory) {
    SpoolNameVariant v = gateway();
    v.spoolDir = "/var/spool/uucp/";
    for (const char* local :
         {"/var/spool/uucp/hosta/D/1r(au~'", "\\var\\spool\\uucp\\hosta\\D\\1r(au~'",
          "/VAR/Spool/UUCP/hosta/D/1r(au~'", "hosta//D/1r(au~'"}) {
        SCOPED_TRACE(local);
        // The prefix is removed whatever its slash direction or letter case, and a doubled slash
        // counts as one. The last path has no spool prefix at all and is taken as relative.
        Mapped out = export_(v, local);
        EXPECT_EQ(out.out, "D.hostaB1234");
    }
    // Without a trailing separator in the setting (the tool's directory).
    EXPECT_EQ(export_(spool_tool_variant("/var/spool/uucp"), "/var/spool/uucp/hosta/D/1r(au~'").out,
              "D.hostaB1234");
}

TEST_F(SpoolNames, ShorteningTo83) {
    struct Case {
        const char* encoded;
        const char* shortName;
    };
    // Up to 8 characters stay as they are, 9 to 11 get a dot after the eighth, and from 12 on only
    // the first 8 and last 3 remain: abcdefghijkl loses its i.
    const Case cases[] = {
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "abcdefgh.i"},
        {"abcdefghij", "abcdefgh.ij"},
        {"abcdefghijk", "abcdefgh.ijk"},
        {"abcdefghijkl", "abcdefgh.jkl"},
        {"#!1nf{&~@%7", "#!1nf{&~.@%7"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(spool_shorten_name(c.encoded, false), c.shortName);
        EXPECT_EQ(spool_shorten_name(c.encoded, true), c.encoded);
    }
    // 12 or more characters lose their middle on a short-name spool: no way back.
    Mapped in = import(gateway(false), "D.hostaB12345678");
    Mapped out = export_(gateway(false), in.out);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.out, "D.hostaB12345678");
}

TEST_F(SpoolNames, GatewayFormsUseTheSettings) {
    cfg.SpoolDir = dir->path() + "/";
    cfg.Nodename = "mynode";
    // Must follow the change of cfg.SpoolDir: the remembered answer on long names may belong to
    // another directory.
    spool_forget_long_names();
    EXPECT_TRUE(long_names_supported(cfg.SpoolDir));
    EXPECT_EQ(importpath("D.mynodeX0042", "hosta"), "hosta/D/#qlg-2u");
    EXPECT_EQ(exportpath(cfg.SpoolDir + "hosta/D/1r(au~'", "hosta"), "D.hostaB1234");

    testing::internal::CaptureStderr();
    EXPECT_EQ(exportpath("hosta/D/#qlg-2u", "hosta"), "D.hostaX0042");
    EXPECT_EQ(importpath("D.", "hosta"), "hosta/D/");
    // Both calls above write into the same capture, so the mapping report stands at its start and
    // the panic at its end.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("exportpath: **mapping error**\ninput  \"hosta/D/#qlg-2u\"\n", 0), 0u)
        << err;
    EXPECT_EQ(err.substr(err.size() - 7), "Panic!\n");
}

}  // namespace
}  // namespace kestra
