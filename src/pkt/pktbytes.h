// SPDX-License-Identifier: GPL-2.0-or-later
// pktbytes: bounds-checked reading of packet bytes.
//
// DESCRIPTION
//   ByteView reads little-endian fields at fixed offsets of a byte span (the packet header).
//   PktStream reads a packet file front to back through one 32,768-byte buffer: single bytes,
//   16-bit little-endian words, fixed-size blocks and NUL-terminated strings of any length.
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
#include <vector>

namespace kestra {

inline constexpr size_t kPktReadBuffer = 32768;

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

// Sequential reader over an open file (not owned).
class PktStream {
  public:
    explicit PktStream(std::FILE* fp) : fp_(fp), buffer_(kPktReadBuffer) {}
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
            size_t i = pos_;
            while (i < len_ && buffer_[i] != '\r' && buffer_[i] != '\n' && buffer_[i] != 0) ++i;
            out.append(reinterpret_cast<const char*>(buffer_.data() + pos_), i - pos_);
            pos_ = i;
            if (i < len_) {
                ++pos_;
                return buffer_[i];
            }
        }
    }
    // The next byte without taking it.
    [[nodiscard]] std::optional<uint8_t> peek() {
        if (pos_ == len_ && !refill()) return std::nullopt;
        return uint8_t(buffer_[pos_]);
    }

  private:
    bool refill() {
        if (!fp_) return false;
        len_ = std::fread(buffer_.data(), 1, buffer_.size(), fp_);
        pos_ = 0;
        return len_ > 0;
    }
    std::FILE* fp_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

}  // namespace kestra
