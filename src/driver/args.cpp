// args: the command line of the gateway (see args.h).
#include "driver/args.h"

#include <charconv>
#include <climits>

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

    std::vector<std::string> responses;
    for (const auto& w : words) {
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
    return args;
}

int parse_leading_int(const std::string& text) {
    return static_cast<int>(number_read_clamped(text, INT_MIN, INT_MAX));
}

DriverOptions parse_options(const std::vector<std::string>& args) {
    DriverOptions o;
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
    if (!given) {
        c.path = kDefaultConfigName;
    } else if (!given->empty() && (*given)[0] == '/') {
        c.path = *given;
    } else if (platform_is_file(*given)) {
        c.path = *given;
    } else {
        c.path = programDir + *given;
    }
    if (!platform_is_file(c.path)) {
        std::string beside = programDir + kDefaultConfigName;
        c.replaced = given.has_value() && c.path != beside;
        c.path = beside;
    }
    return c;
}

}  // namespace kestra
