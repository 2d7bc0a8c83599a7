// SPDX-License-Identifier: GPL-2.0-or-later
// report: the end-of-run report (see report.h).
#include "driver/report.h"

#include <cstdio>

#include "driver/gateway.h"
#include "pkt/pktwrite.h"
#include "support/platform.h"
#include "toss/active.h"

namespace kestra {

namespace {

// Turns a finished run's counters, per-user byte counts and collected texts into statistics lines,
// log summaries and one netmail. The netmail comes last because the steps before it can still add
// texts through log_notify. Only a failure of the statistics step reaches the caller.
constexpr uint16_t kNotifyAttribute = 0x0109;  // private, sent, local
constexpr const char* kNotifySubject = "Important messages from UUCP";

// False when the statistics file could not be written to its end.
bool write_statistics() {
    // Without a statistics file this counts as success, and the byte totals below are not logged
    // either.
    if (cfg.Statistics.empty()) return true;
    FilePtr file = platform_fopen(cfg.Statistics, "a");
    if (!file) {
        log_notify(5, "Could not open %s for append", cfg.Statistics.c_str());
        return false;
    }
    bool ok = true;
    unsigned long totalIn = 0;
    unsigned long totalOut = 0;
    for (const FidoUser& user : cfg.FidoUsers) {
        if (!user.statsUsed) continue;
        std::string address = fidotoa(user.address);
        // The write stands left of && so that each later line is still tried after a failure,
        // while ok stays false.
        ok = std::fprintf(file.get(), "%s %lu %lu\n", address.c_str(), (unsigned long)user.bytesIn,
                          (unsigned long)user.bytesOut) > 0 &&
             ok;
        log_line(0, "%s %lu %lu", address.c_str(), (unsigned long)user.bytesIn,
                 (unsigned long)user.bytesOut);
        totalIn += user.bytesIn;
        totalOut += user.bytesOut;
    }
    ok = std::fflush(file.get()) == 0 && !std::ferror(file.get()) && ok;
    // release() keeps FilePtr from closing the file again; closing by hand shows errors that
    // surface only then.
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) {
        log_notify(5, "Could not write %s", cfg.Statistics.c_str());
        return false;
    }
    if (totalIn != 0 || totalOut != 0)
        log_notify(3, "%ld byte Mail in, %ld byte Mail out", long(totalIn), long(totalOut));
    return true;
}

void write_summaries() {
    // One nonzero count logs both: 1 received and 0 sent gives "1 mail received, 0 sent".
    if (counters.mailReceived != 0 || counters.mailSent != 0)
        log_notify(3, "%d mail%s received, %d sent", int(counters.mailReceived),
                   counters.mailReceived == 1 ? "" : "s", int(counters.mailSent));
    if (counters.newsReceived != 0 || counters.newsSent != 0)
        log_notify(3, "%d news article%s received, %d gated, %d crossposted, %d sent",
                   int(counters.newsReceived), counters.newsReceived == 1 ? "" : "s",
                   int(counters.newsGated), int(counters.newsCrossposted), int(counters.newsSent));
    if (counters.duplicates != 0)
        log_notify(3, "%d message%s gated before, not gated again", int(counters.duplicates),
                   counters.duplicates == 1 ? "" : "s");
}

void write_notify_netmail() {
    if (notifyList.empty()) return;
    // The texts as collected so far; lines logged while writing are not added.
    StringList texts = notifyList;
    std::string path;
    PktHandle pkt = pkt_open_to_tonode(path);
    if (!pkt) {
        // Not log_notify: the texts are already copied, so a new one would miss this netmail.
        log_line(5, "Could not open notify PKT");
        return;
    }
    // Date 0 becomes the current time, the empty msgid draws the next serial, and the empty area
    // gives an INTL line instead of AREA.
    pkt_msg_header(pkt.get(), cfg.UUCPaddr, cfg.Tonode, kNotifyAttribute, 0, kNotifySubject, "",
                   cfg.UUCPname, cfg.Sysopname, "", "");
    for (const std::string& text : texts) {
        pkt_write_string(pkt.get(), text);
        pkt_write_string(pkt.get(), "\r");
    }
    pkt_write_string(pkt.get(), "---\r");
    // The zero byte ends the message text; the zero word, where another message would start with
    // 2, ends the packet.
    pkt_write_char(pkt.get(), 0);
    pkt_write_word(pkt.get(), 0);
    // This packet carries no keys, so pkt_close publishes it at once instead of staging it.
    if (pkt_close(pkt) != 0) log_line(5, "Could not write notify PKT %s", path.c_str());
}

}  // namespace

bool report_end_of_run() {
    bool ok = write_statistics();
    save_active_groups();
    write_summaries();
    write_notify_netmail();
    return ok;
}

}  // namespace kestra
