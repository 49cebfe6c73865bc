// The output end every decoder shares: the buffer with its carry byte and
// the run-length expansion. It hands full blocks to a FlushHandler, so the
// decoders write into memory as well as into files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lampo::decompress {

// Receives every full buffer and the final one. `data` is preceded in
// memory by the carry byte (data[-1]): the last byte of the previous flush of
// the same member, or 0.
class FlushHandler {
 public:
  virtual ~FlushHandler() = default;
  virtual void flushOutput(const std::uint8_t* data, std::size_t count) = 0;
};

class OutputBuffer {
 public:
  // Bytes handed to the handler per flush: the unit of every write to the
  // output file.
  static constexpr std::size_t kSize = 8192;
  // Room behind kSize that a decoder may fill before it flushes: a whole run
  // of the expansion (up to 254 bytes) or the tail of a 16-byte copy step.
  static constexpr std::size_t kSpare = 256;

  void setHandler(FlushHandler* handler) { handler_ = handler; }
  // Start of a member: empty, carry byte 0, no repeat pending.
  void reset();

  void putByte(std::uint8_t b);
  // Appends through the run-length expansion (0x90 marker, count); the
  // expansion is the inline decoders' own, one byte at a time.
  void putExpanded(std::uint8_t b);
  // Hands the bytes written so far to the handler, keeps the last as the
  // carry byte and starts again at the buffer's start.
  void flush();

  std::uint8_t* start() { return storage_.data() + 1; }
  std::uint8_t carry() const { return storage_[0]; }

  // For inline decoders: the write position (0..kSize+kSpare) and the state.
  std::size_t writePos = 0;
  bool repeatPending = false;

 private:
  FlushHandler* handler_ = nullptr;
  std::array<std::uint8_t, 1 + kSize + kSpare> storage_{};
};

// The byte-at-a-time write is inline for the reference decoders' loops.
inline void OutputBuffer::putByte(std::uint8_t b) {
  start()[writePos++] = b;
  if (writePos >= kSize) flush();
}

}  // namespace lampo::decompress
