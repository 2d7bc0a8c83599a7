// SPDX-License-Identifier: GPL-2.0-or-later
// Body lines in memory and in a spill file: the lines read back, and whole mails and articles
// that give the same packets and files whether their body was spilled or not.
#include "toss/bodylines.h"

#include <filesystem>
#include <map>

#include "common/testutil.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "uucp/spoolwalk.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::visible;
using test::write_file;

// Every line a cursor hands out from a position on.
StringList read_all(BodyCursor cursor) {
    StringList out;
    std::string_view line;
    while (cursor.next(line)) out.emplace_back(line);
    EXPECT_FALSE(cursor.failed());
    return out;
}

// The names in dir that a spill file would have.
StringList spill_names(const std::string& dir) {
    StringList out;
    for (const std::string& name : test::list_dir(dir))
        if (name.starts_with(kBodySpillPrefix)) out.push_back(name);
    return out;
}

class BodyLinesTest : public test::TestEnv {
  protected:
    void TearDown() override {
        body_set_memory_max(0);
        TestEnv::TearDown();
    }
};

TEST_F(BodyLinesTest, ASpilledBodyReadsBackLineForLine) {
    // Lines of every shape: empty, NUL and CR inside, and one longer than a read piece, so
    // that it crosses pieces of the file.
    const StringList lines = {
        "first", "",    std::string("nul\0inside", 10), "cr\rinside", std::string(200000, 'x'),
        "",      "last"};
    body_set_memory_max(64);
    BodyLines body;
    body.spill_into(dir->path());
    for (const std::string& l : lines) body.add(l);
    ASSERT_TRUE(body.spilled());
    EXPECT_FALSE(body.failed());
    EXPECT_EQ(body.size(), lines.size());
    EXPECT_TRUE(body.lines().empty());  // nothing of it stays in memory
    // The file has no name from the moment it is open.
    EXPECT_EQ(spill_names(dir->path()), StringList{});

    EXPECT_EQ(read_all(body.cursor()), lines);
    // A second cursor from where the first one stood, while the first goes on.
    BodyCursor first = body.cursor();
    std::string_view line;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(first.next(line));
    BodyCursor ahead = first.at(first.position());
    EXPECT_EQ(read_all(first.at(first.position())), StringList(lines.begin() + 4, lines.end()));
    ASSERT_TRUE(ahead.next(line));
    EXPECT_EQ(line.size(), 200000u);
    ASSERT_TRUE(first.next(line));
    EXPECT_EQ(line.size(), 200000u);
    EXPECT_EQ(ahead.position().index, 5u);

    // The trailing line goes only when it is the text given.
    body.drop_last_if("--");
    EXPECT_EQ(body.size(), lines.size());
    body.add("--");
    EXPECT_EQ(body.size(), lines.size() + 1);
    body.drop_last_if("--");
    EXPECT_EQ(body.size(), lines.size());
    EXPECT_EQ(read_all(body.cursor()), lines);
    body.add("after");
    StringList more = lines;
    more.push_back("after");
    EXPECT_EQ(read_all(body.cursor()), more);
}

TEST_F(BodyLinesTest, ABodyStaysInMemoryBelowTheBoundOrWithoutAPlace) {
    BodyLines small;
    small.spill_into(dir->path());
    small.add("one");
    small.add("two");
    EXPECT_FALSE(small.spilled());
    EXPECT_EQ(small, (StringList{"one", "two"}));
    EXPECT_EQ(read_all(small.cursor()), (StringList{"one", "two"}));

    body_set_memory_max(8);
    BodyLines nowhere;  // no spill directory: memory, however large
    nowhere.add("a line well past the bound");
    EXPECT_FALSE(nowhere.spilled());

    test::LogCapture log(dir->path());
    BodyLines missing;
    missing.spill_into(dir->file("no-such-dir"));
    missing.add("a line well past the bound");
    missing.add("and one more");
    EXPECT_FALSE(missing.spilled());
    EXPECT_EQ(missing, (StringList{"a line well past the bound", "and one more"}));
    EXPECT_TRUE(log.has(4, "Could not write a temporary file in " + dir->file("no-such-dir")))
        << log.dump();
}

TEST_F(BodyLinesTest, LeftoversOfAnInterruptedRunAreRemovedAtTheStart) {
    const std::string old = dir->file(std::string(kBodySpillPrefix) + "a1b2c3");
    const std::string other = dir->file("kestra.msgid");
    write_file(old, "x\n");
    write_file(other, "00000001");
    const std::time_t later = std::time(nullptr) + 60;
    EXPECT_EQ(body_spill_clear_leftovers(dir->path() + "/", later), 1);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(other));
    // A file newer than the run's start belongs to a run beside it.
    write_file(old, "x\n");
    EXPECT_EQ(body_spill_clear_leftovers(dir->path() + "/", later - 3600), 0);
    EXPECT_TRUE(fs::exists(old));
}

// Whole conversions: each job once with its body in memory and once spilled from its first
// line on; the packets and the decoded files must be the same bytes.
class SpilledConversionTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        config_preset_defaults();
        const std::pair<const char*, const char*> settings[] = {
            {"Nodename", "gw"},           {"Domain", "dom"},
            {"UUCPaddr", "2:240/5"},      {"Tonode", "2:240/1"},
            {"UUCPname", "UUCP Gateway"}, {"Origin", "Sample gateway"},
        };
        for (const auto& [keyword, value] : settings)
            ASSERT_TRUE(config_keyword(keyword, value)) << keyword;
        ASSERT_EQ(fidouser_parse("joe Joe_Fido 2:240/7"), std::nullopt);
        ASSERT_EQ(fidouser_parse("bob Bob_Fido 2:240/8"), std::nullopt);
        config_finish();
        cfg.fullDomain = "gw.dom";
        cfg.Inbound = dir->file("in") + "/";
        cfg.AttachDir = dir->file("attach") + "/";
        cfg.StateDir = dir->file("state") + "/";
        cfg.CrosspostNews = true;
        for (const std::string& d : {cfg.Inbound, cfg.AttachDir, cfg.StateDir})
            fs::create_directories(d);
        cfg.startTime = kPinnedNow;
        cfg.ActiveFile = dir->file("active");
        write_file(cfg.ActiveFile, "a.b\nc.d\n");
        load_active_groups();
    }
    void TearDown() override {
        body_set_memory_max(0);
        TestEnv::TearDown();
    }

    // Runs one job; every file it wrote (Inbound and AttachDir) by name, then removed.
    std::map<std::string, std::string> run(JobKind kind, const std::string& data) {
        cancel_db_reset();
        pkt_seed_counters();
        const std::string path = dir->file("job");
        write_file(path, data);
        ConvertSink converters;
        static const std::string recipients = "joe bob";
        EXPECT_EQ(
            dispatch_job(path, kind, kind == JobKind::Mail ? &recipients : nullptr, converters),
            JobDisposition::Done);
        std::map<std::string, std::string> out;
        for (const std::string& d : {cfg.Inbound, cfg.AttachDir}) {
            for (const std::string& name : test::list_dir(d)) {
                out[d.substr(dir->path().size()) + name] = read_file(d + name);
                fs::remove(d + name);
            }
        }
        EXPECT_EQ(spill_names(cfg.StateDir), StringList{});
        return out;
    }
};

std::string base64_of(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
        if ((col += 4) == 76) {
            out += '\n';
            col = 0;
        }
    }
    return out + "\n";
}

TEST_F(SpilledConversionTest, SpilledBodiesGiveTheSamePacketsAndFiles) {
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary += char(i * 7 % 256);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Line " + std::to_string(i) + " of the text\n";
    const std::string head =
        "From: Ann <ann@example.net>\nTo: joe@gw.dom\nSubject: spill\n"
        "Date: Tue, 15 Dec 2026 04:05:06 +0000\nMessage-ID: <s1@example.net>\n";
    const std::string mime = "MIME-Version: 1.0\n";
    struct Case {
        std::string name;
        JobKind kind;
        std::string data;
        size_t files;  // packets and decoded files a run writes
    };
    const Case cases[] = {
        {"plain text", JobKind::Mail,
         "From ann Tue Dec 15 04:05:06 2026\n" + head + "\n" + text + "--\nAnn\n", 2},
        {"uuencoded block, and one cut short", JobKind::Mail,
         "From ann Tue Dec 15 04:05:06 2026\n" + head +
             "\nbefore\nbegin 644 a.txt\n"
             "#86)C\n`\nend\nbetween\nbegin 644 b.txt\n#86)C\n" +
             text,
         3},
        {"base64 attachment", JobKind::Mail,
         "From ann Tue Dec 15 04:05:06 2026\n" + head + mime +
             "Content-Type: multipart/mixed; boundary=\"zz\"\n\npreamble\n--zz\n"
             "Content-Type: text/plain; charset=utf-8\n\nSee the file, caf\xC3\xA9.\n--zz\n"
             "Content-Type: application/octet-stream; name=\"data.bin\"\n"
             "Content-Transfer-Encoding: base64\n\n" +
             base64_of(binary) + "--zz--\nepilogue\n",
         6},
        {"multipart alternative", JobKind::Mail,
         "From ann Tue Dec 15 04:05:06 2026\n" + head + mime +
             "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\n"
             "Content-Type: text/html\n\n<p>html</p>\n--alt\n"
             "Content-Type: text/plain; format=flowed\n\nflowed \nline\n" +
             text + "--alt--\n",
         2},
        {"article crossposted to two areas", JobKind::News,
         [&] {
             std::string a =
                 "From: Ann <ann@example.net>\nNewsgroups: a.b,c.d\nSubject: spill\n"
                 "Message-ID: <n1@example.net>\n"
                 "Date: Tue, 15 Dec 2026 04:05:06 +0000\n" +
                 mime +
                 "Content-Type: text/plain; charset=iso-8859-1\n"
                 "Content-Transfer-Encoding: quoted-printable\n\n" +
                 text + "caf=E9 soft=\nbreak\n--\n";
             return "#! rnews " + std::to_string(a.size()) + "\n" + a;
         }(),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body_set_memory_max(0);
        const std::map<std::string, std::string> inMemory = run(c.kind, c.data);
        body_set_memory_max(1);  // every body spills at its first line
        const std::map<std::string, std::string> spilled = run(c.kind, c.data);
        EXPECT_EQ(inMemory.size(), c.files);
        ASSERT_EQ(spilled.size(), inMemory.size());
        for (const auto& [name, bytes] : inMemory) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(spilled.count(name));
            EXPECT_EQ(visible(spilled.at(name)), visible(bytes));
        }
    }
}

}  // namespace
}  // namespace kestra
