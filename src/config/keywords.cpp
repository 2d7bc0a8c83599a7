// keywords: the keyword table of the configuration file (see keywords.h).
#include "config/keywords.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <vector>

#include "config/cfgfile.h"
#include "config/fidouser.h"
#include "config/mailinglist.h"
#include "driver/gateway.h"
#include "pkt/pktformat.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/platform.h"
#include "support/regex.h"

namespace kestra {

namespace {

constexpr size_t kOriginMax = 60;
constexpr int kLinebreakDefault = 78;
constexpr long kTabSizeMax = 255;

using Handler = void (*)(const std::string& value);

struct Keyword {
    std::string_view name;
    Handler handler;
};

// Decimal with an optional sign, read as far as digits go; no leading digits give 0. Values
// beyond the range are clamped to it.
long read_number(std::string_view value, long lo, long hi) {
    constexpr int64_t kCap = 1000000000000000000LL;  // fits a long with its sign
    return std::clamp(static_cast<long>(number_read_clamped(value, -kCap, kCap)), lo, hi);
}

int read_int(std::string_view value, long lo = INT_MIN, long hi = INT_MAX) {
    return static_cast<int>(read_number(value, lo, hi));
}

bool flag_value(const std::string& value) {
    return !equals_nocase(value, "NO");
}

template <std::string GatewayConfig::*Member>
void set_string(const std::string& value) {
    cfg.*Member = value;
}

template <std::string GatewayConfig::*Member>
void set_directory(const std::string& value) {
    cfg.*Member = config_directory(value);
}

template <bool GatewayConfig::*Member>
void set_flag(const std::string& value) {
    cfg.*Member = flag_value(value);
}

template <FidoAddress GatewayConfig::*Member>
void set_address(const std::string& value) {
    parse_fido_address(value, cfg.*Member);
}

template <char GatewayConfig::*Member>
void set_grade(const std::string& value, const char* keyword) {
    // The grade becomes part of spool file names: only a letter or digit is taken.
    unsigned char c = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        cfg.*Member = static_cast<char>(c);
        return;
    }
    config_error(5, false, "Unknown argument %s: '%s'", keyword, value.c_str());
}

// The spool layout the UUCP transport keeps: "mapped" (the default), "truenames" (what
// UUCPTruenames yes says) or "taylor".
void do_spoollayout(const std::string& value) {
    if (equals_nocase(value, "mapped")) {
        cfg.UUCPTruenames = false;
        cfg.UUCPTaylorSpool = false;
    } else if (equals_nocase(value, "truenames")) {
        cfg.UUCPTruenames = true;
        cfg.UUCPTaylorSpool = false;
    } else if (equals_nocase(value, "taylor")) {
        cfg.UUCPTruenames = false;
        cfg.UUCPTaylorSpool = true;
    } else {
        log_line(5, "Unknown argument UUCPSpoolLayout: '%s'", value.c_str());
    }
}

// A file setting that must name an existing file: unset (with the message) when it does not.
void set_existing_file(std::string& member, const std::string& value, const char* message) {
    if (platform_exists(value)) {
        member = value;
        return;
    }
    config_error(4, false, message, value.c_str());
    member.clear();
}

void do_logfile(const std::string& value) {
    if (cfg.logFile.is_open()) return;
    cfg.Logfile = value;
    if (!cfg.logFile.open_append(value)) {
        cfg.logFile.use_stderr();
        config_error(5, false, "Could not append to %s", value.c_str());
    }
}

void do_notifylevel(const std::string& value) {
    if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
        cfg.NotifyLevel = read_int(value, 0);
    } else if (equals_nocase(value, "off")) {
        cfg.NotifyLevel = -1;
    } else {
        config_error(5, false, "Unknown argument %s: '%s'", "NotifyLevel", value.c_str());
    }
}

void do_netmailattr(const std::string& value) {
    for (const std::string& word : split_words(value)) {
        bool known = false;
        for (size_t bit = 0; bit < kAttributeNames.size(); ++bit) {
            if (equals_nocase(word, kAttributeNames[bit])) {
                cfg.NetmailAttr = static_cast<uint16_t>(cfg.NetmailAttr | (1u << bit));
                known = true;
                break;
            }
        }
        if (!known) config_error(5, false, "Bad netmail attribute %s", word.c_str());
    }
}

void do_autosubscribe(const std::string& value) {
    std::string word = value;
    std::optional<std::string> pattern = split_word(word);
    if (!pattern || pattern->empty()) return;
    AutoSubscribeEntry entry;
    entry.yes = equals_nocase(word, "YES");
    entry.pattern = *pattern;
    entry.program = regex_compile(entry.pattern);
    if (!entry.program) {
        config_error(4, false, "Error in regexp %s", entry.pattern.c_str());
        return;
    }
    cfg.AutoSubscribe.push_back(std::move(entry));
}

void do_activefile(const std::string& value) {
    cfg.ActiveFile = value;
    if (!platform_exists(value))
        config_error(4, false, "Cannot find active file %s, will be created", value.c_str());
}

void do_statistics(const std::string& value) {
    cfg.Statistics = value;
    if (!platform_exists(value))
        config_error(4, false, "Cannot find statistics file %s, will be created", value.c_str());
}

void do_translate(const std::string& value) {
    set_existing_file(cfg.TranslateNewsgroups, value,
                      "Cannot find translation file %s, not enabled");
    if (cfg.TranslateNewsgroups.empty()) return;
    int count = -1;
    PairList pairs = read_pairs(value, &count);
    if (count < 0) config_error(5, true, "Could not read translation file %s", value.c_str());
    for (Pair& pair : pairs) {
        if (pair.key.empty()) continue;
        // "newsgroup AREA [CHARSET]": the area's text is written in CHARSET, and read in it
        // when a message names no charset of its own.
        std::vector<std::string> words = split_words(pair.value, " \t");
        if (words.size() >= 2) {
            pair.value = words[0];
            pairlist_append(words[0], words[1], cfg.areaCharsets);
        }
        cfg.newsgroupTranslations.push_back(std::move(pair));
    }
}

void do_bounceinfo(const std::string& value) {
    set_existing_file(cfg.BounceInfo, value, "Cannot find BounceInfo file %s, not enabled");
}

void do_errorinfo(const std::string& value) {
    set_existing_file(cfg.ErrorInfo, value, "Cannot find ErrorInfo file %s, not enabled");
}

void do_gatecontrol(const std::string& value) {
    if (starts_with_nocase(value, "YES"))
        cfg.GateControl = std::string();
    else if (starts_with_nocase(value, "NO"))
        cfg.GateControl.reset();
    else
        cfg.GateControl = value;
}

void do_exportbsmtp(const std::string& value) {
    if (equals_nocase(value, "compressed"))
        cfg.ExportBSMTP = 2;
    else if (equals_nocase(value, "uncompressed"))
        cfg.ExportBSMTP = 1;
    else
        config_error(5, false, "Unknown option '%s' to ExportBSMTP", value.c_str());
}

void do_mimeignore(const std::string& value) {
    for (const std::string& word : split_words(value)) regexlist_append(word, cfg.MIMEIgnore);
}

void do_linebreak(const std::string& value) {
    if (equals_nocase(value, "NO"))
        cfg.Linebreak = 0;
    else if (equals_nocase(value, "YES"))
        cfg.Linebreak = kLinebreakDefault;
    else
        cfg.Linebreak = read_int(value, 0);
}

void do_origin(const std::string& value) {
    cfg.Origin = value.substr(0, kOriginMax);
}

void do_mailinglistdir(const std::string& value) {
    cfg.MailinglistDir = config_directory(value);
    mailinglist_read_dir(cfg.MailinglistDir);
}

// Stored; nothing uses it.
void do_splitsize(const std::string& value) {
    cfg.Splitsize = read_number(value, LONG_MIN, LONG_MAX);
}

const Keyword kKeywords[] = {
    {"Nodename", set_string<&GatewayConfig::Nodename>},
    {"Domain", set_string<&GatewayConfig::Domain>},
    {"UUCP-Uplink", set_string<&GatewayConfig::UUCPUplink>},
    {"Organization", set_string<&GatewayConfig::Organization>},
    {"Origin", do_origin},
    {"Splitsize", do_splitsize},
    {"Linebreak", do_linebreak},
    {"StripHighbit", set_flag<&GatewayConfig::StripHighbit>},
    {"SpoolDir", set_directory<&GatewayConfig::SpoolDir>},
    {"Inbound", set_directory<&GatewayConfig::Inbound>},
    {"Tonode", set_address<&GatewayConfig::Tonode>},
    {"NetmailAttr", do_netmailattr},
    {"UUCPname", set_string<&GatewayConfig::UUCPname>},
    {"UUCPaddr", set_address<&GatewayConfig::UUCPaddr>},
    {"AutoSubscribe", do_autosubscribe},
    {"FidoUser", fidouser_parse},
    {"Logfile", do_logfile},
    {"Loglevel", [](const std::string& v) { cfg.Loglevel = read_int(v); }},
    {"UUCPTruenames", set_flag<&GatewayConfig::UUCPTruenames>},
    {"UUCPSpoolLayout", do_spoollayout},
    {"Unbatch", set_string<&GatewayConfig::Unbatch>},
    {"UnArc", set_string<&GatewayConfig::UnArc>},
    {"Outbound", set_directory<&GatewayConfig::Outbound>},
    {"Mailgrade",
     [](const std::string& v) { set_grade<&GatewayConfig::Mailgrade>(v, "Mailgrade"); }},
    {"Newsgrade",
     [](const std::string& v) { set_grade<&GatewayConfig::Newsgrade>(v, "Newsgrade"); }},
    {"ActiveFile", do_activefile},
    {"Distribution", set_string<&GatewayConfig::Distribution>},
    {"MailHost", set_string<&GatewayConfig::MailHost>},
    {"NewsHost", set_string<&GatewayConfig::NewsHost>},
    {"BatchNews", set_string<&GatewayConfig::BatchNews>},
    {"SecureHosts", set_flag<&GatewayConfig::SecureHosts>},
    {"Statistics", do_statistics},
    {"TabSize", [](const std::string& v) { cfg.TabSize = read_int(v, 0, kTabSizeMax); }},
    {"GateControl", do_gatecontrol},
    {"AttachDir", set_directory<&GatewayConfig::AttachDir>},
    {"Sysopname", set_string<&GatewayConfig::Sysopname>},
    {"NotifyLevel", do_notifylevel},
    {"TranslateNewsgroups", do_translate},
    {"CrosspostNews", set_flag<&GatewayConfig::CrosspostNews>},
    {"AttachInbound", set_flag<&GatewayConfig::AttachInbound>},
    {"FaceDir", set_directory<&GatewayConfig::FaceDir>},
    {"ImportSoup", set_string<&GatewayConfig::ImportSoup>},
    {"BatchMail", set_string<&GatewayConfig::BatchMail>},
    {"ExportBSMTP", do_exportbsmtp},
    {"UnpackMail", set_string<&GatewayConfig::UnpackMail>},
    {"MessageIDfile", set_string<&GatewayConfig::MessageIDfile>},
    {"EchomailHeaderlines", set_flag<&GatewayConfig::EchomailHeaderlines>},
    {"MailinglistDir", do_mailinglistdir},
    {"BounceInfo", do_bounceinfo},
    {"ErrorInfo", do_errorinfo},
    {"SquishCancel", set_flag<&GatewayConfig::SquishCancel>},
    {"UnknownUsernameTemplate", set_string<&GatewayConfig::UnknownUsernameTemplate>},
    {"IgnoreTearline", set_flag<&GatewayConfig::IgnoreTearline>},
    {"MIMEIgnore", do_mimeignore},
    {"AttachSequencefile", set_string<&GatewayConfig::AttachSequencefile>},
    {"FidoCharset", set_string<&GatewayConfig::FidoCharset>},
    {"InternetCharset", set_string<&GatewayConfig::InternetCharset>},
};

static_assert(std::size(kKeywords) == 57, "the configuration has 57 keywords");

}  // namespace

std::string config_directory(std::string_view value) {
    std::string dir(value);
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty() || dir[0] != '/') dir = cfg.programDir + dir;
    if (dir.empty()) dir = "./";
    ensure_trailing(dir, '/');
    return dir;
}

bool config_keyword(std::string_view keyword, const std::string& value) {
    for (const Keyword& k : kKeywords) {
        if (equals_nocase(k.name, keyword)) {
            k.handler(value);
            return true;
        }
    }
    return false;
}

void config_preset_defaults() {
    cfg.Origin = kBanner;
    cfg.ActiveFile = "active";
    std::optional<std::string> tmp = platform_getenv("TMP");
    if (tmp && !tmp->empty()) {
        cfg.AttachDir = *tmp;
        ensure_trailing(cfg.AttachDir, '/');
    } else {
        cfg.AttachDir = "./";
    }
    cfg.Sysopname = "Sysop";
}

void config_finish() {
    cfg.postmasterUser = find_user_by_name("Postmaster");
    if (!cfg.postmasterUser) cfg.postmasterUser = find_user_by_name("root");
    if (!cfg.postmasterUser)
        log_notify(4, "Warning, you have not defined either root or postmaster!");

    if (cfg.ExportBSMTP != 0 && cfg.BatchMail.empty()) {
        config_error(4, false, "Batchmail not defined, cannot send bsmtp. Disabling.");
        cfg.ExportBSMTP = 0;
    }

    for (FidoUser& entry : cfg.FidoUsers)
        if (!entry.ownHost) entry.host = cfg.fullDomain;
}

}  // namespace kestra
