// SPDX-License-Identifier: GPL-2.0-or-later
// charset: character tables and the quoted-printable, encoded-word and "=XX" codecs.
#include "toss/charset.h"

#include <algorithm>
#include <vector>

#include "driver/gateway.h"
#include "support/iconvert.h"
#include "support/lists.h"

namespace kestra {

// clang-format off
const CharTable latin1ToCp437 = {
    0x45, 0x3F, 0x27, 0x9F, 0x22, 0x2E, 0x2B, 0x2B, 0x5E, 0x25, 0x53, 0x3C, 0x3F, 0x3F, 0x5A, 0x3F,
    0x3F, 0x27, 0x27, 0x22, 0x22, 0xF9, 0x2D, 0x2D, 0x7E, 0x54, 0x73, 0x3E, 0x3F, 0x3F, 0x7A, 0x59,
    0xFF, 0xAD, 0x9B, 0x9C, 0x3F, 0x9D, 0x7C, 0x53, 0x22, 0x63, 0xA6, 0xAE, 0xAA, 0x2D, 0x52, 0x3F,
    0xF8, 0xF1, 0xFD, 0x33, 0x27, 0xE6, 0x3F, 0xFA, 0x2C, 0x31, 0xA7, 0xAF, 0xAC, 0xAB, 0x3F, 0xA8,
    0x41, 0x41, 0x41, 0x41, 0x8E, 0x8F, 0x92, 0x80, 0x45, 0x90, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,
    0x44, 0xA5, 0x4F, 0x4F, 0x4F, 0x4F, 0x99, 0x2A, 0x30, 0x55, 0x55, 0x55, 0x9A, 0x59, 0x3F, 0xE1,
    0x85, 0xA0, 0x83, 0x61, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0x3F, 0xA4, 0x95, 0xA2, 0x93, 0x6F, 0x94, 0xF6, 0x6F, 0x97, 0xA3, 0x96, 0x81, 0x79, 0x3F, 0x98,
};

// Entry i stands for byte 0x80 + i, so 0x81 gives 0xFC. Characters that Latin-1 lacks get an ASCII
// look-alike (box drawing becomes "+", "-", "|" or "=") or "?" (0x3F). No entry lies in 0x80 to
// 0x9F, so the result holds no C1 control and recode_checked need not pass it through blank_c1;
// keep it so when changing an entry.
const CharTable cp437ToLatin1 = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x66,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2D, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x23, 0x23, 0x23, 0x7C, 0x7C, 0x7C, 0x7C, 0x2B, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2D, 0x2D, 0x7C, 0x2D, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x3D, 0x3D, 0x7C, 0x3D, 0x2B, 0x3D,
    0x2D, 0x3D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x2B, 0x2B, 0x2B, 0x23, 0x6E, 0x7C, 0x7C, 0x7E,
    0x61, 0xDF, 0x47, 0x70, 0x53, 0x73, 0xB5, 0x74, 0x3F, 0x3F, 0x4F, 0xF0, 0x3F, 0xF8, 0x65, 0x3F,
    0x3D, 0xB1, 0x3E, 0x3C, 0x7C, 0x7C, 0xF7, 0x7E, 0xB0, 0xB7, 0xB7, 0x3F, 0x6E, 0xB2, 0xB7, 0xA0,
};
// clang-format on

int hex_digit_value(char c) {
    // Both letter cases count; -1 is what qp_decode_line tests to tell an escape from a plain "=".
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string& cp437_to_latin1(std::string& text) {
    for (char& c : text) c = translate_char(c, cp437ToLatin1);
    return text;
}

// Only "=" followed by two hex digits is an escape; any other "=" stays as it is, also one at the
// end of the line. Each escape is decoded once: "=3D41" gives "=41", because the scan goes on
// after the two digits. With a table, plain bytes pass through it as well as decoded ones; with
// null the bytes stay in the charset they came in.
std::string qp_decode_line(std::string_view line, const CharTable* table) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // The bound lets an escape end exactly at the end of the line: for "=41", i is 0 and 0 + 2
        // < 3 holds, while "=4" fails it and is copied.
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

// What encode_word escapes although it is printable. "=" has to be among them, or a literal "=41"
// in the text would read as an escape afterwards.
constexpr std::string_view kSpecials = "()<>@,;:\"[]/=_ \\";
constexpr std::string_view kHexUpper = "0123456789ABCDEF";
// An int because the "%.*s" precision in a printf format takes an int.
constexpr int kLogCut = static_cast<int>(kLogTextCut);

// Decoded bytes that would end or start a line of the message become blanks.
void blank_controls(std::string& s) {
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // The unsigned value matters: where char is signed, bytes from 0x80 up would be negative
        // and count as controls. Tabs stay.
        if (u < 0x20 && u != '\t') c = ' ';
    }
}

}  // namespace

namespace {

// Changes ASCII letters only and does not depend on the locale, so charset names compare the same
// on every system.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The two names may share one path to CP437 because latin1ToCp437 also covers 0x80 to 0x9F, with
// the characters Windows-1252 has there.
bool is_latin1_name(std::string_view name) {
    return equals_nocase(name, "ISO-8859-1") || equals_nocase(name, "WINDOWS-1252");
}

// Punctuation that may stand unescaped in a Q word beside letters and digits. "=" and "_" are left
// out since they mean an escape and a blank there.
constexpr std::string_view kQSafe = "!*+-/";

bool q_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kQSafe.find(c) != std::string_view::npos;
}

// Decoded bytes of one encoded word and the charset they are in.
struct WordParse {
    size_t end = 0;  // index after "?="
    std::string charset;
    char encoding = 0;
    // A view into the text given to parse_word, valid only while that text lives.
    std::string_view data;
};

// The encoded word that starts at text[start] ("=?"), if it is one.
std::optional<WordParse> parse_word(std::string_view text, size_t start) {
    size_t nameStart = start + 2;
    size_t nameEnd = text.find('?', nameStart);
    // The encoding letter and the "?" behind it must both exist, which makes the read of
    // text[nameEnd + 2] below valid. An empty charset name is refused.
    if (nameEnd == std::string_view::npos || nameEnd == nameStart || nameEnd + 3 > text.size())
        return std::nullopt;
    if (text[nameEnd + 2] != '?') return std::nullopt;
    size_t dataStart = nameEnd + 3;
    // The search starts behind the "?" that follows the encoding letter. In "=?x?Q?=E4?=" that "?"
    // (index 5) and the "=" of the first escape would otherwise pass for the end; from index 6 the
    // end is found at 9, the data is "=E4" and w.end is 11.
    size_t dataEnd = text.find("?=", dataStart);
    if (dataEnd == std::string_view::npos) return std::nullopt;
    std::string_view data = text.substr(dataStart, dataEnd - dataStart);
    if (data.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    WordParse w;
    w.end = dataEnd + 2;
    std::string_view name = text.substr(nameStart, nameEnd - nameStart);
    w.charset = std::string(name.substr(0, name.find('*')));  // RFC 2231 language dropped
    w.encoding = text[nameEnd + 1];
    w.data = data;
    return w;
}

}  // namespace

// Turns a Fido charset name into the converter's name; chrs_name goes the other way, so "latin-1"
// becomes "ISO-8859-1" and then "LATIN-1". An empty name counts as CP437, and a name not listed
// passes in upper case.
std::string fido_iconv_name(std::string_view chrs) {
    std::string name = upper(trim_blanks(chrs));
    if (name == "IBMPC" || name == "PC-8" || name == "CP437" || name == "IBM437" || name.empty())
        return "CP437";
    if (name == "LATIN-1" || name == "LATIN1") return "ISO-8859-1";
    if (name == "LATIN-2") return "ISO-8859-2";
    if (name == "LATIN-5") return "ISO-8859-9";
    if (name == "LATIN-9") return "ISO-8859-15";
    if (name == "MAC") return "MACINTOSH";
    if (name == "ASCII" || name == "US-ASCII") return "ASCII";
    if (name == "UTF8") return "UTF-8";
    return name;
}

// ASCII and Latin-1 labels, and an empty one, are read as Windows-1252: it agrees with them on
// their printable characters and also gives most bytes from 0x80 to 0x9F a character.
std::string mime_iconv_name(std::string_view mimeCharset) {
    std::string name = upper(trim_blanks(mimeCharset));
    if (name.empty() || name == "US-ASCII" || name == "ASCII" || name == "ISO-8859-1" ||
        name == "ISO8859-1" || name == "LATIN1" || name == "ISO_8859-1")
        return "WINDOWS-1252";
    return name;
}

std::string chrs_name(std::string_view iconvName) {
    std::string name = upper(iconvName);
    if (name == "CP437") return "IBMPC";
    if (name == "ISO-8859-1") return "LATIN-1";
    if (name == "ISO-8859-2") return "LATIN-2";
    if (name == "ISO-8859-9") return "LATIN-5";
    if (name == "ISO-8859-15") return "LATIN-9";
    if (name == "MACINTOSH") return "MAC";
    return name;
}

// A configured FidoCharset wins over the message's own charset. Without it only an iso-8859-1
// message gives "Latin-1"; a missing or different charset gives "IBMPC".
std::string netmail_charset(const std::optional<std::string>& mimeCharset) {
    if (!cfg.FidoCharset.empty()) return chrs_name(fido_iconv_name(cfg.FidoCharset));
    return mimeCharset && equals_nocase(*mimeCharset, "iso-8859-1") ? "Latin-1" : "IBMPC";
}

namespace {

// The converter's name of the charset the translation file gives an area, if any.
std::optional<std::string> area_charset(std::string_view area) {
    const Pair* own = area.empty() ? nullptr : list_find_nocase(area, cfg.areaCharsets);
    if (!own) return std::nullopt;
    return fido_iconv_name(own->value);
}

}  // namespace

// The area's own entry comes first, then FidoCharset, then "Latin-1"; the fallback differs from
// the one of netmail_charset.
std::string echomail_charset(std::string_view area) {
    if (std::optional<std::string> own = area_charset(area)) return chrs_name(*own);
    if (!cfg.FidoCharset.empty()) return chrs_name(fido_iconv_name(cfg.FidoCharset));
    return "Latin-1";
}

// Returns a converter name, not a Fido one, and consults only the area's entry: FidoCharset has no
// say here.
std::string unlabelled_fido_charset(const std::optional<std::string>& area) {
    return area ? area_charset(*area).value_or("CP437") : "CP437";
}

std::string internet_charset() {
    return cfg.InternetCharset.empty() ? std::string("ISO-8859-1") : upper(cfg.InternetCharset);
}

namespace {

bool is_utf8(std::string_view name) {
    return equals_nocase(name, "UTF-8") || equals_nocase(name, "UTF8");
}

// C1 controls (U+0080 to U+009F) of a text in the converter's charset `to` become "?".
void blank_c1(std::string& text, std::string_view to) {
    // In UTF-8 these controls are the pairs C2 80 to C2 9F, and each pair shrinks to one "?"; C2
    // A0, the no-break space, stays. C2 is never a continuation byte, so a match cannot begin
    // inside another character. Targets that are neither UTF-8 nor ISO-8859 are left alone: in
    // CP437, for one, the bytes 0x80 to 0x9F are printable.
    if (is_utf8(to)) {
        std::string out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(text[i]);
            unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
                out += '?';
                ++i;
            } else {
                out += text[i];
            }
        }
        text = std::move(out);
    } else if (starts_with_nocase(to, "ISO-8859") || starts_with_nocase(to, "ISO8859")) {
        for (char& c : text) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x80 && u <= 0x9F) c = '?';
        }
    }
}

Recoded recode_checked(std::string_view text, std::string_view from, std::string_view to);

}  // namespace

// Picks the charset to read text in. A label that says nothing, or one charset_known rejects,
// leaves the choice to the bytes: C3 A4 is valid UTF-8 and is read so, a lone E4 is not and is
// read as Windows-1252, where 8-bit text that happens to be valid UTF-8 is rare.
std::string text_source_charset(std::string_view label, std::string_view text) {
    std::string name = upper(trim_blanks(label));
    bool unlabelled = name.empty() || name == "US-ASCII" || name == "ASCII" ||
                      name == "UNKNOWN-8BIT" || name == "X-UNKNOWN" || name == "UNKNOWN";
    if (!unlabelled) {
        std::string known = mime_iconv_name(name);
        if (equals_nocase(known, "WINDOWS-1252") || charset_known(known)) return known;
    }
    return utf8_valid(text) ? "UTF-8" : "WINDOWS-1252";
}

Recoded recode(std::string_view text, std::string_view from, std::string_view to) {
    // Malformed UTF-8 is repaired before anything else, so recode_checked can count on valid
    // input, also on its path for equal charsets, which hands the text back without a conversion.
    if (is_utf8(from) && !utf8_valid(text)) return recode_checked(utf8_sanitize(text), from, to);
    return recode_checked(text, from, to);
}

namespace {

Recoded recode_checked(std::string_view text, std::string_view from, std::string_view to) {
    Recoded r;
    r.text = std::string(text);
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (ascii) return r;
    if (equals_nocase(from, to)) {
        // Between equal 8-bit sets the bytes pass as they are (Fido text labelled Latin-1
        // keeps its bytes); UTF-8 is checked.
        if (is_utf8(to)) blank_c1(r.text, to);
        return r;
    }
    if (is_latin1_name(from) && equals_nocase(to, "CP437")) {
        for (char& c : r.text) c = translate_char(c, latin1ToCp437);
        return r;
    }
    // Windows-1252 and Latin-1 agree from 0xA0 up, so without a byte in 0x80 to 0x9F the text is
    // already right. With one, such as the curly quote 0x93, it must go through the converter.
    if (is_latin1_name(from) && equals_nocase(to, "ISO-8859-1") &&
        std::none_of(text.begin(), text.end(), [](char c) {
            unsigned char u = static_cast<unsigned char>(c);
            return u >= 0x80 && u < 0xA0;
        }))
        return r;
    if (equals_nocase(from, "CP437") && equals_nocase(to, "ISO-8859-1")) {
        cp437_to_latin1(r.text);
        return r;
    }
    std::optional<std::string> out = text_convert(text, from, to);
    if (!out) {
        // r.text still holds the input bytes in their old charset; a caller that labels the result
        // has to look at converted.
        r.converted = false;
        return r;
    }
    r.text = std::move(*out);
    blank_c1(r.text, to);
    return r;
}

}  // namespace

// ASCII text comes back unchanged and unfolded. Other text is encoded as a whole, its ASCII parts
// and blanks included, because a decoder drops the white space between neighbouring encoded words;
// the blanks of the text therefore have to be inside them. used is the number of columns already
// taken on the header's first line.
std::string encode_header_words(std::string_view text, std::string_view from, size_t used) {
    if (is_ascii(text)) return std::string(text);
    const std::string target = internet_charset();
    std::string bytes = recode(text, from, target).text;
    const bool utf8 = equals_nocase(target, "UTF-8");
    const std::string open = "=?" + target + "?Q?";
    // One less than the line, as fold_encoded_words puts a blank before a word on a fresh line: 1
    // + 75 = 76.
    constexpr size_t kWordMax = 75;
    constexpr size_t kLineMax = 76;

    std::vector<std::string> words;
    std::string word;
    // The first word shares its line with the header's name.
    size_t limit = used + kWordMax < kLineMax
                       ? kWordMax
                       : std::max<size_t>(kLineMax - std::min(used, kLineMax), 30);
    // Each turn takes one whole character, since a word must be decodable by itself: in UTF-8, C3
    // A4 becomes the piece "=C3=A4" and is never split over two words. The length comes from the
    // lead byte and is cut at the end of the text.
    for (size_t i = 0; i < bytes.size();) {
        size_t n = 1;
        if (utf8) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (i + n > bytes.size()) n = bytes.size() - i;
        }
        std::string piece;
        for (size_t k = i; k < i + n; ++k) {
            char c = bytes[k];
            if (c == ' ') {
                piece += '_';
            } else if (q_plain(c)) {
                piece += c;
            } else {
                unsigned char u = static_cast<unsigned char>(c);
                piece += '=';
                piece += kHexUpper[u >> 4];
                piece += kHexUpper[u & 0x0F];
            }
        }
        // The 2 is for the closing "?=". With the 15 characters of "=?ISO-8859-1?Q?" and used = 9
        // the limit is 67, which leaves 50 characters of data in the first word and 58 in later
        // ones, where it is 75. The test for an empty word keeps a word without data from being
        // written.
        if (!word.empty() && open.size() + word.size() + piece.size() + 2 > limit) {
            words.push_back(open + word + "?=");
            word.clear();
            limit = kWordMax;
        }
        word += piece;
        i += n;
    }
    if (!word.empty()) words.push_back(open + word + "?=");
    return fold_encoded_words(words, used);
}

std::string fold_encoded_words(const std::vector<std::string>& words, size_t used) {
    constexpr size_t kLineMax = 76;
    std::string out;
    size_t column = used;
    for (const std::string& w : words) {
        // The first word always stays on the header's line; only later ones can move. A line break
        // is followed by a blank, which marks the new line as a continuation of the header.
        if (!out.empty()) {
            if (column + 1 + w.size() > kLineMax) {
                out += "\n";
                column = 0;
            }
            out += ' ';
            ++column;
        }
        out += w;
        column += w.size();
    }
    return out;
}

namespace {

// Header text outside encoded words: raw 8-bit bytes follow the rule of unlabelled text.
std::string raw_header_text(std::string_view text, std::string_view target) {
    if (is_ascii(text)) return std::string(text);
    // The empty label makes text_source_charset judge by the bytes, for each stretch of raw text
    // separately.
    return recode(text, text_source_charset("", text), target).text;
}

}  // namespace

// Walks the text from one "=?" to the next. Decoded bytes gather in pending and are converted only
// by flush, because some senders split a character over two words: C3 at the end of one and A4 at
// the start of the next convert only together. Whatever else goes into result must be preceded by
// a flush, or the output would change its order.
std::string decode_words(std::string_view text, std::string_view target) {
    if (text.find("=?") == std::string_view::npos) return raw_header_text(text, target);

    std::string result;
    std::string pending;         // decoded bytes of adjacent words in one charset
    std::string pendingCharset;  // their charset as the word names it
    bool any = false;
    auto flush = [&]() {
        if (pending.empty()) return;
        const std::string named = mime_iconv_name(pendingCharset);
        // Only a notice: text_source_charset below falls back to judging by the bytes, so the word
        // is still decoded.
        if (!equals_nocase(named, "WINDOWS-1252") && !charset_known(named) &&
            !equals_nocase(pendingCharset, "unknown-8bit"))
            log_notify(4, "Unsupported charset %.*s", kLogCut, pendingCharset.c_str());
        Recoded r = recode(pending, text_source_charset(pendingCharset, pending), target);
        // Done after the conversion and only on decoded text: an encoded "=0A" would otherwise put
        // a line feed into the header.
        blank_controls(r.text);
        result += r.text;
        pending.clear();
    };

    size_t i = 0;
    size_t afterWord = std::string_view::npos;  // end of the last encoded word
    while (i < text.size()) {
        size_t start = text.find("=?", i);
        if (start == std::string_view::npos) break;
        std::optional<WordParse> w = parse_word(text, start);
        if (!w) {
            // Not an encoded word: the text up to and including this "=?" is copied, and the
            // search resumes right behind it. Resetting afterWord makes blanks before a following
            // word count as text.
            flush();
            result += raw_header_text(text.substr(i, start + 2 - i), target);
            afterWord = std::string_view::npos;
            i = start + 2;
            continue;
        }
        bool quoted = w->encoding == 'Q' || w->encoding == 'q';
        bool base64 = w->encoding == 'B' || w->encoding == 'b';
        if (!quoted && !base64) {
            std::string three = std::string("?") + w->encoding + "?";
            log_line(4, "Unsupported encoding %.3s", three.c_str());
            flush();
            result += raw_header_text(text.substr(i, w->end - i), target);
            afterWord = std::string_view::npos;
            i = w->end;
            continue;
        }
        std::string_view gap = text.substr(i, start - i);
        // White space between two encoded words is dropped, but kept between a word and plain
        // text. afterWord equals i only directly after a decoded word, so blanks at the start of
        // the text stay as well.
        bool adjacent =
            afterWord == i && gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
        // flush reads pendingCharset, so it has to run before the new word's charset is stored,
        // and before the gap is appended.
        if (!adjacent || !equals_nocase(w->charset, pendingCharset)) flush();
        if (!adjacent) result += raw_header_text(gap, target);
        pendingCharset = w->charset;

        std::string decoded;
        if (quoted) {
            std::string data(w->data);
            // Before the escapes are decoded, so that "=5F" still yields a real underscore.
            std::replace(data.begin(), data.end(), '_', ' ');
            decoded = qp_decode_line(data, nullptr);
        } else {
            base64_decode(decoded, w->data);
            log_line(0, "Base64 '%.*s' to '%.*s'", log_cut(w->data), w->data.data(), kLogCut,
                     decoded.c_str());
        }
        pending += decoded;
        any = true;
        i = w->end;
        afterWord = i;
    }
    flush();
    if (i < text.size()) result += raw_header_text(text.substr(i), target);
    if (any) log_line(1, "'%.*s'", kLogCut, result.c_str());
    return result;
}

// Takes CP437 text and writes Latin-1 values as "=XX". Bytes from 0x80 up are escaped even when
// the table gives an ASCII look-alike: 0x81 becomes "=FC" and 0x9E becomes "=50". Controls, 0x7F
// and the characters of kSpecials are escaped untranslated, a blank as "=20", so the result is
// printable ASCII whose only special character is the "=" of the escapes.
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
