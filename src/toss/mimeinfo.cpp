// SPDX-License-Identifier: GPL-2.0-or-later
// mimeinfo: the MIME facts of a mail from its top-level headers.
#include "toss/mimeinfo.h"

#include <algorithm>
#include <map>
#include <vector>

#include "driver/gateway.h"
#include "toss/charset.h"
#include "toss/rfcheaders.h"

namespace kestra {

namespace {

// Turns the MIME header lines of a mail into one MimeInfo. read_mime_info fetches each header's
// value, parse_mime_field cuts it into a main value and raw parameters, and raw_param and
// join_sections bring the RFC 2231 spellings of a name together into one decoded text. The lookups
// that follow compare names exactly, so they rely on parse_mime_field having put them in lower
// case. No state is kept between calls, and a missing header leaves the defaults in place.
constexpr int kLogCut = static_cast<int>(kLogTextCut);

// Changes A to Z only, whatever the locale; bytes from 0x80 up pass unchanged.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// One parameter as written: its base name, its RFC 2231 section and whether it is encoded.
struct RawParam {
    std::string base;
    int section = -1;  // -1: no section number
    bool extended = false;
    std::string value;
};

// "%XX" escapes of an RFC 2231 value.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits inside the text: "%41" becomes "A", while "%4" at the end
        // or "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += char(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits a name at its first "*": "name*1*" gives base "name", section 1, extended; "name*1" the
// same without extended; "name*" is extended with section -1. An empty base tells parse_mime_field
// to drop the parameter.
RawParam raw_param(std::string name, std::string value) {
    RawParam p;
    p.value = std::move(value);
    size_t star = name.find('*');
    if (star == std::string::npos) {
        p.base = std::move(name);
        return p;
    }
    p.base = name.substr(0, star);
    // This is a view into name, so name must not be moved from on this path.
    std::string_view rest = std::string_view(name).substr(star + 1);
    if (!rest.empty() && rest.back() == '*') {
        p.extended = true;
        rest.remove_suffix(1);
    } else if (rest.empty()) {
        p.extended = true;  // name*=
        return p;
    }
    // Three digits at most keep the number at 999 or below, so the sum further down cannot
    // overflow.
    if (rest.empty() || rest.size() > 3 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        p.base.clear();  // not a form we know: dropped
        return p;
    }
    p.section = 0;
    for (char c : rest) p.section = p.section * 10 + (c - '0');
    return p;
}

// The sections of one RFC 2231 parameter joined and decoded into UTF-8 when a charset is
// named; the plain form of the same name is used only when there is no RFC 2231 form.
std::string join_sections(std::vector<RawParam>& sections) {
    // Section -1 sorts before 0. The sort is stable, so pieces with the same number stay in header
    // order; the numbers only order the pieces and are not checked for gaps.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const RawParam& a, const RawParam& b) { return a.section < b.section; });
    std::string charset;
    std::string out;
    for (size_t i = 0; i < sections.size(); ++i) {
        std::string_view v = sections[i].value;
        if (sections[i].extended) {
            // Only the first piece carries the charset and language prefix; in later ones a quote
            // is ordinary text. From "utf-8'en'%C3%A9" the charset is "utf-8" and "%C3%A9" is left
            // to decode. Without two quotes the whole piece is taken as value.
            if (i == 0) {
                size_t q1 = v.find('\'');
                size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    charset = std::string(v.substr(0, q1));
                    v.remove_prefix(q2 + 1);
                }
            }
            out += percent_decode(v);
        } else {
            out += v;
        }
    }
    // Converted only after joining, because a multibyte character may be split between two
    // sections. With no charset named, the bytes stay as they are.
    if (!charset.empty() && !equals_nocase(charset, "utf-8") && !equals_nocase(charset, "us-ascii"))
        out = recode(out, mime_iconv_name(charset), "UTF-8").text;
    return out;
}

}  // namespace

MimeField parse_mime_field(std::string_view text) {
    MimeField field;
    size_t pos = text.find(';');
    field.value = std::string(trim_blanks(text.substr(0, pos)));
    std::vector<RawParam> raw;
    // At the top of each round pos stands on a ";" or is npos, which ends the loop; each branch
    // below must restore that.
    while (pos != std::string_view::npos && pos < text.size()) {
        ++pos;  // the ";"
        while (pos < text.size() && (is_blank(text[pos]) || text[pos] == ';')) ++pos;
        size_t eq = text.find_first_of("=;", pos);
        // A ";" before any "=" means a parameter without a value: it is skipped and the next round
        // starts at that ";".
        if (eq == std::string_view::npos || text[eq] == ';') {
            pos = eq;
            continue;
        }
        std::string name = lower_ascii(trim_blanks(text.substr(pos, eq - pos)));
        pos = eq + 1;
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        std::string value;
        if (pos < text.size() && text[pos] == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"') {
                // Steps over the backslash so that the escaped character is taken literally; an
                // escaped quote thus does not end the value.
                if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
                value += text[pos++];
            }
            // Text between the closing quote and the next ";" is ignored. If the quote is never
            // closed, pos is at the end, the search gives npos and the value is all that was left.
            pos = text.find(';', pos);
        } else {
            size_t end = text.find(';', pos);
            value = std::string(trim_blanks(text.substr(pos, end - pos)));
            pos = end;
        }
        // Counts the pieces kept so far, over all names together; at the limit the rest of the
        // header is not read.
        if (raw.size() >= kMimeParamSectionsMax) break;
        RawParam p = raw_param(std::move(name), std::move(value));
        if (!p.base.empty()) raw.push_back(std::move(p));
    }
    // Group by name in the order first seen; an RFC 2231 form wins over the plain one.
    std::vector<std::string> order;
    std::map<std::string, std::vector<RawParam>> encoded;
    std::map<std::string, std::string> plain;
    for (RawParam& p : raw) {
        if (std::find(order.begin(), order.end(), p.base) == order.end()) order.push_back(p.base);
        if (p.section < 0 && !p.extended) {
            // emplace keeps the first value when a plain name is repeated.
            plain.emplace(p.base, std::move(p.value));
        } else {
            encoded[p.base].push_back(std::move(p));
        }
    }
    for (const std::string& name : order) {
        if (auto it = encoded.find(name); it != encoded.end())
            field.params.push_back(Pair{name, join_sections(it->second)});
        else
            field.params.push_back(Pair{name, plain[name]});
    }
    return field;
}

// Returns a copy, so it may be called on a temporary MimeField, as read_mime_info does for the
// filename.
std::optional<std::string> mime_field_param(const MimeField& field, std::string_view name) {
    for (const Pair& p : field.params)
        if (p.key == name) return p.value;
    return std::nullopt;
}

std::optional<std::string> mime_parameter(const std::vector<std::string>& fields,
                                          std::string_view key) {
    // Field 0 is the main value, not a parameter, hence the start at 1.
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!starts_with_nocase(fields[i], key)) continue;
        // Everything after key is the value, so a key without its "=" would leave the "=" in the
        // result.
        std::string_view value = std::string_view(fields[i]).substr(key.size());
        if (!value.empty() && value.front() == '"') value.remove_prefix(1);
        if (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

MimeInfo read_mime_info(const StringList& headers) {
    MimeInfo info;
    if (auto value = rfc_header_value(headers, "Content-Type:"); value && !value->empty()) {
        MimeField field = parse_mime_field(*value);
        const std::string& type = field.value;
        info.type = lower_ascii(type);
        log_line(0, "Found Content-Type: %.*s", kLogCut, type.c_str());
        std::optional<std::string> boundary = mime_field_param(field, "boundary");
        // A multipart type without a usable boundary falls through to the "Unhandled" log line and
        // leaves info.boundary unset.
        if (starts_with_nocase(type, "multipart") && boundary && !boundary->empty()) {
            info.boundary = boundary;
            log_line(0, "boundary='%.*s'", kLogCut, boundary->c_str());
        } else if (starts_with_nocase(type, "application")) {
            info.application = true;
        } else if (!starts_with_nocase(type, "text") && !starts_with_nocase(type, "message/")) {
            log_line(5, "Unhandled Content-Type: %.*s", kLogCut, type.c_str());
        }
        // The assignment is the condition: a parameter given with an empty value still counts as
        // set.
        if ((info.charset = mime_field_param(field, "charset")))
            log_line(0, "charset='%.*s'", kLogCut, info.charset->c_str());
        if ((info.name = mime_field_param(field, "name")))
            log_line(0, "name='%.*s'", kLogCut, info.name->c_str());
        info.flowed = equals_nocase(mime_field_param(field, "format").value_or(""), "flowed");
        // Taken from its own parameter alone, so it can be true while flowed is false.
        info.delsp = equals_nocase(mime_field_param(field, "delsp").value_or(""), "yes");
    }
    if (auto value = rfc_header_value(headers, "Content-Disposition:"))
        info.filename = mime_field_param(parse_mime_field(*value), "filename");
    if (auto value = rfc_header_value(headers, "Content-Transfer-Encoding:")) {
        std::string_view v = skip_blanks_view(*value);
        // Only the start of the value is compared, so text after the encoding name does no harm.
        // Any other encoding, such as 8bit, leaves both flags false.
        if (starts_with_nocase(v, "quoted-printable"))
            info.quotedPrintable = true;
        else if (starts_with_nocase(v, "base64"))
            info.base64 = true;
    }
    return info;
}

std::string_view mime_charset_name(const MimeInfo& info) {
    // The && binds tighter than the choice, so an unset charset is not dereferenced and gives
    // "IBMPC".
    return info.charset && equals_nocase(*info.charset, "iso-8859-1") ? "Latin-1" : "IBMPC";
}

}  // namespace kestra
