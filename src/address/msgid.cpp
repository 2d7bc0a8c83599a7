// SPDX-License-Identifier: GPL-2.0-or-later
// msgid: conversion between Fido MSGIDs and Internet Message-IDs.
#include "address/msgid.h"

#include <charconv>
#include <utility>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/charset.h"

namespace kestra {

namespace {

// Eight lower-case hexadecimal digits.
std::string hex8(uint32_t value) {
    std::string digits(8, '0');
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    (void)ec;
    digits.resize(static_cast<size_t>(end - digits.data()));
    return std::string(8 - digits.size(), '0') + digits;
}

uint32_t checksum(std::string_view text) {
    uint32_t crc = 0xFFFFFFFFu;
    (void)crc32_text(text, crc);  // an empty text leaves all ones
    return crc;
}

const std::string& own_domain() {
    if (!cfg.Domain.empty()) return cfg.Domain;
    static const std::string kUnknown = "???";
    return cfg.fullDomain.empty() ? kUnknown : cfg.fullDomain;
}

// A MSGID that carries a Message-ID, copied without its angle brackets up to the first ">",
// a doubled quote as one. The quoted form that message_id_to_msgid makes of a Message-ID with
// a blank or a quote: the opening quote, blanks and "<" skipped, blanks copied, the copy ends
// at the closing quote. Otherwise: leading quotes, blanks and "<" skipped, the copy ends at
// the first blank and one trailing quote is dropped.
std::string crossed_back_message_id(std::string_view msgid) {
    const bool quoted = !msgid.empty() && msgid.front() == '"';
    size_t i = quoted ? 1 : 0;
    while (i < msgid.size() && ((!quoted && msgid[i] == '"') || msgid[i] == ' ' || msgid[i] == '<'))
        ++i;
    std::string out;
    for (; i < msgid.size() && msgid[i] != '>'; ++i) {
        if (msgid[i] == ' ' && !quoted) break;
        if (msgid[i] == '"') {
            bool doubled = i + 1 < msgid.size() && msgid[i + 1] == '"';
            if (quoted && !doubled) break;
            if (doubled) ++i;
        }
        out += msgid[i];
    }
    if (!quoted && !out.empty() && out.back() == '"') out.pop_back();
    return out;
}

// Undoes encode_word: "=XX" gives that byte, bytes of 0x80 and above go through
// latin1ToCp437; incomplete escapes are copied, and so are escapes of control bytes (a CR or
// 0x01 in a MSGID line would end it or forge a second kludge line).
std::string unescape_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            int value = hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]);
            if (value >= 0x20) {
                c = static_cast<char>(value);
                i += 2;
            }
        }
        out += translate_char(c, latin1ToCp437);
    }
    return out;
}

// A control byte left in a MSGID would end its kludge line or start another one: each one
// still in the text (a raw byte of the Message-ID) is written as "?".
std::string without_control_bytes(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return text;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// encode_word, and besides what it escapes every character that cannot stand in the left
// part of a Message-ID: blanks, the backslash, DEL, and a dot that would end the part or
// follow another dot. Undone by unescape_word.
std::string escape_id_part(std::string_view part) {
    std::string encoded = encode_word(part);
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        unsigned char u = static_cast<unsigned char>(c);
        bool escape =
            u <= 0x20 || u == 0x7F || c == '\\' ||
            (c == '.' && (i + 1 == encoded.size() || (!out.empty() && out.back() == '.')));
        if (escape) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += '=';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The Message-ID of a Fido message without a usable MSGID.
std::string generated_message_id(const FidoAddress& origin, std::string_view fromName,
                                 std::string_view toName, std::string_view subject,
                                 std::time_t date) {
    // The time's colons are escaped like the address's: news servers refuse a colon in the
    // left part of a Message-ID.
    std::string dateText = platform_strftime("%y%m%d_%H=3A%M=3A%S", platform_localtime(date));
    std::string summed(fromName);
    summed += toName;
    summed += subject;
    return "NOMSGID_" + std::to_string(origin.zone) + "=3A" + std::to_string(origin.net) + "=2F" +
           std::to_string(origin.node) + "." + std::to_string(origin.point) + "_" + dateText + "_" +
           hex8(checksum(summed)) + "@" + own_domain();
}

// True when the domain of a MSGID_ / NOMSGID_ form (after "@", up to ">") is one the gateway
// writes.
bool own_made_domain(std::string_view tested) {
    size_t at = tested.find('@');
    if (at == std::string_view::npos) return false;
    std::string_view domain = tested.substr(at + 1);
    domain = domain.substr(0, domain.find('>'));
    return equals_nocase(domain, kFidonetDomain) || equals_nocase(domain, own_domain());
}

}  // namespace

std::string msgid_to_message_id(std::optional<std::string_view> msgid, const FidoAddress& origin,
                                std::string_view fromName, std::string_view toName,
                                std::string_view subject, std::time_t date) {
    std::string_view id = msgid ? trim_blanks(*msgid) : std::string_view{};
    if (id.empty()) {
        log_line(0, "No Fido MSGID");
        return generated_message_id(origin, fromName, toName, subject, date);
    }

    if (id.find('<') != std::string_view::npos && id.find('@') != std::string_view::npos &&
        id.find('>') != std::string_view::npos) {
        std::string shown(id);
        log_line(0, "Fido %.*s", log_cut(shown), shown.c_str());
        std::string back = crossed_back_message_id(id);
        if (valid_message_id(back)) return back;
    }

    // "origin serial"; a MSGID without a blank is all origin and has an empty serial.
    std::string_view originPart = id;
    std::string_view serial;
    if (size_t blank = id.rfind(' '); blank != std::string_view::npos) {
        originPart = id.substr(0, blank);
        serial = id.substr(blank + 1);
    }
    std::string domain = origin.zone <= 6 ? std::string(kFidonetDomain) : own_domain();
    std::string made =
        "MSGID_" + escape_id_part(originPart) + "_" + escape_id_part(serial) + "@" + domain;
    if (valid_message_id(made)) return made;
    // Too long for a news server even in this form: an ID of its own, stable for the message.
    log_line(0, "MSGID too long for a Message-ID");
    return generated_message_id(origin, fromName, toName, subject, date);
}

bool valid_message_id(std::string_view id) {
    // With its angle brackets a Message-ID holds at most 250 octets.
    if (id.empty() || id.size() + 2 > kMessageIdMax) return false;
    size_t at = id.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == id.size() ||
        id.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : id) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') return false;
    }
    // Both sides are dot-atoms: no dot at either end, no two dots together.
    for (std::string_view side : {id.substr(0, at), id.substr(at + 1)}) {
        if (side.front() == '.' || side.back() == '.' || side.find("..") != std::string_view::npos)
            return false;
    }
    return true;
}

std::string message_id_to_msgid(std::string_view messageId, std::string_view extra) {
    // Header values arrive in angle brackets: the form tests look past leading blanks and one
    // "<"; the closing ">" goes with the domain.
    std::string_view bare = trim_blanks(messageId);
    if (bare.empty()) return {};
    std::string_view tested = bare.front() == '<' ? bare.substr(1) : bare;

    // Only the forms the gateway made itself: a foreign ID of the same look keeps its identity.
    const bool ours = own_made_domain(tested);
    if (ours && starts_with_nocase(tested, "NOMSGID_")) return {};

    if (ours && starts_with_nocase(tested, "MSGID_")) {
        std::string_view rest = tested.substr(6);
        rest = rest.substr(0, rest.find_first_of("@>"));
        std::string_view escapedOrigin = rest;
        std::string_view serial;
        if (size_t under = rest.find('_'); under != std::string_view::npos) {
            escapedOrigin = rest.substr(0, under);
            serial = rest.substr(under + 1);
        }
        std::string out = unescape_word(escapedOrigin);
        if (!serial.empty()) {
            out += ' ';
            out += unescape_word(serial);
        }
        return without_control_bytes(std::move(out));
    }

    std::string summed(bare);
    summed += to_lower_ascii(extra);
    std::string crc = hex8(checksum(summed));
    // The checksum is taken over the Message-ID as it came, so two that differ only in a
    // control byte still get different MSGIDs.
    if (bare.find_first_of(" \"") == std::string_view::npos)
        return without_control_bytes(std::string(bare)) + " " + crc;
    std::string out = "\"";
    for (char c : bare) {
        out += c;
        if (c == '"') out += '"';
    }
    out += "\" ";
    out += crc;
    return without_control_bytes(std::move(out));
}

}  // namespace kestra
