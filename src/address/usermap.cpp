// SPDX-License-Identifier: GPL-2.0-or-later
// usermap: the mapping between Internet users and Fido users (see usermap.h).
#include "address/usermap.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <vector>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/numbers.h"
#include "support/template.h"

namespace kestra {

namespace {

constexpr std::string_view kTemplateLetters = "DHPFNZCL";
constexpr size_t kMaxPositionDigits = 4;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A number with automatic base at the start of s (optional sign; 0x or 0X hexadecimal, a
// leading 0 octal, else decimal), as strtol reads it. The value and the characters read;
// none when nothing was read or the value leaves 32 bits.
struct Number {
    int32_t value;
    size_t length;
};
std::optional<Number> read_auto_base(std::string_view s) {
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    int base = 10;
    size_t digits = pos;
    if (pos < s.size() && s[pos] == '0') {
        base = 8;
        if (pos + 1 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
            // "0x" counts only when a hexadecimal digit follows; else the number is the 0.
            uint64_t probe = 0;
            auto [end, ec] = std::from_chars(s.data() + pos + 2, s.data() + s.size(), probe, 16);
            if (end != s.data() + pos + 2) {
                base = 16;
                digits = pos + 2;
            }
            (void)ec;
        }
    }
    // The sign was taken above; the digits follow without one.
    if (digits < s.size() && (s[digits] == '+' || s[digits] == '-')) return std::nullopt;
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
    auto magnitude = number_read(s.substr(digits), 0, limit, NumberForm::Leading, base);
    if (!magnitude) return std::nullopt;
    int64_t value = negative ? -magnitude->value : magnitude->value;
    return Number{static_cast<int32_t>(value), digits + magnitude->length};
}

// Dots and underscores become blanks; a backslash keeps the next character.
std::string name_from_internet(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[++i];
        } else if (s[i] == '.' || s[i] == '_') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// The local part built from a Fido name: blanks become dots (a backslash keeps the next
// character), then whatever cannot stand in a local part becomes "_".
std::string local_part_from_fido(std::string_view fidoName) {
    std::string s(fidoName);
    unescape_replace(s, ' ', '.');
    return local_part_safe(s);
}

// Cuts "." and domain off the end of s (letter case ignored) when s is longer than that.
bool cut_domain(std::string& s, const std::string& domain) {
    if (domain.empty() || s.size() <= domain.size() + 1) return false;
    size_t dot = s.size() - domain.size() - 1;
    if (s[dot] != '.' || !equals_nocase(std::string_view(s).substr(dot + 1), domain)) return false;
    s.resize(dot);
    return true;
}

// The host of an entry against a looked-up host, which has lost its Domain suffix: an entry
// without a host of its own carries fullDomain, and that counts as Nodename.
bool host_matches(const std::string& entryHost, std::string_view host) {
    if (entryHost.empty()) return false;
    if (equals_nocase(entryHost, host)) return true;
    std::string shortened = entryHost;
    return cut_domain(shortened, cfg.Domain) && equals_nocase(shortened, host);
}

}  // namespace

std::string local_part_safe(std::string_view s) {
    constexpr std::string_view kUnsafe = " <>()[],;:@\"\\";
    std::string out(s);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || kUnsafe.find(c) != std::string_view::npos) c = '_';
    }
    return out;
}

FidoUser& add_dynamic_user(std::string_view fidoName, const FidoAddress& address,
                           std::string_view internetName, bool complete) {
    FidoUser entry;
    entry.fidoName = std::string(fidoName);
    entry.address = address;
    entry.noDomain = complete;
    if (complete) {
        entry.user = std::string(internetName);
    } else {
        size_t atPos = internetName.find('@');
        std::string_view at =
            atPos == std::string_view::npos ? std::string_view{} : internetName.substr(atPos);
        std::string host(at.empty() ? std::string_view{} : at.substr(1));
        entry.user = local_part_from_fido(fidoName);
        if (address.point > 0 && !host.empty()) {
            entry.user += "@p" + std::to_string(address.point) + "." + host;
        } else {
            entry.user += at;
        }
        entry.host = host;
        entry.ownHost = !host.empty();
    }
    cfg.FidoUsers.push_back(std::move(entry));
    return cfg.FidoUsers.back();
}

namespace {

// The template without its unnumbered %C and the character that follows it: the form a Fido
// name of one word is written in (no empty given names, no separator before the last name).
std::optional<std::string> template_without_given(std::string_view templ) {
    size_t pos = templ.find("%C");
    if (pos == std::string_view::npos) return std::nullopt;
    std::string out(templ.substr(0, pos));
    size_t after = pos + 2;
    if (after < templ.size() && templ[after] != '%') ++after;
    out += templ.substr(after);
    return out;
}

// A dot or "=" of a name part is written "=2E" or "=3D": a dot would end the part early when
// the template reads it back, and two dots make no valid address.
std::string escape_name_part(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '.')
            out += "=2E";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

std::string unescape_name_part(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.substr(i, 3) == "=2E" || s.substr(i, 3) == "=2e") {
            out += '.';
            i += 2;
        } else if (s.substr(i, 3) == "=3D" || s.substr(i, 3) == "=3d") {
            out += '=';
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::optional<TemplateReadBack> match_template(std::string_view templ, std::string_view text) {
    std::string given, last, host, domain;
    bool haveHost = false, haveDomain = false;
    TemplateReadBack result;
    size_t t = 0, x = 0;
    while (t < templ.size()) {
        char c = templ[t];
        if (c != '%') {
            if (x >= text.size() || text[x] != c) return std::nullopt;
            ++t;
            ++x;
            continue;
        }
        if (++t >= templ.size()) return std::nullopt;
        if (templ[t] == '%') {
            if (x >= text.size() || text[x] != '%') return std::nullopt;
            ++t;
            ++x;
            continue;
        }
        size_t digitsStart = t;
        int position = 0;
        while (t < templ.size() && is_digit(templ[t]) && t - digitsStart < kMaxPositionDigits)
            position = position * 10 + (templ[t++] - '0');
        if (t >= templ.size()) return std::nullopt;
        char letter = templ[t++];
        std::optional<char> follow;
        if (t < templ.size()) follow = templ[t];
        std::string_view rest = text.substr(x);

        switch (letter) {
            case 'P':
            case 'F':
            case 'N':
            case 'Z': {
                std::optional<Number> number = read_auto_base(rest);
                if (!number) return std::nullopt;
                x += number->length;
                if (follow ? (x >= text.size() || text[x] != *follow) : x != text.size())
                    return std::nullopt;
                int32_t& field = letter == 'P'   ? result.address.point
                                 : letter == 'F' ? result.address.node
                                 : letter == 'N' ? result.address.net
                                                 : result.address.zone;
                field = number->value;
                break;
            }
            case 'C':
            case 'L':
            case 'H':
            case 'D': {
                std::string_view value;
                if (position > 0) {
                    if (rest.empty()) return std::nullopt;
                    value = rest.substr(0, 1);
                } else if (follow) {
                    size_t end = rest.find(*follow);
                    if (end == std::string_view::npos) return std::nullopt;
                    value = rest.substr(0, end);
                } else {
                    size_t end = 0;
                    while (end < rest.size() && !is_blank(rest[end])) ++end;
                    value = rest.substr(0, end);
                }
                if (value.empty()) return std::nullopt;
                x += value.size();
                std::string& target = letter == 'C'   ? given
                                      : letter == 'L' ? last
                                      : letter == 'H' ? host
                                                      : domain;
                target = std::string(value);
                if (letter == 'H') haveHost = true;
                if (letter == 'D') haveDomain = true;
                break;
            }
            default:
                log_line(5, "Unknown %%%c", letter);
                return std::nullopt;
        }
    }
    if (!haveHost || !haveDomain || !equals_nocase(host, cfg.Nodename) ||
        !equals_nocase(domain, cfg.Domain))
        return std::nullopt;

    std::string name = given.empty() ? last : given + " " + last;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '_')
            name[i] = ' ';
        else if (name[i] == '.' && !(i + 1 < name.size() && name[i + 1] == '.'))
            name[i] = ' ';
    }
    result.fidoName = unescape_name_part(name);
    return result;
}

}  // namespace

std::optional<TemplateReadBack> usermap_read_template(std::string_view templ,
                                                      std::string_view text) {
    if (auto back = match_template(templ, text)) return back;
    // A one-word Fido name was written without given names. Only a template that carries the
    // address tells such a name from any plain local part.
    if (templ.find_first_of("PFNZ") == std::string_view::npos) return std::nullopt;
    if (auto shorter = template_without_given(templ)) return match_template(*shorter, text);
    return std::nullopt;
}

std::string usermap_expand_template(std::string_view templ, std::string_view fidoName,
                                    const FidoAddress& address) {
    std::string_view name = trim_blanks(fidoName);
    size_t blank = name.rfind(' ');
    std::string given(blank == std::string_view::npos ? std::string_view{} : name.substr(0, blank));
    std::string_view last = blank == std::string_view::npos ? name : name.substr(blank + 1);
    for (char& c : given)
        if (c == ' ') c = '_';
    std::vector<std::string> values = {
        cfg.Domain,
        cfg.Nodename,
        std::to_string(address.point),
        std::to_string(address.node),
        std::to_string(address.net),
        std::to_string(address.zone),
        local_part_safe(escape_name_part(given)),
        local_part_safe(escape_name_part(last)),
    };
    if (given.empty()) {
        if (auto shorter = template_without_given(templ))
            return expand_template(*shorter, kTemplateLetters, values);
    }
    return expand_template(templ, kTemplateLetters, values);
}

FidoUser* find_user_by_rfc(std::string_view text, std::string_view host) {
    const std::string_view given = text;
    std::string name(text);
    std::string shortHost(host);

    // A host below the gateway's domain: sub.gw.dom is sub. The addresses given out for
    // entries with a host lie below Domain (jane@sub is jane@sub.dom), so a host below Domain
    // is shortened the same way; the gateway's own gw.dom becomes gw, which is Nodename.
    const bool wholeAddress = name.find('@') != std::string::npos;
    for (const std::string* domain : {&cfg.fullDomain, &cfg.Domain}) {
        if (!cut_domain(shortHost, *domain)) continue;
        if (wholeAddress) (void)cut_domain(name, *domain);
        break;
    }

    // A point host: p7.sub is point 7 at sub.
    std::optional<int32_t> point;
    if (shortHost.size() > 1 && (shortHost[0] == 'p' || shortHost[0] == 'P') &&
        is_digit(shortHost[1])) {
        auto n = number_read(std::string_view(shortHost).substr(1), INT32_MIN, INT32_MAX,
                             NumberForm::Leading);
        if (n && n->value != 0) {
            point = static_cast<int32_t>(n->value);
            const size_t end = 1 + n->length;
            if (end < shortHost.size() && shortHost[end] == '.') shortHost.erase(0, end + 1);
        }
    }

    if (!cfg.UnknownUsernameTemplate.empty()) {
        if (auto back = usermap_read_template(cfg.UnknownUsernameTemplate, given)) {
            // A user learnt before keeps its one entry.
            for (FidoUser& entry : cfg.FidoUsers)
                if (equals_nocase(entry.fidoName, back->fidoName) &&
                    same_fido_address(entry.address, back->address))
                    return &entry;
            return &add_dynamic_user(back->fidoName, back->address, given, true);
        }
    }

    if (name.empty()) return nullptr;
    for (FidoUser& entry : cfg.FidoUsers) {
        const std::string& user = entry.user;
        if (user.size() < name.size() || !starts_with_nocase(user, name)) continue;
        if (user.size() > name.size() && user[name.size()] != '@') continue;
        if (host_matches(entry.host, shortHost) ||
            (!shortHost.empty() && equals_nocase(cfg.Nodename, shortHost)))
            return &entry;
    }

    // -A entries stand for users not in the table. A whole address leaves them to the lookup
    // by its local part that follows, so that a user in the table is found there first.
    if (name.find('@') != std::string::npos) return nullptr;
    for (const FidoUser& entry : cfg.FidoUsers) {
        if (!entry.allUsers || !host_matches(entry.host, shortHost)) continue;
        const FidoAddress address = entry.address;
        const std::string internetName = entry.user;
        FidoUser& added = add_dynamic_user(name, address, internetName, false);
        added.fidoName = name_from_internet(added.fidoName);
        if (point) added.address.point = *point;
        log_line(0, "FidoUser %s %s %d:%d/%d.%d", added.user.c_str(), added.fidoName.c_str(),
                 added.address.zone, added.address.net, added.address.node, added.address.point);
        return &added;
    }
    return nullptr;
}

FidoUser* find_user_by_fido(std::string_view fidoName, const FidoAddress& address) {
    for (FidoUser& entry : cfg.FidoUsers)
        if (equals_nocase(entry.fidoName, fidoName) && same_fido_address(entry.address, address))
            return &entry;

    auto from_all_users = [&](const FidoAddress& at) -> FidoUser* {
        for (const FidoUser& entry : cfg.FidoUsers) {
            if (!entry.allUsers || !same_fido_address(entry.address, at)) continue;
            const std::string internetName = entry.user;
            return &add_dynamic_user(fidoName, address, internetName, false);
        }
        return nullptr;
    };
    if (FidoUser* found = from_all_users(address)) return found;
    if (address.point != 0) {
        FidoAddress boss = address;
        boss.point = 0;
        if (FidoUser* found = from_all_users(boss)) return found;
    }

    if (!cfg.UnknownUsernameTemplate.empty()) {
        std::string built = usermap_expand_template(cfg.UnknownUsernameTemplate, fidoName, address);
        return &add_dynamic_user(fidoName, address, built, true);
    }
    return nullptr;
}

}  // namespace kestra
