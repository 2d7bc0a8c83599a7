// charset: character tables and the quoted-printable, encoded-word and "=XX" codecs.
#include "toss/charset.h"

#include <algorithm>

#include "driver/gateway.h"
#include "support/lists.h"

namespace kestra {

// clang-format off
const CharTable latin1ToCp437 = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0xAD, 0xAD, 0x63, 0x9C, 0x3F, 0x9D, 0x7C, 0x15, 0x22, 0x63, 0x61, 0xAE, 0x21, 0x2D, 0x52, 0x3F,
    0x6F, 0xF1, 0xFD, 0x33, 0x27, 0xE6, 0x3F, 0x6F, 0x2C, 0x31, 0xA7, 0xAF, 0xAC, 0xAB, 0x3F, 0xA8,
    0x41, 0x41, 0x41, 0x41, 0x8E, 0x8F, 0x92, 0x80, 0x45, 0x90, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,
    0x44, 0xA5, 0x4F, 0x4F, 0x4F, 0x4F, 0x99, 0x2A, 0x30, 0x55, 0x55, 0x55, 0x9A, 0x59, 0x3F, 0xE1,
    0x85, 0xA0, 0x83, 0x61, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0x8D, 0x8C, 0x8B,
    0x3F, 0xA4, 0x95, 0xA2, 0x93, 0x6F, 0x94, 0xF6, 0x6F, 0x97, 0xA3, 0x96, 0x81, 0x79, 0x3F, 0x98,
};

const CharTable cp437ToLatin1 = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF3, 0xDB, 0xD9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x66,
    0xE1, 0xCC, 0xF2, 0xF9, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2D, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x23, 0x23, 0x23, 0x7C, 0x7C, 0x7C, 0x7C, 0x2B, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2D, 0x2D, 0x7C, 0x2D, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x3D, 0x3D, 0x7C, 0x3D, 0x2B, 0x3D,
    0x2D, 0x3D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x2B, 0x2B, 0x2B, 0x23, 0x6E, 0x7C, 0x7C, 0x7E,
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x3F, 0x3F, 0x4F, 0xF0, 0x3F, 0xF8, 0x65, 0x3F,
    0x3D, 0xB1, 0x3E, 0x3C, 0x7C, 0x7C, 0xF7, 0x7E, 0xB0, 0x2E, 0x2D, 0x3F, 0x6E, 0xB2, 0xB7, 0x20,
};
// clang-format on

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string& cp437_to_latin1(std::string& text) {
    for (char& c : text) c = translate_char(c, cp437ToLatin1);
    return text;
}

std::string qp_decode_line(std::string_view line, const CharTable* table) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '=' && i + 2 < line.size() && hex_digit_value(line[i + 1]) >= 0 &&
            hex_digit_value(line[i + 2]) >= 0) {
            c = static_cast<char>(hex_digit_value(line[i + 1]) * 16 + hex_digit_value(line[i + 2]));
            i += 2;
        }
        out += table ? translate_char(c, *table) : c;
    }
    return out;
}

namespace {

constexpr std::string_view kSpecials = "()<>@,;:\"[]/=_ \\";
constexpr std::string_view kHexUpper = "0123456789ABCDEF";
constexpr int kLogCut = static_cast<int>(kLogTextCut);

// Decoded bytes that would end or start a line of the message become blanks.
void blank_controls(std::string& s) {
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t') c = ' ';
    }
}

}  // namespace

std::string decode_words(std::string_view text) {
    const std::string original(text);
    size_t start = text.find("=?");
    if (start == std::string_view::npos) return original;
    if (text.find("?=", start + 2) == std::string_view::npos) return original;

    size_t nameStart = start + 2;
    size_t nameEnd = text.find('?', nameStart);
    if (nameEnd == std::string_view::npos || nameEnd + 1 >= text.size() || text[nameEnd + 1] == '=')
        return original;
    std::string_view name = text.substr(nameStart, nameEnd - nameStart);

    constexpr std::string_view kLatin1 = "ISO-8859-1";
    constexpr std::string_view kAscii = "US-ASCII";
    const CharTable* table = nullptr;
    if (name.size() <= kLatin1.size() && equals_nocase(name, kLatin1.substr(0, name.size()))) {
        table = &latin1ToCp437;
    } else if (!(name.size() <= kAscii.size() &&
                 equals_nocase(name, kAscii.substr(0, name.size())))) {
        std::string from(text.substr(nameStart));
        log_notify(4, "Unsupported charset %.*s", kLogCut, from.c_str());
    }

    std::string fromQuestion(text.substr(nameEnd));
    log_line(1, "'%.*s'", kLogCut, fromQuestion.c_str());

    std::string_view marker = text.substr(nameEnd, 3);
    bool quoted = equals_nocase(marker, "?Q?");
    bool base64 = equals_nocase(marker, "?B?");
    if (!quoted && !base64) {
        std::string three(marker);
        log_line(4, "Unsupported encoding %.3s", three.c_str());
        return original;
    }

    // The word ends at the first "?=" after its encoding marker, so an encoded text that
    // begins with "=" is not taken for the end.
    size_t dataStart = nameEnd + 3;
    size_t dataEnd = text.find("?=", dataStart);
    if (dataEnd == std::string_view::npos) return original;
    std::string_view data = text.substr(dataStart, dataEnd - dataStart);
    std::string_view prefix = text.substr(0, start);
    std::string_view rest = text.substr(dataEnd + 2);

    std::string decoded;
    if (quoted) {
        decoded = qp_decode_line(data, table);
    } else {
        base64_decode(decoded, data);
    }
    blank_controls(decoded);
    std::string result(prefix);
    result += decoded;
    result += rest;
    if (quoted) {
        log_line(1, "'%.*s'", kLogCut, result.c_str());
    } else {
        log_line(0, "Base64 '%.*s' to '%.*s'", log_cut(data), data.data(), kLogCut,
                 decoded.c_str());
    }
    return result;
}

std::string encode_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80)
            u = cp437ToLatin1[u - 0x80];
        else if (u >= 0x20 && u < 0x7F && kSpecials.find(c) == std::string_view::npos) {
            out += c;
            continue;
        }
        out += '=';
        out += kHexUpper[u >> 4];
        out += kHexUpper[u & 0x0F];
    }
    return out;
}

}  // namespace kestra
