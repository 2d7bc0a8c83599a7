// SPDX-License-Identifier: GPL-2.0-or-later
// The record of gated messages on the toss side: a mail or an article gated twice arrives
// once (in the same run and in a later one), packets stay unpublished until their keys are
// recorded, and a crash between the record and the renames is made good by the next start.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/gatedlog.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "toss/mail.h"
#include "toss/recordkey.h"
#include "uucp/spoolwalk.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::DiskWatch;
using test::list_dir;
using test::LogCapture;
using test::read_file;
using test::write_file;

std::string mail(const std::string& idLine, const std::string& text = "Are you coming?\n") {
    return "From alice Tue Dec 15 10:00:00 2026\nFrom: Alice <alice@hosta.example>\n"
           "To: joe@gw.dom\nSubject: Lunch\n" +
           idLine + "\n" + text;
}

std::string article(const std::string& id, const std::string& groups) {
    const std::string a = "From: Ann <ann@example.net>\nNewsgroups: " + groups +
                          "\nSubject: hello\nMessage-ID: " + id + "\n\ntext\n";
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

class TossRecordTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        config_preset_defaults();
        for (const auto& [keyword, value] : {std::pair{"Nodename", "gw"},
                                             {"Domain", "dom"},
                                             {"UUCPaddr", "2:240/5"},
                                             {"Tonode", "2:240/1"}})
            ASSERT_TRUE(config_keyword(keyword, value)) << keyword;
        for (const char* l : {"joe Joe_Fido 2:240/7", "bob Bob_Fido 2:240/8", "ann Ann 2:240/9"})
            ASSERT_EQ(fidouser_parse(l), std::nullopt) << l;
        config_finish();
        cfg.fullDomain = "gw.dom";
        cfg.CrosspostNews = true;
        cfg.Inbound = dir->file("in") + "/";
        fs::create_directories(cfg.Inbound);
        cfg.ActiveFile = dir->file("active");
        write_file(cfg.ActiveFile, "a.b\nc.d\n");
        load_active_groups();
        cancel_db_reset();
        record = dir->file("kestra.gated");
        start_run(kPinnedNow);
    }
    void TearDown() override {
        gated_close();
        pkt_staged_reset();
        TestEnv::TearDown();
    }
    // What a new run does first: the record, the counters, what the last one left.
    void start_run(std::time_t start) {
        gated_close();
        cfg.startTime = start;
        pkt_seed_counters();
        ASSERT_EQ(gated_open(record, kPinnedNow, 14), 0);
        (void)pkt_clear_leftovers();
    }
    MessageEnd gate_mail(const std::string& text, const std::string& recipients) {
        const std::string path = dir->file("mail.txt");
        write_file(path, text);
        FilePtr fp = platform_fopen(path, "rb");
        JobStream in(fp.get());
        std::string line;
        EXPECT_EQ(in.next(line), JobStream::Read::Line);
        return convert_mail(in, line, recipients, false);
    }
    void gate_news(const std::string& batch) {
        const std::string path = dir->file("batch");
        write_file(path, batch);
        ConvertSink converters;
        EXPECT_EQ(dispatch_job(path, JobKind::News, nullptr, converters), JobDisposition::Done);
    }
    // Names in Inbound ending so.
    std::vector<std::string> inbound(const std::string& ending) const {
        std::vector<std::string> out;
        for (const std::string& n : list_dir(cfg.Inbound))
            if (n.ends_with(ending)) out.push_back(n);
        return out;
    }
    std::string record;
};

TEST_F(TossRecordTest, AMailAndAnArticleGatedTwiceArriveOnce) {
    LogCapture log(dir->path());
    ASSERT_EQ(gate_mail(mail("Message-ID: <lunch.1@hosta>"), "joe bob"), MessageEnd::End);
    // Unpublished until the round has recorded their keys.
    EXPECT_EQ(inbound(".tmp").size(), 2u);
    EXPECT_TRUE(inbound(".PKT").empty());
    ASSERT_TRUE(pkt_publish_staged());
    EXPECT_TRUE(inbound(".tmp").empty());
    ASSERT_EQ(inbound(".PKT").size(), 2u);
    EXPECT_NE(read_file(record).find(mail_record_key("id <lunch.1@hosta>", "joe") + " "),
              std::string::npos);

    // Again in this run, for one old and one new recipient: only the new one gets it.
    ASSERT_EQ(gate_mail(mail("Message-ID: <lunch.1@hosta>"), "joe ann"), MessageEnd::End);
    EXPECT_EQ(counters.duplicates, 1);
    EXPECT_TRUE(log.has(3, "Mail id <lunch.1@hosta> for joe gated before, not gated again"))
        << log.dump();
    // A mail without Message-ID is known by its text: the same text is a duplicate, another
    // one is not.
    ASSERT_EQ(gate_mail(mail("X-No-Id: 1"), "joe"), MessageEnd::End);
    ASSERT_EQ(gate_mail(mail("X-No-Id: 1"), "joe"), MessageEnd::End);
    ASSERT_EQ(gate_mail(mail("X-No-Id: 1", "Another text\n"), "joe"), MessageEnd::End);
    EXPECT_EQ(counters.duplicates, 2);
    gate_news(article("<n1@h>", "a.b,c.d"));
    ASSERT_TRUE(pkt_publish_staged());
    EXPECT_EQ(inbound(".PKT").size(), 6u);

    // The next run reads the record: the article in both areas and the mails are known; a
    // new article of the same batch is gated.
    start_run(kPinnedNow + 60);
    counters = {};
    gate_news(article("<n1@h>", "a.b,c.d") + article("<n2@h>", "a.b"));
    ASSERT_EQ(gate_mail(mail("Message-ID: <lunch.1@hosta>"), "bob"), MessageEnd::End);
    ASSERT_TRUE(pkt_publish_staged());
    EXPECT_EQ(counters.duplicates, 3);
    EXPECT_TRUE(log.has(3, "Article <n1@h> in c.d gated before, not gated again")) << log.dump();
    EXPECT_EQ(counters.newsGated, 1);
    EXPECT_EQ(inbound(".PKT").size(), 7u);
}

// The record is synced, then the crash comes before the renames: the next start publishes
// the packet whose key the record holds and removes the one whose key it does not.
TEST_F(TossRecordTest, ACrashBetweenRecordAndPublishLosesNothing) {
    {
        DiskWatch watch;
        watch.fail(DiskEvent::Rename, ".PKT");
        LogCapture log(dir->path());
        ASSERT_EQ(gate_mail(mail("Message-ID: <kept@h>"), "joe"), MessageEnd::End);
        // Its input may go: the packet is the next start's to publish.
        EXPECT_TRUE(pkt_publish_staged());
        EXPECT_TRUE(log.contains("Could not publish")) << log.dump();
        const size_t synced = watch.last(DiskEvent::SyncFile, "kestra.gated");
        ASSERT_NE(synced, DiskWatch::npos) << watch.dump();
        EXPECT_LT(watch.first(DiskEvent::SyncDir, "in"), synced) << watch.dump();
    }
    const std::vector<std::string> recorded = inbound(".tmp");
    ASSERT_EQ(recorded.size(), 1u);
    // A second packet is staged; the run ends before its round.
    ASSERT_EQ(gate_mail(mail("Message-ID: <lost@h>"), "bob"), MessageEnd::End);
    ASSERT_EQ(inbound(".tmp").size(), 2u);
    pkt_staged_reset();

    LogCapture log(dir->path());
    start_run(std::time(nullptr) + 60);  // the files are older than the new run
    EXPECT_EQ(inbound(".tmp"), std::vector<std::string>{});
    ASSERT_EQ(inbound(".PKT").size(), 1u);
    EXPECT_EQ(inbound(".PKT")[0].substr(0, 8), recorded[0].substr(0, 8));
    EXPECT_TRUE(log.has(
        3, "Published " + cfg.Inbound + inbound(".PKT")[0] + ", left staged by an interrupted run"))
        << log.dump();
    EXPECT_TRUE(log.contains("left by an interrupted run")) << log.dump();
    // The kept mail is known; the other one is gated again, as its input is still there.
    ASSERT_EQ(gate_mail(mail("Message-ID: <kept@h>"), "joe"), MessageEnd::End);
    ASSERT_EQ(gate_mail(mail("Message-ID: <lost@h>"), "bob"), MessageEnd::End);
    ASSERT_TRUE(pkt_publish_staged());
    EXPECT_EQ(counters.duplicates, 1);
    EXPECT_EQ(inbound(".PKT").size(), 2u);
    // Once a tosser took the packet, its staged name is still not given to a new one.
    for (const std::string& name : inbound(".PKT")) fs::remove(cfg.Inbound + name);
    char before[16];
    std::snprintf(before, sizeof before, "%08lx",
                  std::stoul(recorded[0].substr(0, 8), nullptr, 16) - 1);
    packetCounter = before;
    ASSERT_EQ(gate_mail(mail("Message-ID: <new@h>"), "joe"), MessageEnd::End);
    ASSERT_EQ(inbound(".tmp").size(), 1u);
    EXPECT_NE(inbound(".tmp")[0], recorded[0]);
}

}  // namespace
}  // namespace kestra
