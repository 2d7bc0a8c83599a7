// SPDX-License-Identifier: GPL-2.0-or-later
// charset: the two character tables between Latin-1 and code page 437, and the small codecs
// built on them: quoted-printable lines, RFC 2047 encoded words and the "=XX" escape of the
// Message-ID conversion.
//
// DESCRIPTION
//   latin1ToCp437 and cp437ToLatin1 translate the bytes 0x80 to 0xFF (index = byte - 0x80).
//   qp_decode_line decodes "=XX" escapes of one line, optionally through a table.
//   The charset names: fido_iconv_name and mime_iconv_name give the converter's name for a
//   CHRS name and for a MIME charset parameter, chrs_name the CHRS name of a converter's name;
//   netmail_charset, echomail_charset and internet_charset apply FidoCharset,
//   InternetCharset and the charsets the translation file gives single areas;
//   unlabelled_fido_charset is what Fido text without a CHRS line is read in. recode converts a
//   text between two of these names (the tables serve Latin-1 and code page 437, iconv the rest;
//   plain ASCII is never converted). encode_header_words writes a header text as RFC 2047 encoded
//   words in the Internet charset, folded at 76 columns and never split inside a character.
//   decode_words decodes every encoded word of a header text; encode_word writes the
//   characters that cannot stand in a Message-ID as "=XX"; cp437_to_latin1 translates a text
//   in place. This module is a leaf: the address layer and the scan side use it, so it
//   includes nothing else of the toss subsystem.
//
// DIAGNOSTICS
//   decode_words logs what it decodes (levels 0 and 1), "Unsupported encoding %.3s" (4) and,
//   through log_notify, "Unsupported charset %s" (4). The other functions never log; recode
//   leaves a text it cannot convert unchanged and says so in its result.
//
// SECURITY
//   All inputs are outside text (header values, body lines, MSGIDs) of any length; results
//   grow as needed and nothing is cut. decode_words turns decoded control bytes (below 0x20,
//   tab excepted) into blanks, so an encoded word can neither end a control line nor start one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The converter's name for a CHRS name (level already cut): "IBMPC" is CP437, "LATIN-1"
// ISO-8859-1 and so on; other names are passed on as they are.
[[nodiscard]] std::string fido_iconv_name(std::string_view chrs);

// The converter's name for a MIME charset parameter. No parameter, us-ascii and iso-8859-1
// read as WINDOWS-1252, the superset that mail labelled Latin-1 is written in.
[[nodiscard]] std::string mime_iconv_name(std::string_view mimeCharset);

// The CHRS name for a converter's name ("CP437" is "IBMPC", "ISO-8859-1" is "LATIN-1").
[[nodiscard]] std::string chrs_name(std::string_view iconvName);

// The CHRS name of a netmail made from mail with this charset parameter: FidoCharset when
// it is set; else "Latin-1" for iso-8859-1 and "IBMPC" for anything else.
[[nodiscard]] std::string netmail_charset(const std::optional<std::string>& mimeCharset);

// The CHRS name of echomail made from news for an area: the area's own charset from the
// translation file, else FidoCharset when it is set, else "Latin-1".
[[nodiscard]] std::string echomail_charset(std::string_view area = {});

// The converter's name of Fido text that has no CHRS line: the area's own charset from the
// translation file for echomail, else code page 437.
[[nodiscard]] std::string unlabelled_fido_charset(const std::optional<std::string>& area);

// The converter's (and MIME) name of text written to the Internet side: InternetCharset,
// ISO-8859-1 when it is not set.
[[nodiscard]] std::string internet_charset();

// The converter's name to read a text labelled with this MIME charset in. Text without a
// label, labelled us-ascii (yet holding 8-bit bytes), "unknown-8bit" or with a name the
// converter does not know follows one rule: UTF-8 when it is valid UTF-8, else WINDOWS-1252.
[[nodiscard]] std::string text_source_charset(std::string_view label, std::string_view text);

struct Recoded {
    std::string text;
    bool converted = true;  // false: a name was unknown and the text is unchanged
};

// The text converted between two converter names. Plain ASCII and equal names give the text
// unchanged; WINDOWS-1252 or ISO-8859-1 to CP437 and CP437 to ISO-8859-1 use the tables.
// A character the target cannot hold becomes a look-alike or "?", never a control byte: text
// read as UTF-8 is checked first (a malformed byte is "?", also between two UTF-8 names), and
// a C1 control that a UTF-8 target (or an ISO-8859 target of a real conversion) would receive
// becomes "?". Between two equal 8-bit names the bytes pass unchanged.
[[nodiscard]] Recoded recode(std::string_view text, std::string_view from, std::string_view to);

// Encoded words joined by blanks, folded before a word that would pass 76 columns; used is the
// room the header's name already takes on the first line.
[[nodiscard]] std::string fold_encoded_words(const std::vector<std::string>& words, size_t used);

// The text (in the converter's charset from) as a header value for the Internet side: as it
// is when plain ASCII, else as encoded words in internet_charset(), folded so that no line
// passes 76 columns; used is the room the header's name already takes on the first line.
[[nodiscard]] std::string encode_header_words(std::string_view text, std::string_view from,
                                              size_t used);

// The text with every encoded word ("=?charset?Q?...?=" or "=?charset?B?...?=") decoded into
// the converter's charset target; the white space between two adjacent encoded words is
// dropped. Words that cannot be decoded stay as they are.
[[nodiscard]] std::string decode_words(std::string_view text, std::string_view target = "CP437");

// The text with every special ( ) < > @ , ; : " [ ] / =, the underscore, the blank, the
// backslash, every control byte and every byte of 0x7F or above written as "=" and two
// upper-case hexadecimal digits; bytes of 0x80 or above are first translated through
// cp437ToLatin1.
[[nodiscard]] std::string encode_word(std::string_view text);

// Value of a hexadecimal digit (either case), or -1.
[[nodiscard]] int hex_digit_value(char c);

}  // namespace kestra
