// SPDX-License-Identifier: GPL-2.0-or-later
// jobstream: a job's data read line by line -- an rmail file, a news batch, a batched-SMTP
// file, or the output of an unpacking command.
//
// DESCRIPTION
//   JobStream reads the descriptor of a stdio stream, or an input file held by its
//   descriptor (InputFile), in 64 KiB pieces into a buffer of its own (stdio's buffer stays
//   unused) and hands out one line at a time, without its line
//   feed: as a view into that buffer, valid until the next call, or copied into the caller's
//   string. Lines are found with memchr; only a line that spans two pieces is moved, to the
//   front of the buffer. The stream is text: a carriage return directly before a line feed is
//   dropped (a neighbour that writes CR LF lines gates exactly like one that writes LF); any
//   other carriage return stays in the line. Each line's byte count is its length after that
//   rule plus one for its line feed (none for a last line without one). An input file ends
//   where a read that brings what was read to the size it had when opened comes back short
//   (a regular file's short read is its end), without a last read that finds nothing; a
//   stream (a pipe, standard input) ends at a read of nothing. message_end_of is the
//   one mapping from what next() said to how a message reader ends (MessageEnd).
//
// DIAGNOSTICS
//   next() says Line, End (nothing more), TooLong (the line passed the stream's limit),
//   Error (the stream reported a read error) or Stopped (a stop signal interrupted a read
//   that was waiting for data). Nothing here logs.
//
// SECURITY
//   The data comes from outside. No line may grow beyond the limit given at construction
//   (kJobMessageMax by default), so one stream never holds more than one bounded line plus one
//   piece in memory. The stream given must not have been read through stdio. Bytes are not
//   interpreted; NUL bytes pass through.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

namespace kestra {

// The largest message (and so the largest line) a job may hold in memory.
inline constexpr uint64_t kJobMessageMax = uint64_t(256) << 20;
// The piece in which the stream is read and a long line grows.
inline constexpr size_t kJobReadPiece = 65536;

// How a reader of one message left the stream: Stop -- at a stop line, which it left in the
// caller's line buffer; End -- the stream is exhausted; TooLarge -- the message passed the
// stream's limit; Error -- the stream reported a read error; Stopped -- a stop request
// interrupted the read; OutputFailed -- the message was read but what it became could not be
// written (a packet not created or cut short): the job must stay for the next run.
enum class MessageEnd { Stop, End, TooLarge, Error, Stopped, OutputFailed };

class JobStream {
  public:
    enum class Read { Line, End, TooLong, Error, Stopped };

    // The stream stays the caller's; limit bounds a line and, for the readers, a message.
    explicit JobStream(std::FILE* fp, uint64_t limit = kJobMessageMax);
    // The same for an input file, which must outlive the stream.
    explicit JobStream(const InputFile& file, uint64_t limit = kJobMessageMax);
    JobStream(const JobStream&) = delete;
    JobStream& operator=(const JobStream&) = delete;

    // One line handed back to the stream, with its byte count.
    struct Pending {
        std::string text;
        uint64_t bytes = 0;
    };

    // The next line as a view that stays valid until the next call of next() or unread().
    // *bytes receives its byte count.
    [[nodiscard]] Read next(std::string_view& line, uint64_t* bytes = nullptr);
    // The next line into line (replacing its contents).
    [[nodiscard]] Read next(std::string& line, uint64_t* bytes = nullptr);
    // Gives lines back: next() hands them out again, in this order, before anything else.
    void unread(std::vector<Pending> lines);
    [[nodiscard]] uint64_t limit() const { return limit_; }
    // For tests: the stream reports a read error once this many bytes were read from it, as a
    // disk that fails part-way would (0: never).
    void fail_after(uint64_t bytes) { failAfter_ = bytes; }

  private:
    // Reads one more piece behind the unread data; false at the end, on an error or a stop.
    [[nodiscard]] bool fill();

    // Grows the buffer to hold at least `need` bytes (twice what it held at least), keeping its
    // first `keep`.
    void grow(size_t need, size_t keep);

    std::FILE* fp_ = nullptr;
    const InputFile* file_ = nullptr;
    uint64_t limit_;
    // Not zeroed when it grows: only buffer_[pos_, end_) is ever looked at.
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    size_t pos_ = 0;  // the unread data is buffer_[pos_, end_)
    size_t end_ = 0;
    std::deque<Pending> pending_;
    std::string given_;  // the line handed back that next() handed out last
    uint64_t failAfter_ = 0;
    uint64_t read_ = 0;
    bool eof_ = false;
    bool error_ = false;
    bool stopped_ = false;
};

// How a message reader ends on what next() said: none for a Line (the reader goes on); End
// (with the line buffer cleared, as no stop line is left in it), TooLarge for TooLong, Error
// or Stopped.
[[nodiscard]] std::optional<MessageEnd> message_end_of(JobStream::Read read, std::string& line);

}  // namespace kestra
