// SPDX-License-Identifier: GPL-2.0-or-later
// The RFC message reader, header lookup and the date parser.
#include "toss/rfcmsg.h"

#include <cstdlib>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::LogCapture;

struct ReadResult {
    MessageEnd end = MessageEnd::Error;
    RfcMessage msg;
    std::string line;  // the line buffer afterwards
};

class RfcMessageTest : public test::TestEnv {
  protected:
    ReadResult read(const std::string& text, std::optional<std::string_view> stop = std::nullopt,
                    bool dotMode = false, uint64_t limit = kJobMessageMax) {
        std::string path = dir->file("msg");
        test::write_file(path, text);
        FilePtr fp = platform_fopen(path, "rb");
        EXPECT_TRUE(fp);
        JobStream in(fp.get(), limit);
        ReadResult r;
        r.line = "From envelope";
        r.end = read_rfc_message(in, r.line, stop, r.msg, dotMode);
        return r;
    }
};

TEST_F(RfcMessageTest, HeaderTablesAndContinuations) {
    LogCapture log(dir->path());
    const std::string text =
        "From: a@b\n"
        "Subject: one\n"
        "\ttwo\n"
        "   three\n"
        "Foo-Bar: unknown\n"
        " continued unknown\n"
        "X-Mailer: mua\n"
        " more\n"
        "Received: from x\n"
        "\tby y\n"
        "X-Face: first\n"
        " second\n"
        "CC: c@d\n"
        " e@f\n"
        "To:     spaced@x\n"
        "Message-ID:<id@x>\n"
        "Content-Disposition-Extra: kept by prefix\n"
        "References: <r1@x>\n"
        " <r2@x>\n"
        "\n"
        "body one\n"
        "\n"
        "body three\n";
    ReadResult r = read(text);
    EXPECT_EQ(r.end, MessageEnd::End);
    const StringList want = {
        "From: a@b",
        "Subject: one two three",
        "X-Face: first second",
        "CC: c@d",
        "To: spaced@x",
        "Message-ID:<id@x>",
        "Content-Disposition-Extra: kept by prefix",
        "References: <r1@x> <r2@x>",
    };
    EXPECT_EQ(r.msg.headers, want);
    EXPECT_EQ(r.msg.body, (StringList{"body one", "", "body three"}));
    EXPECT_EQ(r.msg.bytes, text.size());
    // Only the header of no table is logged; X- and ignored headers are silent.
    EXPECT_TRUE(log.has(0, "Unknown header Foo-Bar: unknown")) << log.dump();
    EXPECT_FALSE(log.contains("X-Mailer"));
    EXPECT_FALSE(log.contains("Received"));
}

TEST_F(RfcMessageTest, ALineThatIsNoHeaderBeginsTheBody) {
    // No blank line between header and body: the body is kept, from its first line on.
    ReadResult r = read("Subject: s\nFrom: a@b\nHello there, no blank line above.\nLine: two\n");
    EXPECT_EQ(r.msg.headers, (StringList{"Subject: s", "From: a@b"}));
    EXPECT_EQ(r.msg.body, (StringList{"Hello there, no blank line above.", "Line: two"}));
    // An mbox "From " line inside the header is no body.
    r = read("Subject: s\n>From old\n\nbody\n");
    EXPECT_EQ(r.msg.body, StringList{"body"});
}

TEST_F(RfcMessageTest, HeaderLookupSkipsBlanksAfterColon) {
    const StringList headers = {"Subject-Extra: no", "Message-ID:<id@x>", "Subject:  hello",
                                "date: Sat, 05 Jun 1999 10:11:12"};
    // Looked up with the trailing blank the converters use, found without one.
    EXPECT_EQ(rfc_header_value(headers, "Message-Id: "), "<id@x>");
    EXPECT_EQ(rfc_header_value(headers, "Subject: "), "hello");
    EXPECT_EQ(rfc_header_value(headers, "Date:"), "Sat, 05 Jun 1999 10:11:12");
    EXPECT_FALSE(rfc_header_value(headers, "Message").has_value());
    EXPECT_FALSE(rfc_header_value(headers, "References: ").has_value());
}

TEST_F(RfcMessageTest, DotMode) {
    const std::string text =
        "Subject: s\n"
        "\n"
        "...three\n"
        "..\n"
        ".x\n"
        ".\n"
        "MAIL FROM:<next@x>\n";
    ReadResult r = read(text, std::nullopt, true);
    EXPECT_EQ(r.end, MessageEnd::Stop);
    EXPECT_EQ(r.line, ".");
    EXPECT_EQ(r.msg.body, (StringList{"..three", ".", "x"}));
    EXPECT_EQ(r.msg.bytes, text.size() - std::string("MAIL FROM:<next@x>\n").size());

    // A dot line without its line feed at the very end is not the end mark.
    ReadResult tail = read("Subject: s\n\nbody\n.", std::nullopt, true);
    EXPECT_EQ(tail.end, MessageEnd::End);
    EXPECT_EQ(tail.msg.body, (StringList{"body", ""}));
}

TEST_F(RfcMessageTest, StopPrefixLeavesLineInBuffer) {
    const std::string article = "Newsgroups: a.b\nSubject: s\n\nbody\n#! rnewsX\n";
    const std::string stop = "#! rnews 999\n";
    ReadResult r = read(article + stop + "Subject: next\n", "#! rnews ");
    EXPECT_EQ(r.end, MessageEnd::Stop);
    EXPECT_EQ(r.line, "#! rnews 999");
    EXPECT_EQ(r.msg.body, (StringList{"body", "#! rnewsX"}));
    EXPECT_EQ(r.msg.bytes, article.size() + stop.size());
}

TEST_F(RfcMessageTest, CarriageReturnsAndTabs) {
    // CR LF line ends are line ends; a CR inside a line stays.
    ReadResult crlf = read("Subject: s\r\n\r\nline\r\na\rb\r\n");
    EXPECT_EQ(crlf.msg.headers, (StringList{"Subject: s"}));
    EXPECT_EQ(crlf.msg.body, (StringList{"line", "a\rb"}));
    ReadResult lf = read("Subject: s\n\nline\na\rb\n");
    EXPECT_EQ(crlf.msg.bytes, lf.msg.bytes);

    cfg.TabSize = 1;
    ReadResult tabs = read("Subject:\tx\n\na\tb\n");
    EXPECT_EQ(tabs.msg.headers, (StringList{"Subject: x"}));
    EXPECT_EQ(tabs.msg.body, (StringList{"a b"}));
    cfg.TabSize = 0;
    ReadResult kept = read("Subject: x\n\na\tb\n");
    EXPECT_EQ(kept.msg.body, (StringList{"a\tb"}));
}

TEST_F(RfcMessageTest, ShapesAndLimits) {
    // No separator: everything is header, the body is empty.
    ReadResult noBody = read("Subject: s\nFrom: f\n");
    EXPECT_EQ(noBody.end, MessageEnd::End);
    EXPECT_TRUE(noBody.msg.body.empty());
    EXPECT_EQ(noBody.msg.headers.size(), 2u);

    // A continuation before any stored header is dropped.
    ReadResult early = read(" stray\nSubject: s\n\n");
    EXPECT_EQ(early.msg.headers, (StringList{"Subject: s"}));

    // Lines far beyond one read piece arrive whole.
    std::string longLine(3 * kJobReadPiece + 17, 'q');
    ReadResult big = read("Subject: s\n\n" + longLine + "\nend\n");
    ASSERT_EQ(big.msg.body.size(), 2u);
    EXPECT_EQ(big.msg.body[0], longLine);

    // A message beyond the limit is refused, whether by one line or by many.
    EXPECT_EQ(read("Subject: s\n\n" + std::string(5000, 'x') + "\n", std::nullopt, false, 4096).end,
              MessageEnd::TooLarge);
    std::string many;
    for (int i = 0; i < 400; ++i) many += "short line\n";
    EXPECT_EQ(read("Subject: s\n\n" + many, std::nullopt, false, 4096).end, MessageEnd::TooLarge);
}

TEST_F(RfcMessageTest, DatePatterns) {
    struct Case {
        const char* text;
        const char* want;  // "%Y-%m-%d %H:%M:%S" in local time
    };
    const Case cases[] = {
        {"Sat, 05 Jun 99 10:11:12 GMT", "1999-06-05 10:11:12"},
        {"Sat, 05 Jun 1999 10:11:12 +0200", "1999-06-05 10:11:12"},
        {"5 Jun 03 01:02:03", "2003-06-05 01:02:03"},
        {"05 June 2024 23:59:59 (CEST)", "2024-06-05 23:59:59"},
        {"06/05/99 03 PM", "1999-06-05 15:00:00"},
        {"06/05/99 12 AM", "1999-06-05 00:00:00"},
        {"Sat Jun  5 10:11:12 1999", "1999-06-05 10:11:12"},
        {"Sat Jun 5 10:11:12 99", "1999-06-05 10:11:12"},
        {"Saturday, 05 Jun 99 10:11", "1999-06-05 10:11:00"},
        {"sat, 5 jun 2024 10:11", "2024-06-05 10:11:00"},
        {"5 Jun 68 10:11", "2068-06-05 10:11:00"},
        {"5 Jun 2024 10:11", "2024-06-05 10:11:00"},
        {"Wed Jun 5 10:11 2024", "2024-06-05 10:11:00"},
        {"Wed Jun 5 10:11 24", "2024-06-05 10:11:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::time_t t = parse_rfc_date(c.text);
        EXPECT_EQ(platform_strftime("%Y-%m-%d %H:%M:%S", platform_localtime(t)), c.want);
    }
    // Nothing matches: the current time.
    EXPECT_EQ(parse_rfc_date("yesterday at noon"), kPinnedNow);
    EXPECT_EQ(parse_rfc_date(""), kPinnedNow);
    EXPECT_EQ(parse_rfc_date("Sat, 32 Jun 1999 10:11:12"), kPinnedNow);
}

TEST_F(RfcMessageTest, DateWithItsZoneIsTheMomentItNames) {
    // The machine's own zone plays no part once the date states one.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    struct Case {
        const char* text;
        std::time_t when;  // the true moment
        std::optional<int> zone;
    };
    // 2026-12-15 10:00:00 UTC is 1797328800.
    const std::time_t t = 1797328800;
    const Case cases[] = {
        {"Tue, 15 Dec 2026 10:00:00 +0000", t, 0},
        {"Tue, 15 Dec 2026 10:00:00 -0500", t + 5 * 3600, -300},
        {"Tue, 15 Dec 2026 15:30:00 +0530 (IST)", t, 330},
        {"15 Dec 26 10:00 GMT", t, 0},
        {"Tue, 15 Dec 2026 05:00:00 EST", t, -300},
        {"Tue, 15 Dec 2026 03:00:00 pdt", t, -420},
        {"Tue Dec 15 05:00:00 2026 -0500", t, -300},
        {"Tue Dec 15 11:00:00 2026", t, std::nullopt},
        {"Tue, 15 Dec 2026 11:00:00 -0000", t, std::nullopt},  // zone unknown
        {"Tue, 15 Dec 2026 11:00:00", t, std::nullopt},
        {"Tue, 15 Dec 2026 11:00:00 +2400", t, std::nullopt},  // no such zone
        {"Thu, 1 Jan 1970 00:00:00 +0100", -3600, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RfcDate d = parse_rfc_date_zone(c.text);
        EXPECT_EQ(d.when, c.when);
        EXPECT_EQ(d.zone, c.zone);
    }
    EXPECT_EQ(parse_rfc_date_zone("no date here").when, kPinnedNow);
    EXPECT_FALSE(parse_rfc_date_zone("no date here").zone);
    setenv("TZ", "UTC", 1);
    platform_tzset();
}

TEST_F(RfcMessageTest, DateIsLocalTimeWithTheDatesOwnDaylightSaving) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    platform_tzset();
    // The zone written in the header is not applied; summer and winter dates get their own
    // offset.
    EXPECT_EQ(parse_rfc_date("Sat, 05 Jun 1999 10:11:12 +0000"), std::time_t(928570272));
    EXPECT_EQ(parse_rfc_date("Fri, 05 Feb 1999 10:11:12 -0500"), std::time_t(918205872));
    setenv("TZ", "UTC", 1);
    platform_tzset();
}

}  // namespace
}  // namespace kestra
