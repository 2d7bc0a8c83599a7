// SPDX-License-Identifier: GPL-2.0-or-later
// bodylines: message body lines in memory or in a spill file (see bodylines.h).
#include "toss/bodylines.h"

#include <algorithm>
#include <cstring>

#include "driver/gateway.h"

namespace kestra {

namespace {

// A cursor reads a spill file in pieces of this size.
constexpr size_t kSpillReadPiece = 65536;

uint64_t g_memoryMax = kBodyMemoryMax;

}  // namespace

BodyCursor::BodyCursor(const StringList& lines, BodyPosition from)
    : lines_(&lines), index_(from.index) {}

BodyCursor::BodyCursor(const MessageLines& lines, BodyPosition from)
    : block_(&lines), index_(from.index) {}

BodyCursor::BodyCursor(BodySpill& spill, BodyPosition from)
    : spill_(&spill), index_(from.index), readAt_(from.offset) {}

BodyCursor BodyCursor::at(BodyPosition from) const {
    if (lines_) return BodyCursor(*lines_, from);
    if (block_) return BodyCursor(*block_, from);
    return BodyCursor(*spill_, from);
}

BodyPosition BodyCursor::position() const {
    return BodyPosition{index_, readAt_ - (buffer_.size() - pos_)};
}

bool BodyCursor::fill() {
    buffer_.clear();
    pos_ = 0;
    if (failed_ || readAt_ >= spill_->end) return false;
    std::FILE* fp = spill_->file.get();
    if (spill_->writing && std::fflush(fp) != 0) {
        failed_ = true;
        return false;
    }
    spill_->writing = false;
    // Other cursors of the body may have moved the stream: every piece is read from its
    // own offset.
    if (std::fseek(fp, long(readAt_), SEEK_SET) != 0) {
        failed_ = true;
        return false;
    }
    const size_t want = size_t(std::min<uint64_t>(kSpillReadPiece, spill_->end - readAt_));
    buffer_.resize(want);
    const size_t got = std::fread(buffer_.data(), 1, want, fp);
    if (got != want) {
        failed_ = true;
        buffer_.clear();
        return false;
    }
    readAt_ += got;
    return true;
}

bool BodyCursor::next(std::string_view& line) {
    if (lines_) {
        if (index_ >= lines_->size()) return false;
        line = (*lines_)[index_++];
        return true;
    }
    if (block_) {
        if (index_ >= block_->size()) return false;
        line = (*block_)[index_++];
        return true;
    }
    bool partial = false;
    for (;;) {
        if (pos_ >= buffer_.size() && !fill()) return false;  // every line ends with its LF
        const char* start = buffer_.data() + pos_;
        const size_t avail = buffer_.size() - pos_;
        const void* lf = std::memchr(start, '\n', avail);
        if (!lf) {
            if (!partial) line_.clear();
            line_.append(start, avail);
            partial = true;
            pos_ = buffer_.size();
            continue;
        }
        const size_t length = size_t(static_cast<const char*>(lf) - start);
        pos_ += length + 1;
        ++index_;
        if (!partial) {
            line = std::string_view(start, length);
        } else {
            line_.append(start, length);
            line = line_;
        }
        return true;
    }
}

bool BodyLines::start_spill() {
    if (spillRefused_) return false;
    FilePtr file = platform_open_unnamed_temp(spillDir_, std::string(kBodySpillPrefix));
    if (!file) {
        // The body stays in memory, as large as it is: the message is still gated.
        log_line(4, "Could not write a temporary file in %s", spillDir_.c_str());
        spillRefused_ = true;
        return false;
    }
    spill_ = std::make_unique<BodySpill>();
    spill_->file = std::move(file);
    count_ = 0;
    MessageLines held;
    std::swap(held, lines_);
    held_ = 0;
    for (std::string_view line : held) write_line(line);
    return true;
}

void BodyLines::write_line(std::string_view line) {
    BodySpill& s = *spill_;
    std::FILE* fp = s.file.get();
    if (!s.writing) {
        // A cursor read last: writing goes on at the end of the lines that count.
        if (std::fseek(fp, long(s.end), SEEK_SET) != 0) s.failed = true;
        s.writing = true;
    }
    if (std::fwrite(line.data(), 1, line.size(), fp) != line.size() || std::fputc('\n', fp) == EOF)
        s.failed = true;
    s.lastStart = s.end;
    s.end += line.size() + 1;
    ++count_;
}

void BodyLines::add_beyond(std::string_view line) {
    if (spill_) {
        write_line(line);
        return;
    }
    // The line that passes the bound is held until the whole body moves into the file.
    lines_.push_back(line);
    held_ += line.size() + kBodyLineOverhead;
    if (!spillDir_.empty()) (void)start_spill();
}

void body_set_memory_max(uint64_t bytes) {
    g_memoryMax = bytes == 0 ? kBodyMemoryMax : bytes;
}

uint64_t body_memory_max() {
    return g_memoryMax;
}

void BodyLines::drop_last_if(std::string_view text) {
    if (!spill_) {
        if (!lines_.empty() && lines_.back() == text) {
            held_ -= lines_.back().size() + kBodyLineOverhead;
            lines_.pop_back();
        }
        return;
    }
    BodySpill& s = *spill_;
    if (count_ == 0 || s.end - s.lastStart != text.size() + 1) return;
    BodyCursor last(s, BodyPosition{count_ - 1, s.lastStart});
    std::string_view line;
    if (!last.next(line) || line != text) return;
    s.end = s.lastStart;
    --count_;
    // The line before is unknown now; a second drop finds no line of the right size.
    s.lastStart = s.end + 1;
}

StringList BodyLines::take_lines() {
    StringList list = lines_;
    lines_.clear();
    return list;
}

void BodyLines::put_lines(const StringList& lines) {
    lines_ = lines;
}

void BodyLines::edit_lines(void (*edit)(std::string&)) {
    MessageLines edited;
    std::string line;
    for (std::string_view view : lines_) {
        line.assign(view);
        edit(line);
        edited.push_back(line);
    }
    std::swap(edited, lines_);
}

BodyLines BodyLines::empty_like() const {
    BodyLines body;
    body.spillDir_ = spillDir_;
    if (spill_) (void)body.start_spill();
    return body;
}

BodyCursor BodyLines::cursor(BodyPosition from) const {
    return spill_ ? BodyCursor(*spill_, from) : BodyCursor(lines_, from);
}

int body_spill_clear_leftovers(const std::string& dir, std::time_t startTime) {
    if (dir.empty()) return 0;
    std::string prefix = dir;
    ensure_trailing(prefix, '/');
    const int64_t startNs = int64_t(startTime) * 1000000000;
    StringList doomed;
    (void)platform_each_dir_entry(dir, std::string(kBodySpillPrefix) + "*", [&](const DirEntry& e) {
        // A file of this run (or of a run beside it) stays.
        if (!e.isDir && e.mtimeNs < startNs) doomed.push_back(e.name);
    });
    int removed = 0;
    for (const std::string& name : doomed) {
        const std::string path = prefix + name;
        if (platform_file_kind(path) != FileKind::Regular || platform_remove(path) != 0) continue;
        log_line(3, "Removed %s, left by an interrupted run", path.c_str());
        ++removed;
    }
    return removed;
}

}  // namespace kestra
