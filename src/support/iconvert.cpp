// SPDX-License-Identifier: GPL-2.0-or-later
// iconvert: character-set conversion through iconv, with converters kept per pair of names.
#include "support/iconvert.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kestra {

namespace {

struct IconvClose {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

struct Converter {
    std::string from;
    std::string to;
    std::unique_ptr<void, IconvClose> cd;  // null when the pair cannot be converted
};

// A run meets a handful of pairs; the list only grows up to this size.
constexpr size_t kMaxConverters = 32;

std::vector<Converter>& converters() {
    static std::vector<Converter> list;
    return list;
}

iconv_t open_converter(std::string_view from, std::string_view to, bool& known) {
    std::vector<Converter>& list = converters();
    for (Converter& c : list) {
        if (c.from == from && c.to == to) {
            known = c.cd != nullptr;
            if (known) iconv(static_cast<iconv_t>(c.cd.get()), nullptr, nullptr, nullptr, nullptr);
            return static_cast<iconv_t>(c.cd.get());
        }
    }
    std::string target(to);
    target += "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), std::string(from).c_str());
    known = cd != reinterpret_cast<iconv_t>(-1);
    void* kept = known ? static_cast<void*>(cd) : nullptr;
    if (list.size() >= kMaxConverters) list.erase(list.begin());
    list.push_back(
        Converter{std::string(from), std::string(to), std::unique_ptr<void, IconvClose>(kept)});
    return static_cast<iconv_t>(kept);
}

bool is_utf8_name(std::string_view name) {
    return name.size() == 5 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 't' &&
           (name[2] | 0x20) == 'f' && name[3] == '-' && name[4] == '8';
}

// Length of the UTF-8 sequence at the start of text when it is well-formed, else 0.
size_t utf8_sequence(std::string_view text) {
    if (text.empty()) return 0;
    unsigned char b = static_cast<unsigned char>(text[0]);
    if (b < 0x80) return 1;
    size_t n = 0;
    unsigned int cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool is_ascii(std::string_view text) {
    // Eight bytes at a time: a byte of 0x80 or above has the high bit of its lane set.
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= sizeof(uint64_t); p += sizeof(uint64_t), n -= sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if (word & kHighBits) return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

bool utf8_valid(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_sequence(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t n = utf8_sequence(text.substr(i));
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

size_t utf8_cut(std::string_view text, size_t max) {
    if (max >= text.size()) return text.size();
    if (!utf8_valid(text)) return max;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

bool charset_known(std::string_view name) {
    bool known = false;
    (void)open_converter(name, "UTF-8", known);
    return known;
}

std::optional<std::string> text_convert(std::string_view text, std::string_view from,
                                        std::string_view to) {
    bool known = false;
    iconv_t cd = open_converter(from, to, known);
    if (!known) return std::nullopt;

    std::string out;
    out.reserve(text.size() + text.size() / 2 + 8);
    std::vector<char> buffer(4 * text.size() + 16);
    // iconv's interface takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    const bool fromUtf8 = is_utf8_name(from);
    for (;;) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        size_t r = iconv(cd, inLeft > 0 ? &in : nullptr, &inLeft, &dst, &dstLeft);
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r != static_cast<size_t>(-1)) {
            if (inLeft == 0) break;
            continue;
        }
        if (errno == E2BIG) continue;
        // EILSEQ (a byte not valid in the source, or a character the target cannot hold and
        // has no look-alike for) or EINVAL (a sequence cut off at the end): one "?" for the
        // character, and on after it.
        size_t skip = 1;
        if (fromUtf8 && errno == EILSEQ) {
            size_t n = utf8_sequence(std::string_view(in, inLeft));
            if (n > 0) skip = n;
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        out += '?';
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) break;
    }
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1))
        out.append(buffer.data(), buffer.size() - dstLeft);
    return out;
}

}  // namespace kestra
