// charset: the two character tables between Latin-1 and code page 437, and the small codecs
// built on them: quoted-printable lines, RFC 2047 encoded words and the "=XX" escape of the
// Message-ID conversion.
//
// DESCRIPTION
//   latin1ToCp437 and cp437ToLatin1 translate the bytes 0x80 to 0xFF (index = byte - 0x80).
//   qp_decode_line decodes "=XX" escapes of one line, optionally through a table.
//   decode_words decodes the first encoded word of a header text; encode_word writes the
//   characters that cannot stand in a Message-ID as "=XX"; cp437_to_latin1 translates a text
//   in place. This module is a leaf: the address layer and the scan side use it, so it
//   includes nothing else of the toss subsystem.
//
// DIAGNOSTICS
//   decode_words logs what it decodes (levels 0 and 1), "Unsupported encoding %.3s" (4) and,
//   through log_notify, "Unsupported charset %s" (4). The other functions never log.
//
// SECURITY
//   All inputs are outside text (header values, body lines, MSGIDs) of any length; results
//   grow as needed and nothing is cut. decode_words turns decoded control bytes (below 0x20,
//   tab excepted) into blanks, so an encoded word can neither end a control line nor start one.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestra {

using CharTable = std::array<unsigned char, 128>;

extern const CharTable latin1ToCp437;
extern const CharTable cp437ToLatin1;

// The table's entry for a byte of 0x80 or above; other bytes unchanged.
[[nodiscard]] inline char translate_char(char c, const CharTable& table) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 ? static_cast<char>(table[u - 0x80]) : c;
}

// Translates every byte of 0x80 or above through cp437ToLatin1, in place.
std::string& cp437_to_latin1(std::string& text);

// "=" and two hexadecimal digits (either case) give that byte; other bytes are copied. With a
// table, every resulting byte of 0x80 or above is translated through it. An "=" that is not
// followed by two hexadecimal digits is copied.
[[nodiscard]] std::string qp_decode_line(std::string_view line, const CharTable* table);

// The text with its first encoded word ("=?charset?Q?...?=" or "=?charset?B?...?=") decoded;
// the text unchanged when it holds none or the word cannot be decoded.
[[nodiscard]] std::string decode_words(std::string_view text);

// The text with every special ( ) < > @ , ; : " [ ] / =, the underscore, the blank, the
// backslash, every control byte and every byte of 0x7F or above written as "=" and two
// upper-case hexadecimal digits; bytes of 0x80 or above are first translated through
// cp437ToLatin1.
[[nodiscard]] std::string encode_word(std::string_view text);

// Value of a hexadecimal digit (either case), or -1.
[[nodiscard]] int hex_digit_value(char c);

}  // namespace kestra
