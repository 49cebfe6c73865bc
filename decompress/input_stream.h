// The two ends every decoder shares: the buffered input stream over an
// archive (refill, the member limit, de-garbling) and the output buffer with
// its carry byte and run-length expansion.
//
// Both are free of files: the stream reads from a ByteSource and the output
// buffer hands full blocks to a FlushHandler, so tests, fuzzers and
// benchmarks drive the decoders from memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lampo::decompress {

inline constexpr int kEnd = -1;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; returns the count, 0 at the end or on error.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
};

class InputStream {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Follows a new source (an archive); the buffer is emptied.
  void attach(ByteSource* source);
  // Forgets the buffered bytes (after the source was repositioned).
  void empty();

  // The password for garbled members, or nullptr/"" for none. The text is
  // used cyclically up to its terminator; it must outlive the stream's use.
  void setPassword(const char* password);

  // Starts a member of `compressedSize` data bytes whose first byte is the
  // next byte of the stream: sets remainingBytes, puts the key at the start
  // of the password and de-garbles the member bytes already buffered.
  void startMember(std::uint32_t compressedSize);
  // Ends the member: no key position.
  void endMember();

  // The next byte of the current member, or kEnd when remainingBytes is 0 or
  // the source is exhausted.
  int readMemberByte();
  // The next byte of the stream, ignoring the member limit; kEnd at the end
  // of the source. Used for headers and the squeezed decode tree.
  int readStreamByte();
  // One read of up to kBufferSize bytes; returns the count or kEnd.
  int refillInput();
  // Gives the byte read last back to the stream (the unsqueezer's
  // read-ahead); only when the read pointer is not at the buffer's start.
  // Returns whether a byte was given back.
  bool handBack();
  // Passes over `count` bytes of buffered input when they are all buffered;
  // returns false (and changes nothing) otherwise.
  bool skipBuffered(std::uint32_t count);

  // Direct access for the decoders that take bytes in larger steps. They keep
  // readPos, buffered and remainingBytes consistent before calling back.
  std::array<std::uint8_t, kBufferSize> buffer{};
  std::size_t readPos = 0;
  long buffered = 0;                 // bytes not yet taken; -1 after the end
  std::uint32_t remainingBytes = 0;  // member bytes not yet taken

 private:
  void degarbleBuffered();

  ByteSource* source_ = nullptr;
  const char* password_ = nullptr;
  const char* keyPosition_ = nullptr;  // nullptr: none
  // Member bytes not yet brought into the buffer: a refill de-garbles at
  // most this many, so the bytes behind the member are never touched.
  std::uint32_t undegarbled_ = 0;
};

class OutputBuffer;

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
  static constexpr std::size_t kSize = 8192;
  static constexpr std::size_t kSpare = 256;

  void setHandler(FlushHandler* handler) { handler_ = handler; }
  // Start of a member: empty, carry byte 0, no repeat pending.
  void reset();

  void putByte(std::uint8_t b);
  // Appends through the run-length expansion (0x90 marker, count).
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

// The byte-at-a-time paths are inline: every decoder and the header reader
// call them in their loops.

inline int InputStream::readMemberByte() {
  for (;;) {
    if (remainingBytes == 0) return kEnd;
    if (buffered > 0) {
      --remainingBytes;
      --buffered;
      return buffer[readPos++];
    }
    if (refillInput() == kEnd) return kEnd;
  }
}

inline int InputStream::readStreamByte() {
  for (;;) {
    if (buffered > 0) {
      --buffered;
      return buffer[readPos++];
    }
    if (refillInput() == kEnd) return kEnd;
  }
}

inline void OutputBuffer::putByte(std::uint8_t b) {
  start()[writePos++] = b;
  if (writePos >= kSize) flush();
}

inline void OutputBuffer::putExpanded(std::uint8_t b) {
  std::uint8_t* data = start();
  if (!repeatPending) {
    if (b == 0x90) {
      repeatPending = true;
      return;
    }
    data[writePos++] = b;
  } else {
    repeatPending = false;
    if (b == 0) {
      data[writePos++] = 0x90;
    } else if (b >= 2) {
      // The byte before the write position is the carry byte right after a
      // flush; a whole run fits into the spare room.
      const std::uint8_t repeated = storage_[writePos];
      for (unsigned i = 1; i < b; ++i) data[writePos++] = repeated;
    }
  }
  if (writePos >= kSize) flush();
}

}  // namespace lampo::decompress
