// SPDX-License-Identifier: GPL-2.0-or-later
// gatedlog: the record of gated messages (see gatedlog.h).
#include "support/gatedlog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "support/platform.h"

namespace kestra {

namespace {

constexpr size_t kKeyDigits = 32;
// The key of the line that closes an output's lines: only then do they count.
constexpr char kClosingDigits[] = "00000000000000000000000000000000";
static_assert(sizeof kClosingDigits == kKeyDigits + 1);
const std::string kClosingKey(kClosingDigits);
constexpr std::time_t kSecondsPerDay = 24 * 60 * 60;
// A message delivered on its own takes two lines of the record, its key and its packet's
// closing line, of 57 bytes each; a batch of messages in one output takes fewer.
constexpr size_t kUsualMessageBytes = 114;

// A set of digests in one array (open addressing): the record holds a key per gated message,
// and a run that delivers one mail reads all of them, so a key costs its 16 bytes and no
// allocation of its own. Zero marks a free slot; a zero digest is stored as one.
template <typename DigestType>
class DigestSet {
  public:
    using Digest = DigestType;
    // True when the digest was not in the set.
    bool insert(Digest d) {
        if (d == 0) d = 1;
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        size_t i = slot_of(d);
        while (slots_[i] != 0) {
            if (slots_[i] == d) return false;
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = d;
        ++count_;
        return true;
    }
    [[nodiscard]] bool contains(Digest d) const {
        if (slots_.empty()) return false;
        if (d == 0) d = 1;
        for (size_t i = slot_of(d); slots_[i] != 0; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == d) return true;
        return false;
    }
    [[nodiscard]] size_t size() const { return count_; }
    // Room for n digests without growing. A set is filled to three quarters at most: the
    // slots are zeroed page by page, and a run asks about few digests.
    void reserve(size_t n) {
        if (slots_.size() * 3 < n * 4) rehash(std::bit_ceil(n * 4 / 3 + 1));
    }

  private:
    // The digest's bits folded and spread over the slots: the low bits of an FNV digest
    // alone vary too little between similar texts.
    [[nodiscard]] size_t slot_of(Digest d) const {
        uint64_t folded = uint64_t(d);
        if constexpr (sizeof(Digest) > sizeof(uint64_t)) folded ^= uint64_t(d >> 64);
        return size_t((folded * 0x9e3779b97f4a7c15ULL) >> shift_);
    }
    void grow() { rehash(slots_.size() * 2); }
    // Moves the digests into a table of `slots` slots (a power of two, 64 at least).
    void rehash(size_t slots) {
        std::vector<Digest> old;
        old.swap(slots_);
        slots_.assign(std::max<size_t>(64, slots), 0);
        shift_ = 64 - std::countr_zero(slots_.size());
        count_ = 0;
        for (Digest d : old)
            if (d != 0) insert(d);
    }
    std::vector<Digest> slots_;  // a power of two in size
    int shift_ = 64;             // 64 less the bits of a slot number
    size_t count_ = 0;
};

using KeySet = DigestSet<unsigned __int128>;
// The outputs are asked about only for the staged output an interrupted run left: 64 bits
// tell them apart well enough, and a page of them holds 512.
using OutputSet = DigestSet<uint64_t>;

// The value of each hex digit a key uses; 16 for any other byte.
constexpr std::array<uint8_t, 256> kHexValue = [] {
    std::array<uint8_t, 256> table{};
    table.fill(16);
    for (int c = 0; c < 10; ++c) table['0' + c] = uint8_t(c);
    for (int c = 0; c < 6; ++c) table['a' + c] = uint8_t(10 + c);
    return table;
}();

// Sixteen hex digits as a number; `bad` gets a bit set when one of them is no such digit.
uint64_t hex16(const char* digits, uint64_t& bad) {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight digits at a time, one in each byte of a word (the first in the lowest byte).
        constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        auto eight = [&bad](const char* p) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            bad |= word & kHigh;  // no byte of eight bits
            // Below 0x80 a byte plus at most 0x50 stays in its byte: each sum's high bit
            // says whether the byte reached the bound.
            const uint64_t x = word & ~kHigh;
            const uint64_t digit = (x + (0x80 - '0') * kOnes) & ~(x + (0x80 - '9' - 1) * kOnes);
            const uint64_t letter = (x + (0x80 - 'a') * kOnes) & ~(x + (0x80 - 'f' - 1) * kOnes);
            bad |= ~(digit | letter) & kHigh;
            // '0'..'9' keep their low four bits, 'a'..'f' (bit 6 set) add nine to theirs.
            uint64_t v = (x & 0x0f * kOnes) + ((x >> 6) & kOnes) * 9;
            v = __builtin_bswap64(v);  // the first digit is the highest
            v = (v | v >> 4) & 0x00ff00ff00ff00ffULL;
            v = (v | v >> 8) & 0x0000ffff0000ffffULL;
            return (v | v >> 16) & 0xffffffffULL;
        };
        return eight(digits) << 32 | eight(digits + 8);
    } else {
        uint64_t value = 0;
        for (size_t i = 0; i < 16; ++i) {
            const unsigned v = kHexValue[static_cast<unsigned char>(digits[i])];
            bad |= v & 16;
            value = value << 4 | (v & 15);
        }
        return value;
    }
}

// A key's 32 hex digits as its digest; none for anything else.
std::optional<KeySet::Digest> key_digest(std::string_view key) {
    if (key.size() != kKeyDigits) return std::nullopt;
    uint64_t bad = 0;
    const uint64_t high = hex16(key.data(), bad), low = hex16(key.data() + kKeyDigits / 2, bad);
    if (bad != 0) return std::nullopt;
    return KeySet::Digest(high) << 64 | low;
}

// An output's name as a digest, for the set of outputs the record names. It never leaves the
// run, so any spread of 64 bits does; this one takes eight bytes at a time.
OutputSet::Digest output_digest(std::string_view output) {
    uint64_t a = 0x9e3779b97f4a7c15ULL ^ output.size(), b = 0xc2b2ae3d27d4eb4fULL;
    for (size_t i = 0; i < output.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, output.data() + i, std::min<size_t>(8, output.size() - i));
        a = (a ^ word) * 0xff51afd7ed558ccdULL;
        a ^= a >> 33;
        b = (b ^ word) * 0xc4ceb9fe1a85ec53ULL;
        b ^= b >> 29;
    }
    a = (a ^ b) * 0x9e3779b97f4a7c15ULL;
    return a ^ (a >> 32);
}

struct Record {
    std::string path;
    FilePtr out;
    KeySet keys;
    OutputSet outputs;
    std::vector<std::string> gathered;  // lines not yet written
    // The outputs the gathered lines name, with the time of their last line: each gets its
    // closing line after all the key lines.
    std::vector<std::pair<std::string, std::time_t>> closing;
    bool broken = false;  // a commit failed
    // Read for lookups: the file as opened, searched for each question until the record is
    // read whole after all.
    bool lookup = false;
    InputFile source;
    std::time_t cutoff = 0;
    int questions = 0;
};
Record g_record;

struct Line {
    std::time_t time = 0;
    KeySet::Digest key = 0;  // zero: the closing line
    std::string_view output;
};

// Eight decimal digits as a number; none when a byte is no digit.
std::optional<uint32_t> decimal8(const char* digits) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        uint64_t word;
        std::memcpy(&word, digits, sizeof word);
        // A digit keeps 3 as its high half, and so does the digit plus 6.
        if (((word & 0xf0 * kOnes) | (((word + 6 * kOnes) & 0xf0 * kOnes) >> 4)) != 0x33 * kOnes)
            return std::nullopt;
        // The first digit is in the lowest byte: pairs, then fours, then the eight.
        word -= '0' * kOnes;
        word = word * 10 + (word >> 8);
        word = ((word & 0x000000ff000000ffULL) * (100 + (1000000ULL << 32)) +
                ((word >> 16) & 0x000000ff000000ffULL) * (1 + (10000ULL << 32))) >>
               32;
        return uint32_t(word);
    } else {
        uint32_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if (unsigned(digits[i] - '0') >= 10) return std::nullopt;
            value = value * 10 + unsigned(digits[i] - '0');
        }
        return value;
    }
}

// The seconds that begin a line and the offset of the blank after them; none when the line
// does not begin so.
std::optional<std::pair<long long, size_t>> seconds_field(std::string_view text) {
    // Ten digits (the years 2001 to 2286) the short way.
    constexpr size_t kUsual = 10;
    if (text.size() > kUsual && text[kUsual] == ' ' && unsigned(text[8] - '0') < 10 &&
        unsigned(text[9] - '0') < 10) {
        if (std::optional<uint32_t> high = decimal8(text.data()))
            return std::pair(*high * 100LL + (text[8] - '0') * 10 + (text[9] - '0'), kUsual);
    }
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    long long seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + blank, seconds);
    if (ec != std::errc() || end != text.data() + blank || seconds < 0) return std::nullopt;
    return std::pair(seconds, blank);
}

// True when the text holds a blank, a tab or a carriage return.
bool has_blank(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r'))
            return true;
    return false;
}

// "<seconds> <32 hex digits> <output>" (without the line feed); none for anything else. Every
// run of the gateway reads every line, so the usual line takes the short way.
std::optional<Line> parse_line(std::string_view text) {
    std::optional<std::pair<long long, size_t>> seconds = seconds_field(text);
    if (!seconds) return std::nullopt;
    Line line;
    line.time = std::time_t(seconds->first);
    text.remove_prefix(seconds->second + 1);
    if (text.size() < kKeyDigits + 2 || text[kKeyDigits] != ' ') return std::nullopt;
    // Every other line is a closing line: its key needs no reading.
    if (std::memcmp(text.data(), kClosingDigits, kKeyDigits) != 0) {
        std::optional<KeySet::Digest> key = key_digest(text.substr(0, kKeyDigits));
        if (!key) return std::nullopt;
        line.key = *key;
    }
    line.output = text.substr(kKeyDigits + 1);
    if (has_blank(line.output)) return std::nullopt;
    return line;
}

// Hands the file's lines to visit a block at a time: visit(block, offset) gets one or more
// whole lines with their line feeds and the file offset where they begin, and returns false
// to stop. A last line without its line feed comes last, as a block of its own. The file is
// read by offset from its start, up to `limit` bytes or to its end, in pieces of `room`
// bytes, left unzeroed; a line longer than half of them doubles them. 0, or the errno value
// of a failed read.
template <typename Visit>
int each_block(const InputFile& in, size_t room, uint64_t limit, Visit&& visit) {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(room);
    size_t held = 0;      // the start of a line not yet ended, at the front of the buffer
    uint64_t offset = 0;  // the file offset of the buffer's first byte
    while (offset + held < limit) {
        if (room - held < room / 2) {
            std::unique_ptr<char[]> larger = std::make_unique_for_overwrite<char[]>(room * 2);
            std::memcpy(larger.get(), buffer.get(), held);
            buffer = std::move(larger);
            room *= 2;
        }
        const size_t want = size_t(std::min<uint64_t>(room - held, limit - offset - held));
        const long n = platform_read_input_at(in, offset + held, buffer.get() + held, want);
        if (n < 0 && platform_errno() == EINTR) continue;
        if (n < 0) return platform_errno();
        if (n == 0) break;  // the end (or a file shorter than it was)
        held += size_t(n);
        const void* lastNl = memrchr(buffer.get(), '\n', held);
        if (!lastNl) continue;
        const size_t whole = size_t(static_cast<const char*>(lastNl) - buffer.get()) + 1;
        if (!visit(std::string_view(buffer.get(), whole), offset)) return 0;
        std::memmove(buffer.get(), buffer.get() + whole, held - whole);
        held -= whole;
        offset += whole;
    }
    if (held > 0) (void)visit(std::string_view(buffer.get(), held), offset);
    return 0;
}

// Hands each line of the file, with its line feed (a last line may lack it), to visit; the
// file is read by its descriptor in large pieces. 0, or the errno value of a failed read.
template <typename Visit>
int each_line(const InputFile& in, Visit&& visit) {
    // Small: each fresh page costs a fault, about as much as a few reads of a page cached.
    // An eighth of the record, a page at least, keeps both few.
    const size_t room = std::clamp<size_t>(std::bit_ceil(size_t(in.size() / 8)), 4096, 65536);
    return each_block(in, room, UINT64_MAX, [&visit](std::string_view block, uint64_t) {
        while (!block.empty()) {
            const size_t nl = block.find('\n');
            const size_t stop = nl == std::string_view::npos ? block.size() : nl + 1;
            visit(block.substr(0, stop));
            block.remove_prefix(stop);
        }
        return true;
    });
}

// Writes the lines of the record that keep says stay as its new contents: temporary file,
// sync, rename, sync of the directory.
int rewrite(const std::string& path, const std::vector<bool>& keep) {
    InputFile in = platform_open_input(path);
    if (!in) return platform_errno();
    size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::optional<std::string> temp = platform_make_temp(dir, ".kestra-gated-");
    if (!temp) return platform_errno();
    FilePtr fp = platform_fopen(*temp, "wb");
    int err = fp ? 0 : platform_errno();
    size_t index = 0;
    if (err == 0) {
        err = each_line(in, [&](std::string_view line) {
            if (index < keep.size() && keep[index++] && err == 0 &&
                std::fwrite(line.data(), 1, line.size(), fp.get()) != line.size())
                err = EIO;
        });
    }
    if (fp) {
        int closeErr = platform_sync_close(std::move(fp));
        if (err == 0) err = closeErr;
    }
    if (err == 0) err = platform_rename(*temp, path);
    if (err != 0) {
        (void)platform_remove(*temp);
        return err;
    }
    return platform_sync_dir(dir);
}

}  // namespace

void GatedDigest::add(std::string_view part) {
    static constexpr unsigned __int128 kPrime = (unsigned __int128)(1) << 88 | 0x13b;
    for (char c : part) {
        hash_ ^= static_cast<unsigned char>(c);
        hash_ *= kPrime;
    }
    hash_ *= kPrime;  // the zero byte that ends the part
}

std::string GatedDigest::key() const {
    unsigned __int128 hash = hash_;
    std::string key(kKeyDigits, '0');
    for (size_t i = kKeyDigits; i-- > 0;) {
        key[i] = "0123456789abcdef"[unsigned(hash & 15)];
        hash >>= 4;
    }
    return key;
}

std::string gated_key(std::initializer_list<std::string_view> parts) {
    GatedDigest digest;
    for (std::string_view part : parts) digest.add(part);
    return digest.key();
}

namespace {

// Reads the record's lines into the sets: 0 or the errno value of
// a failed read. keep receives a bit for each line, whether it stays; prunedLines and
// tornLines count the lines past their keeping time and those that count for nothing else.
int read_whole(const InputFile& in, std::time_t cutoff, std::vector<bool>& keep,
               size_t& prunedLines, size_t& tornLines) {
    // Room for the keys and outputs of a record of that size saves growing the sets line by
    // line; the sets are zeroed, page by page, so room for twice as many costs pages.
    g_record.keys.reserve(size_t(in.size() / kUsualMessageBytes));
    g_record.outputs.reserve(size_t(in.size() / kUsualMessageBytes));
    // The lines of an output count once its closing line follows them: a run killed while
    // writing them leaves none of its keys known, so the output is removed and its input
    // gated whole again, never published with part of its keys missing. The key lines of
    // outputs not yet closed wait here (a commit's few), with their line numbers.
    struct Waiting {
        std::string output;
        KeySet::Digest key;
        size_t index;
    };
    std::vector<Waiting> waiting;
    int err = each_line(in, [&](std::string_view text) {
        const size_t index = keep.size();
        keep.push_back(false);
        std::optional<Line> line;
        if (text.back() == '\n') line = parse_line(text.substr(0, text.size() - 1));
        if (!line) {
            ++tornLines;
            return;
        }
        if (line->time < cutoff) {
            ++prunedLines;
            return;
        }
        if (line->key != 0) {
            waiting.push_back({std::string(line->output), line->key, index});
            return;
        }
        const OutputSet::Digest output = output_digest(line->output);
        std::erase_if(waiting, [&](const Waiting& w) {
            if (w.output != line->output) return false;
            g_record.keys.insert(w.key);
            keep[w.index] = true;
            return true;
        });
        g_record.outputs.insert(output);
        keep[index] = true;
    });
    tornLines += waiting.size();
    return err;
}

// What the last `window` bytes of the record say of its last commit, which only a crash can
// have cut short: whole (it ends with closing lines, and every key line before them names an
// output one of them closes), cut short, or not seen whole in the window.
enum class LastCommit { Whole, Cut, Unseen };
LastCommit last_commit(const InputFile& in, size_t window) {
    const uint64_t size = in.size();
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(window);
    size_t got = 0;
    while (got < window) {
        const long n =
            platform_read_input_at(in, size - window + got, buffer.get() + got, window - got);
        if (n < 0 && platform_errno() == EINTR) continue;
        if (n <= 0) return LastCommit::Cut;  // read whole, which says why
        got += size_t(n);
    }
    std::string_view text(buffer.get(), window);
    if (text.empty() || text.back() != '\n') return LastCommit::Cut;
    text.remove_suffix(1);
    std::vector<std::string_view> closed;  // the outputs of the closing lines at the end
    bool keyLines = false;
    while (!text.empty()) {
        const size_t nl = text.rfind('\n');
        // The first line of a window that begins within the file may be cut: it is not read.
        if (nl == std::string_view::npos && window < size) return LastCommit::Unseen;
        const std::string_view lineText = nl == std::string_view::npos ? text : text.substr(nl + 1);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
        const std::optional<Line> line = parse_line(lineText);
        if (!line) return LastCommit::Cut;
        if (line->key == 0) {
            if (keyLines) return LastCommit::Whole;  // the end of the commit before
            closed.push_back(line->output);
        } else {
            if (std::find(closed.begin(), closed.end(), line->output) == closed.end())
                return LastCommit::Cut;
            keyLines = true;
        }
    }
    return keyLines ? LastCommit::Whole : LastCommit::Cut;  // the file is this one commit
}

// The last commit is whole. It is looked for in the last 4 KiB, then in twice as much, up to
// 256 KiB; a commit larger than that, or a failed read, has the record read whole.
bool last_commit_whole(const InputFile& in) {
    for (size_t window = 4096;; window *= 2) {
        const bool all = window >= in.size();
        switch (last_commit(in, all ? size_t(in.size()) : window)) {
            case LastCommit::Whole:
                return true;
            case LastCommit::Cut:
                return false;
            case LastCommit::Unseen:
                if (all || window >= 262144) return false;
        }
    }
}

// Hands each whole line of the record as opened that holds the needle to visit, with the
// offset where the line ends, until visit returns false: 0, or the errno value of a failed
// read. A last line without its line feed is no line.
template <typename Visit>
int each_line_holding(const InputFile& in, std::string_view needle, Visit&& visit) {
    // A search reads every byte once and keeps none: a small buffer, few fresh pages.
    const size_t room = std::clamp<size_t>(
        std::bit_ceil(size_t(std::min<uint64_t>(in.size(), 16384))), 4096, 16384);
    return each_block(in, room, in.size(), [&](std::string_view block, uint64_t offset) {
        if (block.back() != '\n') return true;
        const char* data = block.data();
        size_t at = 0;
        while (const void* hit =
                   memmem(data + at, block.size() - at, needle.data(), needle.size())) {
            const size_t pos = size_t(static_cast<const char*>(hit) - data);
            const void* before = memrchr(data, '\n', pos);
            const size_t begin = before ? size_t(static_cast<const char*>(before) - data) + 1 : 0;
            const size_t end = block.find('\n', pos);
            if (!visit(block.substr(begin, end - begin), offset + end + 1)) return false;
            at = end + 1;
        }
        return true;
    });
}

// The closing line " <32 zeros> <output>" as the record writes it, with its line feed.
std::string closing_needle(std::string_view output) {
    std::string needle = " ";
    needle += kClosingDigits;
    needle += ' ';
    needle += output;
    needle += '\n';
    return needle;
}

// A line past `after` closes the output within its keeping time; none when the file could
// not be read.
std::optional<bool> closed_after(std::string_view output, uint64_t after) {
    bool found = false;
    const int err = each_line_holding(
        g_record.source, closing_needle(output), [&](std::string_view text, uint64_t end) {
            const std::optional<Line> line = parse_line(text);
            found = end > after && line && line->key == 0 && line->output == output &&
                    line->time >= g_record.cutoff;
            return !found;
        });
    if (err != 0) return std::nullopt;
    return found;
}

// A run that asks more than this many questions has the record read whole: each question
// costs a search of the file.
constexpr int kLookupQuestions = 32;

// Reads the record of a lookup run whole after all; false when that failed, and the run
// goes on searching.
bool read_rest() {
    std::vector<bool> keep;
    size_t pruned = 0, torn = 0;
    if (read_whole(g_record.source, g_record.cutoff, keep, pruned, torn) != 0) return false;
    g_record.lookup = false;
    g_record.source = InputFile();
    return true;
}

// True when a lookup run answers by searching the file; false once the record is read whole
// (it is, at the question past kLookupQuestions).
bool searching() {
    if (!g_record.lookup) return false;
    return ++g_record.questions <= kLookupQuestions || !read_rest();
}

}  // namespace

int gated_open(const std::string& path, std::time_t now, int keepDays, size_t* pruned, size_t* torn,
               GatedReading reading) {
    gated_close();
    size_t prunedLines = 0, tornLines = 0;
    const std::time_t cutoff = now - std::time_t(keepDays) * kSecondsPerDay;
    // Which lines stay, one bit a line: the file is written anew from them, should it be.
    std::vector<bool> keep;
    if (InputFile in = platform_open_input(path)) {
        if (reading == GatedReading::Lookup && last_commit_whole(in)) {
            g_record.lookup = true;
            g_record.source = std::move(in);
            g_record.cutoff = cutoff;
        } else if (int err = read_whole(in, cutoff, keep, prunedLines, tornLines); err != 0) {
            gated_close();
            return err;
        }
    } else if (int err = platform_errno(); err != ENOENT) {
        return err;
    }
    if (pruned) *pruned = 0;
    if (torn) *torn = tornLines;
    // Lines past their keeping time count no more; the file is written anew without them
    // once they are a quarter of it, so that steady traffic does not rewrite it for every
    // delivery. A torn line goes at once, so that the next line starts a line of its own.
    if (tornLines > 0 || (prunedLines > 0 && prunedLines * 4 >= keep.size())) {
        if (int err = rewrite(path, keep); err != 0) {
            gated_close();
            return err;
        }
        if (pruned) *pruned = prunedLines;
    }
    g_record.out = platform_fopen(path, "ab");
    if (!g_record.out) {
        int err = platform_errno();
        gated_close();
        return err;
    }
    g_record.path = path;
    return 0;
}

bool gated_is_open() {
    return bool(g_record.out);
}

bool gated_known(const std::string& key) {
    std::optional<KeySet::Digest> d = key_digest(key);
    if (!d || *d == 0) return false;  // the closing lines' key is no message's
    if (g_record.keys.contains(*d)) return true;
    // The question that has the record read whole finds the key in it.
    if (!searching()) return g_record.keys.contains(*d);
    // The key lines of the key within their keeping time, each counted once its output's
    // closing line follows. A read that fails leaves the key unknown, as a record that
    // cannot be opened does: a message may then reach its recipient twice, never not at all.
    std::vector<std::pair<std::string, uint64_t>> candidates;  // output, end of the key line
    const int err =
        each_line_holding(g_record.source, key, [&](std::string_view text, uint64_t end) {
            const std::optional<Line> line = parse_line(text);
            if (line && line->key == *d && line->time >= g_record.cutoff)
                candidates.emplace_back(std::string(line->output), end);
            return true;
        });
    if (err != 0) return false;
    for (const auto& [output, end] : candidates)
        if (closed_after(output, end).value_or(false)) return true;
    return false;
}

void gated_note(const std::string& key) {
    if (!g_record.out) return;
    if (std::optional<KeySet::Digest> d = key_digest(key)) g_record.keys.insert(*d);
}

bool gated_names(const std::string& output) {
    // A read that fails names the output: a staged output is then published rather than
    // removed, and its message reaches its recipient twice at worst, never not at all.
    if (searching()) return closed_after(output, 0).value_or(true);
    return g_record.outputs.contains(output_digest(output));
}

void gated_add(const std::string& key, const std::string& output, std::time_t now) {
    std::optional<KeySet::Digest> digest = key_digest(key);
    if (!g_record.out || !digest || key == kClosingKey || output.empty()) return;
    g_record.gathered.push_back(std::to_string(static_cast<long long>(now)) + " " + key + " " +
                                output + "\n");
    auto it = std::find_if(g_record.closing.begin(), g_record.closing.end(),
                           [&output](const auto& c) { return c.first == output; });
    if (it == g_record.closing.end())
        g_record.closing.emplace_back(output, now);
    else
        it->second = std::max(it->second, now);
    g_record.keys.insert(*digest);
}

int gated_commit() {
    if (!g_record.out || g_record.gathered.empty()) return 0;
    int err = 0;
    for (const auto& [output, time] : g_record.closing)
        g_record.gathered.push_back(std::to_string(static_cast<long long>(time)) + " " +
                                    kClosingKey + " " + output + "\n");
    for (const std::string& line : g_record.gathered)
        if (err == 0 && std::fwrite(line.data(), 1, line.size(), g_record.out.get()) != line.size())
            err = EIO;
    if (err == 0) err = platform_sync(g_record.out.get());
    // What reached the record names output that exists, a torn last line is dropped by the
    // next run, and no line is written after a failure, so none is glued onto a torn one.
    if (err != 0) {
        g_record.out.reset();
        g_record.broken = true;
    }
    g_record.gathered.clear();
    g_record.closing.clear();
    return err;
}

bool gated_broken() {
    return g_record.broken;
}

size_t gated_size() {
    if (g_record.lookup) (void)read_rest();
    return g_record.keys.size();
}

void gated_close() {
    g_record = Record{};
}

}  // namespace kestra
