// SPDX-License-Identifier: GPL-2.0-or-later
// args: the command line of the gateway (see args.h).
#include "driver/args.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "support/lists.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace kestra {

namespace {

// "@name": the lines of the file, one argument each, empty lines skipped. A file that cannot
// be read leaves the word as it stands.
void expand_response_file(const std::string& word, std::vector<std::string>& out) {
    FilePtr fp = platform_fopen(word.substr(1), "r");
    if (!fp) {
        out.push_back(word);
        return;
    }
    std::string line;
    while (platform_read_text_line(fp.get(), line))
        if (!line.empty()) out.push_back(line);
}

bool has_wildcard(const std::string& word) {
    return word.find_first_of("*?[") != std::string::npos;
}

}  // namespace

std::vector<std::string> prepare_arguments(const std::vector<std::string>& raw,
                                           const std::optional<std::string>& kestraopt) {
    std::vector<std::string> words;
    if (kestraopt) words = split_words(*kestraopt, " \t");
    for (size_t i = 1; i < raw.size(); ++i) words.push_back(raw[i]);

    // The arguments of a delivery on standard input (sender and recipients) come from the
    // mail system, that is from outside: they are taken as they stand, never as response
    // files or wildcards.
    size_t literal = words.size();
    for (size_t i = 0; i < words.size(); ++i) {
        if (direct_command_word(words[i])) {
            literal = i;
            break;
        }
    }
    std::vector<std::string> responses;
    for (size_t i = 0; i < literal; ++i) {
        const std::string& w = words[i];
        if (w.size() > 1 && w[0] == '@')
            expand_response_file(w, responses);
        else
            responses.push_back(w);
    }

    std::vector<std::string> args;
    args.push_back(raw.empty() ? std::string("kestra") : raw[0]);
    for (const auto& w : responses) {
        if (!has_wildcard(w)) {
            args.push_back(w);
            continue;
        }
        for (auto& name : platform_glob(w)) args.push_back(std::move(name));
    }
    for (size_t i = literal; i < words.size(); ++i) args.push_back(words[i]);
    return args;
}

bool direct_command_word(std::string_view word) {
    return equals_nocase(word, "rmail") || equals_nocase(word, "rsmtp") ||
           equals_nocase(word, "rnews");
}

int parse_leading_int(const std::string& text) {
    return static_cast<int>(number_read_clamped(text, INT_MIN, INT_MAX));
}

namespace {

// Takes "--help" and "--version" out of the option words (the words up to the first one that
// is not an option, the arguments of -c, -L and -v passed over), so that the letter options
// never see them.
std::vector<std::string> take_long_words(const std::vector<std::string>& args, DriverOptions& o) {
    std::vector<std::string> rest;
    size_t i = 0;
    if (!args.empty()) rest.push_back(args[i++]);
    for (; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--help" || word == "--version") {
            (word == "--help" ? o.help : o.version) = true;
            continue;
        }
        if (word == "--" || word.size() < 2 || word[0] != '-') break;
        rest.push_back(word);
        // A letter that takes an argument ends the word; without text after it the argument
        // is the next word.
        for (size_t j = 1; j < word.size(); ++j) {
            const char* spec = std::strchr(kOptionLetters, word[j]);
            if (!spec || spec[1] != ':') continue;
            if (j + 1 == word.size() && i + 1 < args.size()) rest.push_back(args[++i]);
            break;
        }
    }
    for (; i < args.size(); ++i) rest.push_back(args[i]);
    return rest;
}

}  // namespace

DriverOptions parse_options(const std::vector<std::string>& all) {
    DriverOptions o;
    const std::vector<std::string> args = take_long_words(all, o);
    size_t first = args.size();
    for (const auto& opt : platform_getopt(args, kOptionLetters, &first)) {
        switch (opt.letter) {
            case 'B':
                o.busyFiles = true;
                break;
            case 'c':
                o.configName = opt.argument;
                break;
            case 'k':
                o.killFiles = true;
                break;
            case 'L':
                o.logPath = opt.argument;
                break;
            case 'M':
                o.mailOnly = true;
                break;
            case 'N':
                o.newsOnly = true;
                break;
            case 'v':
                o.verbose = parse_leading_int(opt.argument);
                break;
            default:
                break;
        }
    }
    for (size_t i = first; i < args.size(); ++i) o.commands.push_back(args[i]);
    return o;
}

ConfigChoice resolve_config_path(const std::optional<std::string>& given,
                                 const std::string& programDir) {
    ConfigChoice c;
    auto look = [&c](const std::string& path) {
        if (std::find(c.tried.begin(), c.tried.end(), path) == c.tried.end())
            c.tried.push_back(path);
        return platform_is_file(path);
    };
    if (!given) {
        c.path = kDefaultConfigName;
    } else if (!given->empty() && (*given)[0] == '/') {
        c.path = *given;
    } else if (look(*given)) {
        c.path = *given;
    } else {
        c.path = programDir + *given;
    }
    c.found = look(c.path);
    if (!c.found) {
        std::string beside = programDir + kDefaultConfigName;
        c.replaced = given.has_value() && c.path != beside;
        c.path = beside;
        c.found = look(c.path);
    }
    return c;
}

}  // namespace kestra
