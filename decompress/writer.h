// Inline output for the decoders' loops: the write position and the run
// state live in registers while a decoder runs and go back to the
// OutputBuffer only around a flush and at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decompress/output_buffer.h"

#define LAMPO_ALWAYS_INLINE [[gnu::always_inline]] inline

namespace lampo::decompress::detail {

// Copies a string of the LZW decoders' output in 16-byte steps; dst - src
// >= n, and up to 15 bytes behind both ends are read or overwritten.
LAMPO_ALWAYS_INLINE void copyString(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
  for (;;) {
    std::uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
    if (n <= 16) return;
    n -= 16;
    src += 16;
    dst += 16;
  }
}

class Writer {
 public:
  static constexpr std::size_t kSize = OutputBuffer::kSize;

  explicit Writer(OutputBuffer& out)
      : out_(out), data_(out.start()), pos_(out.writePos), pending_(out.repeatPending) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { sync(); }

  LAMPO_ALWAYS_INLINE void put(std::uint8_t b) {
    data_[pos_++] = b;
    if (pos_ >= kSize) flush();
  }

  // Bytes as they are, split at the flush threshold so that the buffer never
  // holds more than kSize bytes.
  LAMPO_ALWAYS_INLINE void putBlock(const std::uint8_t* p, std::size_t n) {
    while (n != 0) {
      const std::size_t room = kSize - pos_;
      const std::size_t k = n < room ? n : room;
      std::memcpy(data_ + pos_, p, k);
      pos_ += k;
      p += k;
      n -= k;
      if (pos_ >= kSize) flush();
    }
  }

  // Like putBlock for short blocks: whole 16-byte steps, so 15 bytes behind
  // p + n must be readable.
  LAMPO_ALWAYS_INLINE void putShortBlock(const std::uint8_t* p, std::size_t n) {
    if (n > kSize - pos_) {
      putBlock(p, n);
      return;
    }
    // Up to 15 bytes past the block land in the spare room, unused.
    std::uint8_t* d = data_ + pos_;
    for (std::size_t i = 0; i < n; i += 16) {
      std::uint8_t t[16];
      std::memcpy(t, p + i, 16);
      std::memcpy(d + i, t, 16);
    }
    pos_ += n;
    if (pos_ >= kSize) flush();
  }

  // One byte through the run-length expansion.
  LAMPO_ALWAYS_INLINE void expand(std::uint8_t b) {
    if (!pending_) {
      if (b == 0x90) {
        pending_ = true;
        return;
      }
      data_[pos_++] = b;
    } else {
      pending_ = false;
      if (b == 0) {
        data_[pos_++] = 0x90;
      } else if (b >= 2) {
        // data_[-1] is the carry byte; a run of up to 254 bytes fits into
        // the spare room and is flushed whole.
        const std::uint8_t repeated = data_[static_cast<std::ptrdiff_t>(pos_) - 1];
        std::memset(data_ + pos_, repeated, b - 1u);
        pos_ += b - 1u;
      }
    }
    if (pos_ >= kSize) flush();
  }

  // A block through the expansion: literal stretches are copied at once.
  LAMPO_ALWAYS_INLINE void expandBlock(const std::uint8_t* p, std::size_t n) {
    const std::uint8_t* end = p + n;
    while (p != end) {
      if (!pending_) {
        const std::size_t room = kSize - pos_;
        std::size_t k = static_cast<std::size_t>(end - p);
        if (k > room) k = room;
        const void* marker = std::memchr(p, 0x90, k);
        if (marker != nullptr) k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - p);
        std::memcpy(data_ + pos_, p, k);
        pos_ += k;
        p += k;
        if (pos_ >= kSize) {
          flush();
          continue;
        }
        if (p == end) break;
      }
      expand(*p++);
    }
  }

  // Direct writing of up to room() bytes at cursor(), then advance().
  std::size_t room() const { return kSize - pos_; }
  std::uint8_t* cursor() { return data_ + pos_; }
  bool pending() const { return pending_; }
  LAMPO_ALWAYS_INLINE void advance(std::size_t n) {
    pos_ += n;
    if (pos_ >= kSize) flush();
  }

  // Inline like the rest, so that the writer's state never needs an address
  // and stays in registers.
  LAMPO_ALWAYS_INLINE void flush() {
    out_.writePos = pos_;
    out_.flush();
    pos_ = out_.writePos;
  }

  LAMPO_ALWAYS_INLINE void sync() {
    out_.writePos = pos_;
    out_.repeatPending = pending_;
  }

 private:
  OutputBuffer& out_;
  std::uint8_t* data_;
  std::size_t pos_;
  bool pending_;
};

}  // namespace lampo::decompress::detail
