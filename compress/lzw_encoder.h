// The LZW encoder of crunching (method 8: the packed stream, codes of 9 to
// 12 bits, a leading byte 0x0C) and squashing (method 9: the raw bytes, codes
// of 9 to 13 bits). Codes are packed from the least significant bit up,
// eight to a block of `width` bytes; the width grows as the string table
// fills, and the clear code 256 empties it.
//
// Besides the usual ratio check with a full table, the encoder watches the
// ratio each time the width grows on data that does not look like text and
// clears early when it falls. That ratio (widthRatio) is carried from member
// to member on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/build_config.h"
#include "compress/output_sink.h"

namespace lampo::compress {

inline constexpr std::uint32_t kClearCode = 256;
inline constexpr std::uint32_t kFirstFreeCode = 257;
inline constexpr std::uint8_t kCrunchLeadByte = 0x0C;
// Codes given with a full table before its first ratio check after a
// clear, and between the checks that follow.
inline constexpr std::uint32_t kFirstCheckCountdown = 28;
inline constexpr std::uint32_t kCheckInterval = 178;

// The string table: a map from (prefix, byte) to the code of the string.
// The codes it gives depend only on the order in which strings are entered,
// never on where they sit, so it is laid out for lookup speed: open
// addressing over 2-byte slots holding codes, with the key of each code
// apart, read only to confirm a hit. There are two (small-memory build) or
// eight times as many slots as codes, so that a lookup always ends and
// mostly at its first slot. A slot holds its code shifted to the top of
// the slot number, where the prefix's part of the next slot number is.
// Code 0 marks an empty slot.
struct LzwStringTable {
  static constexpr unsigned kSlotBits = kSmallMemory ? 14 : 16;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kCodes = 8192;

  void clear();  // empties only the slots that were filled

  std::uint16_t slots[kSlots] = {};  // code << (kSlotBits - 13)
  std::uint32_t keyOf[kCodes] = {};   // prefix << 8 | byte of each code made
  std::uint16_t slotOf[kCodes] = {};  // the slot of each code made
  std::uint32_t lastCode = 256;       // codes 257 to lastCode are in the table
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
  // How the member (both its attempts) used it, since startRatioUse: read
  // before written (then `ratioAssumed` is the value found), or written.
  bool ratioReadFirst = false;
  bool ratioWritten = false;
  std::uint32_t ratioAssumed = 0;
  // Gives the ratio at its first unwritten read; none: widthRatio stands.
  std::uint32_t (*ratioSource)(void* context) = nullptr;
  void* ratioContext = nullptr;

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
  std::uint32_t countdown = kFirstCheckCountdown;
  bool baseline = false;
  std::uint32_t baseRatio = 0;
  std::uint32_t lastCheckIn = 0;

  LzwStringTable table;
};

// Starts recording how a member uses widthRatio.
void startRatioUse(LzwEncoder& encoder);

// Starts a member: maxBits 12 (crunching, writes the leading byte) or 13
// (squashing); takes `firstByte` as the first prefix.
void startLzw(LzwEncoder& encoder, OutputSink& sink, unsigned maxBits, bool looksLikeText,
              std::uint8_t firstByte);
// Encodes the bytes after those already taken; the prefix carries over.
void lzwEncodeChunk(LzwEncoder& encoder, const std::uint8_t* bytes, std::size_t count);
// Writes the last code and the unfinished block; lzwSize is then final.
void finishLzw(LzwEncoder& encoder);

}  // namespace lampo::compress
