// SPDX-License-Identifier: GPL-2.0-or-later
// pktbytes: bounds-checked reading of packet bytes.
//
// DESCRIPTION
//   ByteView reads little-endian fields at fixed offsets of a byte span (the packet header).
//   PktStream reads a packet file front to back through one buffer of kPktReadBuffer bytes,
//   filled by single large reads of the file's descriptor (stdio's buffer stays unused):
//   single bytes, 16-bit little-endian words, fixed-size blocks, NUL-terminated strings of
//   any length and text lines, the last also as views into the buffer.
//
// DIAGNOSTICS
//   Nothing here logs. A read past the end of the span or of the file gives none (or a short
//   block); the caller decides what a short read means.
//
// SECURITY
//   Packets come from outside. No read leaves its span or buffer; a string grows only with the
//   bytes the file really holds, so memory stays within the size of the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

namespace kestra {

inline constexpr size_t kPktReadBuffer = 131072;

class ByteView {
  public:
    explicit ByteView(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] std::optional<uint8_t> u8(size_t offset) const {
        if (offset >= bytes_.size()) return std::nullopt;
        return bytes_[offset];
    }
    [[nodiscard]] std::optional<uint16_t> u16le(size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
        return uint16_t(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    [[nodiscard]] std::optional<uint32_t> u32le(size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
        return uint32_t(bytes_[offset]) | (uint32_t(bytes_[offset + 1]) << 8) |
               (uint32_t(bytes_[offset + 2]) << 16) | (uint32_t(bytes_[offset + 3]) << 24);
    }
    size_t size() const { return bytes_.size(); }

  private:
    std::span<const uint8_t> bytes_;
};

// Sequential reader over an open file (not owned) that has not been read through stdio.
class PktStream {
  public:
    // One byte more than a fill: a NUL behind the data ends every scan for a line's end.
    explicit PktStream(std::FILE* fp) : fp_(fp), buffer_(kPktReadBuffer + 1) {}
    // The next byte, or none at the end of the file.
    [[nodiscard]] std::optional<uint8_t> byte() {
        if (pos_ == len_ && !refill()) return std::nullopt;
        return uint8_t(buffer_[pos_++]);
    }
    [[nodiscard]] std::optional<uint16_t> u16le() {
        auto lo = byte();
        if (!lo) return std::nullopt;
        auto hi = byte();
        if (!hi) return std::nullopt;
        return uint16_t(*lo | (*hi << 8));
    }
    // Up to n bytes appended to out; the number read.
    size_t block(size_t n, std::vector<uint8_t>& out) {
        size_t got = 0;
        while (got < n) {
            if (pos_ == len_ && !refill()) break;
            size_t take = std::min(n - got, len_ - pos_);
            out.insert(out.end(), buffer_.begin() + long(pos_),
                       buffer_.begin() + long(pos_ + take));
            pos_ += take;
            got += take;
        }
        return got;
    }
    // Bytes up to the next NUL (not stored). Line feeds become carriage returns. False when
    // the file ends before the NUL (out then holds what was there).
    [[nodiscard]] bool cstr(std::string& out) {
        out.clear();
        for (;;) {
            if (pos_ == len_ && !refill()) return false;
            const uint8_t* start = buffer_.data() + pos_;
            const void* nul = std::memchr(start, 0, len_ - pos_);
            size_t take = nul ? size_t(static_cast<const uint8_t*>(nul) - start) : len_ - pos_;
            size_t from = out.size();
            out.append(reinterpret_cast<const char*>(start), take);
            for (size_t i = from; i < out.size(); ++i)
                if (out[i] == '\n') out[i] = '\r';
            pos_ += take;
            if (nul) {
                ++pos_;
                return true;
            }
        }
    }
    // Bytes of a text line: up to (not including) the next CR, LF or NUL, which is consumed
    // and returned as the terminator (none at the end of the file).
    [[nodiscard]] std::optional<uint8_t> line(std::string& out) {
        out.clear();
        for (;;) {
            if (pos_ == len_ && !refill()) return std::nullopt;
            size_t i = pos_ + line_run();
            out.append(reinterpret_cast<const char*>(buffer_.data() + pos_), i - pos_);
            pos_ = i;
            if (i < len_) {
                ++pos_;
                return buffer_[i];
            }
        }
    }
    // As line(), the bytes as a view: into the buffer, valid until the next read, when the
    // line lies in one fill; else copied into spill, which the view then shows.
    [[nodiscard]] std::optional<uint8_t> line_view(std::string_view& out, std::string& spill) {
        out = {};
        if (pos_ == len_ && !refill()) return std::nullopt;
        size_t i = pos_ + line_run();
        if (i < len_) {
            out = std::string_view(reinterpret_cast<const char*>(buffer_.data() + pos_), i - pos_);
            pos_ = i + 1;
            return buffer_[i];
        }
        std::optional<uint8_t> end = line(spill);
        out = spill;
        return end;
    }
    // The next byte without taking it.
    [[nodiscard]] std::optional<uint8_t> peek() {
        if (pos_ == len_ && !refill()) return std::nullopt;
        return uint8_t(buffer_[pos_]);
    }

  private:
    // The count of bytes from pos_ before the next CR, LF or NUL (the NUL behind the data
    // when there is none).
    size_t line_run() const {
        return std::strcspn(reinterpret_cast<const char*>(buffer_.data() + pos_), "\r\n");
    }
    bool refill() {
        pos_ = 0;
        len_ = 0;
        if (fp_) {
            long n =
                platform_read_raw(fp_, reinterpret_cast<char*>(buffer_.data()), kPktReadBuffer);
            if (n > 0) len_ = size_t(n);
        }
        buffer_[len_] = 0;
        return len_ > 0;
    }
    std::FILE* fp_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

}  // namespace kestra
