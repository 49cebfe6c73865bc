// The input end every decoder shares: the buffered stream over an archive
// (refill, the member limit, de-garbling). It is free of files: it reads
// from a ByteSource, so tests, fuzzers and benchmarks drive the decoders
// from memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/garble_key.h"

namespace lampo::decompress {

inline constexpr int kEnd = -1;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `count` bytes; returns the count, 0 at the end or on error.
  virtual std::size_t read(std::uint8_t* buffer, std::size_t count) = 0;
};

// The archive as the extractor reads it: sequential reads and absolute
// positioning.
class ArchiveSource : public ByteSource {
 public:
  // Moves to `position` (beyond the end reads nothing); false on failure.
  virtual bool seekTo(std::uint64_t position) = 0;
};

class InputStream {
 public:
  // Bytes asked of the source per refill.
  static constexpr std::size_t kBufferSize = 8192;

  // Follows a new source (an archive) read from its start; the buffer is
  // emptied.
  void attach(ByteSource* source);
  // Forgets the buffered bytes after the source was moved to `position`.
  void empty(std::uint64_t position);
  // Where the stream's next byte lies in the source: what every decoder and
  // the header reader took, however they took it.
  std::uint64_t position() const { return fetched_ - static_cast<std::uint64_t>(buffered > 0 ? buffered : 0); }

  // The key for garbled members, or nullptr/"" for none. The text is used
  // cyclically up to its terminator; it must outlive the stream's use.
  void setPassword(const char* password);

  // Starts a member of `compressedSize` data bytes whose first byte is the
  // next byte of the stream: sets remainingBytes, puts the key at the start
  // of the password and de-garbles the member bytes already buffered.
  void startMember(std::uint32_t compressedSize);
  // Ends the member: bytes read after it are not de-garbled.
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
  // Takes up to `count` bytes of the stream as they are, ignoring the member
  // limit; fewer only at the end of the source. Outside a member nothing is
  // de-garbled.
  std::size_t readBytes(std::uint8_t* destination, std::size_t count);

  // Direct access for the decoders that take bytes in larger steps. They keep
  // readPos, buffered and remainingBytes consistent before calling back.
  std::array<std::uint8_t, kBufferSize> buffer{};
  std::size_t readPos = 0;
  long buffered = 0;                 // bytes not yet taken; -1 after the end
  std::uint32_t remainingBytes = 0;  // member bytes not yet taken

 private:
  void degarbleBuffered();

  ByteSource* source_ = nullptr;
  // The source's position behind the bytes brought into the buffer.
  std::uint64_t fetched_ = 0;
  KeyCycle key_;
  // Member bytes not yet brought into the buffer: a refill de-garbles at
  // most this many, so the bytes behind the member are never touched.
  std::uint32_t undegarbled_ = 0;
};

// The byte-at-a-time reads are inline: every decoder and the header reader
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

}  // namespace lampo::decompress
