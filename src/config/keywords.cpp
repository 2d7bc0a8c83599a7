// SPDX-License-Identifier: GPL-2.0-or-later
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
// One day in seconds. The text do_lockwait returns spells this number out, so both must change
// together.
constexpr long kLockWaitMax = 86400;

// What a keyword's handler says of its value: none when it was taken, else what was expected
// (config_keyword reports it with the keyword, the value, the file and the line).
using Expected = std::optional<std::string_view>;
// An empty optional means success, so a handler's result that tests true is a refusal.
constexpr Expected kTaken = std::nullopt;

constexpr std::string_view kExpectYesNo = "yes or no";
constexpr std::string_view kExpectNumber = "a whole number";
constexpr std::string_view kExpectAddress =
    "a Fido address zone:net/node or zone:net/node.point (numbers 0 to 65535)";

using Handler = Expected (*)(const std::string& value);

// One row of the table. The handler is a plain function pointer, so it carries no data of its own;
// the setters below get their target field as a template argument instead.
struct Keyword {
    std::string_view name;
    Handler handler;
};

// The value is a whole decimal number with an optional sign, within [lo, hi].
std::optional<long> whole_number(std::string_view value, long lo, long hi) {
    std::optional<NumberRead> n = number_read(value, lo, hi, NumberForm::Whole);
    if (!n) return std::nullopt;
    return static_cast<long>(n->value);
}

// "yes" or "no" in any letter case; anything else is not a flag.
std::optional<bool> flag_value(std::string_view value) {
    // The result has three states: "no" is a value that holds false, and only an empty optional is
    // a refusal. Callers must test for a value before they read it.
    if (equals_nocase(value, "yes")) return true;
    if (equals_nocase(value, "no")) return false;
    return std::nullopt;
}

// The pointer to member is a template argument, so each field gets its own function with the
// signature the table needs. Any text is taken, the empty one too, and a later line replaces an
// earlier one.
template <std::string GatewayConfig::*Member>
Expected set_string(const std::string& value) {
    cfg.*Member = value;
    return kTaken;
}

// Stores the path as config_directory completes it, with a slash at the end, so that file names
// can be appended directly.
template <std::string GatewayConfig::*Member>
Expected set_directory(const std::string& value) {
    cfg.*Member = config_directory(value);
    return kTaken;
}

// The field is written only once the value has been read, so a refused line leaves the earlier
// setting in place.
template <bool GatewayConfig::*Member>
Expected set_flag(const std::string& value) {
    std::optional<bool> flag = flag_value(value);
    if (!flag) return kExpectYesNo;
    cfg.*Member = *flag;
    return kTaken;
}

// As with the flags, the field changes only when the whole address parses.
template <FidoAddress GatewayConfig::*Member>
Expected set_address(const std::string& value) {
    std::optional<FidoAddress> address = config_address(value);
    if (!address) return kExpectAddress;
    cfg.*Member = *address;
    return kTaken;
}

template <char GatewayConfig::*Member>
Expected set_grade(const std::string& value) {
    // The grade becomes part of spool file names: only a letter or digit is taken.
    unsigned char c = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
    // Explicit ranges keep the test independent of the locale and shut out a slash or a dot, which
    // would change the path of the spool file. An empty value arrives here as 0 and is refused.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        cfg.*Member = static_cast<char>(c);
        return kTaken;
    }
    return "a letter or digit";
}

Expected do_loglevel(const std::string& value) {
    // The bounds are those of int, so the cast below cannot change the number.
    std::optional<long> n = whole_number(value, INT_MIN, INT_MAX);
    if (!n) return "a number from 0 (errors only) to 5 (every line)";
    cfg.Loglevel = static_cast<int>(*n);
    return kTaken;
}

// Seconds a delivery on standard input waits for the instance lock.
Expected do_lockwait(const std::string& value) {
    std::optional<long> n = whole_number(value, 0, kLockWaitMax);
    if (!n) return "a number of seconds from 0 to 86400";
    cfg.LockWait = static_cast<int>(*n);
    return kTaken;
}

Expected do_tabsize(const std::string& value) {
    std::optional<long> n = whole_number(value, 0, kTabSizeMax);
    if (!n) return "a number from 0 to 255";
    cfg.TabSize = static_cast<int>(*n);
    return kTaken;
}

// Days the record of gated messages keeps a message: from 1 to 3650.
Expected do_gateddays(const std::string& value) {
    std::optional<long> n = whole_number(value, 1, 3650);
    if (!n) return "a number of days from 1 to 3650";
    cfg.GatedDays = static_cast<int>(*n);
    return kTaken;
}

// The spool layout the UUCP transport keeps: "mapped" (the default), "truenames" (what
// UUCPTruenames yes says) or "taylor".
Expected do_spoollayout(const std::string& value) {
    // Each branch sets both flags, so a later line fully replaces an earlier one and this handler
    // never leaves both true. The UUCPTruenames keyword writes one of the same flags, so the order
    // of the two lines counts.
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
        return "mapped, truenames or taylor";
    }
    return kTaken;
}

// A file setting that must name an existing file: unset (with the message) when it does not.
void set_existing_file(std::string& member, const std::string& value, const char* message) {
    // The message is a printf format with exactly one %s, for the value. A missing file is only a
    // warning at level 4: it is not counted as a bad value, so the handlers still report the
    // keyword as taken.
    if (platform_exists(value)) {
        member = value;
        return;
    }
    config_error(4, false, message, value.c_str());
    // Also drops a name that an earlier line had set.
    member.clear();
}

Expected do_logfile(const std::string& value) {
    // A log that is already open stays in use, and the value is then ignored altogether.
    if (cfg.logFile.is_open()) return kTaken;
    cfg.Logfile = value;
    if (!cfg.logFile.open_append(value)) {
        // The switch to standard error comes before the report, so the message has a log to go to,
        // and config_report, which compares the log with stderr, does not print it a second time.
        cfg.logFile.use_stderr();
        config_error(5, false, "Could not append to %s", value.c_str());
    }
    return kTaken;
}

Expected do_notifylevel(const std::string& value) {
    if (equals_nocase(value, "off")) {
        // Numbers below start at 0, so only "off" can give -1.
        cfg.NotifyLevel = -1;
        return kTaken;
    }
    std::optional<long> n = whole_number(value, 0, INT_MAX);
    if (!n) return "a number from 0 to 5, or off";
    cfg.NotifyLevel = static_cast<int>(*n);
    return kTaken;
}

// The bits are collected aside, so one unknown word refuses the line without changing anything.
// Accepted bits are added to those already set: several lines add up, and no line clears a bit.
Expected do_netmailattr(const std::string& value) {
    uint16_t bits = 0;
    for (const std::string& word : split_words(value)) {
        bool known = false;
        for (size_t bit = 0; bit < kAttributeNames.size(); ++bit) {
            if (equals_nocase(word, kAttributeNames[bit])) {
                // The position of a name in the table is its bit number: the name at index 2 sets
                // 1 << 2, which is 4.
                bits = static_cast<uint16_t>(bits | (1u << bit));
                known = true;
                break;
            }
        }
        if (!known)
            return "attribute words out of PVT CRA RCV SNT ATT TRS ORP K/S LOC HLD XX2 FRQ RRQ "
                   "RRC ARQ URQ";
    }
    cfg.NetmailAttr = static_cast<uint16_t>(cfg.NetmailAttr | bits);
    return kTaken;
}

Expected do_autosubscribe(const std::string& value) {
    constexpr std::string_view kExpect = "yes or no, then a regular expression";
    std::string word = value;
    // split_word leaves the first word in word and returns the rest, so the pattern may itself
    // contain blanks.
    std::optional<std::string> pattern = split_word(word);
    std::optional<bool> yes = flag_value(word);
    if (!pattern || pattern->empty() || !yes) return kExpect;
    AutoSubscribeEntry entry;
    entry.yes = *yes;
    entry.pattern = *pattern;
    // Compiled here, so a faulty expression is refused with its file and line, and every entry in
    // the list has a usable program.
    entry.program = regex_compile(entry.pattern);
    if (!entry.program) return kExpect;
    cfg.AutoSubscribe.push_back(std::move(entry));
    return kTaken;
}

// The name is stored whether or not the file exists; a missing one only draws a warning.
Expected do_activefile(const std::string& value) {
    cfg.ActiveFile = value;
    if (!platform_exists(value))
        config_error(4, false, "Cannot find active file %s, will be created", value.c_str());
    return kTaken;
}

// Like the active file, a missing statistics file is no reason to refuse the value.
Expected do_statistics(const std::string& value) {
    cfg.Statistics = value;
    if (!platform_exists(value))
        config_error(4, false, "Cannot find statistics file %s, will be created", value.c_str());
    return kTaken;
}

Expected do_translate(const std::string& value) {
    set_existing_file(cfg.TranslateNewsgroups, value,
                      "Cannot find translation file %s, not enabled");
    if (cfg.TranslateNewsgroups.empty()) return kTaken;
    // Starts negative, so the count shows a failure unless read_pairs sets it.
    int count = -1;
    PairList pairs = read_pairs(value, &count);
    if (count < 0) config_error(5, true, "Could not read translation file %s", value.c_str());
    for (Pair& pair : pairs) {
        if (pair.key.empty()) continue;
        // "newsgroup AREA [CHARSET]": the area's text is written in CHARSET, and read in it
        // when a message names no charset of its own.
        std::vector<std::string> words = split_words(pair.value, " \t");
        // For the line "comp.misc MISC CP437" the value is "MISC CP437": the translation keeps
        // MISC alone, and areaCharsets gets the pair MISC, CP437. A value of one word is kept as
        // it was read.
        if (words.size() >= 2) {
            pair.value = words[0];
            pairlist_append(words[0], words[1], cfg.areaCharsets);
        }
        cfg.newsgroupTranslations.push_back(std::move(pair));
    }
    return kTaken;
}

// The keyword counts as taken even when the file is missing; the run then goes on with BounceInfo
// empty.
Expected do_bounceinfo(const std::string& value) {
    set_existing_file(cfg.BounceInfo, value, "Cannot find BounceInfo file %s, not enabled");
    return kTaken;
}

Expected do_errorinfo(const std::string& value) {
    set_existing_file(cfg.ErrorInfo, value, "Cannot find ErrorInfo file %s, not enabled");
    return kTaken;
}

// GateControl ends in one of three states: an empty string for yes, no value at all for no, and
// otherwise the text given. Code that reads it must tell the empty string from the missing value.
Expected do_gatecontrol(const std::string& value) {
    if (starts_with_nocase(value, "YES"))
        cfg.GateControl = std::string();
    else if (starts_with_nocase(value, "NO"))
        cfg.GateControl.reset();
    else
        cfg.GateControl = value;
    return kTaken;
}

// The numbers 1 and 2 both mean that the export is on; 0 is what config_finish stores to turn it
// off.
Expected do_exportbsmtp(const std::string& value) {
    if (equals_nocase(value, "compressed"))
        cfg.ExportBSMTP = 2;
    else if (equals_nocase(value, "uncompressed"))
        cfg.ExportBSMTP = 1;
    else
        return "compressed or uncompressed";
    return kTaken;
}

// The expressions go into a local list first, so one that does not compile refuses the whole line
// and MIMEIgnore gains nothing. Accepted lines add to the patterns of earlier ones.
Expected do_mimeignore(const std::string& value) {
    RegexList patterns;
    for (const std::string& word : split_words(value)) {
        regexlist_append(word, patterns);
        if (!patterns.back().program) return "regular expressions separated by blanks";
    }
    for (RegexEntry& entry : patterns) cfg.MIMEIgnore.push_back(std::move(entry));
    return kTaken;
}

Expected do_linebreak(const std::string& value) {
    // The words are tried before the number: yes stores 78, and no stores 0, the same as writing
    // 0.
    if (std::optional<bool> flag = flag_value(value)) {
        cfg.Linebreak = *flag ? kLinebreakDefault : 0;
        return kTaken;
    }
    std::optional<long> n = whole_number(value, 0, INT_MAX);
    if (!n) return "a line width (0 for none), yes (78) or no";
    cfg.Linebreak = static_cast<int>(*n);
    return kTaken;
}

Expected do_origin(const std::string& value) {
    // Longer text is cut to 60 bytes without a message; shorter or empty text passes unchanged.
    cfg.Origin = value.substr(0, kOriginMax);
    return kTaken;
}

Expected do_mailinglistdir(const std::string& value) {
    cfg.MailinglistDir = config_directory(value);
    // The directory is read at once, in the middle of the configuration, so this step sees only
    // the settings of the lines above it.
    mailinglist_read_dir(cfg.MailinglistDir);
    return kTaken;
}

// Stored; nothing uses it.
Expected do_splitsize(const std::string& value) {
    std::optional<long> n = whole_number(value, LONG_MIN, LONG_MAX);
    if (!n) return kExpectNumber;
    cfg.Splitsize = *n;
    return kTaken;
}

// The link between the words of the file and their handlers. Names are compared without regard to
// case and the first match wins, so a second row with the same name would never be reached.
// fidouser_parse stands here directly because it has the handler signature.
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
    {"Loglevel", do_loglevel},
    {"UUCPTruenames", set_flag<&GatewayConfig::UUCPTruenames>},
    {"UUCPSpoolLayout", do_spoollayout},
    {"Unbatch", set_string<&GatewayConfig::Unbatch>},
    {"UnArc", set_string<&GatewayConfig::UnArc>},
    {"Outbound", set_directory<&GatewayConfig::Outbound>},
    {"Mailgrade", set_grade<&GatewayConfig::Mailgrade>},
    {"Newsgrade", set_grade<&GatewayConfig::Newsgrade>},
    {"ActiveFile", do_activefile},
    {"Distribution", set_string<&GatewayConfig::Distribution>},
    {"MailHost", set_string<&GatewayConfig::MailHost>},
    {"NewsHost", set_string<&GatewayConfig::NewsHost>},
    {"BatchNews", set_string<&GatewayConfig::BatchNews>},
    {"SecureHosts", set_flag<&GatewayConfig::SecureHosts>},
    {"Statistics", do_statistics},
    {"TabSize", do_tabsize},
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
    {"StateDir", set_directory<&GatewayConfig::StateDir>},
    {"SendmailCommand", set_string<&GatewayConfig::SendmailCommand>},
    {"RnewsCommand", set_string<&GatewayConfig::RnewsCommand>},
    {"HtmlToText", set_string<&GatewayConfig::HtmlToText>},
    {"SendmailBSMTP", set_flag<&GatewayConfig::SendmailBSMTP>},
    {"LockWait", do_lockwait},
    {"GatedDays", do_gateddays},
};

// Adding or removing a row means changing this number too, so a row lost by accident stops the
// build.
static_assert(std::size(kKeywords) == 64, "the configuration has 64 keywords");

}  // namespace

// Turns a configured path into one with forward slashes and a slash at the end. With programDir
// /opt/gw/, the value spool\in gives /opt/gw/spool/in/, and an empty value gives /opt/gw/ itself.
// programDir must end in a slash, since the two are simply joined.
std::string config_directory(std::string_view value) {
    std::string dir(value);
    // Must come before the test for a leading slash, so that \spool counts as an absolute path.
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty() || dir[0] != '/') dir = cfg.programDir + dir;
    // Both parts can be empty; the path then names the working directory explicitly.
    if (dir.empty()) dir = "./";
    ensure_trailing(dir, '/');
    return dir;
}

// Returns false only for an unknown word. A refused value is reported and counted here and still
// gives true, so cfgline does not call the keyword unknown as well.
bool config_keyword(std::string_view keyword, const std::string& value) {
    for (const Keyword& k : kKeywords) {
        if (equals_nocase(k.name, keyword)) {
            // The report uses the spelling of the table, not that of the file.
            if (Expected expected = k.handler(value)) config_value_error(k.name, value, *expected);
            return true;
        }
    }
    return false;
}

// Reads number after number, each followed by its separator. For 2:310/4.7 the loop stores 2, 310,
// 4 and 7 and returns at the end of the text. 2:310/4 returns one round earlier, with the point
// left as FidoAddress sets it up, and 2:310 is refused.
std::optional<FidoAddress> config_address(std::string_view text) {
    FidoAddress address;
    // The order matches kAfter: the separator at index i follows the field at index i, and the
    // point has none.
    int32_t* const fields[] = {&address.zone, &address.net, &address.node, &address.point};
    constexpr char kAfter[] = {':', '/', '.'};
    size_t pos = 0;
    for (size_t i = 0; i < std::size(fields); ++i) {
        // Digits only: no sign, no blank, no "All".
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
        // Leading form reads the digits at the front and reports their length, so the separator
        // can be checked next. A number above kFidoNumberMax is refused.
        std::optional<NumberRead> n =
            number_read(text.substr(pos), 0, kFidoNumberMax, NumberForm::Leading);
        if (!n) return std::nullopt;
        *fields[i] = static_cast<int32_t>(n->value);
        pos += n->length;
        // Index 2 is the node: text that ends before it is no address.
        if (pos == text.size()) return i >= 2 ? std::optional(address) : std::nullopt;
        // A domain may follow the node or the point; after zone or net the "@" fails the separator
        // test below.
        if (text[pos] == '@' && i >= 2) break;
        // The index is checked first because kAfter has no element for the point; 2:310/4.7.1 is
        // refused here.
        if (i == std::size(kAfter) || text[pos] != kAfter[i]) return std::nullopt;
        ++pos;
    }
    // "@domain": accepted and not kept, as everywhere else.
    std::string_view domain = text.substr(pos + 1);
    // Only the break above leads here, so pos stands on the "@" and the substr cannot go out of
    // range. An "@" with nothing after it is refused.
    if (domain.empty()) return std::nullopt;
    for (char c : domain) {
        // Without the cast, bytes from 0x80 up could be negative and would be refused as control
        // characters.
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '@') return std::nullopt;
    }
    return address;
}

// Must run before the configuration is read, since it overwrites Origin, ActiveFile, AttachDir and
// Sysopname whatever they hold.
void config_preset_defaults() {
    cfg.Origin = kBanner;
    // Unset ActiveFile, and AttachDir without TMP, lie in the state directory; the driver
    // fills them in once it knows that directory (never the working directory).
    cfg.ActiveFile.clear();
    cfg.AttachDir.clear();
    std::optional<std::string> tmp = platform_getenv("TMP");
    // An empty TMP counts as unset; otherwise the slash added below would turn it into the root
    // directory.
    if (tmp && !tmp->empty()) {
        cfg.AttachDir = *tmp;
        ensure_trailing(cfg.AttachDir, '/');
    }
    cfg.Sysopname = "Sysop";
}

// Completes what depends on several lines at once, so it must run after the last line is read and
// once fullDomain is set.
void config_finish() {
    // Postmaster is preferred to root whatever their order in the file. With neither,
    // postmasterUser stays null, and code that uses it has to allow for that.
    cfg.postmasterUser = find_user_by_name("Postmaster");
    if (!cfg.postmasterUser) cfg.postmasterUser = find_user_by_name("root");
    if (!cfg.postmasterUser)
        log_notify(4, "Warning, you have not defined either root or postmaster!");

    // Checked only now because the BatchMail line may come after ExportBSMTP. The export is turned
    // off with a warning, and the run can still start.
    if (cfg.ExportBSMTP != 0 && cfg.BatchMail.empty()) {
        config_error(4, false, "Batchmail not defined, cannot send bsmtp. Disabling.");
        cfg.ExportBSMTP = 0;
    }

    // An entry for jane alone gets fullDomain as its host, while jane@sub keeps sub, because
    // fidouser_parse marked it with ownHost.
    for (FidoUser& entry : cfg.FidoUsers)
        if (!entry.ownHost) entry.host = cfg.fullDomain;
}

}  // namespace kestra
