// SPDX-License-Identifier: GPL-2.0-or-later
// lists: the list containers of the gateway and the text functions that go with them.
//
// DESCRIPTION
//   StringList, PairList and VectorList keep owned texts in the order appended; appending is
//   amortised constant time. An absent text is stored as "". Lookups compare ASCII letters
//   without regard to case. read_lines/read_pairs fill a list from a text file in pieces of at
//   most 511 characters. The text functions edit std::string values or return new ones.
//
// DIAGNOSTICS
//   Nothing here logs or prints. A file that cannot be opened gives an empty list.
//
// SECURITY
//   All functions take arbitrary bytes (outside input) and never read or write out of bounds;
//   characters are classified through unsigned char.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestra {

using StringList = std::vector<std::string>;

struct Pair {
    std::string key;
    std::string value;
};
using PairList = std::vector<Pair>;

using VectorList = std::vector<std::vector<std::string>>;

inline constexpr size_t kReadLinePiece = 511;

// Lines of text kept in one buffer, each line a span of it: a message body without a string
// per line (a Fido message read from a packet, a mail or an article held in memory). A line
// reads as a string_view (valid until the list changes) that also turns into a string for a
// caller that keeps it; a list of strings converts both ways.
class MessageLines {
  public:
    struct Line : std::string_view {
        Line(std::string_view text) : std::string_view(text) {}
        operator std::string() const { return std::string(data(), size()); }
    };

    class iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Line;
        using difference_type = std::ptrdiff_t;
        using reference = Line;
        struct pointer {
            Line line;
            const Line* operator->() const { return &line; }
        };

        iterator() = default;
        iterator(const MessageLines* lines, size_t at) : lines_(lines), at_(at) {}
        Line operator*() const { return (*lines_)[at_]; }
        pointer operator->() const { return pointer{**this}; }
        Line operator[](difference_type n) const {
            return (*lines_)[size_t(difference_type(at_) + n)];
        }
        iterator& operator++() { return ++at_, *this; }
        iterator operator++(int) { return iterator(lines_, at_++); }
        iterator& operator--() { return --at_, *this; }
        iterator operator--(int) { return iterator(lines_, at_--); }
        iterator& operator+=(difference_type n) {
            return at_ = size_t(difference_type(at_) + n), *this;
        }
        iterator& operator-=(difference_type n) {
            return at_ = size_t(difference_type(at_) - n), *this;
        }
        friend iterator operator+(iterator i, difference_type n) { return i += n; }
        friend iterator operator+(difference_type n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const iterator& a, const iterator& b) {
            return difference_type(a.at_) - difference_type(b.at_);
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }

      private:
        const MessageLines* lines_ = nullptr;
        size_t at_ = 0;
    };
    using const_iterator = iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using value_type = Line;
    using size_type = size_t;

    MessageLines() = default;
    MessageLines(const StringList& lines) { *this = lines; }
    MessageLines& operator=(const StringList& lines);
    operator StringList() const { return StringList(begin(), end()); }

    [[nodiscard]] size_t size() const { return spans_.size(); }
    [[nodiscard]] bool empty() const { return spans_.empty(); }
    [[nodiscard]] Line operator[](size_t i) const {
        return std::string_view(text_.data() + spans_[i].first, spans_[i].second);
    }
    [[nodiscard]] Line back() const { return (*this)[spans_.size() - 1]; }
    [[nodiscard]] iterator begin() const { return iterator(this, 0); }
    [[nodiscard]] iterator end() const { return iterator(this, spans_.size()); }
    [[nodiscard]] reverse_iterator rbegin() const { return reverse_iterator(end()); }
    [[nodiscard]] reverse_iterator rend() const { return reverse_iterator(begin()); }

    void push_back(std::string_view line) {
        if (spans_.capacity() == 0) make_room();
        spans_.emplace_back(text_.size(), line.size());
        text_.append(line);
    }
    void emplace_back(std::string_view line = {}) { push_back(line); }
    void pop_back();
    // Gives line i new text.
    void replace(size_t i, std::string_view line);
    void clear();

  private:
    // The first room of a list: a mail or an article of common size fills it without growing
    // it.
    void make_room();

    std::string text_;
    std::vector<std::pair<size_t, size_t>> spans_;  // offset and length of each line
};

[[nodiscard]] bool operator==(const MessageLines& a, const StringList& b);

// --- containers ---
void stringlist_append(std::string_view text, StringList& list);
void pairlist_append(std::string_view key, std::string_view value, PairList& list);
void vectorlist_append(VectorList& list, std::vector<std::string> items);

// A byte as its ASCII lower-case letter: the folding of every comparison below.
[[nodiscard]] inline unsigned char fold_ascii(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// ASCII case-insensitive equality, prefix and suffix test.
[[nodiscard]] bool equals_nocase(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_nocase(std::string_view text, std::string_view prefix);
[[nodiscard]] bool ends_with_nocase(std::string_view text, std::string_view suffix);

// First element whose text (StringList) or key (PairList) equals text ignoring case.
[[nodiscard]] const std::string* list_find_nocase(std::string_view text, const StringList& list);
[[nodiscard]] const Pair* list_find_nocase(std::string_view text, const PairList& list);
// First pair whose value equals text ignoring case.
[[nodiscard]] const Pair* pairlist_find_value_nocase(std::string_view text, const PairList& list);
// First element that agrees with text in its first n characters ignoring case (an element
// shorter than n must equal text in full).
[[nodiscard]] const std::string* list_find_prefix_nocase(std::string_view text, size_t n,
                                                         const StringList& list);
[[nodiscard]] const Pair* list_find_prefix_nocase(std::string_view text, size_t n,
                                                  const PairList& list);

// --- file readers (text mode: a CR before LF is dropped) ---
// Pieces of at most 511 characters, leading blanks and tabs skipped, cut at the line feed.
// A file that cannot be opened gives an empty list and leaves *count untouched.
[[nodiscard]] StringList read_lines(const std::string& path, int* count = nullptr);
[[nodiscard]] PairList read_pairs(const std::string& path, int* count = nullptr);

// --- text functions ---
// Position of the first character that is neither blank nor tab (s.size() when none).
[[nodiscard]] size_t skip_blanks(std::string_view s, size_t pos = 0);
[[nodiscard]] std::string_view skip_blanks_view(std::string_view s);
// A blank is a space or a tab.
[[nodiscard]] inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
// s without its leading and trailing blanks.
[[nodiscard]] std::string_view trim_blanks(std::string_view s);
void ensure_trailing(std::string& s, char c);
void strip_trailing(std::string& s, char c);
// Splits s at its first space (not tab): s keeps the text before it; returns the text after
// it with blanks skipped. None (s unchanged) when s has no space.
[[nodiscard]] std::optional<std::string> split_word(std::string& s);
void tabs_to_spaces(std::string& s);
// The words of s: runs of characters other than the separators (a space by default), with no
// empty words however the separators run.
[[nodiscard]] std::vector<std::string> split_words(std::string_view s,
                                                   std::string_view separators = " ");
// Backslash escapes: "\x" gives x unchanged; any other `from` becomes `to`; a final backslash
// is kept.
std::string& unescape_replace(std::string& s, char from, char to);
// Index of the first separator at or after pos (skip_leading: leading sep, blanks and tabs are
// passed first; honour_quotes: double quotes toggle a state in which sep does not count).
[[nodiscard]] std::optional<size_t> find_separator(std::string_view s, size_t pos, char sep,
                                                   bool skip_leading, bool honour_quotes);
// Splits into fields as the configuration and header code need (see lists.cpp).
[[nodiscard]] std::vector<std::string> split_fields(std::string_view s, char sep, bool skip_empty,
                                                    bool honour_quotes);
[[nodiscard]] std::vector<std::string> split_fields_plain(std::string_view s, char sep,
                                                          bool skip_empty);
[[nodiscard]] bool starts_with_any_nocase(std::string_view text,
                                          const std::vector<std::string_view>& words);
// The first word of which text is a non-empty prefix ignoring case; none otherwise.
[[nodiscard]] std::optional<std::string_view> find_abbrev_nocase(
    std::string_view text, const std::vector<std::string_view>& words);
// base + one when count is exactly 1, else base + many.
[[nodiscard]] std::string plural_suffix(long count, std::string_view base = "",
                                        std::string_view one = "", std::string_view many = "s");
std::string& to_backslashes(std::string& s);
// Backslashes to slashes; a leading pair of backslashes (a network path) stays.
std::string& to_slashes(std::string& s);
// Decodes in (length a multiple of 4, else nothing); '-' stops, '=' pads. Appends the bytes
// of the complete groups to out and returns their number.
size_t base64_decode(std::string& out, std::string_view in);
// CRC-32 (reflected 0xEDB88320): crc is preset by the caller (0xFFFFFFFF) and receives the
// complement of the register. An empty text returns -1 and leaves crc unchanged.
int crc32_text(std::string_view s, uint32_t& crc);

// The text a printf pattern makes of its values, sized exactly before it is formatted; empty
// when formatting fails. args is consumed as vsnprintf consumes it.
[[nodiscard]] std::string format_exact(const char* format, va_list args);

}  // namespace kestra
