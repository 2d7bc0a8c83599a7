// cfgfile: the configuration line reader (see cfgfile.h).
#include "config/cfgfile.h"

#include "config/keywords.h"
#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"

namespace kestra {

namespace {

constexpr std::string_view kIncludeWord = "include ";

// Reads the next piece of at most kConfigLineMax characters, ending at a line feed (which is
// consumed and dropped together with a carriage return just before it). False at the end.
bool read_piece(std::FILE* fp, std::string& line) {
    line.clear();
    int c;
    while (line.size() < kConfigLineMax && (c = std::getc(fp)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += char(c);
    }
    if (line.size() < kConfigLineMax) return !line.empty();
    // A full piece: a line feed (or CR LF) right after it still belongs to this line.
    c = std::getc(fp);
    if (c == '\n') {
        if (line.back() == '\r') line.pop_back();
        return true;
    }
    if (c != EOF) std::ungetc(c, fp);
    return true;
}

int read_file(const std::string& path, const LineHandler& handler, bool skipping, int depth) {
    if (path.empty()) {
        log_line(5, "handle_file: No filename given");
        return -1;
    }
    if (!handler) {
        log_line(5, "Programmer error, handling function==NULL");
        return -1;
    }
    FilePtr fp = platform_fopen(path, "r");
    if (!fp) {
        int err = platform_errno();
        log_line(5, "Could not open %s, errno=%d (%s)", path.c_str(), err,
                 platform_strerror(err).c_str());
        return -1;
    }
    std::string line;
    while (read_piece(fp.get(), line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) continue;
        if (skipping && (line.size() == 1 || line[0] == ';')) continue;
        if (starts_with_nocase(line, kIncludeWord)) {
            std::string name = line.substr(skip_blanks(line, kIncludeWord.size()));
            if (!name.empty() && name[0] != '/' && !platform_exists(name))
                name = cfg.programDir + name;
            if (depth >= kIncludeDepthMax) {
                log_line(5, "Include %s nested deeper than %d levels, skipped", name.c_str(),
                         kIncludeDepthMax);
                continue;
            }
            // An error inside an included file stops only that file.
            (void)read_file(name, handler, skipping, depth + 1);
            continue;
        }
        if (handler(line) == -1) return -1;
    }
    return 0;
}

}  // namespace

int handle_file(const std::string& path, const LineHandler& handler, bool skipping) {
    return read_file(path, handler, skipping, 0);
}

int cfgline(std::string& line) {
    line.erase(0, skip_blanks(line));
    tabs_to_spaces(line);
    std::optional<std::string> value = split_word(line);
    if (!value) {
        log_line(5, "Empty keyword %s at cfgline()", line.c_str());
        return -1;
    }
    if (!value->empty() && value->front() == '"') value->erase(0, 1);
    if (!value->empty() && value->back() == '"') value->pop_back();
    if (!config_keyword(line, *value)) log_line(5, "Unknown configuration word %s", line.c_str());
    return 0;
}

}  // namespace kestra
