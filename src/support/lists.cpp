// SPDX-License-Identifier: GPL-2.0-or-later
// lists: the list containers of the gateway and the text functions that go with them.
#include "support/lists.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "support/platform.h"

namespace kestra {

namespace {

// The piece of text that a line reader hands on: leading blanks skipped, cut at the line feed.
std::string_view trim_piece(std::string_view piece) {
    // A piece made up of blanks alone comes out empty, and so does one whose text begins with the
    // line feed.
    piece = skip_blanks_view(piece);
    if (auto nl = piece.find('\n'); nl != std::string_view::npos) piece = piece.substr(0, nl);
    return piece;
}

// Reads path in text mode and calls sink for every piece of at most kReadLinePiece
// characters. A line and its line feed count together, so a line of exactly 511 characters
// is followed by a piece that holds only its line feed. False when the file cannot be opened
// or read to its end.
template <typename Sink>
bool read_pieces(const std::string& path, Sink sink) {
    if (path.empty()) return false;
    FilePtr fp = platform_open_regular(path, true);
    if (!fp) return false;
    std::string line;
    while (platform_read_line(fp.get(), line)) {
        // Text mode: a carriage return directly before the line feed is dropped.
        if (line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r')
            line.erase(line.size() - 2, 1);
        // The view points into line, so it must be used up before the next platform_read_line call
        // refills that string.
        std::string_view rest = line;
        while (!rest.empty()) {
            // A line of 1200 characters, its line feed included, reaches the sink as pieces of
            // 511, 511 and 178. Each is trimmed after the cut, so blanks that happen to follow a
            // cut are lost too.
            size_t n = rest.size() < kReadLinePiece ? rest.size() : kReadLinePiece;
            sink(trim_piece(rest.substr(0, n)));
            rest.remove_prefix(n);
        }
    }
    // The loop ends at a read error as well as at the end of the file, and ferror tells the two
    // apart. Pieces handed over before an error stay with the sink.
    return !std::ferror(fp.get());
}

}  // namespace

// ---------------------------------------------------------------- containers

void stringlist_append(std::string_view text, StringList& list) {
    list.emplace_back(text);
}

// Keys are not checked for duplicates. A repeated key is stored again, and list_find_nocase then
// returns the earliest pair.
void pairlist_append(std::string_view key, std::string_view value, PairList& list) {
    list.push_back(Pair{std::string(key), std::string(value)});
}

void vectorlist_append(VectorList& list, std::vector<std::string> items) {
    list.push_back(std::move(items));
}

bool equals_nocase(std::string_view a, std::string_view b) {
    // Equal lengths are settled first, which keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// The result points into list, so it holds only until the list is changed in a way that moves or
// removes its elements.
const std::string* list_find_nocase(std::string_view text, const StringList& list) {
    for (const auto& s : list)
        if (equals_nocase(s, text)) return &s;
    return nullptr;
}

const Pair* list_find_nocase(std::string_view text, const PairList& list) {
    for (const auto& p : list)
        if (equals_nocase(p.key, text)) return &p;
    return nullptr;
}

const Pair* pairlist_find_value_nocase(std::string_view text, const PairList& list) {
    for (const auto& p : list)
        if (equals_nocase(p.value, text)) return &p;
    return nullptr;
}

namespace {
// The two texts agree in their first n characters; a text shorter than n must equal the other
// in full.
bool prefix_agrees(std::string_view a, std::string_view b, size_t n) {
    // substr shortens n to the length of the text. With n = 3, "ab" is compared whole against
    // "abc" and fails on length, while "abcd" and "ABCx" agree. With n = 0 two empty pieces are
    // compared, so the first element of a list matches.
    return equals_nocase(a.substr(0, n), b.substr(0, n));
}
}  // namespace

const std::string* list_find_prefix_nocase(std::string_view text, size_t n,
                                           const StringList& list) {
    for (const auto& s : list)
        if (prefix_agrees(s, text, n)) return &s;
    return nullptr;
}

const Pair* list_find_prefix_nocase(std::string_view text, size_t n, const PairList& list) {
    for (const auto& p : list)
        if (prefix_agrees(p.key, text, n)) return &p;
    return nullptr;
}

// ---------------------------------------------------------------- file readers

StringList read_lines(const std::string& path, int* count) {
    StringList list;
    // After a read error the list returned holds the pieces read so far, but count is left
    // untouched, as it is for a file that does not open.
    if (!read_pieces(path, [&](std::string_view piece) { stringlist_append(piece, list); }))
        return list;
    if (count) *count = static_cast<int>(list.size());
    return list;
}

PairList read_pairs(const std::string& path, int* count) {
    PairList list;
    bool opened = read_pieces(path, [&](std::string_view piece) {
        std::string key(piece);
        // split_word shortens key to its first word and returns the rest. A piece without a space
        // becomes a key with an empty value.
        std::optional<std::string> value = split_word(key);
        pairlist_append(key, value ? *value : std::string(), list);
    });
    if (opened && count) *count = static_cast<int>(list.size());
    return list;
}

// ---------------------------------------------------------------- text functions

size_t skip_blanks(std::string_view s, size_t pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    // A pos beyond the end comes back as s.size(), so the result can be given to substr without an
    // exception.
    return pos < s.size() ? pos : s.size();
}

std::string_view skip_blanks_view(std::string_view s) {
    return s.substr(skip_blanks(s));
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

void ensure_trailing(std::string& s, char c) {
    if (s.empty() || s.back() != c) s += c;
}

// Removes a single character at most: "a//" with '/' becomes "a/".
void strip_trailing(std::string& s, char c) {
    if (!s.empty() && s.back() == c) s.pop_back();
}

std::optional<std::string> split_word(std::string& s) {
    size_t space = s.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // The rest is copied out before resize cuts it off. "KEY  value" leaves "KEY" in s and returns
    // "value"; "KEY " returns an empty text, which differs from the none of a text without a
    // space.
    std::string rest(skip_blanks_view(std::string_view(s).substr(space + 1)));
    s.resize(space);
    return rest;
}

void tabs_to_spaces(std::string& s) {
    for (char& c : s)
        if (c == '\t') c = ' ';
}

std::vector<std::string> split_words(std::string_view s, std::string_view separators) {
    std::vector<std::string> words;
    size_t pos = 0;
    // Each round jumps over a run of separators to the start of a word, so leading, trailing and
    // doubled separators yield no words.
    while ((pos = s.find_first_not_of(separators, pos)) != std::string_view::npos) {
        size_t end = s.find_first_of(separators, pos);
        if (end == std::string_view::npos) end = s.size();
        words.emplace_back(s.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Works in place: out never runs ahead of in, so no character is overwritten before it is read.
// With from '_' and to a space, a_b\_c becomes "a b_c".
std::string& unescape_replace(std::string& s, char from, char to) {
    size_t out = 0;
    for (size_t in = 0; in < s.size(); ++in) {
        char c = s[in];
        // The escaped character is copied without being compared to from, which is what protects
        // it. A backslash at the end or before a NUL falls through to the last branch and is kept.
        if (c == '\\' && in + 1 < s.size() && s[in + 1] != '\0') {
            s[out++] = s[++in];
        } else if (c != '\\' && c == from) {
            s[out++] = to;
        } else {
            s[out++] = c;
        }
    }
    s.resize(out);
    return s;
}

std::optional<size_t> find_separator(std::string_view s, size_t pos, char sep, bool skip_leading,
                                     bool honour_quotes) {
    if (skip_leading)
        while (pos < s.size() && (s[pos] == sep || is_blank(s[pos]))) ++pos;
    // Quoting is counted from pos, not from the start of s. A quote that is never closed hides
    // every separator after it, and the result is then none.
    bool quoted = false;
    for (; pos < s.size(); ++pos) {
        if (honour_quotes && s[pos] == '"') {
            quoted = !quoted;
            continue;
        }
        if (s[pos] == sep && !quoted) return pos;
    }
    return std::nullopt;
}

// Returns at least one field, even for an empty s, and leaves quotes in the fields. "a,,b" gives
// "a", "" and "b", or "a" and "b" with skip_empty. A separator at the very end leaves an empty
// last field in both modes.
std::vector<std::string> split_fields(std::string_view s, char sep, bool skip_empty,
                                      bool honour_quotes) {
    std::vector<std::string> fields;
    size_t start = 0;
    if (skip_empty)
        while (start < s.size() && s[start] == sep) ++start;
    for (;;) {
        std::optional<size_t> end = find_separator(s, start, sep, skip_empty, honour_quotes);
        if (!end) {
            fields.emplace_back(s.substr(start));
            break;
        }
        fields.emplace_back(s.substr(start, *end - start));
        start = *end + 1;
        // Blanks are dropped here after a separator, but not before the first field: with
        // skip_empty, " a, b" gives " a" and "b".
        if (skip_empty)
            while (start < s.size() && (s[start] == sep || is_blank(s[start]))) ++start;
    }
    return fields;
}

std::vector<std::string> split_fields_plain(std::string_view s, char sep, bool skip_empty) {
    return split_fields(s, sep, skip_empty, false);
}

// An empty word in the list matches every text, since it is a prefix of each.
bool starts_with_any_nocase(std::string_view text, const std::vector<std::string_view>& words) {
    for (std::string_view w : words)
        if (starts_with_nocase(text, w)) return true;
    return false;
}

std::optional<std::string_view> find_abbrev_nocase(std::string_view text,
                                                   const std::vector<std::string_view>& words) {
    // An empty text would otherwise be a prefix of the first word and select it.
    if (text.empty()) return std::nullopt;
    // The order of words decides between candidates: "se" against "set", "send" gives "set".
    for (std::string_view w : words)
        if (starts_with_nocase(w, text)) return w;
    return std::nullopt;
}

std::string plural_suffix(long count, std::string_view base, std::string_view one,
                          std::string_view many) {
    std::string result(base);
    result += count == 1 ? one : many;
    return result;
}

std::string& to_backslashes(std::string& s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

std::string& to_slashes(std::string& s) {
    // Starting at 2 spares the leading pair, so \\host\dir becomes \\host/dir.
    size_t start = (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') ? 2 : 0;
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] == '\\') s[i] = '/';
    return s;
}

namespace {
unsigned base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // '=' where it is no padding, and every other character
}
}  // namespace

size_t base64_decode(std::string& out, std::string_view in) {
    // With whole groups of four assured here, group[2] and group[3] below always exist.
    if (in.size() % 4 != 0) return 0;
    size_t produced = 0;
    for (size_t g = 0; g < in.size(); g += 4) {
        std::string_view group = in.substr(g, 4);
        if (group.find('-') != std::string_view::npos) break;  // stop: this group is not counted
        uint32_t bits = 0;
        // Four values of 6 bits fill the low 24 bits, which are then cut into three bytes. "QUI="
        // has the values 16, 20, 8 and 0, giving 0x414200, and the padding keeps the first two
        // bytes, "AB".
        for (char c : group) bits = (bits << 6) | base64_value(c);
        std::array<char, 3> bytes = {static_cast<char>((bits >> 16) & 0xFF),
                                     static_cast<char>((bits >> 8) & 0xFF),
                                     static_cast<char>(bits & 0xFF)};
        size_t n = group[2] == '=' ? 1 : group[3] == '=' ? 2 : 3;
        out.append(bytes.data(), n);
        produced += n;
        if (n < 3) break;  // padding ends the data
    }
    return produced;
}

namespace {
// Entry i is what eight single-bit steps make of byte i, so crc32_text can take a whole byte per
// lookup. Entry 128 shifts down to 1 in seven steps, and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();
}  // namespace

int crc32_text(std::string_view s, uint32_t& crc) {
    // The text ends at its first NUL, as the texts this checksums always have.
    if (auto nul = s.find('\0'); nul != std::string_view::npos) s = s.substr(0, nul);
    // A text that begins with a NUL has been cut to nothing by now and also returns -1.
    if (s.empty()) return -1;
    uint32_t reg = crc;
    for (char c : s) reg = kCrcTable[(reg ^ static_cast<unsigned char>(c)) & 0xFF] ^ (reg >> 8);
    // The complement is stored, so crc cannot be passed straight back in to continue over a second
    // text; it would have to be complemented first. From 0xFFFFFFFF, "123456789" gives 0xCBF43926.
    crc = ~reg;
    return 0;
}

std::string format_exact(const char* format, va_list args) {
    va_list copy;
    // A va_list can be walked only once, so the measuring pass uses a copy and leaves args for the
    // real one.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n <= 0) return text;
    // The extra byte is for the NUL that vsnprintf writes, and the resize below removes it: for
    // "%d" and 42, n is 2, three bytes are reserved and two are kept.
    text.resize(size_t(n) + 1);
    int m = std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(m < 0 ? 0 : std::min(size_t(m), size_t(n)));
    return text;
}

MessageLines& MessageLines::operator=(const StringList& lines) {
    clear();
    for (const std::string& line : lines) push_back(line);
    return *this;
}

// push_back calls this while spans_ has no capacity. Clearing the vector keeps its capacity, so a
// list that is cleared and refilled does not come here again.
void MessageLines::make_room() {
    text_.reserve(4096);
    spans_.reserve(64);
}

void MessageLines::pop_back() {
    // The buffer is cut only when the last line's text also stands last in it, which replace can
    // change. With "ab" and "cd", replace(0, "xyz") puts the new text at offset 4; cutting at
    // offset 2 to drop "cd" would destroy it. The list must not be empty.
    if (spans_.back().first + spans_.back().second == text_.size())
        text_.resize(spans_.back().first);
    spans_.pop_back();
}

// Requires i below size(). Only the current length is remembered, so a line shortened from 5 to 2
// characters moves to the end of the buffer when it next gets 3.
void MessageLines::replace(size_t i, std::string_view line) {
    if (line.size() <= spans_[i].second) {
        // The new text fits where the old one stood.
        std::copy(line.begin(), line.end(), text_.begin() + std::ptrdiff_t(spans_[i].first));
        spans_[i].second = line.size();
        return;
    }
    // The offset is taken before the append, while text_.size() is still where the new text will
    // start. The old bytes stay in the buffer unused, and the line keeps its place because spans_
    // sets the order.
    spans_[i] = {text_.size(), line.size()};
    text_.append(line);
}

void MessageLines::clear() {
    text_.clear();
    spans_.clear();
}

bool operator==(const MessageLines& a, const StringList& b) {
    // The size test must come first, because std::equal with three iterators reads as many
    // elements from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace kestra
