// SPDX-License-Identifier: GPL-2.0-or-later
// bodylines: the body lines of one message, in memory or, for a large message, in a
// temporary file of the state directory.
//
// DESCRIPTION
//   BodyLines collects the body lines the message reader hands it. A body stays in memory up
//   to kBodyMemoryMax bytes (text plus per-line bookkeeping); when spill_into named a
//   directory, a larger body moves to a temporary file there ("kestra.spill.XXXXXX") and
//   every further line goes to the file, so a message of any size costs the same memory.
//   The file is unlinked as soon as it is open: it vanishes with the body, and a run that
//   dies leaves at most a name that body_spill_clear_leftovers removes at the next start.
//   A body without a spill directory, or whose file cannot be made, stays in memory.
//   BodyCursor reads the lines back one at a time, from the start or from a position an
//   earlier cursor reported; any number of cursors may read one body, one after another or
//   interleaved (a recipient, a crosspost, a look ahead into a multipart). In memory the
//   body is a MessageLines: the text of all its lines in one buffer and where each line ends, so
//   a line costs its bytes and one offset, not an allocation of its own (lines(), begin/end
//   and indexing give views into it).
//
// DIAGNOSTICS
//   failed() on the body tells that a line could not be written to its file; failed() on a
//   cursor that a read failed (next() then says false as at the end). The caller keeps the
//   job. "Could not write a temporary file in %s" (level 4) when no spill file can be made.
//
// SECURITY
//   Lines are outside text without line feeds (the job stream splits at them), so a line
//   feed ends each line in the file and NUL bytes pass. The file is created with mkstemp's
//   mode (owner only) and is never opened by name again. A cursor holds at most one read piece
//   and one line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/lists.h"
#include "support/platform.h"

namespace kestra {

// A body holds at most this much in memory (text and bookkeeping) before it is spilled.
inline constexpr uint64_t kBodyMemoryMax = uint64_t(1) << 20;
// What a line in memory counts against that bound beside its text (the message reader counts
// the same way).
inline constexpr uint64_t kBodyLineOverhead = sizeof(std::string) + 16;
// The name prefix of spill files in the state directory.
inline constexpr std::string_view kBodySpillPrefix = "kestra.spill.";

// Where a cursor stands: the index of the next line and, in a spill file, its byte offset.
struct BodyPosition {
    size_t index = 0;
    uint64_t offset = 0;
};

// The open spill file of one body; cursors read it through their own positions.
struct BodySpill {
    FilePtr file;
    uint64_t end = 0;        // bytes of the lines that count (a dropped last line is past it)
    uint64_t lastStart = 0;  // offset of the last line
    bool writing = true;     // the stream's last operation was a write
    bool failed = false;     // a write failed
};

class BodyCursor {
  public:
    // The lines of a list, from a position.
    explicit BodyCursor(const StringList& lines, BodyPosition from = {});
    // The lines held in one buffer, from a position.
    explicit BodyCursor(const MessageLines& lines, BodyPosition from = {});
    // The lines of a spill file, from a position.
    BodyCursor(BodySpill& spill, BodyPosition from);

    // The next line into `line` (valid until the next call); false at the end or on a read
    // error.
    [[nodiscard]] bool next(std::string_view& line);
    [[nodiscard]] BodyPosition position() const;
    // A new cursor over the same lines from a position.
    [[nodiscard]] BodyCursor at(BodyPosition from) const;
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    [[nodiscard]] bool fill();

    const StringList* lines_ = nullptr;
    const MessageLines* block_ = nullptr;
    BodySpill* spill_ = nullptr;
    size_t index_ = 0;
    uint64_t readAt_ = 0;  // file offset after the piece in buffer_
    std::string buffer_;
    size_t pos_ = 0;
    std::string line_;  // a line that ran over the end of a piece
    bool failed_ = false;
};

// For tests: bodies made from now on spill beyond this many bytes (0 restores
// kBodyMemoryMax).
void body_set_memory_max(uint64_t bytes);
// The bound a body made now gets.
[[nodiscard]] uint64_t body_memory_max();

class BodyLines {
  public:
    using value_type = std::string_view;
    using iterator = MessageLines::const_iterator;
    using const_iterator = MessageLines::const_iterator;

    BodyLines() = default;
    BodyLines(BodyLines&&) = default;
    BodyLines& operator=(BodyLines&&) = default;

    // A body larger than kBodyMemoryMax moves into a spill file in dir ("": never).
    void spill_into(std::string dir) { spillDir_ = std::move(dir); }
    // Appends one line (without line feed).
    void add(std::string_view line) {
        if (!spill_ && held_ + line.size() + kBodyLineOverhead <= memoryMax_) {
            lines_.push_back(line);
            held_ += line.size() + kBodyLineOverhead;
            return;
        }
        add_beyond(line);
    }
    // Removes the last line when it is `text`.
    void drop_last_if(std::string_view text);
    // An empty body that spills into the same directory from its first line on, when this
    // body is spilled; else an empty body that stays in memory.
    [[nodiscard]] BodyLines empty_like() const;

    [[nodiscard]] bool spilled() const { return spill_ != nullptr; }
    [[nodiscard]] bool failed() const { return failed_ || (spill_ && spill_->failed); }
    // Records that the body misses lines (a copy could not read all of its source).
    void mark_failed() { failed_ = true; }
    [[nodiscard]] size_t size() const { return spill_ ? count_ : lines_.size(); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] BodyCursor cursor(BodyPosition from = {}) const;

    // The lines while the body is in memory (empty once it is spilled).
    [[nodiscard]] const MessageLines& lines() const { return lines_; }
    [[nodiscard]] std::string_view operator[](size_t i) const { return lines_[i]; }
    [[nodiscard]] const_iterator begin() const { return lines_.begin(); }
    [[nodiscard]] const_iterator end() const { return lines_.end(); }
    // A body in memory: its lines handed out as a list to change, and put back from one.
    // Neither moves the body into a spill file.
    [[nodiscard]] StringList take_lines();
    void put_lines(const StringList& lines);
    // Passes every line of a body in memory through edit.
    void edit_lines(void (*edit)(std::string&));

    // Equal when the body is in memory and holds exactly these lines.
    friend bool operator==(const BodyLines& body, const StringList& lines) {
        return !body.spilled() && body.lines_ == lines;
    }

  private:
    // A line that goes into the spill file, or that makes the body pass its bound.
    [[gnu::noinline]] void add_beyond(std::string_view line);
    // Kept out of add(), which runs for every line.
    [[gnu::noinline]] [[nodiscard]] bool start_spill();
    [[gnu::noinline]] void write_line(std::string_view line);

    MessageLines lines_;
    uint64_t held_ = 0;
    uint64_t memoryMax_ = body_memory_max();  // the bound when the body was made
    std::string spillDir_;
    bool spillRefused_ = false;
    std::unique_ptr<BodySpill> spill_;
    size_t count_ = 0;
    bool failed_ = false;
};

// Removes spill files that an interrupted run left in dir, older than the run that starts
// at startTime; the count removed.
int body_spill_clear_leftovers(const std::string& dir, std::time_t startTime);

}  // namespace kestra
