// SPDX-License-Identifier: GPL-2.0-or-later
// args: the command line of the gateway, from the raw arguments to options and command words.
//
// DESCRIPTION
//   prepare_arguments completes the argument vector: the words of KESTRAOPT go in front of the
//   arguments, "@file" is replaced by the file's lines and wildcard words by the matching
//   names, up to a word that starts a delivery on standard input (rmail, rsmtp, rnews),
//   after which the mail system's words stand as given. parse_options reads the options
//   "Bc:kL:MNv:" (unknown letters ignored, options end at the first word that is not one) and keeps
//   the rest as command words; the words
//   "--help" and "--version" among the options are taken out before the letters are read.
//   resolve_config_path chooses the configuration file: -c as given or beside the program,
//   else "kestra.cfg", and "kestra.cfg" beside the program when the choice does not exist; it
//   keeps every name it tried, for the message when none exists.
//
// DIAGNOSTICS
//   Nothing here logs or prints; an unreadable response file leaves its word as it stands.
//
// SECURITY
//   The arguments and KESTRAOPT come from whoever starts the program (the sysop or the
//   scheduler). Response files are read in text mode, one argument per line, no nesting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestra {

inline constexpr const char* kOptionLetters = "Bc:kL:MNv:";
inline constexpr const char* kDefaultConfigName = "kestra.cfg";

// The arguments after KESTRAOPT, response files and wildcards; [0] is the program name.
// kestraopt is the value of the variable (none when unset).
[[nodiscard]] std::vector<std::string> prepare_arguments(
    const std::vector<std::string>& raw, const std::optional<std::string>& kestraopt);

// The command words that take a delivery on standard input: rmail, rsmtp, rnews. From the
// first of them on the words are taken as they stand (no response files, no wildcards).
[[nodiscard]] bool direct_command_word(std::string_view word);

struct DriverOptions {
    bool busyFiles = false;
    bool killFiles = false;
    bool mailOnly = false;
    bool newsOnly = false;
    int verbose = 0;
    std::optional<std::string> logPath;     // the last -L
    std::optional<std::string> configName;  // the last -c
    std::vector<std::string> commands;      // the words after the options
    bool help = false;                      // --help among the options
    bool version = false;                   // --version among the options
};

[[nodiscard]] DriverOptions parse_options(const std::vector<std::string>& args);

// Decimal with an optional sign, read as far as digits go; no digits give 0, values beyond
// the range of int are held at its ends.
[[nodiscard]] int parse_leading_int(const std::string& text);

struct ConfigChoice {
    std::string path;
    // -c named a file that does not exist and kestra.cfg beside the program replaced it.
    bool replaced = false;
    bool found = false;              // path is an existing file
    std::vector<std::string> tried;  // every name looked at, in order, without repeats
};

// programDir ends with '/' (or is empty).
[[nodiscard]] ConfigChoice resolve_config_path(const std::optional<std::string>& given,
                                               const std::string& programDir);

}  // namespace kestra
