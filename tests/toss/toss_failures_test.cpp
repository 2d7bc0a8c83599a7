// SPDX-License-Identifier: GPL-2.0-or-later
// The toss side's sub-steps that can fail or leave things behind: a Base64 file whose
// announcement cannot be published, a decoded file whose close reports a full disk, files
// decoded for the postmaster, the record that makes decoded files durable, and a news job
// that gates nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "common/diskwatch.h"
#include "common/testutil.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/durable.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/attach.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "toss/mail.h"
#include "uucp/spoolwalk.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::DiskWatch;
using test::list_dir;
using test::LogCapture;
using test::write_file;

// A mail from alice with a uuencoded "abc.txt" and a Base64 part "data.bin".
const std::string kMailWithFiles =
    "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
    "From: Alice <alice@hosta.example>\nSubject: Files\nMessage-ID: <files@hosta.example>\n"
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
    "Content-Type: text/plain\n\nSee the files.\nbegin 644 abc.txt\n#86)C\n`\nend\n--b\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
    "Content-Transfer-Encoding: base64\n\nYWJj\n--b--\n";

class TossFailureTest : public test::TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        config_preset_defaults();
        const std::pair<const char*, const char*> settings[] = {
            {"Nodename", "gw"},           {"Domain", "dom"},
            {"UUCPaddr", "2:240/5"},      {"Tonode", "2:240/1"},
            {"UUCPname", "UUCP Gateway"}, {"Origin", "Test gateway"},
        };
        for (const auto& [keyword, value] : settings)
            ASSERT_TRUE(config_keyword(keyword, value)) << keyword;
        cfg.fullDomain = "gw.dom";
        cfg.Inbound = dir->file("in") + "/";
        cfg.AttachDir = dir->file("attach") + "/";
        fs::create_directories(cfg.Inbound);
        fs::create_directories(cfg.AttachDir);
        cfg.startTime = kPinnedNow;
        pkt_seed_counters();
    }
    void users(std::initializer_list<const char*> lines) {
        for (const char* l : lines) ASSERT_EQ(fidouser_parse(l), std::nullopt) << l;
        config_finish();
    }
    MessageEnd convert(const std::string& mail, const std::string& recipients) {
        std::string path = dir->file("mail.txt");
        write_file(path, mail);
        FilePtr fp = platform_fopen(path, "rb");
        EXPECT_TRUE(fp);
        JobStream in(fp.get());
        std::string line;
        EXPECT_EQ(in.next(line), JobStream::Read::Line);
        return convert_mail(in, line, recipients, false);
    }
};

// A Base64 file whose announcement packet cannot be published: the netmail that refers to it
// is not published either, nothing decoded stays, and the job is kept for the next run.
TEST_F(TossFailureTest, MailWhoseFileCannotBeAnnouncedKeepsTheJob) {
    users({"joe Joe_Fido 2:240/7"});
    DiskWatch disk;
    disk.fail(DiskEvent::Rename, ".PKT", ENOSPC, 1);  // the first packet to close
    LogCapture log(dir->path());
    EXPECT_EQ(convert(kMailWithFiles, "joe"), MessageEnd::OutputFailed) << log.dump();
    EXPECT_EQ(disk.count(DiskEvent::Rename, ".PKT"), 1u) << disk.dump();
    EXPECT_TRUE(list_dir(cfg.Inbound).empty());
    EXPECT_TRUE(list_dir(cfg.AttachDir).empty());
}

// Files decoded for a mail that no one of the gateway's users gets are removed: the postmaster
// gets the text of mail for unknown users, not their files.
TEST_F(TossFailureTest, FilesDecodedForNoUserAreRemoved) {
    const std::string mail =
        "From alice Tue Dec 15 10:00:00 2026 remote from hosta\n"
        "From: Alice <alice@hosta.example>\nSubject: File\nMessage-ID: <uu@hosta.example>\n\n"
        "See the file.\nbegin 644 abc.txt\n#86)C\n`\nend\n";
    struct Case {
        const char* name;
        const char* postmaster;  // FidoUser line, or null
        std::size_t packets;
    } cases[] = {
        {"postmaster gets the mail only", "postmaster Post_Master 2:240/1", 1},
        {"no one gets it", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cfg.Inbound);
        fs::create_directories(cfg.Inbound);
        cfg.FidoUsers.clear();
        cfg.postmasterUser = nullptr;
        users({"joe Joe_Fido 2:240/7"});
        if (c.postmaster) users({c.postmaster});
        LogCapture log(dir->path());
        EXPECT_EQ(convert(mail, "stranger@elsewhere"), MessageEnd::End) << log.dump();
        EXPECT_EQ(list_dir(cfg.Inbound).size(), c.packets);
        EXPECT_TRUE(list_dir(cfg.AttachDir).empty()) << list_dir(cfg.AttachDir).front();
    }
}

// The decoded files that go out are output like the packets: on the disk before the job that
// brought them is removed.
TEST_F(TossFailureTest, AnnouncedFilesAreSyncedBeforeInputGoes) {
    users({"joe Joe_Fido 2:240/7"});
    durable_reset();
    EXPECT_EQ(convert(kMailWithFiles, "joe"), MessageEnd::End);
    std::vector<std::string> decoded = list_dir(cfg.AttachDir);
    ASSERT_EQ(decoded.size(), 2u);
    cfg.killFiles = true;
    write_file(dir->file("job"), "the job");
    DiskWatch disk;
    EXPECT_EQ(kill_file(dir->file("job")), 0);
    EXPECT_EQ(kill_flush(), 0);
    size_t removed = disk.first(DiskEvent::Remove, "/job");
    ASSERT_NE(removed, DiskWatch::npos) << disk.dump();
    for (const std::string& name : decoded) {
        size_t durable = disk.durable_at(cfg.AttachDir + name, cfg.AttachDir);
        EXPECT_NE(durable, DiskWatch::npos) << name << "\n" << disk.dump();
        EXPECT_LT(durable, removed) << name << "\n" << disk.dump();
    }
}

// Lowers the size a file may reach, as a full disk would: a write past it fails (EFBIG).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        (void)getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        (void)setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        (void)setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

// A decoded file whose last bytes only reach the disk when it is closed, and the disk is full
// then: the file is not kept and the block stays in the text.
TEST_F(TossFailureTest, DecodedFileWhoseCloseFailsIsNotKept) {
    StringList body = {"text", "begin 644 big.bin"};
    for (int i = 0; i < 7; ++i) body.push_back("M" + std::string(60, '`'));  // 45 zero bytes each
    body.push_back("`");
    body.push_back("end");
    const StringList original = body;
    std::vector<DecodedFile> files;
    LogCapture log(dir->path());
    {
        FileSizeLimit full(100);
        extract_uuencoded_files(body, files);
    }
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(body, original);
    EXPECT_TRUE(list_dir(cfg.AttachDir).empty());
    EXPECT_TRUE(log.contains("uudecode: Error on writing decoded file.")) << log.dump();

    // The same block on a disk with room decodes.
    extract_uuencoded_files(body, files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(test::read_file(files[0].path), std::string(315, '\0'));
}

// A news job that gates nothing leaves no packet at all, not even an empty one.
TEST_F(TossFailureTest, NewsJobThatGatesNothingLeavesNoPacket) {
    cfg.ActiveFile = dir->file("active");
    write_file(cfg.ActiveFile, "a.b\n");
    load_active_groups();
    cancel_db_reset();
    auto article = [](const std::string& headers) {
        std::string a = "From: Ann <ann@example.net>\nDate: Tue, 15 Dec 2026 04:05:06 +0000\n" +
                        headers + "\ntext\n";
        return "#! rnews " + std::to_string(a.size()) + "\n" + a;
    };
    struct Case {
        const char* name;
        std::string batch;
    } cases[] = {
        {"uncarried group", article("Newsgroups: no.such\nSubject: hi\nMessage-ID: <n1@h>\n")},
        {"control message, no GateControl",
         article("Newsgroups: a.b\nSubject: cmsg cancel <x@h>\nMessage-ID: <n2@h>\n")},
        {"no Message-ID", article("Newsgroups: a.b\nSubject: hi\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir->file("batch");
        write_file(path, c.batch);
        ConvertSink converters;
        LogCapture log(dir->path());
        EXPECT_EQ(dispatch_job(path, JobKind::News, nullptr, converters), JobDisposition::Done);
        EXPECT_TRUE(list_dir(cfg.Inbound).empty()) << list_dir(cfg.Inbound).front();
    }
}

}  // namespace
}  // namespace kestra
