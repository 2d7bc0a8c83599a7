// SPDX-License-Identifier: GPL-2.0-or-later
// regex: the pattern language of the configuration (see regex.h).
//
// The compiler is a recursive-descent parser that builds the program bottom-up from
// position-independent fragments (every jump is relative to its own instruction), so that a
// repetition can simply wrap the fragment of its atom. The matcher advances all threads of the
// program together over the text, one state set per text position, and seeds a new thread at
// every start position; it answers "does some part of the text match" exactly as a complete
// backtracking search would, in time bounded by text length times program size.
#include "support/regex.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace kestra {

namespace {

// Program layout: magic, hint flags, first character, then the instructions, ending in Match.
constexpr unsigned char kMagic = 0x9C;
constexpr size_t kHeaderSize = 3;
constexpr size_t kMaxProgram = 32766;
constexpr int kMaxGroups = 9;
constexpr size_t kSetBytes = 32;  // one bit per byte value

constexpr unsigned char kHintAnchored = 1;   // every match begins at the start of the text
constexpr unsigned char kHintFirstChar = 2;  // every match begins with the first-character byte

enum Op : unsigned char {
    kOpMatch = 1,
    kOpChar,  // one byte operand
    kOpAny,
    kOpSet,  // kSetBytes of bitmap
    kOpBol,
    kOpEol,
    kOpWordA,  // \<
    kOpWordZ,  // \>
    kOpSplit,  // two signed 16-bit offsets: preferred, other
    kOpJmp,    // one signed 16-bit offset
};

constexpr size_t kSplitSize = 5;
constexpr size_t kJmpSize = 3;

// Size of the instruction with this opcode, 0 for no instruction.
size_t op_size(unsigned char op) {
    switch (op) {
        case kOpMatch:
        case kOpAny:
        case kOpBol:
        case kOpEol:
        case kOpWordA:
        case kOpWordZ:
            return 1;
        case kOpChar:
            return 2;
        case kOpSet:
            return 1 + kSetBytes;
        case kOpSplit:
            return kSplitSize;
        case kOpJmp:
            return kJmpSize;
        default:
            return 0;
    }
}

RegexErrorHook g_errorHook = nullptr;
size_t g_lastSteps = 0;  // instructions the last match visited

void report(const char* text) {
    if (g_errorHook != nullptr) g_errorHook(text);
}

bool is_word(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_repeat(int c) {
    return c == '*' || c == '+' || c == '?';
}

void put_offset(std::string& code, long offset) {
    auto v = static_cast<uint16_t>(static_cast<int16_t>(offset));
    code.push_back(static_cast<char>(v & 0xFF));
    code.push_back(static_cast<char>(v >> 8));
}

long get_offset(const std::string& prog, size_t at) {
    auto v = static_cast<uint16_t>(static_cast<unsigned char>(prog[at]) |
                                   (static_cast<unsigned char>(prog[at + 1]) << 8));
    return static_cast<int16_t>(v);
}

void put_split(std::string& code, long preferred, long other) {
    code.push_back(static_cast<char>(kOpSplit));
    put_offset(code, preferred);
    put_offset(code, other);
}

void put_jmp(std::string& code, long offset) {
    code.push_back(static_cast<char>(kOpJmp));
    put_offset(code, offset);
}

// What every match of a fragment is known to begin with (for the start hints).
struct Lead {
    enum Kind { kNone, kBol, kChar } kind = kNone;
    unsigned char ch = 0;
};

struct Fragment {
    std::string code;
    bool width = false;  // cannot match the empty string
    Lead lead;
};

class Compiler {
  public:
    explicit Compiler(std::string_view pattern) : pat_(pattern) {}

    // The complete program, or nullopt with error() set.
    std::optional<std::string> compile();
    const char* error() const { return error_; }

  private:
    int peek() const { return pos_ < pat_.size() ? static_cast<unsigned char>(pat_[pos_]) : -1; }
    bool fail(const char* text) {
        error_ = text;
        return false;
    }
    // False (and the program marked too big) when a fragment of this size cannot be kept.
    bool room(size_t size) {
        if (size > kMaxProgram) tooBig_ = true;
        return !tooBig_;
    }

    bool parse_alternation(bool paren, Fragment& out);
    bool parse_branch(Fragment& out);
    bool parse_piece(Fragment& out);
    bool parse_atom(Fragment& out);
    bool parse_set(Fragment& out);

    std::string_view pat_;
    size_t pos_ = 0;
    int groups_ = 0;
    bool tooBig_ = false;
    const char* error_ = "internal urp";
};

std::optional<std::string> Compiler::compile() {
    Fragment top;
    if (!parse_alternation(false, top)) return std::nullopt;
    if (tooBig_ || kHeaderSize + top.code.size() + 1 > kMaxProgram) {
        fail("regexp too big");
        return std::nullopt;
    }
    std::string prog;
    prog.reserve(kHeaderSize + top.code.size() + 1);
    unsigned char hints = 0;
    if (top.lead.kind == Lead::kBol) hints |= kHintAnchored;
    if (top.lead.kind == Lead::kChar) hints |= kHintFirstChar;
    prog.push_back(static_cast<char>(kMagic));
    prog.push_back(static_cast<char>(hints));
    prog.push_back(static_cast<char>(top.lead.ch));
    prog += top.code;
    prog.push_back(static_cast<char>(kOpMatch));
    return prog;
}

// expression: branch { ('|' | line feed) branch }, inside a group when paren is set.
bool Compiler::parse_alternation(bool paren, Fragment& out) {
    if (paren && ++groups_ > kMaxGroups) return fail("too many ()");
    std::vector<Fragment> branches;
    while (true) {
        Fragment b;
        if (!parse_branch(b)) return false;
        branches.push_back(std::move(b));
        int c = peek();
        if (c != '|' && c != '\n') break;
        ++pos_;
    }
    if (paren) {
        if (peek() != ')') return fail("unmatched ()");
        ++pos_;
    } else if (peek() != -1) {
        return fail(peek() == ')' ? "unmatched ()" : "junk on end");
    }

    out.width = true;
    for (const Fragment& b : branches) out.width = out.width && b.width;
    out.lead = branches.size() == 1 ? branches[0].lead : Lead{};
    if (branches.size() == 1) {
        out.code = std::move(branches[0].code);
        return true;
    }
    // b1 | b2 | ... | bk:  split(+, next) b1 jmp(end)  split(+, next) b2 jmp(end) ... bk
    size_t total = 0;
    for (const Fragment& b : branches) total += b.code.size() + kSplitSize + kJmpSize;
    total -= kSplitSize + kJmpSize;
    if (!room(total)) return true;
    out.code.reserve(total);
    for (size_t i = 0; i < branches.size(); ++i) {
        const std::string& code = branches[i].code;
        if (i + 1 == branches.size()) {
            out.code += code;
            break;
        }
        put_split(out.code, kSplitSize, static_cast<long>(kSplitSize + code.size() + kJmpSize));
        out.code += code;
        put_jmp(out.code, static_cast<long>(total - out.code.size()));
    }
    return true;
}

// branch: { piece }, possibly empty.
bool Compiler::parse_branch(Fragment& out) {
    bool first = true;
    for (int c = peek(); c != -1 && c != '|' && c != '\n' && c != ')'; c = peek()) {
        Fragment p;
        if (!parse_piece(p)) return false;
        if (first) out.lead = p.lead;
        first = false;
        out.width = out.width || p.width;
        if (room(out.code.size() + p.code.size())) out.code += p.code;
    }
    return true;
}

// piece: atom [ '*' | '+' | '?' ]
bool Compiler::parse_piece(Fragment& out) {
    Fragment atom;
    if (!parse_atom(atom)) return false;
    int op = peek();
    if (!is_repeat(op)) {
        out = std::move(atom);
        return true;
    }
    if (!atom.width && op != '?') return fail("*+ operand could be empty");
    ++pos_;
    if (is_repeat(peek())) return fail("nested *?+");

    out.width = op == '+';
    const auto len = static_cast<long>(atom.code.size());
    if (!room(atom.code.size() + kSplitSize + kJmpSize)) return true;
    switch (op) {
        case '*':  // L: split(+, end) atom jmp(L)
            put_split(out.code, kSplitSize, static_cast<long>(kSplitSize) + len + kJmpSize);
            out.code += atom.code;
            put_jmp(out.code, -(len + static_cast<long>(kSplitSize)));
            break;
        case '+':  // L: atom split(L, +)
            out.code = std::move(atom.code);
            put_split(out.code, -len, kSplitSize);
            break;
        default:  // split(+, end) atom
            put_split(out.code, kSplitSize, static_cast<long>(kSplitSize) + len);
            out.code += atom.code;
            break;
    }
    return true;
}

bool Compiler::parse_atom(Fragment& out) {
    int c = peek();
    ++pos_;
    auto single = [&out](Op op) { out.code.push_back(static_cast<char>(op)); };
    auto literal = [&out](int ch) {
        out.code.push_back(static_cast<char>(kOpChar));
        out.code.push_back(static_cast<char>(ch));
        out.width = true;
        out.lead = Lead{Lead::kChar, static_cast<unsigned char>(ch)};
    };
    switch (c) {
        case '^':
            single(kOpBol);
            out.lead.kind = Lead::kBol;
            return true;
        case '$':
            single(kOpEol);
            return true;
        case '.':
            single(kOpAny);
            out.width = true;
            return true;
        case '[':
            return parse_set(out);
        case '(':
            return parse_alternation(true, out);
        case -1:
        case '|':
        case '\n':
        case ')':
            return fail("internal urp");  // a branch stops before these
        case '?':
        case '+':
        case '*':
            return fail("?+* follows nothing");
        case '\\':
            c = peek();
            ++pos_;
            if (c == -1) return fail("trailing \\");
            if (c == '<') {
                single(kOpWordA);
            } else if (c == '>') {
                single(kOpWordZ);
            } else {
                literal(c);
            }
            return true;
        default:
            literal(c);
            return true;
    }
}

// After '[': [ '^' ] [ ']' | '-' ] { member | lo '-' hi } ']'. A backslash is a member.
bool Compiler::parse_set(Fragment& out) {
    std::string bits(kSetBytes, '\0');
    auto add = [&bits](unsigned c) {
        bits[c >> 3] = static_cast<char>(bits[c >> 3] | (1 << (c & 7)));
    };
    bool complement = false;
    if (peek() == '^') {
        complement = true;
        ++pos_;
    }
    if (peek() == ']' || peek() == '-') {  // a member when it stands first
        add(static_cast<unsigned>(peek()));
        ++pos_;
    }
    for (int c = peek(); c != -1 && c != ']'; c = peek()) {
        ++pos_;
        if (c != '-') {
            add(static_cast<unsigned>(c));
            continue;
        }
        int hi = peek();
        if (hi == -1 || hi == ']') {  // '-' just before the end is a member
            add('-');
            continue;
        }
        // The range starts at the character written before the '-'.
        auto lo = static_cast<unsigned char>(pat_[pos_ - 2]);
        if (lo > hi) return fail("invalid [] range");
        for (unsigned v = lo; v <= static_cast<unsigned>(hi); ++v) add(v);
        ++pos_;
    }
    if (peek() != ']') return fail("unmatched []");
    ++pos_;
    if (complement) {
        for (char& b : bits) b = static_cast<char>(~b);
    }
    bits[0] = static_cast<char>(bits[0] & ~1);  // the end of the text is never a member
    out.code.push_back(static_cast<char>(kOpSet));
    out.code += bits;
    out.width = true;
    return true;
}

enum class Step { kGoOn, kMatched, kError };

// The state sets of one match: each thread is the offset of a consuming instruction.
class Matcher {
  public:
    Matcher(const std::string& prog, std::string_view text)
        : prog_(prog), text_(text), mark_(prog.size(), 0) {}
    int run();

  private:
    Step add(std::vector<size_t>& list, size_t start, size_t pos, size_t stamp);
    Step error(const char* text) {
        report(text);
        return Step::kError;
    }

    const std::string& prog_;
    std::string_view text_;
    std::vector<size_t> mark_;  // stamp of the state set an instruction was last added to
    std::vector<size_t> stack_;
    size_t stamp_ = 0;
};

// Adds the thread at instruction start and everything reachable from it without consuming a
// character at text position pos.
Step Matcher::add(std::vector<size_t>& list, size_t start, size_t pos, size_t stamp) {
    const size_t n = text_.size();
    stack_.clear();
    stack_.push_back(start);
    while (!stack_.empty()) {
        size_t pc = stack_.back();
        stack_.pop_back();
        if (pc < kHeaderSize || pc >= prog_.size()) return error("corrupted pointers");
        if (mark_[pc] == stamp) continue;
        mark_[pc] = stamp;
        ++g_lastSteps;
        auto op = static_cast<unsigned char>(prog_[pc]);
        size_t size = op_size(op);
        if (size == 0) return error("memory corruption");
        if (pc + size > prog_.size()) return error("corrupted pointers");
        auto here = [&](size_t at) { return static_cast<unsigned char>(text_[at]); };
        switch (op) {
            case kOpMatch:
                return Step::kMatched;
            case kOpChar:
            case kOpAny:
            case kOpSet:
                list.push_back(pc);
                break;
            case kOpBol:
                if (pos == 0) stack_.push_back(pc + size);
                break;
            case kOpEol:
                if (pos == n) stack_.push_back(pc + size);
                break;
            case kOpWordA:
                if (pos < n && is_word(here(pos)) && (pos == 0 || !is_word(here(pos - 1))))
                    stack_.push_back(pc + size);
                break;
            case kOpWordZ:
                if (pos == n || !is_word(here(pos))) stack_.push_back(pc + size);
                break;
            case kOpSplit:  // the preferred branch is taken first
                stack_.push_back(
                    static_cast<size_t>(static_cast<long>(pc) + get_offset(prog_, pc + 3)));
                stack_.push_back(
                    static_cast<size_t>(static_cast<long>(pc) + get_offset(prog_, pc + 1)));
                break;
            case kOpJmp:
                stack_.push_back(
                    static_cast<size_t>(static_cast<long>(pc) + get_offset(prog_, pc + 1)));
                break;
            default:
                return error("internal foulup");
        }
    }
    return Step::kGoOn;
}

int Matcher::run() {
    if (prog_.size() <= kHeaderSize) {
        report("corrupted program");
        return 0;
    }
    const auto hints = static_cast<unsigned char>(prog_[1]);
    const auto first = prog_[2];
    const bool anchored = (hints & kHintAnchored) != 0;
    const bool firstChar = (hints & kHintFirstChar) != 0;
    const size_t n = text_.size();

    std::vector<size_t> current;
    std::vector<size_t> next;
    size_t stamp = ++stamp_;
    size_t pos = 0;
    if (firstChar) pos = text_.find(first);
    while (pos != std::string_view::npos && pos <= n) {
        if ((!anchored || pos == 0) && (!firstChar || (pos < n && text_[pos] == first))) {
            Step s = add(current, kHeaderSize, pos, stamp);
            if (s != Step::kGoOn) return s == Step::kMatched ? 1 : 0;
        }
        if (current.empty()) {
            // No thread alive: jump to the next position where a match could begin.
            if (anchored || pos >= n) return 0;
            pos = firstChar ? text_.find(first, pos + 1) : pos + 1;
            stamp = ++stamp_;
            continue;
        }
        if (pos == n) return 0;
        const auto c = static_cast<unsigned char>(text_[pos]);
        next.clear();
        const size_t nextStamp = ++stamp_;
        for (size_t pc : current) {
            bool ok = false;
            switch (static_cast<unsigned char>(prog_[pc])) {
                case kOpChar:
                    ok = static_cast<unsigned char>(prog_[pc + 1]) == c;
                    break;
                case kOpAny:
                    ok = true;
                    break;
                default:  // kOpSet
                    ok = ((static_cast<unsigned char>(prog_[pc + 1 + (c >> 3)]) >> (c & 7)) & 1) !=
                         0;
                    break;
            }
            if (!ok) continue;
            Step s =
                add(next, pc + op_size(static_cast<unsigned char>(prog_[pc])), pos + 1, nextStamp);
            if (s != Step::kGoOn) return s == Step::kMatched ? 1 : 0;
        }
        std::swap(current, next);
        stamp = nextStamp;
        ++pos;
    }
    return 0;
}

std::string_view up_to_nul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

}  // namespace

struct Regex {
    std::string program;
};

void RegexDeleter::operator()(Regex* r) const {
    std::default_delete<Regex>()(r);
}

void regex_set_error_hook(RegexErrorHook hook) {
    g_errorHook = hook;
}

RegexPtr regex_compile(std::string_view pattern) {
    Compiler compiler(up_to_nul(pattern));
    std::optional<std::string> program = compiler.compile();
    if (!program) {
        report(compiler.error());
        return nullptr;
    }
    auto regex = std::make_unique<Regex>();
    regex->program = std::move(*program);
    return RegexPtr(regex.release());
}

int regex_match(const Regex* program, std::string_view text) {
    g_lastSteps = 0;
    if (program == nullptr) {
        report("NULL parameter");
        return 0;
    }
    if (program->program.empty() || static_cast<unsigned char>(program->program[0]) != kMagic) {
        report("corrupted program");
        return 0;
    }
    return Matcher(program->program, up_to_nul(text)).run();
}

void regexlist_append(std::string_view pattern, RegexList& list) {
    list.push_back(RegexEntry{std::string(pattern), regex_compile(pattern)});
}

const RegexEntry* regexlist_find(std::string_view text, const RegexList& list) {
    for (const RegexEntry& entry : list) {
        if (entry.program && regex_match(entry.program.get(), text) == 1) return &entry;
    }
    return nullptr;
}

void regexlist_free(RegexList& list) {
    list.clear();
}

bool regex_test_poke(Regex* program, size_t offset, unsigned char value) {
    if (program == nullptr || offset >= program->program.size()) return false;
    program->program[offset] = static_cast<char>(value);
    return true;
}

size_t regex_test_last_steps() {
    return g_lastSteps;
}

size_t regex_test_program_size(const Regex* program) {
    return program == nullptr ? 0 : program->program.size();
}

}  // namespace kestra
