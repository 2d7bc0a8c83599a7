// SPDX-License-Identifier: GPL-2.0-or-later
// Black-box runs of the gateway program: start-up, exit codes, the command loop, the lock and
// the stop signals. Each test runs the built program with its own TMP (the lock lives there)
// and a configuration in its own directory.
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "common/testutil.h"
#include "driver/gateway.h"
#include "driver/statedir.h"
#include "support/platform.h"

namespace kestra {
namespace {

using test::RunResult;
using test::TestEnv;

struct LogLine {
    char marker;
    std::string text;
};

class DriverTest : public TestEnv {
  protected:
    std::string site() const { return dir->path(); }

    // The essential settings and a log in the test directory.
    std::string base_config(const std::string& extra = "") const {
        return "Nodename gate\nDomain example.org\nUUCP-Uplink uplink\nTonode 2:240/1\n"
               "UUCPaddr 2:240/5\nLogfile " +
               dir->file("kestra.log") + "\n" + extra;
    }

    // Inbound, Outbound and SpoolDir in the test directory (relative values would be taken
    // beside the program).
    std::string dirs() const {
        return "Inbound " + dir->file("in") + "\nOutbound " + dir->file("out") + "\nSpoolDir " +
               dir->file("spool") + "\n";
    }

    std::string write_config(const std::string& text, const std::string& name = "kestra.cfg") {
        std::string path = dir->file(name);
        test::write_file(path, text);
        return path;
    }

    RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                  const std::string& cwd = "", const std::string& program = test::kestra_bin()) {
        env.emplace("TMP", site());
        env.emplace("TZ", "UTC");
        env.emplace("KESTRAOPT", "");
        return test::run_program(program, args, env, "", cwd.empty() ? site() : cwd);
    }

    // The program linked into dir/bin, so that "beside the program" is a test directory.
    std::string program_in_bin() {
        namespace fs = std::filesystem;
        fs::create_directories(dir->file("bin"));
        std::string target = dir->file("bin/kestra");
        std::error_code ec;
        fs::create_hard_link(test::kestra_bin(), target, ec);
        if (ec) fs::copy_file(test::kestra_bin(), target, ec);
        EXPECT_FALSE(ec) << ec.message();
        return target;
    }

    // The lines of a log file split into marker and text; every prefix is checked.
    std::vector<LogLine> log_lines(const std::string& name = "kestra.log") const {
        static const std::regex prefix(R"(^[ \-~+#!] \d\d [A-Z][a-z]{2} \d\d:\d\d:\d\d KS   )");
        std::vector<LogLine> lines;
        std::istringstream in(test::read_file(dir->file(name)));
        std::string line;
        while (std::getline(in, line)) {
            EXPECT_TRUE(std::regex_search(line, prefix)) << "bad prefix: " << line;
            if (line.size() >= 23) lines.push_back({line[0], line.substr(23)});
        }
        return lines;
    }

    static bool has_line(const std::vector<LogLine>& lines, char marker, const std::string& text) {
        for (const auto& l : lines)
            if (l.marker == marker && l.text == text) return true;
        return false;
    }

    static std::string dump(const std::vector<LogLine>& lines) {
        std::string out;
        for (const auto& l : lines) out += std::string(1, l.marker) + " " + l.text + "\n";
        return out;
    }
};

constexpr const char* kUsage =
    "Kestra [options] [commands]\n"
    "options=-B (use busyfiles)\n"
    "options=-c (name of config file)\n"
    "options=-k (kill files)\n"
    "options=-L (name of logfile)\n"
    "options=-M (handle incoming mail only)\n"
    "options=-N (handle incoming news only)\n"
    "options=-v# (verbose level 0-5)\n"
    "commands=scan toss\n";

TEST_F(DriverTest, UsageScreenWithoutCommandWordReadsNoConfiguration) {
    // A configuration that would abort the run, and a log named by -L: neither is touched.
    std::string cfgPath = write_config("Nodename\n");
    RunResult r = run({"-v", "5", "-c", cfgPath, "-L", dir->file("opt.log")});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err.rfind("Kestra 1.09K", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), kUsage);
    EXPECT_EQ(test::read_file(dir->file("opt.log")), "");
}

TEST_F(DriverTest, StartupFailuresEndWithTheirExitCodes) {
    struct Case {
        const char* name;
        std::string config;
        int status;
        std::string err;
    };
    const std::string log = "Logfile " + dir->file("kestra.log") + "\n";
    const Case cases[] = {
        {"keyword without value", log + "Nodename gate\nDomain\n", 4,
         "Empty keyword Domain at cfgline() (" + dir->file("kestra.cfg") +
             " line 3)\nError(s) in configfile, aborting\n"},
        {"no uplink", log + "Nodename gate\nDomain example.org\nTonode 2:240/1\n", 4,
         "UUCPuplink not defined in configfile, aborting\n"},
        {"no nodename", log + "UUCP-Uplink up\nDomain example.org\nTonode 2:240/1\n", 4,
         "Nodename not defined in configfile, aborting\n"},
        {"no domain", log + "UUCP-Uplink up\nNodename gate\nTonode 2:240/1\n", 4,
         "Domain not defined in configfile, aborting\n"},
        {"no tonode", log + "UUCP-Uplink up\nNodename gate\nDomain example.org\n", 1,
         "ToNode not defined, aborting\n"},
        {"tonode zone 0", log + "UUCP-Uplink up\nNodename a\nDomain b\nTonode 0:240/1\n", 1,
         "ToNode not defined, aborting\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir->file("kestra.log").c_str());
        RunResult r = run({"-c", write_config(c.config), "toss"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        auto lines = log_lines();
        EXPECT_FALSE(has_line(lines, '!', "Finished.")) << dump(lines);
        // The log (opened by the first line) has the reason as well.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().marker, '!');
        EXPECT_EQ(c.err.substr(c.err.rfind('\n', c.err.size() - 2) + 1), lines.back().text + "\n");
    }
}

// What a new sysop meets first: no configuration file at all. One line names every file that
// was tried and how to give one; with -L it is in the log as well.
TEST_F(DriverTest, MissingConfigurationNamesEveryFileTried) {
    std::string program = program_in_bin();
    const std::string bin = dir->file("bin/");
    const std::string work = dir->file("work");
    std::filesystem::create_directories(work);
    const std::string hint = "): give one with -c FILE or in KESTRAOPT, see kestra(8)\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string tried;
    };
    const Case cases[] = {
        {"no -c", {}, work + "/kestra.cfg, " + bin + "kestra.cfg"},
        {"-c relative",
         {"-c", "missing.cfg"},
         work + "/missing.cfg, " + bin + "missing.cfg, " + bin + "kestra.cfg"},
        {"-c absolute",
         {"-c", dir->file("none.cfg")},
         dir->file("none.cfg") + ", " + bin + "kestra.cfg"},
        {"-c kestra.cfg", {"-c", "kestra.cfg"}, work + "/kestra.cfg, " + bin + "kestra.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("toss");
        RunResult r = run(args, {}, work, program);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "No configuration file found (tried " + c.tried + hint);
        EXPECT_EQ(r.out, "");
    }
    RunResult r = run({"-L", dir->file("opt.log"), "toss"}, {}, work, program);
    EXPECT_EQ(r.status, 4);
    auto lines = log_lines("opt.log");
    ASSERT_EQ(lines.size(), 1u) << dump(lines);
    EXPECT_EQ(lines[0].marker, '!');
    EXPECT_EQ(lines[0].text + "\n", r.err);
}

// Every value that does not parse is named with its file, line, keyword, value and what was
// expected, on standard error (the log is rarely open yet) and in the log when one is; then
// the run ends with exit code 4 before it touches anything.
TEST_F(DriverTest, ConfigurationValueErrorsAbortTheRun) {
    const std::string cfgPath = dir->file("kestra.cfg");
    const std::string inc = dir->file("more.cfg");
    const std::string address =
        "a Fido address zone:net/node or zone:net/node.point (numbers 0 to 65535)";
    auto at = [](const std::string& file, int line) {
        return " (" + file + " line " + std::to_string(line) + ")\n";
    };
    const std::string aborting = "Error(s) in configfile, aborting\n";
    struct Case {
        const char* name;
        std::string extra;    // lines 10 and on of the configuration
        std::string include;  // the included file, when not empty
        std::string err;
    };
    const Case cases[] = {
        {"address", "UUCPaddr 2:240/5.x\n", "",
         "Bad value for UUCPaddr: '2:240/5.x', expected " + address + at(cfgPath, 10) + aborting},
        {"level", "Loglevel nine\n", "",
         "Bad value for Loglevel: 'nine', expected a number from 0 (errors only) to 5 (every "
         "line)" +
             at(cfgPath, 10) + aborting},
        {"number", "TabSize 8x\n", "",
         "Bad value for TabSize: '8x', expected a number from 0 to 255" + at(cfgPath, 10) +
             aborting},
        {"yes or no", "SecureHosts off\n", "",
         "Bad value for SecureHosts: 'off', expected yes or no" + at(cfgPath, 10) + aborting},
        {"user entry", "FidoUser john John_Doe 2:240/5.1 -a\n", "",
         "Bad value for FidoUser: 'john John_Doe 2:240/5.1 -a', expected Internet name, Fido "
         "name, Fido address zone:net/node[.point], then -A or -N" +
             at(cfgPath, 10) + aborting},
        {"in an included file, and every one of them", "Tonode 2:240\ninclude " + inc + "\n",
         "; more\nNetmailAttr PVT crash\n",
         "Bad value for Tonode: '2:240', expected " + address + at(cfgPath, 10) +
             "Bad value for NetmailAttr: 'PVT crash', expected attribute words out of PVT CRA RCV "
             "SNT ATT TRS ORP K/S LOC HLD XX2 FRQ RRQ RRC ARQ URQ" +
             at(inc, 2) + aborting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir->file("kestra.log").c_str());
        std::filesystem::remove_all(dir->file("in"));
        if (!c.include.empty()) test::write_file(inc, c.include);
        write_config(base_config(dirs() + c.extra));
        RunResult r = run({"-c", cfgPath, "toss"});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");  // told once: not echoed as well
        // The log (opened by the Logfile line) has the same lines.
        std::string logged;
        for (const auto& l : log_lines()) logged += l.text + "\n";
        EXPECT_EQ(logged, c.err);
        EXPECT_FALSE(test::file_exists(dir->file("in")));
    }
}

// An unknown keyword is named with its file and line on standard error and skipped.
TEST_F(DriverTest, UnknownKeywordIsToldAndSkipped) {
    std::string cfgPath = write_config(base_config(dirs() + "Frobnicate yes\n"));
    RunResult r = run({"-c", cfgPath, "toss"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Unknown configuration word Frobnicate (" + cfgPath + " line 10)\n");
    EXPECT_EQ(log_lines().back().text, "Finished.");
}

TEST_F(DriverTest, HelpAndVersionAnswerOnStandardOutput) {
    const std::string banner = "Kestra 1.09K (Linux) FidoNet-UUCP gateway\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"--help"}, banner + kUsage},
        {{"--version"}, banner},
        {{"-v", "5", "-c", "none.cfg", "--version", "toss"}, banner},
        {{"-kB", "--help", "scan"}, banner + kUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // No lock and no configuration are needed: TMP names no directory.
        RunResult r = run(c.args, {{"TMP", dir->file("absent")}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // After a command word it is a command word.
    RunResult r = run({"-c", write_config(base_config()), "-v", "5", "mlinfo", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Command --help\nUnknown command\n"), std::string::npos) << r.out;
}

TEST_F(DriverTest, RunsCommandWordsInOrderAndEndsWithFinished) {
    // Options end at the first command word: -k after toss is a command word, not an option.
    std::string cfgPath = write_config(base_config(dirs()));
    RunResult r = run({"-c", cfgPath, "TOSS", "-k", "frobnicate"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().marker, '!');
    EXPECT_EQ(lines.front().text.rfind("Kestra 1.09K", 0), 0u);
    EXPECT_TRUE(has_line(lines, ' ', "Using " + cfgPath));
    EXPECT_EQ(lines.back().text, "Finished.");
    EXPECT_EQ(lines.back().marker, '!');
    std::vector<std::string> loop;
    for (const auto& l : lines)
        if (l.marker == '+' || l.text == "Unknown command")
            loop.push_back(std::string(1, l.marker) + l.text);
    const std::vector<std::string> want = {
        "+Command TOSS",
        "+Gate UUCP to Fido from gate.example.org to 2:240/5",
        "+Command -k",
        "!Unknown command",
        "+Command frobnicate",
        "!Unknown command",
        // No active file at the start: the run makes an empty one beside its other state.
        "+Created active file " + dir->file("active"),
    };
    EXPECT_EQ(loop, want) << dump(lines);
}

TEST_F(DriverTest, CommandsRefuseToRunWithoutTheirSettings) {
    // UUCPaddr missing as well: every missing setting is named, and the run goes on.
    std::string cfgPath =
        write_config("Nodename gate\nDomain example.org\nUUCP-Uplink up\nTonode 2:240/1\nLogfile " +
                     dir->file("kestra.log") + "\nUnArc unzip\n");
    RunResult r = run({"-c", cfgPath, "toss", "scan", "bogus"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = log_lines();
    for (const char* text :
         {"UUCPaddr not defined, cannot toss", "Inbound not defined, cannot toss",
          "SpoolDir not defined, cannot toss", "UUCPaddr not defined, cannot scan",
          "Outbound not defined, cannot scan", "SpoolDir not defined, cannot scan"}) {
        EXPECT_TRUE(has_line(lines, '!', text)) << text << "\n" << dump(lines);
    }
    for (const auto& l : lines) EXPECT_EQ(l.text.find("Gate "), std::string::npos) << l.text;
    EXPECT_TRUE(has_line(lines, '+', "Command bogus"));
    EXPECT_EQ(lines.back().text, "Finished.");
}

TEST_F(DriverTest, ScanWithoutUnArcDoesNothingElse) {
    std::string cfgPath = write_config(base_config(dirs()));
    RunResult r = run({"-c", cfgPath, "scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = log_lines();
    EXPECT_TRUE(has_line(lines, '!', "UnArc command not defined")) << dump(lines);
    for (const auto& l : lines) EXPECT_EQ(l.text.find("Gate "), std::string::npos) << l.text;

    write_config(base_config(dirs() + "UnArc unzip -o\n"));
    std::remove(dir->file("kestra.log").c_str());
    r = run({"-c", cfgPath, "scan"});
    EXPECT_TRUE(has_line(log_lines(), '+', "Gate Fido to UUCP from 2:240/5 to gate.example.org"))
        << dump(log_lines());
}

TEST_F(DriverTest, UserinfoConsumesTheAddressAndIsUnknownAsLastWord) {
    std::string cfgPath =
        write_config(base_config(dirs() + "FidoUser john John_Doe 2:240/5\n"
                                          "FidoUser jane@elsewhere.net Jane_Roe 2:240/6 -N\n"));
    RunResult r = run({"-v", "-1", "-c", cfgPath, "userinfo", "2:240/6", "userinfo", "2:240/9",
                       "toss", "userinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Jane Roe \t jane@elsewhere.net (-N)\nNot found\n");
    auto lines = log_lines();
    std::vector<std::string> commands;
    for (const auto& l : lines)
        if (l.text.rfind("Command ", 0) == 0 || l.text == "Unknown command")
            commands.push_back(l.text);
    const std::vector<std::string> want = {"Command userinfo", "Command userinfo", "Command toss",
                                           "Command userinfo", "Unknown command"};
    EXPECT_EQ(commands, want) << dump(lines);
}

TEST_F(DriverTest, MlinfoListsTheMailingLists) {
    std::filesystem::create_directories(dir->file("ml"));
    test::write_file(dir->file("ml/control.ml"),
                     "name=list@example.com sender=owner@example.com local=john echoarea=LIST\n"
                     "name=other@example.com sender=!X-List:other echoarea=OTHER\n");
    std::string cfgPath = write_config(
        base_config("FidoUser john John_Doe 2:240/5\nMailinglistDir " + dir->file("ml") + "\n"));
    RunResult r = run({"-v", "-1", "-c", cfgPath, "mlinfo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "list@example.com\n  owner@example.com\n---\n"
              "other@example.com\n  other (Header X-List:)\n---\n");
}

TEST_F(DriverTest, KestraoptWordsComeBeforeTheArguments) {
    std::string cfgPath = write_config(base_config(dirs()));
    // "-v 5" from the environment acts as an option; the "-k" argument then follows the
    // command word "toss" of KESTRAOPT and is a command word itself.
    RunResult r = run({"-k"}, {{"KESTRAOPT", "-c " + cfgPath + "  -v\t5 toss"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Command toss\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Command -k\nUnknown command\n"), std::string::npos) << r.out;
}

TEST_F(DriverTest, ResponseFileLinesAreWholeArguments) {
    std::filesystem::create_directories(dir->file("my dir"));
    std::string cfgPath = dir->file("my dir/k k.cfg");
    test::write_file(cfgPath, base_config());
    test::write_file(dir->file("args"), "-c\r\n" + cfgPath + "\n\n-v\n5\nmlinfo\n");
    RunResult r = run({"@" + dir->file("args"), "@" + dir->file("absent"), "bogus*word"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Using " + cfgPath + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Command mlinfo\n"), std::string::npos) << r.out;
    // An unreadable response file and a wildcard without match stay as they are.
    EXPECT_NE(r.out.find("Command @" + dir->file("absent") + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("Command bogus*word\n"), std::string::npos);
}

TEST_F(DriverTest, WildcardArgumentsAreExpanded) {
    std::string cfgPath = write_config(base_config(dirs()));
    test::write_file(dir->file("toss"), "");
    RunResult r = run({"-c", cfgPath, "-v", "3", "t?ss"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Command toss\n"), std::string::npos) << r.out;
}

TEST_F(DriverTest, ConfigurationSearchOrder) {
    std::string program = program_in_bin();
    const std::string binDir = dir->file("bin/");
    std::filesystem::create_directories(dir->file("work"));
    const std::string work = dir->file("work");
    test::write_file(binDir + "kestra.cfg", base_config());
    test::write_file(binDir + "beside.cfg", "Nodename\n");  // would abort if taken
    test::write_file(work + "/here.cfg", base_config());
    test::write_file(work + "/beside.cfg", base_config());
    test::write_file(binDir + "only.cfg", base_config());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string used;
        std::string err;
    };
    const Case cases[] = {
        {"no -c, none in the current directory", {}, binDir + "kestra.cfg", ""},
        {"relative, in the current directory", {"-c", "here.cfg"}, "here.cfg", ""},
        {"relative, in both places", {"-c", "beside.cfg"}, "beside.cfg", ""},
        {"relative, only beside the program", {"-c", "only.cfg"}, binDir + "only.cfg", ""},
        {"absolute, present", {"-c", work + "/here.cfg"}, work + "/here.cfg", ""},
        {"absolute, missing",
         {"-c", dir->file("nowhere.cfg")},
         binDir + "kestra.cfg",
         "Configuration " + dir->file("nowhere.cfg") + " not found, using " + binDir +
             "kestra.cfg\n"},
        {"relative, nowhere",
         {"-c", "lost.cfg"},
         binDir + "kestra.cfg",
         "Configuration lost.cfg not found, using " + binDir + "kestra.cfg\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("mlinfo");
        RunResult r = run(args, {}, work, program);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(has_line(log_lines(), ' ', "Using " + c.used)) << dump(log_lines());
        std::remove(dir->file("kestra.log").c_str());
    }
}

// A run keeps its own files (the MSGID reservation, the unpacking area, the default active
// file) in StateDir, else beside the configuration file: never in the directory it is started
// from, which for a scheduler is any directory at all.
TEST_F(DriverTest, StateFilesLieInTheStateDirectoryNeverInTheWorkingDirectory) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::string settings;
        std::string state;  // where the state files must be
    };
    const Case cases[] = {
        {"StateDir unset: beside the configuration", "", "conf"},
        {"StateDir", "StateDir " + dir->file("state") + "\n", "state"},
        {"StateDir relative: beside the program", "StateDir state2\n", "bin/state2"},
    };
    const std::string program = program_in_bin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* d : {"conf", "state", "bin/state2", "elsewhere", "in", "out"})
            fs::remove_all(dir->file(d));
        fs::create_directories(dir->file("elsewhere"));
        fs::create_directories(dir->file("out"));
        fs::create_directories(dir->file("conf"));
        // A flow file for the gateway: scan makes its unpacking area for the packet it names.
        test::write_file(dir->file("out/0000abcd.pkt"), std::string(60, '\0'));
        test::write_file(dir->file("out/00f00005.flo"), dir->file("out/0000abcd.pkt") + "\n");
        const std::string cfgPath = dir->file("conf/kestra.cfg");
        test::write_file(cfgPath, base_config(dirs() + "NotifyLevel 0\nUnArc true\n" + c.settings));
        // The notify netmail of "bogus" takes an MSGID: the reservation is written.
        RunResult r =
            run({"-c", cfgPath, "toss", "scan", "bogus"}, {}, dir->file("elsewhere"), program);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::list_dir(dir->file("elsewhere")).empty());
        const std::string state = dir->file(c.state);
        EXPECT_TRUE(platform_is_file(state + "/kestra.msgid")) << test::visible(r.err);
        EXPECT_TRUE(platform_is_dir(state + "/kestra.unarc"));
        EXPECT_EQ(test::read_file(state + "/active"), "");  // made empty: nothing subscribed
        if (c.state != "conf") {
            EXPECT_EQ(test::list_dir(dir->file("conf")), std::vector<std::string>{"kestra.cfg"});
        }
    }
}

// The settings that lie in the state directory when nothing else names a place.
TEST(StateDirSettleTest, Defaults) {
    struct Case {
        const char* name;
        std::string configPath, stateDir, activeFile, attachDir;
        std::string wantState, wantActive, wantAttach;
        bool activeDefault;
    };
    const Case cases[] = {
        {"nothing set", "/etc/kestra/kestra.cfg", "", "", "", "/etc/kestra/", "/etc/kestra/active",
         "/etc/kestra/attach/", true},
        {"relative configuration", "conf/k.cfg", "", "", "", "/work/conf/", "/work/conf/active",
         "/work/conf/attach/", true},
        {"bare name", "k.cfg", "", "", "", "/work/", "/work/active", "/work/attach/", true},
        {"all set", "/etc/k.cfg", "/var/lib/kestra/", "/srv/active", "/tmp/", "/var/lib/kestra/",
         "/srv/active", "/tmp/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gateway_reset();
        cfg.configPath = c.configPath;
        cfg.StateDir = c.stateDir;
        cfg.ActiveFile = c.activeFile;
        cfg.AttachDir = c.attachDir;
        StateDefaults defaults = state_dir_settle("/work");
        EXPECT_EQ(cfg.StateDir, c.wantState);
        EXPECT_EQ(cfg.ActiveFile, c.wantActive);
        EXPECT_EQ(cfg.AttachDir, c.wantAttach);
        EXPECT_EQ(defaults.activeFile, c.activeDefault);
    }
    gateway_reset();
}

// An ActiveFile that does not exist yet is made at the end of the run, as the warning says.
TEST_F(DriverTest, MissingActiveFileIsCreated) {
    const std::string groups = dir->file("groups");
    std::string cfgPath = write_config(base_config("ActiveFile " + groups + "\n"));
    RunResult r = run({"-c", cfgPath, "mlinfo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Cannot find active file " + groups + ", will be created (" + cfgPath + " line 7)\n");
    EXPECT_EQ(test::read_file(groups), "");
    EXPECT_TRUE(has_line(log_lines(), '+', "Created active file " + groups)) << dump(log_lines());
}

// What earlier versions kept in the working directory is taken over once, so an upgrade loses
// neither MSGID serials nor packets nor the active file.
TEST_F(DriverTest, StateInTheWorkingDirectoryIsTakenOverOnce) {
    namespace fs = std::filesystem;
    const std::string old = dir->file("old/");
    const std::string state = dir->file("state/");
    struct Case {
        const char* name;
        std::string oldMsgid, newMsgid;  // "" for no file
        std::string wantMsgid;
    };
    const Case cases[] = {
        {"no reservation in the state directory", "7fffff00\n", "", "7fffff00\n"},
        {"the old one is higher", "7fffff00\n", "00000100\n", "7fffff00\n"},
        {"the new one is higher", "00000100\n", "7fffff00\n", "7fffff00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(old);
        fs::remove_all(state);
        std::remove(dir->file("kestra.log").c_str());
        fs::create_directories(old + "kestra.unarc");
        fs::create_directories(state);
        test::write_file(old + "kestra.msgid", c.oldMsgid);
        if (!c.newMsgid.empty()) test::write_file(state + "kestra.msgid", c.newMsgid);
        test::write_file(old + "kestra.unarc/0000abcd.pkt", "left by an earlier run");
        test::write_file(old + "active", "comp.os\n");
        std::string cfgPath = write_config(base_config(dirs() + "StateDir " + state + "\n"));
        RunResult r = run({"-c", cfgPath, "toss"}, {}, old);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::list_dir(old).empty()) << test::list_dir(old).size();
        EXPECT_EQ(test::read_file(state + "kestra.msgid"), c.wantMsgid);
        EXPECT_EQ(test::read_file(state + "kestra.unarc/0000abcd.pkt"), "left by an earlier run");
        EXPECT_EQ(test::read_file(state + "active"), "comp.os\n");
        auto lines = log_lines();
        EXPECT_TRUE(has_line(lines, '+', "Moved " + old + "active to " + state + "active"))
            << dump(lines);
        EXPECT_TRUE(has_line(lines, '+',
                             "Moved " + old + "kestra.unarc/0000abcd.pkt to " + state +
                                 "kestra.unarc/0000abcd.pkt"));
    }
}

TEST_F(DriverTest, LoglevelAndVerboseThresholds) {
    // A run that logs every level: 5 banner, 0 "Using", 1 system, 2 mailing lists, 3 commands,
    // 4 the postmaster warning, 5 "Unknown command" and "Finished.".
    std::filesystem::create_directories(dir->file("ml"));
    test::write_file(dir->file("ml/control.ml"), "name=l@example.com sender=l@example.com\n");
    struct Case {
        const char* name;
        std::optional<int> loglevel;  // none: keyword absent
        std::optional<int> verbose;   // none: option absent
    };
    const Case cases[] = {
        {"defaults", {}, {}},   {"Loglevel 2, -v 5", 2, 5}, {"Loglevel 0", 0, 5},
        {"Loglevel -1", -1, 5}, {"-v -1", {}, -1},          {"-v 3", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(dir->file("kestra.log").c_str());
        std::string text = c.loglevel ? "Loglevel " + std::to_string(*c.loglevel) + "\n" : "";
        text += base_config("MailinglistDir " + dir->file("ml") + "\n");
        std::vector<std::string> args = {"-c", write_config(text)};
        if (c.verbose) args.insert(args.end(), {"-v", std::to_string(*c.verbose)});
        args.push_back("bogus");
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        int loglevel = c.loglevel.value_or(5);
        int verbose = c.verbose.value_or(0);
        std::set<int> levels;
        std::string echo;
        for (const auto& l : log_lines()) {
            int level = int(std::string_view(" -~+#!").find(l.marker));
            levels.insert(level);
            if (verbose >= 0 && level >= 5 - verbose) echo += l.text + "\n";
        }
        std::set<int> want;
        for (int level = 0; level <= 5; ++level)
            if (level >= 5 - loglevel) want.insert(level);
        EXPECT_EQ(levels, want);
        EXPECT_EQ(r.out, echo);
    }
}

TEST_F(DriverTest, NoLogMeansNoOutputEvenWithVerbose) {
    std::string cfgPath = write_config(
        "Nodename gate\nDomain example.org\nUUCP-Uplink up\nTonode 2:240/1\nUUCPaddr 2:240/5\n");
    RunResult r = run({"-v", "5", "-c", cfgPath, "toss", "bogus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(DriverTest, MinusLTakesPrecedenceOverLogfile) {
    std::string cfgPath = write_config(base_config());
    RunResult r = run({"-L", dir->file("opt.log"), "-c", cfgPath, "bogus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(test::file_exists(dir->file("kestra.log")));
    EXPECT_EQ(log_lines("opt.log").back().text, "Finished.");

    // A -L file that cannot be opened: the log goes to standard error.
    r = run({"-L", dir->file("no/such/dir/x.log"), "-c", cfgPath, "bogus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find(" KS   Unknown command\n"), std::string::npos) << r.err;
    EXPECT_FALSE(test::file_exists(dir->file("kestra.log")));
}

TEST_F(DriverTest, StartupCreatesTheWorkingAndSpoolDirectories) {
    struct Case {
        const char* name;
        std::string hosts;
        std::vector<std::string> made, notMade;
    };
    const Case cases[] = {
        {"one neighbour", "", {"w/in", "w/out", "w/spool/uplink", "w/att"}, {}},
        {"hosts differ in case only",
         "MailHost Feed\nNewsHost fEED\n",
         {"w/spool/Feed"},
         {"w/spool/fEED", "w/spool/uplink"}},
        {"separate news host",
         "MailHost mail\nNewsHost news\n",
         {"w/spool/mail", "w/spool/news"},
         {"w/spool/uplink"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir->file("w"));
        std::string w = dir->file("w/");
        std::string cfgPath =
            write_config(base_config("Inbound " + w + "in\nOutbound " + w + "out\\\nSpoolDir " + w +
                                     "spool\n" + "AttachDir " + w + "att\n" + c.hosts));
        RunResult r = run({"-c", cfgPath, "toss"});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto& d : c.made) EXPECT_TRUE(platform_is_dir(dir->file(d))) << d;
        for (const auto& d : c.notMade) EXPECT_FALSE(test::file_exists(dir->file(d))) << d;
    }
}

TEST_F(DriverTest, NotifyTextsReachTheSysopNetmail) {
    // The run logs the postmaster warning (level 4), "UnArc command not defined" and
    // "Unknown command" (level 5), all through log_notify.
    const std::string warning = "Warning, you have not defined either root or postmaster!";
    struct Case {
        const char* name;
        std::string settings;
        std::string body;  // the netmail's text lines; "" for no netmail
    };
    const Case cases[] = {
        {"NotifyLevel 0", "NotifyLevel 0\n",
         warning + "\rUnArc command not defined\rUnknown command\r---\r"},
        {"NotifyLevel 0, Loglevel 0", "NotifyLevel 0\nLoglevel 0\n",
         "UnArc command not defined\rUnknown command\r---\r"},
        {"NotifyLevel off", "NotifyLevel off\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir->file("in"));
        std::remove(dir->file("kestra.log").c_str());
        RunResult r = run({"-c", write_config(base_config(dirs() + c.settings)), "scan", "x"});
        EXPECT_EQ(r.status, 0) << r.err;
        auto packets = platform_list_dir(dir->file("in"), "*.PKT", ListOrder::NameAscending);
        if (c.body.empty()) {
            EXPECT_TRUE(packets.empty());
            EXPECT_TRUE(has_line(log_lines(), '#', warning));
            continue;
        }
        ASSERT_EQ(packets.size(), 1u);
        std::string pkt = test::read_file(dir->file("in/" + packets[0].name));
        size_t end = pkt.find("---\r");
        ASSERT_NE(end, std::string::npos) << test::visible(pkt);
        end += 4;
        ASSERT_GE(end, c.body.size());
        std::string tail = pkt.substr(end - c.body.size(), c.body.size());
        EXPECT_EQ(tail, c.body) << test::visible(pkt);
        if (c.body.find(warning) == std::string::npos) {
            EXPECT_EQ(pkt.find(warning), std::string::npos);
        }
    }
}

TEST_F(DriverTest, SecondInstanceWaitsForTheLock) {
    KESTRA_REQUIRE_PEER("flock");
    // The configuration includes a file that the lock holder writes just before it lets go:
    // a run that started early would miss Domain and end with exit code 4.
    std::string cfgPath =
        write_config("Nodename gate\nUUCP-Uplink uplink\nTonode 2:240/1\ninclude " +
                     dir->file("late.cfg") + "\nLogfile " + dir->file("kestra.log") + "\n");
    std::string script =
        "flock \"$TMP/kestra.lock\" sh -c 'touch \"$TMP/held\"; sleep 1; "
        "echo \"Domain example.org\" > \"$TMP/late.cfg\"' &\n"
        "i=0; while [ ! -e \"$TMP/held\" ] && [ $i -lt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
        "\"$1\" -c \"$2\" mlinfo\n";
    RunResult r =
        test::run_program("/bin/sh", {"-c", script, "sh", test::kestra_bin(), cfgPath},
                          {{"TMP", site()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", site());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "Program already running (rc=11)!\n"
              "Waiting on Semaphore (rc=0)!\n"
              "Semaphore requested (rc=0)!\n");
    EXPECT_EQ(log_lines().back().text, "Finished.");
}

TEST_F(DriverTest, LockFileThatCannotBeOpenedEndsTheRun) {
    // A missing TMP directory, a symbolic link planted under the lock's name (never followed:
    // the file it names stays untouched), and a FIFO or a directory there (no start hangs).
    std::string cfgPath = write_config(base_config());
    std::filesystem::create_directories(dir->file("linked"));
    std::filesystem::create_directories(dir->file("fifo"));
    ASSERT_EQ(test::run_program("mkfifo", {dir->file("fifo/kestra.lock")}).status, 0);
    std::filesystem::create_directories(dir->file("dir/kestra.lock"));
    test::write_file(dir->file("victim"), "keep");
    std::filesystem::create_symlink(dir->file("victim"), dir->file("linked/kestra.lock"));
    struct Case {
        std::string tmp, reason;
    };
    const Case cases[] = {
        {dir->file("absent"), "No such file or directory"},
        {dir->file("linked"), "Too many levels of symbolic links"},
        {dir->file("fifo"), "not a regular file"},
        {dir->file("dir"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmp);
        RunResult r = run({"-c", cfgPath, "toss"}, {{"TMP", c.tmp}});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "Could not open lock file " + c.tmp + "/kestra.lock (" + c.reason + ")\n");
    }
    EXPECT_EQ(test::read_file(dir->file("victim")), "keep");
    EXPECT_FALSE(test::file_exists(dir->file("kestra.log")));
}

TEST_F(DriverTest, SignalsEndTheRunWithTheirExitCodes) {
    KESTRA_REQUIRE_PEER("flock");
    // The run is held at the lock while the signal arrives. A stop signal ends it through the
    // normal exit (log flushed); a crash signal ends it at once with exit code 3.
    struct Case {
        const char* signal;
        int status;
        std::string err;  // the last line on standard error
        bool logged;      // "Stopped by signal, exiting" in the -L log
    };
    const Case cases[] = {
        {"TERM", 4, "Semaphore requested (rc=4)!", true},
        {"HUP", 4, "Semaphore requested (rc=4)!", true},
        {"SEGV", 3, "Kestra: memory fault, exiting", false},
        {"FPE", 3, "Kestra: arithmetic fault, exiting", false},
    };
    std::string cfgPath = write_config(base_config());
    const std::string script =
        // The holder keeps the lock until the test is done with the waiting run (a loaded
        // machine may take many seconds to start the run and deliver the signal).
        "flock \"$TMP/kestra.lock\" sh -c 'touch \"$TMP/held\"; i=0; "
        "while [ ! -e \"$TMP/done\" ] && [ $i -lt 2400 ]; do i=$((i+1)); sleep 0.05; done' &\n"
        "h=$!\n"
        "i=0; while [ ! -e \"$TMP/held\" ] && [ $i -lt 2400 ]; do i=$((i+1)); sleep 0.05; done\n"
        "\"$1\" -c \"$2\" -L \"$TMP/opt.log\" mlinfo >/dev/null 2>\"$TMP/err\" &\n"
        "k=$!\n"
        "i=0; while ! grep -q Waiting \"$TMP/err\" 2>/dev/null && [ $i -lt 2400 ]; do\n"
        "  i=$((i+1)); sleep 0.05\n"
        "done\n"
        "kill -$3 $k\n"
        "wait $k\n"
        "echo \"rc=$?\"\n"
        "touch \"$TMP/done\"\n"
        "wait $h\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        for (const char* f : {"held", "done", "err", "opt.log"}) std::remove(dir->file(f).c_str());
        RunResult r = test::run_program(
            "/bin/sh", {"-c", script, "sh", test::kestra_bin(), cfgPath, c.signal},
            {{"TMP", site()}, {"TZ", "UTC"}, {"KESTRAOPT", ""}}, "", site());
        EXPECT_EQ(r.out, "rc=" + std::to_string(c.status) + "\n") << r.err;
        std::string err = test::read_file(dir->file("err"));
        EXPECT_NE(err.find("\n" + c.err + "\n"), std::string::npos) << err;
        auto lines = log_lines("opt.log");
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << dump(lines);
            EXPECT_EQ(lines[0].text, "Stopped by signal, exiting");
        } else {
            EXPECT_TRUE(lines.empty()) << dump(lines);
        }
        EXPECT_FALSE(test::file_exists(dir->file("kestra.log")));  // configuration never read
    }
}

}  // namespace
}  // namespace kestra
