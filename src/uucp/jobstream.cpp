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

bool JobStream::fill() {
    if (eof_ || error_ || stopped_ || !fp_) return false;
    piece_.resize(kJobReadPiece);
    if (failAfter_ != 0) {
        if (read_ >= failAfter_) {
            error_ = true;
            piece_.clear();
            pos_ = 0;
            return false;
        }
        piece_.resize(size_t(std::min<uint64_t>(kJobReadPiece, failAfter_ - read_)));
    }
    for (;;) {
        size_t n = std::fread(piece_.data(), 1, piece_.size(), fp_);
        read_ += n;
        bool interrupted = std::ferror(fp_) && platform_errno() == EINTR;
        if (interrupted) std::clearerr(fp_);
        if (n > 0) {
            piece_.resize(n);
            pos_ = 0;
            return true;
        }
        if (interrupted) {
            // A signal broke the wait for data: a stop request ends the stream here.
            if (!platform_stop_requested()) continue;
            stopped_ = true;
        } else if (std::ferror(fp_)) {
            error_ = true;
        } else {
            eof_ = true;
        }
        piece_.clear();
        pos_ = 0;
        return false;
    }
}

void JobStream::unread(std::vector<Pending> lines) {
    pending_.insert(pending_.begin(), std::make_move_iterator(lines.begin()),
                    std::make_move_iterator(lines.end()));
}

JobStream::Read JobStream::next(std::string& line, uint64_t* bytes) {
    if (!pending_.empty()) {
        line = std::move(pending_.front().text);
        if (bytes) *bytes = pending_.front().bytes;
        pending_.pop_front();
        return Read::Line;
    }
    line.clear();
    for (;;) {
        if (pos_ >= piece_.size() && !fill()) break;
        const char* start = piece_.data() + pos_;
        size_t avail = piece_.size() - pos_;
        const void* nl = std::memchr(start, '\n', avail);
        size_t take = nl ? size_t(static_cast<const char*>(nl) - start) : avail;
        if (uint64_t(line.size()) + take > limit_) {
            // The caller abandons the stream; nothing of it is kept.
            line.clear();
            return Read::TooLong;
        }
        line.append(start, take);
        if (nl) {
            pos_ += take + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (bytes) *bytes = uint64_t(line.size()) + 1;
            return Read::Line;
        }
        pos_ += take;
    }
    if (stopped_) return Read::Stopped;
    if (error_) return Read::Error;
    // A last line without its line feed still counts when it holds anything.
    if (line.empty()) return Read::End;
    if (bytes) *bytes = uint64_t(line.size());
    return Read::Line;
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
