// SPDX-License-Identifier: GPL-2.0-or-later
#include "toss/mimeinfo.h"

#include <optional>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "driver/gateway.h"

namespace kestra {
namespace {

using test::LogCapture;
using test::TestEnv;

class MimeInfoTest : public TestEnv {};

using Opt = std::optional<std::string>;

// Checks the parsed fields together with the exact log lines, since the log is where an unhandled
// type shows up.
TEST_F(MimeInfoTest, ReadsTypeParametersAndEncoding) {
    struct Case {
        const char* name;
        StringList headers;
        // An empty initializer means the parameter is absent, which is not the same as a parameter
        // with an empty value.
        Opt boundary, charset, fileName;
        bool application, quotedPrintable, base64;
        // The gateway's name for the charset, while the charset field keeps the spelling of the
        // header: ISO-8859-1 gives Latin-1, and us-ascii or no charset at all gives IBMPC.
        std::string_view charsetName;
        std::vector<test::LogEntry> wantLog;
    };
    // Parameter names match whole and in any case: NAME= is taken, filename= in Content-Type is
    // not. A boundary counts for multipart types only, so image/gif with one is logged as
    // unhandled at level 5, and so is a multipart type without a boundary. An empty Content-Type
    // logs nothing at all.
    const Case cases[] = {
        {"no MIME headers",
         {"From: a@b", "Subject: x"},
         {},
         {},
         {},
         false,
         false,
         false,
         "IBMPC",
         {}},
        {"multipart with quoted boundary",
         {"Content-Type: multipart/mixed; boundary=\"=_x:y\"", "Content-Transfer-Encoding: 7bit"},
         "=_x:y",
         {},
         {},
         false,
         false,
         false,
         "IBMPC",
         {{0, "Found Content-Type: multipart/mixed"}, {0, "boundary='=_x:y'"}}},
        {"multipart compared without regard to case",
         {"Content-Type: MULTIPART/Mixed; boundary=b"},
         "b",
         {},
         {},
         false,
         false,
         false,
         "IBMPC",
         {{0, "Found Content-Type: MULTIPART/Mixed"}, {0, "boundary='b'"}}},
        {"multipart without boundary is unhandled",
         {"Content-Type: Multipart/Alternative"},
         {},
         {},
         {},
         false,
         false,
         false,
         "IBMPC",
         {{0, "Found Content-Type: Multipart/Alternative"},
          {5, "Unhandled Content-Type: Multipart/Alternative"}}},
        {"Latin-1 text, quoted-printable",
         {"content-type:    TEXT/plain;charset=ISO-8859-1",
          "Content-Transfer-Encoding: Quoted-Printable"},
         {},
         "ISO-8859-1",
         {},
         false,
         true,
         false,
         "Latin-1",
         {{0, "Found Content-Type: TEXT/plain"}, {0, "charset='ISO-8859-1'"}}},
        {"other charset gives IBMPC",
         {"Content-Type: text/plain; charset=\"us-ascii\""},
         {},
         "us-ascii",
         {},
         false,
         false,
         false,
         "IBMPC",
         {{0, "Found Content-Type: text/plain"}, {0, "charset='us-ascii'"}}},
        {"application with name, base64",
         {"Content-Type: application/octet-stream; filename=\"no\";\tNAME=\"a b.zip\"",
          "Content-Transfer-Encoding: BASE64"},
         {},
         {},
         "a b.zip",
         true,
         false,
         true,
         "IBMPC",
         {{0, "Found Content-Type: application/octet-stream"}, {0, "name='a b.zip'"}}},
        {"boundary of a non-multipart type is ignored",
         {"Content-Type: image/gif; boundary=zz"},
         {},
         {},
         {},
         false,
         false,
         false,
         "IBMPC",
         {{0, "Found Content-Type: image/gif"}, {5, "Unhandled Content-Type: image/gif"}}},
        {"empty value", {"Content-Type: "}, {}, {}, {}, false, false, false, "IBMPC", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so that the entries compared below belong to this header
        // alone.
        LogCapture log(dir->path());
        MimeInfo info = read_mime_info(c.headers);
        EXPECT_EQ(info.boundary, c.boundary);
        EXPECT_EQ(info.charset, c.charset);
        EXPECT_EQ(info.name, c.fileName);
        EXPECT_EQ(info.application, c.application);
        EXPECT_EQ(info.quotedPrintable, c.quotedPrintable);
        EXPECT_EQ(info.base64, c.base64);
        EXPECT_EQ(mime_charset_name(info), c.charsetName);
        // Has to be an ASSERT: with differing counts the loop below could read past the end of the
        // captured entries.
        ASSERT_EQ(log.entries().size(), c.wantLog.size()) << log.dump();
        for (size_t i = 0; i < c.wantLog.size(); ++i) {
            // Entries are compared by position, so the type must be logged before its parameter,
            // and the level counts as much as the text.
            EXPECT_EQ(log.entries()[i].level, c.wantLog[i].level) << i;
            EXPECT_EQ(log.entries()[i].text, c.wantLog[i].text) << i;
        }
    }
}

}  // namespace
}  // namespace kestra
