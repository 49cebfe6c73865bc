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

  // A handler that needs of the bytes only their CRC and their count, and
  // so cares neither where flushes fall nor what the bytes are, says so:
  // the bytes of a member decoded in pieces may then come as each piece's
  // CRC and count (takeSummary) instead of the bytes.
  virtual bool takesSummaries() const { return false; }
  // Takes `count` bytes by their CRC (begun at 0) alone: they follow those
  // flushed before. False, with nothing taken, when it needs the bytes
  // after all.
  virtual bool takeSummary(std::uint16_t /*crc*/, std::uint64_t /*count*/) { return false; }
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
  // Passes `count` bytes on by their CRC (begun at 0), as if they had been
  // written: the bytes before are flushed, `last` becomes the carry byte
  // (when count is not 0) and `pending` the expansion's state. False, with
  // nothing passed on but the flush, when the handler needs the bytes.
  bool takeSummary(std::uint16_t crc, std::uint64_t count, std::uint8_t last, bool pending);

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
