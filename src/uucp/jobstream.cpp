// SPDX-License-Identifier: GPL-2.0-or-later
// jobstream: a job's data read line by line (see jobstream.h).
#include "uucp/jobstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "support/platform.h"

namespace kestra {

JobStream::JobStream(std::FILE* fp, uint64_t limit) : fp_(fp), limit_(limit) {}

JobStream::JobStream(const InputFile& file, uint64_t limit) : file_(&file), limit_(limit) {}

void JobStream::grow(size_t need, size_t keep) {
    // Doubling keeps a long line from being copied once per piece.
    need = std::max(need, 2 * capacity_);
    auto bigger = std::make_unique_for_overwrite<char[]>(need);
    if (keep > 0) std::memcpy(bigger.get(), buffer_.get(), keep);
    buffer_ = std::move(bigger);
    capacity_ = need;
}

bool JobStream::fill() {
    if (eof_ || error_ || stopped_ || (!fp_ && (!file_ || !*file_))) return false;
    size_t want = kJobReadPiece;
    if (failAfter_ != 0) {
        if (read_ >= failAfter_) {
            error_ = true;
            return false;
        }
        want = size_t(std::min<uint64_t>(want, failAfter_ - read_));
    }
    // The unread rest of the last piece (part of one line) moves to the front, so the
    // buffer holds that line and one piece at most.
    if (capacity_ - end_ < want) {
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        if (capacity_ - end_ < want) grow(end_ + std::max(want, kJobReadPiece), end_);
    }
    for (;;) {
        long n = file_ ? platform_read_input(*file_, buffer_.get() + end_, want)
                       : platform_read_raw(fp_, buffer_.get() + end_, want);
        if (n > 0) {
            read_ += uint64_t(n);
            end_ += size_t(n);
            // A short read that reaches the size the file had is its end: no read to find
            // nothing follows. One that goes past it (the file grew) reads on to the end.
            if (file_ && size_t(n) < want && read_ == file_->size()) eof_ = true;
            return true;
        }
        if (n < 0 && platform_errno() == EINTR) {
            // A signal broke the wait for data: a stop request ends the stream here.
            if (!platform_stop_requested()) continue;
            stopped_ = true;
        } else if (n < 0) {
            error_ = true;
        } else {
            eof_ = true;
        }
        return false;
    }
}

void JobStream::unread(std::vector<Pending> lines) {
    pending_.insert(pending_.begin(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
}

JobStream::Read JobStream::next(std::string_view& line, uint64_t* bytes) {
    if (!pending_.empty()) {
        given_ = std::move(pending_.front().text);
        if (bytes) *bytes = pending_.front().bytes;
        pending_.pop_front();
        line = given_;
        return Read::Line;
    }
    line = {};
    size_t searched = pos_;  // no line feed in buffer_[pos_, searched)
    for (;;) {
        const void* nl = end_ > searched
                             ? std::memchr(buffer_.get() + searched, '\n', end_ - searched)
                             : nullptr;
        const size_t stop = nl ? size_t(static_cast<const char*>(nl) - buffer_.get()) : end_;
        if (uint64_t(stop - pos_) > limit_) {
            // The caller abandons the stream; nothing of it is kept.
            pos_ = end_ = 0;
            return Read::TooLong;
        }
        if (nl) {
            size_t length = stop - pos_;
            if (length > 0 && buffer_[stop - 1] == '\r') --length;
            line = std::string_view(buffer_.get() + pos_, length);
            pos_ = stop + 1;
            if (bytes) *bytes = uint64_t(length) + 1;
            return Read::Line;
        }
        const size_t held = end_ - pos_;
        if (!fill()) break;
        searched = pos_ + held;
    }
    if (stopped_ || error_) {
        pos_ = end_ = 0;
        return stopped_ ? Read::Stopped : Read::Error;
    }
    // A last line without its line feed still counts when it holds anything.
    if (pos_ == end_) return Read::End;
    line = std::string_view(buffer_.get() + pos_, end_ - pos_);
    if (bytes) *bytes = uint64_t(line.size());
    pos_ = end_;
    return Read::Line;
}

JobStream::Read JobStream::next(std::string& line, uint64_t* bytes) {
    std::string_view view;
    const Read read = next(view, bytes);
    line.assign(view);
    return read;
}

std::optional<MessageEnd> message_end_of(JobStream::Read read, std::string& line) {
    switch (read) {
        case JobStream::Read::Line:
            return std::nullopt;
        case JobStream::Read::End:
            line.clear();
            return MessageEnd::End;
        case JobStream::Read::TooLong:
            return MessageEnd::TooLarge;
        case JobStream::Read::Error:
            return MessageEnd::Error;
        case JobStream::Read::Stopped:
            return MessageEnd::Stopped;
    }
    return MessageEnd::Error;
}

}  // namespace kestra
