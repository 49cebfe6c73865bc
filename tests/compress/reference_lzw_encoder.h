// The LZW encoder as it was before its string table was laid out for
// speed, kept only as the reference that the differential test compares
// the encoder with: the probing of its table is the original one of each
// build (a 16384-slot table in the full build, a 9311-slot one stepped
// down in the small build), so the codes it gives are the recorded ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/build_config.h"
#include "compress/output_sink.h"

namespace lampo::compress::reference {

inline constexpr std::uint32_t kClearCode = 256;
inline constexpr std::uint32_t kFirstFreeCode = 257;
inline constexpr std::uint8_t kCrunchLeadByte = 0x0C;

// The string table: a check byte (0xFF: empty; else the high byte of the
// prefix) and a key word ((prefix & 0xFF) * 256 + byte) per slot, kept
// together as one tag, and the code of the string, in the same 8-byte entry
// so that a lookup touches one cache line and a hit yields the next lookup's
// start at once. The slot count and the probing
// differ between the two builds; the codes given do not.
struct LzwStringTable {
  static constexpr std::size_t kSlots = kLzwSlots;
  // Bits 0-31: (check << 16) | key, which is prefix << 8 | byte; bits
  // 32-47: the code; bits 48-63: the prefix-dependent part of the first
  // slot of a string that extends this one. An empty slot has check 0xFF.
  static constexpr std::uint64_t kEmpty = 0xFFFFFFFF;

  LzwStringTable();
  void clear();  // empties only the slots that were filled

  std::uint64_t entry[kSlots];
  std::uint16_t used[8192];  // slots filled since the last clear
  std::uint32_t usedCount = 0;
};

struct LzwEncoder {
  // Per member, set by startLzw; nearEnd is kept current by the caller.
  unsigned maxBits = 12;
  bool looksLikeText = false;
  bool nearEnd = false;
  OutputSink* sink = nullptr;

  // Bytes of the stream written so far and made final by finishLzw.
  std::uint32_t lzwSize = 0;

  // Outlives the member: the ratio at the last width growth of a member
  // that did not look like text.
  std::uint32_t widthRatio = 0;

  // Coding state.
  std::uint32_t prefix = 0;
  std::uint32_t freeCode = kFirstFreeCode;
  std::uint32_t width = 9;
  std::uint32_t maxCode = 511;
  std::uint32_t codeLimit = 4096;
  bool clearPending = false;
  std::uint32_t bitOffset = 0;
  alignas(8) std::uint8_t block[kSinkSlack] = {};

  // Ratio bookkeeping.
  std::uint32_t outCount = 0;
  std::uint32_t inCount = 0;
  std::uint32_t countdown = 28;
  bool baseline = false;
  std::uint32_t baseRatio = 0;
  std::uint32_t lastCheckIn = 0;

  LzwStringTable table;
};

// Starts a member: maxBits 12 (crunching, writes the leading byte) or 13
// (squashing); takes `firstByte` as the first prefix.
void startLzw(LzwEncoder& encoder, OutputSink& sink, unsigned maxBits, bool looksLikeText,
              std::uint8_t firstByte);
// Encodes the bytes after those already taken; the prefix carries over.
void lzwEncodeChunk(LzwEncoder& encoder, const std::uint8_t* bytes, std::size_t count);
// Writes the last code and the unfinished block; lzwSize is then final.
void finishLzw(LzwEncoder& encoder);

}  // namespace lampo::compress::reference
