// SPDX-License-Identifier: GPL-2.0-or-later
// gateway: the settings record of a run, the two log functions and kill_file.
//
// DESCRIPTION
//   `cfg` is the one settings record of the gateway. The configuration reader fills its keyword
//   members (named as their keywords, the hyphen of UUCP-Uplink dropped); the driver fills the
//   members derived at start-up. After start-up the settings are read-only, except the user
//   table (users learnt at run time) and ExportBSMTP (switched off without BatchMail).
//   `counters` holds the traffic figures of the run; `notifyList` collects the texts logged
//   through log_notify for the sysop's netmail.
//
// DIAGNOSTICS
//   log_line and log_notify write one time-stamped line to the log stream when the level passes
//   the Loglevel threshold, and echo the bare text to standard output by the verbose threshold.
//   Write errors on the log are not checked.
//
// SECURITY
//   Log texts often carry outside input (names, subjects, header values). Every byte below 0x20
//   other than the tab, and 0x7F, is written as "?", so no text can forge a log line or a control
//   line of the notify netmail. A line holds at most 4095 characters, prefix included.
//
// Every layer includes this header; keep it free of anything but the records it holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/fidoaddr.h"
#include "config/records.h"
#include "kestra_version.h"
#include "support/lists.h"
#include "support/regex.h"

namespace kestra {

// The banner line; the usage screen, the log and the default Origin carry it.
inline constexpr const char* kBanner =
    "Kestra " KESTRA_VERSION_TEXT " (Linux) FidoNet-UUCP gateway";
inline constexpr const char* kProgramTag = "KS";

// The log destination: none, a file opened for appending (owned), or standard error (borrowed).
class LogStream {
  public:
    LogStream() = default;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&& other) noexcept : fp_(other.fp_), owned_(other.owned_) {
        other.fp_ = nullptr;
        other.owned_ = false;
    }
    LogStream& operator=(LogStream&& other) noexcept {
        if (this != &other) {
            close();
            fp_ = other.fp_;
            owned_ = other.owned_;
            other.fp_ = nullptr;
            other.owned_ = false;
        }
        return *this;
    }
    ~LogStream() { close(); }

    // Opens path for appending; false (and nothing changed) when that fails.
    [[nodiscard]] bool open_append(const std::string& path);
    void use_stderr();
    // Any stream, for tests; not owned.
    void use_stream(std::FILE* fp);
    void close();
    bool is_open() const { return fp_ != nullptr; }
    std::FILE* get() const { return fp_; }

  private:
    std::FILE* fp_ = nullptr;
    bool owned_ = false;
};

struct GatewayConfig {
    // --- keyword members (string members: "" is unset) ---
    std::string Nodename;
    std::string Domain;
    std::string UUCPUplink;
    std::string Organization;
    std::string Origin;
    long Splitsize = 0;
    int Linebreak = 78;
    bool StripHighbit = false;
    std::string SpoolDir;
    std::string Inbound;
    FidoAddress Tonode;
    uint16_t NetmailAttr = 0;
    std::string UUCPname;
    FidoAddress UUCPaddr;
    std::vector<AutoSubscribeEntry> AutoSubscribe;
    // The user table. A deque: entries added at run time never move the ones already there,
    // so references such as postmasterUser stay valid.
    std::deque<FidoUser> FidoUsers;
    std::string Logfile;
    int Loglevel = 5;
    bool UUCPTruenames = false;
    // The spool of Taylor UUCP (UUCPSpoolLayout taylor): SITE/C./, SITE/D./, SITE/X./.
    bool UUCPTaylorSpool = false;
    std::string Unbatch;
    std::string UnArc;
    std::string Outbound;
    char Mailgrade = 'A';
    char Newsgrade = 'N';
    std::string ActiveFile;
    std::string Distribution;
    std::string MailHost;
    std::string NewsHost;
    std::string BatchNews;
    bool SecureHosts = true;
    std::string Statistics;
    int TabSize = 0;
    // Character sets of the two sides ("" is the default: code page 437 or Latin-1 as each
    // mail says for Fido, ISO-8859-1 for the Internet).
    std::string FidoCharset;
    std::string InternetCharset;
    // Unset: control messages are not gated; "": gated with no area of their own; else the area.
    std::optional<std::string> GateControl;
    std::string AttachDir;
    std::string Sysopname;
    int NotifyLevel = -1;
    std::string TranslateNewsgroups;
    PairList newsgroupTranslations;  // pairs read from TranslateNewsgroups files
    PairList areaCharsets;           // echo area -> its Fido charset (third word of those lines)
    bool CrosspostNews = true;
    bool AttachInbound = true;
    std::string FaceDir;
    std::string ImportSoup;
    std::string BatchMail;
    int ExportBSMTP = 0;  // 0 off, 1 uncompressed, 2 compressed
    std::string UnpackMail;
    std::string MessageIDfile;
    bool EchomailHeaderlines = false;
    std::string MailinglistDir;
    std::vector<MailingList> mailingLists;
    std::string BounceInfo;
    std::string ErrorInfo;
    bool SquishCancel = false;
    std::string UnknownUsernameTemplate;
    bool IgnoreTearline = false;
    RegexList MIMEIgnore;
    std::string AttachSequencefile;
    // Where the run keeps what it leaves for the next one (MSGID reservation, unpacking area,
    // default active file); unset, the directory of the configuration file.
    std::string StateDir;
    // Output through commands instead of UUCP jobs: mail to the sendmail command ("%s" the
    // envelope sender, the recipients appended), news to the rnews command as one batch.
    std::string SendmailCommand;
    std::string RnewsCommand;
    // HTML-only text turned into plain text by this filter (HTML in UTF-8 on its standard
    // input, text on its standard output); unset, HTML is written with its tags.
    std::string HtmlToText;
    // The run's mails go to SendmailCommand as one batched-SMTP stream (SendmailBSMTP).
    bool SendmailBSMTP = false;
    // Seconds a delivery on standard input (rmail, rsmtp, rnews) waits for the instance lock.
    int LockWait = 120;
    // Days the record of gated messages keeps a message (GatedDays).
    int GatedDays = 14;

    // --- members the driver sets ---
    std::string programDir;  // ends with '/', or empty
    std::string configPath;
    std::string fullDomain = "???";
    bool separateNewsHost = false;
    std::time_t startTime = 0;
    bool busyFiles = false;
    bool killFiles = false;
    bool mailOnly = false;
    bool newsOnly = false;
    int verbose = 0;
    LogStream logFile;
    const FidoUser* postmasterUser = nullptr;
};

// Traffic counters of the run.
struct RunCounters {
    int32_t mailReceived = 0;
    int32_t mailSent = 0;
    int32_t newsReceived = 0;
    int32_t newsGated = 0;
    int32_t newsCrossposted = 0;
    int32_t newsSent = 0;
    int32_t duplicates = 0;  // messages the record shows gated already, not gated again
};

extern GatewayConfig cfg;
extern RunCounters counters;
extern StringList notifyList;

inline constexpr size_t kLogLineMax = 4095;

// Text from outside (names, header values, commands) is cut to this many bytes in a log line:
// log_line(0, "... %.*s", log_cut(text), text.c_str()).
inline constexpr size_t kLogTextCut = 100;
[[nodiscard]] inline int log_cut(std::string_view text) {
    return static_cast<int>(std::min(text.size(), kLogTextCut));
}

// Outside text for a "%s" in a log line: a NUL byte, which would end the text there, shows as
// "?" like the other control bytes.
[[nodiscard]] inline std::string log_text(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', '?');
    return out;
}

void log_line(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_notify(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Removes a processed input file: logs "Kill %s" and deletes it only with -k (killFiles).
// Removals are gathered: kill_flush first syncs everything written (durable.h), file and
// directory, and only then removes the gathered inputs, so that a crash never loses both the
// input and what was made of it. kill_file flushes by itself after kKillBatchFiles inputs or
// kKillBatchBytes of output; the walks flush when they end. A failed deletion or sync is
// logged through log_notify at level 4 (a failed sync keeps the inputs); the result is 0 or
// the error number.
inline constexpr size_t kKillBatchFiles = 256;
inline constexpr uint64_t kKillBatchBytes = 16u << 20;
int kill_file(const std::string& path);
// The same for a copy the gateway made for itself (a packet in the unpacking area): it goes
// with or without -k, gathered like an input.
void kill_own_file(const std::string& path);
int kill_flush();
// Start of a run: removes what the removals of an interrupted run left (each logged at level
// 3); the count removed is returned.
int kill_clear_leftovers();
// Output that is written in stages (the UUCP job writer publishes its command files in
// rounds, news handed to a command goes in one batch) adds a gate that kill_flush asks, with
// every other, before it removes anything: Go once everything is
// in place, Wait while output still waits for a later step (the gathered inputs stay
// gathered), Keep when output was lost (the gathered inputs are kept and forgotten).
enum class RemovalGate { Go, Wait, Keep };
void kill_set_gate(RemovalGate (*gate)());
// Drops the gathered inputs and the record of written output without touching any file
// (gateway_reset calls it).
void kill_forget();

// Tests observe every line that reaches the log: level and bare text (after the control-byte
// rule and the length cut). Null removes the observer.
using LogObserver = void (*)(int level, const std::string& text, void* context);
void log_set_observer(LogObserver observer, void* context);

// Resets every setting, counter and the notify list to the start-up state (tests, and the
// driver before it reads the configuration).
void gateway_reset();

}  // namespace kestra
