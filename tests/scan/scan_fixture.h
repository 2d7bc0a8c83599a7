// SPDX-License-Identifier: GPL-2.0-or-later
// scan_fixture: a gateway set up for the scan side (gw.dom at 2:240/5, Fido system 2:240/1,
// one registered user) and readers of what a conversion leaves: the data files of the jobs
// in the spool and the reply packets in Inbound.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "scan/pktread.h"
#include "support/platform.h"
#include "uucp/jobwriter.h"
#include "uucp/sequence.h"

namespace kestra::test {

// One data file of a mail or news job.
struct JobData {
    std::string path;
    std::string text;
    bool isNews = false;
    // The header line beginning with name (e.g. "Subject: "), or "".
    std::string header(const std::string& name) const {
        size_t end = text.find("\n\n");
        std::string head = text.substr(0, end);
        size_t pos = 0;
        while (pos < head.size()) {
            size_t nl = head.find('\n', pos);
            std::string line = head.substr(pos, nl == std::string::npos ? nl : nl - pos);
            if (line.compare(0, name.size(), name) == 0) return line;
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        return "";
    }
    std::string body() const {
        size_t end = text.find("\n\n");
        return end == std::string::npos ? "" : text.substr(end + 2);
    }
};

// Files under dir (recursively) whose content starts like a mail job ("From ") or a news job
// ("Path: "), oldest name first; the job writer's own naming does not matter.
inline void collect_jobs(const std::string& dir, std::vector<JobData>& out) {
    for (const std::string& name : list_dir(dir)) {
        std::string path = dir + "/" + name;
        if (platform_is_dir(path)) {
            collect_jobs(path, out);
            continue;
        }
        std::string text = read_file(path);
        bool mail = text.compare(0, 5, "From ") == 0;
        bool news = text.compare(0, 6, "Path: ") == 0;
        if (mail || news) out.push_back({path, text, news});
    }
}

class ScanTest : public TestEnv {
  protected:
    void SetUp() override {
        TestEnv::SetUp();
        cfg.Nodename = "gw";
        cfg.Domain = "dom";
        cfg.fullDomain = "gw.dom";
        cfg.UUCPaddr = addr(2, 240, 5);
        cfg.Tonode = addr(2, 240, 1);
        cfg.UUCPname = "Gate Keeper";
        cfg.SpoolDir = dir->path() + "/spool/";
        cfg.Inbound = dir->path() + "/in/";
        cfg.Outbound = dir->path() + "/out/";
        for (auto* d : {&cfg.SpoolDir, &cfg.Inbound, &cfg.Outbound})
            ASSERT_EQ(platform_mkdir(*d), 0);
        cfg.MailHost = "uplink";
        cfg.NewsHost = "uplink";
        cfg.UUCPUplink = "uplink";
        uucp_jobs_reset();
        spool_sequence_set(0, "00000");
        spool_sequence_set(1, "00000");
        pkt_seed_counters();
        FidoUser joe;
        joe.fidoName = "Joe Sender";
        joe.user = "joe";
        joe.host = "gw.dom";
        joe.address = addr(2, 240, 6, 2);
        cfg.FidoUsers.push_back(joe);
    }

    std::vector<JobData> jobs() const {
        std::vector<JobData> out;
        collect_jobs(dir->path() + "/spool", out);
        return out;
    }
    // The command lines ("C ...") of the execute files in the spool, in name order.
    std::vector<std::string> commands() const { return commands_in(dir->path() + "/spool"); }
    static std::vector<std::string> commands_in(const std::string& d) {
        std::vector<std::string> out;
        for (const std::string& name : list_dir(d)) {
            const std::string path = d + "/" + name;
            if (platform_is_dir(path)) {
                for (std::string& c : commands_in(path)) out.push_back(std::move(c));
                continue;
            }
            const std::string text = read_file(path);
            if (text.compare(0, 2, "U ") != 0) continue;
            size_t at = text.find("\nC ");
            if (at != std::string::npos)
                out.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
        }
        return out;
    }

    // The messages of the reply packets in Inbound, read by the gateway's own reader as the
    // Fido system would get them.
    std::vector<FidoMessage> replies() {
        std::vector<FidoMessage> out;
        FidoAddress saved = cfg.UUCPaddr;
        for (const std::string& name : list_dir(dir->path() + "/in")) {
            std::string path = cfg.Inbound + name;
            // Reply packets go to the message's origin; read them as that node.
            std::string b = read_file(path);
            auto w = [&b](size_t at) {
                return int32_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
            };
            cfg.UUCPaddr = FidoAddress{w(48), w(22), w(2), w(52), std::nullopt};
            (void)pkt_read(path, nullptr,
                           [&out](FidoMessage& m, const FidoAddress&, const std::string&) {
                               out.push_back(m);
                               return true;
                           });
        }
        cfg.UUCPaddr = saved;
        return out;
    }

    // A netmail from Joe Sender to the gateway with the given text lines.
    static FidoMessage netmail(StringList body) {
        FidoMessage m;
        m.fromName = "Joe Sender";
        m.toName = "Gate Keeper";
        m.subject = "Hello";
        m.dateText = "15 Dec 26  04:05:06";
        m.date = kPinnedNow - 3600;
        m.orig = addr(2, 240, 6, 2);
        m.dest = addr(2, 240, 5);
        m.msgid = "2:240/6.2 1a2b3c4d";
        m.bodyLines = std::move(body);
        return m;
    }
    static FidoMessage echomail(const std::string& area, StringList body) {
        FidoMessage m = netmail(std::move(body));
        m.area = area;
        m.toName = "All";
        m.origin = "Far BBS";
        return m;
    }
    static std::string last_of(const FidoMessage& m) {
        for (auto it = m.bodyLines.rbegin(); it != m.bodyLines.rend(); ++it)
            if (!it->empty()) return *it;
        return "";
    }
};

}  // namespace kestra::test
