// SPDX-License-Identifier: GPL-2.0-or-later
// fidouser: the user table of the configuration (see fidouser.h).
#include "config/fidouser.h"

#include <cstdio>
#include <vector>

#include "config/keywords.h"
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
    // The flush runs even after a short write, and ferror also catches a failure left by earlier
    // output.
    bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && ok && !std::ferror(stdout);
}

}  // namespace

// The whole value is checked before an entry is built, so a refused line leaves the table as it
// was. Domain and Nodename are used as they stand at this moment, so their lines must come before
// the FidoUser lines.
std::optional<std::string_view> fidouser_parse(const std::string& value) {
    constexpr std::string_view kExpect =
        "Internet name, Fido name, Fido address zone:net/node[.point], then -A or -N";
    std::vector<std::string> words = split_words(value);
    if (words.size() < 3) return kExpect;
    std::optional<FidoAddress> address = config_address(words[2]);
    if (!address) return kExpect;
    for (size_t i = 3; i < words.size(); ++i)
        if (words[i] != "-A" && words[i] != "-N") return kExpect;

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
            // Copied, because host is only a view into the local name.
            entry.host = std::string(host);
            // Keeps config_finish from replacing this host with fullDomain.
            entry.ownHost = true;
        }
    }
    entry.user = name;

    entry.address = *address;

    // Blanks separate the words of the value, so the Fido name is written with underscores:
    // John_Doe becomes John Doe.
    entry.fidoName = words[1];
    unescape_replace(entry.fidoName, '_', ' ');

    for (size_t i = 3; i < words.size(); ++i) {
        if (words[i] == "-A") entry.allUsers = true;
        if (words[i] == "-N") entry.noDomain = true;
    }
    // Entries keep the order of the configuration, which decides which of two equal ones the
    // lookups below return.
    cfg.FidoUsers.push_back(std::move(entry));
    return std::nullopt;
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

// Stops at the first entry with the address. "Not found" also returns true, since the result
// speaks only of the output.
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
