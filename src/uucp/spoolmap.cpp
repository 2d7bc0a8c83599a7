// SPDX-License-Identifier: GPL-2.0-or-later
// spoolmap: the mapping between canonical UUCP spool names and local spool file names.
#include "uucp/spoolmap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

// The mapping number: an unsigned 160-bit integer, most significant byte first. A carry out of
// the top byte reports "Panic!\n" and keeps the low 160 bits.
class MapNumber {
  public:
    // The bytes are already zero when the body runs, so adding the value sets the number.
    explicit MapNumber(uint32_t value) { add(value, nullptr); }

    // While the top byte is 0 the number is below 2^152, so one more multiplication by a factor of
    // up to 256 still fits. The conversion loops test this before each digit.
    [[nodiscard]] bool top_set() const { return bytes_[0] != 0; }

    [[nodiscard]] bool is_zero() const {
        for (uint8_t b : bytes_)
            if (b != 0) return false;
        return true;
    }

    // Works from the last byte up, keeping eight bits and carrying the rest: a last byte of 200
    // times 3 is 600, so 88 stays and 2 is carried. A null errors drops the overflow message.
    void multiply(uint32_t factor, std::string* errors) {
        uint64_t carry = 0;
        for (size_t i = bytes_.size(); i-- > 0;) {
            uint64_t v = uint64_t{bytes_[i]} * factor + carry;
            bytes_[i] = static_cast<uint8_t>(v & 0xff);
            carry = v >> 8;
        }
        if (carry != 0 && errors) errors->append(kSpoolPanic);
    }

    void add(uint32_t value, std::string* errors) {
        // The whole value starts as the carry and each byte takes its low eight bits, so the loop
        // can end as soon as nothing is left to carry.
        uint64_t carry = value;
        for (size_t i = bytes_.size(); i-- > 0 && carry != 0;) {
            uint64_t v = uint64_t{bytes_[i]} + carry;
            bytes_[i] = static_cast<uint8_t>(v & 0xff);
            carry = v >> 8;
        }
        if (carry != 0 && errors) errors->append(kSpoolPanic);
    }

    // Divides in place and returns the remainder.
    [[nodiscard]] uint32_t divide(uint32_t divisor) {
        // Long division from the top byte down. The remainder stays below the divisor, so each
        // quotient fits in a byte: 600 (bytes 2, 88) divided by 7 leaves 2, then 600 / 7 gives 85
        // and remainder 5. The divisor must not be 0.
        uint64_t rem = 0;
        for (uint8_t& b : bytes_) {
            uint64_t v = (rem << 8) | b;
            b = static_cast<uint8_t>(v / divisor);
            rem = v % divisor;
        }
        return static_cast<uint32_t>(rem);
    }

    // Digits in the given radix, most significant first, no leading zeros ("" for 0).
    template <typename DigitChar>
    [[nodiscard]] std::string digits(uint32_t radix, DigitChar digit_char) const {
        // Division destroys the number, so a copy is used. The remainders come out lowest digit
        // first, hence the reversal. The radix must be at least 2, as dividing by 1 would never
        // reach zero.
        MapNumber n = *this;
        std::string reversed;
        while (!n.is_zero()) reversed += digit_char(n.divide(radix));
        return std::string(reversed.rbegin(), reversed.rend());
    }

  private:
    std::array<uint8_t, kSpoolNumberBytes> bytes_{};
};

// Folds ASCII letters only, so the comparison of names does not depend on the locale.
[[nodiscard]] char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

// Greatest n from limit down to 1 for which the first n characters of text equal the first n
// characters of name without regard to case; 0 when there is none.
[[nodiscard]] size_t prefix_match(std::string_view text, std::string_view name, size_t limit) {
    // Counts down so that the longest match is found first: "siteA0001" against "sites" with limit
    // 5 fails at 5 and gives 4.
    for (size_t n = limit; n > 0; --n)
        if (text.size() >= n && name.size() >= n &&
            equal_nocase(text.substr(0, n), name.substr(0, n)))
            return n;
    return 0;
}

// Gives both separators one form, so that a local path and the spool directory can be compared and
// split alike.
[[nodiscard]] std::string slashes(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

[[nodiscard]] bool variant_long_names(const SpoolNameVariant& variant) {
    // An explicit choice in the variant wins; otherwise the file system of the spool directory is
    // asked, through the cache.
    if (variant.longNames) return *variant.longNames;
    return long_names_supported(variant.spoolDir);
}

// Digit value of a local character; characters outside the set count as 0.
[[nodiscard]] uint32_t local_digit(char c) {
    size_t pos = kSpoolLocalChars.find(c);
    return pos == std::string_view::npos ? 0 : static_cast<uint32_t>(pos);
}

}  // namespace

SpoolNameVariant spool_tool_variant(std::string spoolDir) {
    SpoolNameVariant v;
    v.spoolDir = std::move(spoolDir);
    v.missingRemotePanic = kSpoolToolPanic;
    return v;
}

std::string spool_shorten_name(std::string_view encoded, bool longNames) {
    if (longNames || encoded.size() <= kSpoolShortBase) return std::string(encoded);
    // The extension is the last three characters, but never starts inside the base. With a base of
    // 8, "abcdefghij" gives "abcdefgh.ij" and "abcdefghijklmn" gives "abcdefgh.lmn"; the
    // characters between are lost.
    size_t tail = encoded.size() - 3 > kSpoolShortBase ? encoded.size() - 3 : kSpoolShortBase;
    std::string out(encoded.substr(0, kSpoolShortBase));
    out += '.';
    out += encoded.substr(tail);
    return out;
}

bool spool_import(const SpoolNameVariant& variant, std::string_view canonical,
                  std::string_view remote, std::string* out, std::string* errors) {
    // The errors string must be given, as it is used without a test. The result is appended to
    // out, which can already hold the directory part when a later step returns false.
    if (remote.empty()) {
        errors->append(variant.missingRemotePanic);
        return false;
    }
    const size_t systemLength = std::min(remote.size(), kSpoolSystemMax);
    const size_t nodeLength = std::min(variant.nodeName.size(), kSpoolSystemMax);

    out->append(remote.substr(0, systemLength));
    *out += '/';

    std::string_view rest = canonical;
    // The type letter becomes a directory of its own, "C." turning into "C/", and is not part of
    // the encoded number. spool_export takes it back from the path.
    if (rest.size() >= 2 && rest[0] >= 'A' && rest[0] <= 'Z' && rest[1] == '.') {
        *out += rest[0];
        *out += '/';
        rest.remove_prefix(2);
    }

    const size_t systemMatch = prefix_match(rest, remote, systemLength);
    const size_t nodeMatch = prefix_match(rest, variant.nodeName, nodeLength);
    uint32_t prefixCode;
    // The matched name is replaced by a small code: 4 characters of the node name give 4, 4 of the
    // remote name give 32. On a tie the remote name wins.
    if (nodeMatch > systemMatch) {
        prefixCode = static_cast<uint32_t>(nodeMatch);
        rest.remove_prefix(nodeMatch);
    } else {
        prefixCode = static_cast<uint32_t>(8 * systemMatch);
        rest.remove_prefix(systemMatch);
    }

    // The code goes in before the characters, so a nonzero code ends up as the leading digit,
    // where spool_export looks for it.
    MapNumber number(prefixCode);
    for (char c : rest) {
        if (number.top_set()) break;  // the rest of the name is dropped
        number.multiply(kSpoolCanonicalRadix, errors);
        // A character below the base adds its negative digit as an unsigned 32-bit number.
        number.add(static_cast<uint32_t>(static_cast<unsigned char>(c)) - kSpoolCanonicalBase,
                   errors);
    }

    std::string encoded =
        number.digits(kSpoolLocalRadix, [](uint32_t d) { return kSpoolLocalChars[d]; });
    // The number is zero when there is nothing to encode, as for a bare "C.", and a file name
    // cannot be empty.
    if (encoded.empty()) {
        errors->append(kSpoolPanic);
        return false;
    }
    out->append(spool_shorten_name(encoded, variant_long_names(variant)));
    return true;
}

bool spool_export(const SpoolNameVariant& variant, std::string_view local, std::string_view remote,
                  std::string* out, std::string* errors) {
    // Relative local name: drop the spool directory and one separator after it.
    std::string relative = slashes(local);
    const std::string spoolDir = slashes(variant.spoolDir);
    // The spool directory is matched without regard to case. A path that does not begin with it is
    // taken as relative already.
    if (relative.size() >= spoolDir.size() &&
        equal_nocase(std::string_view(relative).substr(0, spoolDir.size()), spoolDir)) {
        relative.erase(0, spoolDir.size());
        if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    }

    // The parts are views into relative, which must not be changed while they are in use. Doubled
    // slashes give empty parts, which are left out.
    std::vector<std::string_view> parts;
    std::string_view rv = relative;
    while (!rv.empty()) {
        size_t slash = rv.find('/');
        std::string_view part = rv.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string_view::npos) break;
        rv.remove_prefix(slash + 1);
    }
    // The path needs system, type and encoded name. The system may be a shorter beginning of
    // remote, because spool_import cuts long names.
    if (parts.size() < 3 || parts[0].size() > remote.size() ||
        remote.substr(0, parts[0].size()) != parts[0] || parts[1].size() != 1) {
        errors->append(kSpoolPanic);
        return false;
    }

    std::string result;
    result += parts[1][0];
    result += '.';

    // The reverse of spool_import: the name is read as a number in the local radix and written out
    // in the canonical one.
    MapNumber number(0);
    const std::string_view encoded = parts[2];
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (number.top_set()) break;
        const char c = encoded[i];
        // Skip the dot that the 8.3 shortening inserted after a digit.
        if (c == '.' && i > 0 && kSpoolLocalChars.find(encoded[i - 1]) != std::string_view::npos)
            continue;
        number.multiply(kSpoolLocalRadix, errors);
        number.add(local_digit(c), errors);
    }

    const std::string digits = number.digits(kSpoolCanonicalRadix, [](uint32_t d) {
        return static_cast<char>(d + kSpoolCanonicalBase);
    });
    if (digits.empty()) {
        // An encoded name of zero digits ('!' only) never comes from importpath.
        out->append(result);
        errors->append(kSpoolPanic);
        return false;
    }
    // The first digit is the prefix code, and the matching characters are taken from remote: code
    // 32 gives 32 / 8 = 4 of them, code 4 gives 4.
    const uint32_t code = static_cast<unsigned char>(digits[0]) - kSpoolCanonicalBase;
    const size_t prefixLength = code > 8 ? code / 8 : code;
    result.append(remote.substr(0, std::min<size_t>(prefixLength, remote.size())));
    // With a string argument the 1 is a start position, not a count: everything after the prefix
    // code is appended.
    result.append(digits, 1);
    out->append(result);

    // The result is imported again and must give the same relative path, which shows up characters
    // counted as 0 and digits dropped on the way. By then out already holds the result, so a false
    // return can come with a name.
    std::string reimported;
    (void)spool_import(variant, result, remote, &reimported, errors);
    if (!equal_nocase(reimported, relative)) {
        errors->append("exportpath: **mapping error**\ninput  \"");
        errors->append(relative);
        errors->append("\"\nresult \"");
        errors->append(result);
        errors->append("\"\nimport \"");
        errors->append(reimported);
        errors->append("\"\n");
        return false;
    }
    return true;
}

namespace {
// The map is made on first use and shared by the lookup and the reset below.
std::map<std::string, bool>& long_name_cache() {
    static std::map<std::string, bool> cache;
    return cache;
}
}  // namespace

// Each directory string is asked about once and a "no" is kept like a "yes". A changed answer is
// seen only after spool_forget_long_names.
bool long_names_supported(const std::string& dir) {
    auto& cache = long_name_cache();
    auto it = cache.find(dir);
    if (it != cache.end()) return it->second;
    bool answer = platform_long_names(dir);
    cache.emplace(dir, answer);
    return answer;
}

void spool_forget_long_names() {
    long_name_cache().clear();
}

}  // namespace kestra
