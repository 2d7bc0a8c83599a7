// SPDX-License-Identifier: GPL-2.0-or-later
// rfcaddr: name and address of an RFC 822 address text (see rfcaddr.h).
#include "toss/rfcaddr.h"

#include "support/lists.h"

namespace kestra {

namespace {

std::string_view skip_leading_blanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return s.substr(i);
}

// A leading double quote and the blanks after it.
std::string_view skip_open_quote(std::string_view s) {
    if (!s.empty() && s.front() == '"') s = skip_leading_blanks(s.substr(1));
    return s;
}

void drop_one(std::string_view& s, char c) {
    if (!s.empty() && s.back() == c) s.remove_suffix(1);
}

// Position of the first '<' outside double quotes and parentheses.
// A double quote that is never closed quotes nothing: the search goes on right after it.
std::optional<size_t> find_angle(std::string_view s) {
    bool quoted = false;
    size_t openQuote = 0;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size())
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
            openQuote = i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == '<' && depth == 0) {
            return i;
        }
    }
    if (quoted) {
        if (auto rest = find_angle(s.substr(openQuote + 1))) return openQuote + 1 + *rest;
    }
    return std::nullopt;
}

std::optional<std::string> make_name(std::string_view name) {
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace

RfcAddress parse_rfc_address(std::string_view text) {
    RfcAddress result;
    std::string_view s = skip_leading_blanks(text);

    if (auto angle = find_angle(s)) {
        // Name <address>
        std::string_view name = skip_open_quote(s.substr(0, *angle));
        drop_one(name, ' ');
        drop_one(name, '"');
        std::string_view addr = s.substr(*angle + 1);
        size_t close = addr.find('>');
        if (close != std::string_view::npos) addr = addr.substr(0, close);
        drop_one(addr, ' ');
        result.name = make_name(name);
        result.address = std::string(addr);
        return result;
    }

    size_t paren = s.find('(');
    if (paren != std::string_view::npos) {
        // address (Name)
        std::string_view addr = s.substr(0, paren);
        addr = skip_open_quote(addr);
        drop_one(addr, ' ');
        drop_one(addr, '"');
        std::string_view name = s.substr(paren + 1);
        size_t close = name.find(')');
        if (close != std::string_view::npos) name = name.substr(0, close);
        drop_one(name, ' ');
        result.name = make_name(name);
        result.address = std::string(addr);
        return result;
    }

    result.address = std::string(s);
    return result;
}

}  // namespace kestra
