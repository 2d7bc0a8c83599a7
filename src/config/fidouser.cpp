// fidouser: the user table of the configuration (see fidouser.h).
#include "config/fidouser.h"

#include <cstdio>
#include <vector>

#include "config/cfgfile.h"
#include "driver/gateway.h"
#include "support/lists.h"

namespace kestra {

namespace {

// Cuts ".Domain" off the end of name when it is there (and something stands before it).
void cut_domain_suffix(std::string& name) {
    const std::string& domain = cfg.Domain;
    if (domain.empty() || name.size() <= domain.size()) return;
    size_t start = name.size() - domain.size();
    if (!equals_nocase(std::string_view(name).substr(start), domain)) return;
    if (name[start - 1] != '.') return;
    name.resize(start - 1);
}

// False when the text did not reach standard output (a full disk, a closed pipe).
bool write_stdout(const std::string& text) {
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && ok && !std::ferror(stdout);
}

}  // namespace

void fidouser_parse(const std::string& value) {
    std::vector<std::string> words = split_words(value);
    if (words.size() < 2) {
        config_error(4, false, "Error in FidoUser %s", value.c_str());
        return;
    }
    if (words.size() < 3) {
        config_error(4, false, "FidoUser %s has no aka", words[1].c_str());
        return;
    }

    FidoUser entry;
    std::string name = words[0];
    cut_domain_suffix(name);

    size_t at = name.find('@');
    if (at != std::string::npos && at + 1 < name.size()) {
        std::string_view host = std::string_view(name).substr(at + 1);
        const std::string& node = cfg.Nodename;
        if (host.size() > node.size() && starts_with_nocase(host, node) &&
            host[node.size()] == '.') {
            name.resize(at);  // a name of the gateway's own host: the user is local
        } else {
            entry.host = std::string(host);
            entry.ownHost = true;
        }
    }
    entry.user = name;

    parse_fido_address(words[2], entry.address);
    entry.address.domain.reset();

    entry.fidoName = words[1];
    unescape_replace(entry.fidoName, '_', ' ');

    for (size_t i = 3; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word[0] != '-') continue;
        char letter = word.size() > 1 ? word[1] : '\0';
        if (letter == 'A') {
            entry.allUsers = true;
        } else if (letter == 'N') {
            entry.noDomain = true;
        } else {
            config_error(4, false, "Unknown flag -%c at FidoUser %s", letter ? letter : ' ',
                         entry.fidoName.c_str());
        }
    }
    cfg.FidoUsers.push_back(std::move(entry));
}

std::string fidouser_internet_address(const FidoUser& entry) {
    if (entry.user.find('@') != std::string::npos) {
        if (entry.noDomain) return entry.user;
        return entry.user + "." + cfg.Domain;
    }
    return entry.user + "@" + cfg.fullDomain;
}

const FidoUser* find_user_by_name(std::string_view name) {
    for (const FidoUser& entry : cfg.FidoUsers)
        if (equals_nocase(entry.user, name)) return &entry;
    return nullptr;
}

bool print_userinfo(const FidoAddress& address) {
    for (const FidoUser& entry : cfg.FidoUsers) {
        if (!same_fido_address(entry.address, address)) continue;
        std::string line = entry.fidoName + " \t " + fidouser_internet_address(entry);
        if (entry.noDomain) line += " (-N)";
        return write_stdout(line + "\n");
    }
    return write_stdout("Not found\n");
}

}  // namespace kestra
