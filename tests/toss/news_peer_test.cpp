// SPDX-License-Identifier: GPL-2.0-or-later
// News through the whole program into a real tosser: batches in all four forms a news
// neighbour sends, crossposts over carried and uncarried groups, a translated group, a cancel
// and its article, articles without Message-ID or From. crashmail must file every echomail
// in its area, with nothing refused, lost or duplicated.
#include <filesystem>

#include "common/testutil.h"
#include "pkt/crashmail_peer.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_program;
using test::write_file;

// Puts one article into rnews batch form. The count covers headers, the empty line and body: "A:
// b\n" with body "x\n" gives 5 + 1 + 2, so "#! rnews 8". headers must end in a newline, because
// the one added here makes the empty line.
std::string article(const std::string& headers, const std::string& body) {
    std::string a = headers + "\n" + body;
    return "#! rnews " + std::to_string(a.size()) + "\n" + a;
}

// An article with a complete set of headers; the cases that lack one call article() directly.
std::string art(const std::string& id, const std::string& groups, const std::string& subject,
                const std::string& body = "Some text.\n") {
    return article("Path: hub!not-for-mail\nFrom: Ann Other <ann@example.net>\nNewsgroups: " +
                       groups + "\nSubject: " + subject + "\nMessage-ID: " + id +
                       "\nDate: Tue, 15 Dec 2026 04:05:06 +0000\nLines: 1\n",
                   body);
}

// Feeds data to a shell command on its standard input and returns what it prints, here the packed
// batch.
std::string pack(const std::string& command, const std::string& data) {
    test::RunResult r = run_program("/bin/sh", {"-c", command}, {}, data);
    EXPECT_EQ(r.status, 0) << command;
    return r.out;
}

class NewsPeerTest : public test::TestEnv {};

TEST_F(NewsPeerTest, CrashmailFilesEveryArticleOfEveryBatchForm) {
    KESTRA_REQUIRE_PEER("crashmail");
    KESTRA_REQUIRE_PEER("compress");
    KESTRA_REQUIRE_PEER("bzip2");
    KESTRA_REQUIRE_PEER("gzip");
    const std::string site = dir->path();
    // Three groups are carried. no.such.group is left out, so the crosspost has one target that
    // must be passed over.
    write_file(site + "/active", "a.b\nc.d\nt.g\n");
    write_file(site + "/groups.tr", "t.g TRANS.AREA\n");
    // The gateway is 2:240/5 and sends to 2:240/1; the crashmail site below has to use the same
    // pair.
    write_file(site + "/kestra.cfg",
               "Nodename gate\nDomain example.org\nUUCP-Uplink hub\nTonode 2:240/1\n"
               "UUCPaddr 2:240/5\nUUCPname UUCP Gateway\nInbound " +
                   site + "/in\nOutbound " + site + "/out\nSpoolDir " + site +
                   "/spool\nUUCPTruenames yes\nLogfile " + site +
                   "/kestra.log\nLoglevel 5\nActiveFile " + site + "/active\nMessageIDfile " +
                   site + "/msgid.dat\nTranslateNewsgroups " + site + "/groups.tr\n");

    // Body text that looks like a batch header. The byte count of the article has to carry the
    // reader past it.
    const std::string quoted = "> #! rnews 12\n> quoted batch line\n";
    // The cancel for <victim@hub> is in the first batch and its article in the third, so the
    // cancel has to be remembered until then. compress gets -f so that it writes packed output
    // even when the data does not shrink.
    const std::string batches[] = {
        // plain: a crosspost over a carried, an uncarried and a carried group; a cancel
        art("<x1@hub>", "a.b,no.such.group,c.d", "crossposted") +
            art("<c1@hub>", "a.b", "cmsg cancel <victim@hub>"),
        // compress: a translated group, an article without Message-ID
        "#! cunbatch\n" + pack("compress -cf", art("<t1@hub>", "t.g", "translated") +
                                                   article("From: a@hub\nNewsgroups: a.b\n"
                                                           "Subject: no id\n",
                                                           "x\n")),
        // gzip: the cancelled article, one without From, one quoting a batch line
        "#! gunbatch\n" + pack("gzip -c", art("<victim@hub>", "a.b", "cancelled") +
                                              article("Newsgroups: a.b\nSubject: no from\n"
                                                      "Message-ID: <nf@hub>\n",
                                                      "x\n") +
                                              art("<q1@hub>", "c.d", "quoting", quoted)),
        // bzip2: a plain article
        "#! bunbatch\n" + pack("bzip2 -c", art("<b1@hub>", "a.b", "from bzip2")),
    };
    fs::create_directories(site + "/spool/hub");
    int n = 0;
    for (const std::string& data : batches) {
        std::string seq = std::to_string(1000 + n);
        std::string d = site + "/spool/hub/D.hubN" + seq;
        std::string x = site + "/spool/hub/X.hubN" + seq;
        write_file(d, data);
        // A UUCP execute file: U names the user and system, F the data file the job needs, and C
        // the command to run.
        write_file(x, "U news hub\nF D.hubN" + seq + "\nC rnews\n");
        // The times rise by one second from batch to batch, so the job with the cancel is also the
        // oldest.
        auto t = fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(n);
        fs::last_write_time(d, t);
        fs::last_write_time(x, t);
        ++n;
    }
    test::RunResult r = run_program(test::kestra_bin(), {"-k", "-c", site + "/kestra.cfg", "toss"},
                                    {{"TMP", site}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", site);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(site + "/kestra.log");
    EXPECT_NE(log.find("Found Message-ID '<victim@hub>' in cancel database"), std::string::npos)
        << log;
    // The four gated articles are the crosspost, the translated one, the quoting one and the one
    // from bzip2.
    EXPECT_NE(log.find("5 news articles received, 4 gated, 2 crossposted"), std::string::npos)
        << log;
    // Every job was carried out and removed.
    EXPECT_TRUE(test::list_dir(site + "/spool/hub").empty());

    test::CrashmailSite cm("2:240/1");
    cm.add_node("2:240/5");
    for (const std::string& name : test::list_dir(site + "/in")) {
        std::string lower = name;
        // The cast is needed because tolower is undefined for negative char values.
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        fs::copy_file(site + "/in/" + name, cm.inbound() + "/" + lower);
    }
    std::string cmlog = cm.toss();
    // Both lists must be empty: a message that crashmail refused would otherwise show only as a
    // gap in an area.
    EXPECT_TRUE(cm.bad_packets().empty()) << cmlog;
    EXPECT_TRUE(cm.bad_messages().empty()) << cmlog;

    // Sorting makes the comparison independent of filing order, while duplicates stay in the list
    // and fail it.
    auto subjects = [](const std::vector<test::StoredMsg>& msgs) {
        std::vector<std::string> out;
        for (const auto& m : msgs) out.push_back(m.subject);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The cancelled article and those without Message-ID or From were also posted to a.b and must
    // not appear here.
    EXPECT_EQ(subjects(cm.area("a.b")), (std::vector<std::string>{"crossposted", "from bzip2"}))
        << cmlog;
    EXPECT_EQ(subjects(cm.area("c.d")), (std::vector<std::string>{"crossposted", "quoting"}));
    EXPECT_EQ(subjects(cm.area("TRANS.AREA")), (std::vector<std::string>{"translated"}));
    for (const auto& m : cm.area("c.d")) {
        if (m.subject == "quoting") {
            // Lines end in CR here, and the tear line must follow the body at once, so nothing was
            // cut off or added. If the message were missing, this check would not run, but the
            // subject list above would already have failed.
            EXPECT_NE(m.text.find("\r> #! rnews 12\r> quoted batch line\r---"), std::string::npos)
                << test::visible(m.text);
        }
    }
}

}  // namespace
}  // namespace kestra
