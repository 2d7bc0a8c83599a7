// SPDX-License-Identifier: GPL-2.0-or-later
// driver: start-up, the command loop and the end of a run (see driver.h).
#include "driver/driver.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "address/fidoaddr.h"
#include "config/cfgfile.h"
#include "config/fidouser.h"
#include "config/keywords.h"
#include "config/mailinglist.h"
#include "driver/args.h"
#include "driver/direct.h"
#include "driver/gateway.h"
#include "driver/leftovers.h"
#include "driver/outbound.h"
#include "driver/report.h"
#include "driver/statedir.h"
#include "pkt/pktwrite.h"
#include "scan/fidorfc.h"
#include "support/durable.h"
#include "support/fsutil.h"
#include "support/gatedlog.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/active.h"
#include "toss/bodylines.h"
#include "toss/cancels.h"
#include "toss/convertsink.h"
#include "uucp/jobwriter.h"
#include "uucp/mtaout.h"
#include "uucp/outbatch.h"
#include "uucp/sequence.h"
#include "uucp/spoolwalk.h"

namespace kestra {

namespace {

constexpr const char* kUsageLines[] = {
    "Kestra [options] [commands]",
    "options=-B (use busyfiles)",
    "options=-c (name of config file)",
    "options=-k (kill files)",
    "options=-L (name of logfile)",
    "options=-M (handle incoming mail only)",
    "options=-N (handle incoming news only)",
    "options=-v# (verbose level 0-5)",
    "commands=scan toss",
};

// The exit cleanup: closes (and so flushes) the log and frees every setting. Runs its body
// once, whichever exit path reaches it first.
bool g_cleanedUp = false;

void exit_cleanup() {
    if (g_cleanedUp) return;
    g_cleanedUp = true;
    (void)pkt_publish_staged();  // packets whose keys reach the record, also without -k
    (void)kill_flush();          // inputs still gathered for removal, after their output is synced
    gated_close();
    std::fflush(stdout);
    cfg.logFile.close();
    gateway_reset();
}

// The record of gated messages in the state directory, read and pruned once per run. Without
// it the run gates as before (told once): nothing is lost, duplicates are not caught.
void open_gated_record(GatedReading reading) {
    const std::string path = cfg.StateDir + kGatedRecordName;
    size_t pruned = 0, torn = 0;
    if (int err = gated_open(path, cfg.startTime, cfg.GatedDays, &pruned, &torn, reading);
        err != 0) {
        log_notify(4, "Could not open the record of gated messages %s, err=%d (%s)", path.c_str(),
                   err, platform_strerror(err).c_str());
        return;
    }
    if (pruned != 0)
        log_line(3, "%zu message%s older than %d days dropped from %s", pruned,
                 pruned == 1 ? "" : "s", cfg.GatedDays, path.c_str());
    if (torn != 0)
        log_line(3, "%zu torn line%s dropped from %s", torn, torn == 1 ? "" : "s", path.c_str());
}

void print_usage(std::FILE* out) {
    std::fprintf(out, "%s\n", kBanner);
    for (const char* line : kUsageLines) std::fprintf(out, "%s\n", line);
}

// --help and --version: the usage screen or the banner on standard output, exit code 0 (4 when
// it could not be written).
int print_and_end(bool usage) {
    if (usage)
        print_usage(stdout);
    else
        std::fprintf(stdout, "%s\n", kBanner);
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    exit_cleanup();
    return ok ? kExitOk : kExitConfig;
}

// No configuration file: one line with every name tried (relative ones in the working
// directory) and how to give one.
std::string no_config_message(const ConfigChoice& choice, const std::string& workingDir) {
    std::string text = "No configuration file found (tried ";
    for (size_t i = 0; i < choice.tried.size(); ++i) {
        const std::string& path = choice.tried[i];
        if (i > 0) text += ", ";
        if (!path.empty() && path[0] != '/' && !workingDir.empty()) text += workingDir + "/";
        text += path;
    }
    text += "): give one with -c FILE or in KESTRAOPT, see kestra(8)";
    return text;
}

// Start-up message on standard error, then the exit code.
int abort_run(int code, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    exit_cleanup();
    return code;
}

// A configuration that cannot run: the message in the log when one is open and on standard
// error (where the sysop who starts the program sees it), then the exit code.
int abort_config(int code, const std::string& message) {
    config_report(5, false, message);
    exit_cleanup();
    return code;
}

// A delivery on standard input (rmail, rsmtp, rnews) answers in sysexits codes: its own, or
// g_directExit for a run that ended before it (75 for what may pass, 78 for the rest).
bool g_direct = false;
int g_directExit = -1;

int stop_run() {
    if (g_direct) g_directExit = kExTempFail;
    log_line(5, "Stopped by signal, exiting");
    exit_cleanup();
    return kExitConfig;
}

void apply_options(const DriverOptions& o) {
    cfg.busyFiles = o.busyFiles;
    cfg.killFiles = o.killFiles;
    cfg.mailOnly = o.mailOnly;
    cfg.newsOnly = o.newsOnly;
    cfg.verbose = o.verbose;
    if (o.logPath && !cfg.logFile.open_append(*o.logPath)) cfg.logFile.use_stderr();
}

// A command that needs a setting refuses to run without it.
bool require(bool present, const char* what, const char* command) {
    if (!present) log_notify(5, "%s not defined, cannot %s", what, command);
    return present;
}

// A write that failed makes the run fail: its exit code is not 0.
bool g_writeFailed = false;

void command_toss() {
    bool ok = require(cfg.UUCPaddr.zone != 0, "UUCPaddr", "toss");
    ok = require(!cfg.Inbound.empty(), "Inbound", "toss") && ok;
    ok = require(!cfg.SpoolDir.empty(), "SpoolDir", "toss") && ok;
    if (!ok) return;
    log_line(3, "Gate UUCP to Fido from %s to %s", cfg.fullDomain.c_str(),
             fidotoa(cfg.UUCPaddr).c_str());
    ConvertSink converters;
    walk_spool(cfg.MailHost, converters);
    if (cfg.separateNewsHost && !platform_stop_requested()) walk_spool(cfg.NewsHost, converters);
    // Without -k no removal asks for the staged packets: they are published here.
    if (!pkt_publish_staged()) g_writeFailed = true;
}

// What scan does with each message it reads: the conversion to mail and news, or a bounce. A
// message it could not deal with keeps its packet for the next run.
FidoMessageConsumer scan_consumer() {
    return [](FidoMessage& msg, const FidoAddress& pktOrig, const std::string& lastLine) {
        return fido_to_rfc(msg, pktOrig, lastLine);
    };
}

void command_scan(const FidoMessageConsumer& consumer) {
    if (cfg.UnArc.empty()) {
        log_notify(5, "UnArc command not defined");
        return;
    }
    bool ok = require(cfg.UUCPaddr.zone != 0, "UUCPaddr", "scan");
    ok = require(!cfg.Outbound.empty(), "Outbound", "scan") && ok;
    ok = require(!cfg.SpoolDir.empty(), "SpoolDir", "scan") && ok;
    if (!ok) return;
    log_line(3, "Gate Fido to UUCP from %s to %s", fidotoa(cfg.UUCPaddr).c_str(),
             cfg.fullDomain.c_str());
    scan_outbound(consumer);
    // News handed to the rnews command, and mail in batched SMTP, leave as one batch (kill_flush
    // would flush it too, but without -k nothing is removed).
    if (!mta_news_flush()) g_writeFailed = true;
    if (!mta_mail_flush()) g_writeFailed = true;
    // The batch step; whatever it does not batch leaves as single jobs.
    if (!pendingMailJobs.empty() && !cfg.BatchMail.empty() && cfg.ExportBSMTP != 0)
        batch_mail(cfg.StateDir + kMailBatchTemp);
    if (!pendingNewsJobs.empty() && !cfg.BatchNews.empty())
        batch_news(cfg.StateDir + kNewsBatchTemp);
    release_pending_jobs();  // which publishes every job still waiting
    (void)kill_flush();
}

void output_failed(const std::string& command) {
    log_notify(5, "Could not write the output of %s", command.c_str());
    g_writeFailed = true;
}

// Runs the command words in order; false when a stop signal ended the loop.
[[nodiscard]] bool run_commands(const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (platform_stop_requested()) return false;
        const std::string& word = words[i];
        log_line(3, "Command %s", word.c_str());
        if (equals_nocase(word, "toss")) {
            command_toss();
        } else if (equals_nocase(word, "scan")) {
            command_scan(scan_consumer());
        } else if (equals_nocase(word, "userinfo") && i + 1 < words.size()) {
            if (!print_userinfo(parse_fido_address(words[++i]))) output_failed(word);
        } else if (equals_nocase(word, "mlinfo")) {
            if (!print_mlinfo()) output_failed(word);
        } else {
            log_notify(5, "Unknown command");
        }
    }
    return !platform_stop_requested();
}

int run(int argc, char** argv) {
    // 1. Fresh settings: UUCPaddr and Tonode are all-zero addresses. The first run of the
    // process finds them so already (a mail system starts one per mail, where building the
    // settings twice is a cost of its own); a later one resets what the run before left.
    static bool ranBefore = false;
    if (ranBefore) {
        gateway_reset();
        uucp_jobs_reset();
        mta_reset();
    }
    ranBefore = true;
    g_cleanedUp = false;
    g_writeFailed = false;

    // 2. The argument vector; the time zone.
    std::vector<std::string> raw(argv, argv + argc);
    std::vector<std::string> args = prepare_arguments(raw, platform_getenv("KESTRAOPT"));
    platform_tzset();

    // 3. Signal handlers.
    platform_install_signal_handlers();

    // 4. Options; --help and --version answer at once.
    DriverOptions options = parse_options(args);
    if (options.help || options.version) return print_and_end(options.help);
    apply_options(options);
    // A delivery on standard input writes nothing on standard output (a mail system may take
    // any output for a failure); its reasons go to standard error and the log.
    g_direct = !options.commands.empty() && direct_command_word(options.commands[0]);
    if (g_direct) cfg.verbose = -1;

    // 5. The single-instance lock, held until the end of the run. A delivery on standard
    // input takes it once the configuration says how long it may wait.
    InstanceLock lock;
    std::string lockPath, lockError;
    if (!g_direct && !lock.acquire(&lockPath, &lockError)) {
        return abort_run(kExitConfig,
                         "Could not open lock file " + lockPath + " (" + lockError + ")");
    }
    if (platform_stop_requested()) return stop_run();

    // 6. The program directory.
    std::string tried;
    std::optional<std::string> programDir = platform_program_dir(args[0], &tried);
    if (!programDir) return abort_run(kExitNoProgramDir, "Path for " + tried + " not found");
    cfg.programDir = *programDir;

    // 7. The configuration file.
    ConfigChoice choice = resolve_config_path(options.configName, cfg.programDir);
    cfg.configPath = choice.path;

    // 8. No command word: the usage screen.
    if (options.commands.empty()) {
        cfg.logFile.close();
        print_usage(stderr);
        exit_cleanup();
        return kExitUsage;
    }
    const std::string workingDir = platform_current_dir().value_or("");
    if (!choice.found) return abort_config(kExitConfig, no_config_message(choice, workingDir));
    if (choice.replaced) {
        std::fprintf(stderr, "Configuration %s not found, using %s\n", options.configName->c_str(),
                     choice.path.c_str());
    }

    // 9. Defaults that keywords may override; 10. the configuration. A value that does not
    // parse is an error as a keyword without value is: each one is named on standard error
    // (and in the log when one is open), then the run ends.
    config_preset_defaults();
    config_value_errors_reset();
    int configResult = handle_file(cfg.configPath, cfgline, true);
    if (platform_stop_requested()) return stop_run();
    if (configResult == -1 || config_value_errors() > 0)
        return abort_config(kExitConfig, "Error(s) in configfile, aborting");

    // 11. Required settings.
    if (cfg.UUCPUplink.empty())
        return abort_config(kExitConfig, "UUCPuplink not defined in configfile, aborting");
    if (cfg.Nodename.empty())
        return abort_config(kExitConfig, "Nodename not defined in configfile, aborting");
    if (cfg.Domain.empty())
        return abort_config(kExitConfig, "Domain not defined in configfile, aborting");

    // 12. Tonode (zone 0 is no address); on standard error too, or a run without a log would
    // end without a word.
    if (cfg.Tonode.zone == 0) return abort_config(kExitNoTonode, "ToNode not defined, aborting");

    if (g_direct) {
        switch (lock.acquire_within(cfg.LockWait, &lockPath, &lockError)) {
            case InstanceLock::Wait::Taken:
                break;
            case InstanceLock::Wait::Busy:
                g_directExit = kExTempFail;
                if (platform_stop_requested()) return stop_run();
                return abort_config(kExitConfig, "Another run holds the lock " + lockPath +
                                                     " after " + std::to_string(cfg.LockWait) +
                                                     " seconds, delivery deferred");
            case InstanceLock::Wait::NoFile:
                g_directExit = kExTempFail;
                return abort_config(
                    kExitConfig, "Could not open lock file " + lockPath + " (" + lockError + ")");
        }
    }

    // 13. Banner and configuration in use; the state directory and what lies in it.
    log_line(5, "%s", kBanner);
    log_line(0, "Using %s", cfg.configPath.c_str());
    const StateDefaults stateDefaults = state_dir_settle(workingDir);
    log_line(0, "State in %s", cfg.StateDir.c_str());

    // 15. Mail and news neighbours; 16. the gateway's own host name.
    if (cfg.MailHost.empty()) cfg.MailHost = cfg.UUCPUplink;
    if (cfg.NewsHost.empty()) cfg.NewsHost = cfg.UUCPUplink;
    cfg.separateNewsHost = !equals_nocase(cfg.MailHost, cfg.NewsHost);
    cfg.fullDomain = cfg.Nodename + "." + cfg.Domain;

    // A delivery on standard input writes packets and nothing else. What interrupted runs left
    // in the UUCP spool, in the removal journal and among the state directory's temporaries
    // waits for the next toss or scan, which clears it before it writes there; only news needs
    // the carried newsgroups.
    const std::optional<DirectKind> chosen =
        g_direct ? direct_kind(options.commands[0]) : std::nullopt;
    const bool packetsOnly = chosen.has_value();
    const DirectKind directKind = chosen.value_or(DirectKind::Rnews);

    // 17. Working directories (make_dir_path reports what it cannot make); the state
    // directory takes over what earlier versions left in the working directory.
    for (const std::string* d :
         {&cfg.Inbound, &cfg.Outbound, &cfg.SpoolDir, &cfg.AttachDir, &cfg.StateDir}) {
        if (packetsOnly && d != &cfg.Inbound && d != &cfg.StateDir) continue;
        if (!d->empty() && make_dir_path(*d) != 0)
            log_notify(5, "Could not make directory %s", d->c_str());
    }
    if (platform_is_dir(cfg.StateDir)) state_dir_adopt(workingDir, stateDefaults);

    // 18, 19. The start time seeds the packet and MSGID counters.
    cfg.startTime = platform_now();
    msgidStateFile = cfg.StateDir + kMsgidStateName;
    pkt_seed_counters(packetsOnly);

    // 14. The carried newsgroups (the active file may just have been taken over); the cancel
    // database is read afresh by this run.
    if (!packetsOnly || directKind == DirectKind::Rnews) load_active_groups();
    cancel_db_reset();

    // 20. The spool directories of the neighbours; without SpoolDir there is no spool.
    if (!cfg.SpoolDir.empty() && !packetsOnly) {
        (void)make_dir_path(cfg.SpoolDir + cfg.MailHost);
        if (cfg.separateNewsHost) (void)make_dir_path(cfg.SpoolDir + cfg.NewsHost);
    }

    // The record of gated messages; then what an interrupted run left half made: staged
    // packets in Inbound and staged spool jobs (those the record names are published), and
    // its temporary files. A delivery asks the record about its few messages by searching
    // it, rather than reading every message of the keeping time.
    open_gated_record(packetsOnly ? GatedReading::Lookup : GatedReading::Whole);
    (void)pkt_clear_leftovers();
    if (!packetsOnly) {
        (void)uucp_jobs_clear_leftovers();
        (void)body_spill_clear_leftovers(cfg.StateDir, cfg.startTime);
        (void)clear_own_temporaries();
        (void)kill_clear_leftovers();
    }

    // 21. Platform diagnostics.
    log_line(1, "Running on %s", platform_system_name().c_str());

    // 22. The spool sequence numbers of the neighbours.
    if (!cfg.SpoolDir.empty() && !packetsOnly) {
        init_spool_sequence(0, cfg.MailHost);
        if (cfg.separateNewsHost) init_spool_sequence(1, cfg.NewsHost);
    }

    // 23-25. Postmaster, ExportBSMTP without BatchMail, hosts of user entries.
    config_finish();

    // 26. The commands; a delivery on standard input is the run's only one.
    if (packetsOnly) {
        const std::vector<std::string> rest(options.commands.begin() + 1, options.commands.end());
        log_line(3, "Command %s", options.commands[0].c_str());
        g_directExit = direct_run(directKind, rest, stdin);
    } else if (!run_commands(options.commands)) {
        return stop_run();
    }

    // 27. The end-of-run report, on the disk before the run ends like everything else it
    // wrote (the notify netmail is a packet like any other).
    if (!report_end_of_run()) g_writeFailed = true;
    if (int err = durable_sync(); err != 0) {
        log_line(5, "Could not sync the end-of-run report: %s", platform_strerror(err).c_str());
        g_writeFailed = true;
    }

    // 28. Release the lock.
    if (int rc = lock.release(); rc != 0)
        log_line(5, "Semaphore releasing problem (rc=%ld)!", long(rc));

    // 29. The end.
    log_line(5, "Finished.");
    exit_cleanup();
    return g_writeFailed ? kExitConfig : kExitOk;
}

}  // namespace

int driver_main(int argc, char** argv) {
    g_direct = false;
    g_directExit = -1;
    int code;
    try {
        code = run(argc, argv);
    } catch (const std::bad_alloc&) {
        log_line(5, "No memory");
        exit_cleanup();
        code = kExitConfig;
        if (g_direct && g_directExit < 0) g_directExit = kExTempFail;
    }
    if (!g_direct) return code;
    // A delivery has synced what it wrote, released the lock and closed its log: it ends
    // here rather than taking its settings and tables down piece by piece, which a mail
    // system would wait for once per mail.
    platform_exit_now(g_directExit >= 0 ? g_directExit : code == kExitOk ? kExOk : kExConfig);
}

}  // namespace kestra
