// The LZW encoder: the string table, the packing of codes into blocks, and
// the rules that grow the code width and clear the table.
#include "compress/lzw_encoder.h"

#include <algorithm>
#include <cstring>

namespace lampo::compress {

namespace {

using Table = LzwStringTable;

constexpr std::uint32_t kSlotMask = Table::kSlots - 1;

// The compression ratio in 1/512ths: input bytes times this over output bytes.
constexpr std::uint32_t kRatioUnit = 512;
// Input counts from here on would overflow times kRatioUnit: the output is
// divided instead.
constexpr std::uint32_t kRatioScaleFrom = 1u << 23;
// Growing to 11, 12 or 13 bits on data that is no text: a ratio below the
// one of the last growth and below this limit clears the table.
constexpr std::uint32_t kGrowLimit11 = 624;
constexpr std::uint32_t kGrowLimit12 = 768;
constexpr std::uint32_t kGrowLimit13 = 784;
// A ratio check with a full table clears it below this ratio.
constexpr std::uint32_t kFullTableFloor = 688;

// Spreads the byte over the bits of the slot number: 2^32 over the golden ratio.
constexpr std::uint32_t kSpreadFactor = 0x9E3779B1u;

// First slot of (p, c): the prefix (13 bits) shifted to the top of the
// slot number, and the byte spread over all its bits by a multiplication.
inline std::uint32_t homeSlot(std::uint32_t p, std::uint32_t c) {
  return (p << (Table::kSlotBits - 13)) ^ (((c + 1) * kSpreadFactor) >> (32 - Table::kSlotBits));
}

// Looks (p, c) up. Returns the slot that holds its code, or the empty slot
// where it belongs.
inline std::uint32_t find(const Table& t, std::uint32_t p, std::uint32_t c) {
  const std::uint32_t key = (p << 8) | c;
  std::uint32_t h = homeSlot(p, c);
  for (;;) {
    const std::uint32_t code = t.slots[h];
    if (code == 0 || t.keyOf[code] == key) return h;
    h = (h + 1) & kSlotMask;
  }
}

inline void enter(Table& t, std::uint32_t slot, std::uint32_t code, std::uint32_t p,
                  std::uint32_t c) {
  t.slots[slot] = static_cast<std::uint16_t>(code);
  t.keyOf[code] = (p << 8) | c;
  t.slotOf[code] = static_cast<std::uint16_t>(slot);
  t.lastCode = code;
}

inline void startBlock(LzwEncoder& e) {
  std::memset(e.block, 0, sizeof e.block);
  e.bitOffset = 0;
}

inline void writeBlock(LzwEncoder& e) {
  sinkAppendBlock(*e.sink, e.block, e.width);
  e.outCount += e.width;
  startBlock(e);
}

// Places a code at a bit offset of the block, least significant bit first.
inline void placeCode(std::uint8_t* block, std::uint32_t bitOffset, std::uint32_t code) {
  std::uint8_t* b = block + (bitOffset >> 3);
  const std::uint32_t v = code << (bitOffset & 7);
  b[0] = static_cast<std::uint8_t>(b[0] | v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
}

// Writes a code; a block of eight codes goes out whole.
inline void putCode(LzwEncoder& e, std::uint32_t code) {
  placeCode(e.block, e.bitOffset, code);
  e.bitOffset += e.width;
  if (e.bitOffset == 8 * e.width) writeBlock(e);
}

// kRatioUnit means no saving; larger is better.
std::uint32_t ratio(const LzwEncoder& e) {
  if (e.inCount < kRatioScaleFrom) {
    if (e.outCount == 0) return 0xFFFFFFFF;
    return e.inCount * kRatioUnit / e.outCount;
  }
  const std::uint32_t scaled = e.outCount / kRatioUnit;
  return scaled == 0 ? 0xFFFFFFFF : e.inCount / scaled;
}

std::uint32_t maxCodeFor(std::uint32_t width, unsigned maxBits) {
  return width == maxBits ? (1u << width) : (1u << width) - 1;
}

bool widthRules(LzwEncoder& e, bool finalCode);

// The ratio carried in from the member before, asked for at the first read
// that comes before any write.
std::uint32_t readWidthRatio(LzwEncoder& e) {
  if (!e.ratioWritten && !e.ratioReadFirst) {
    e.ratioReadFirst = true;
    if (e.ratioSource != nullptr) e.widthRatio = e.ratioSource(e.ratioContext);
    e.ratioAssumed = e.widthRatio;
  }
  return e.widthRatio;
}

void writeWidthRatio(LzwEncoder& e, std::uint32_t r) {
  e.widthRatio = r;
  e.ratioWritten = true;
}

void clearTable(LzwEncoder& e) {
  if (e.maxBits == 13) {
    e.lzwSize += e.outCount;
    e.outCount = 0;
    e.inCount = 0;
  }
  e.baseline = false;
  e.countdown = kFirstCheckCountdown;
  e.table.clear();
  e.freeCode = kFirstFreeCode;
  e.clearPending = true;
  putCode(e, kClearCode);
  widthRules(e, false);
}

// Applied after every code written. Returns true when they cleared the table.
bool widthRules(LzwEncoder& e, bool finalCode) {
  if (!e.clearPending && e.freeCode <= e.maxCode) return false;
  if (e.bitOffset != 0) writeBlock(e);  // a short block, written with all its bytes
  if (e.clearPending) {
    e.width = 9;
    e.maxCode = 511;
    e.clearPending = false;
    return false;
  }
  ++e.width;
  e.maxCode = maxCodeFor(e.width, e.maxBits);
  if (e.looksLikeText || finalCode) return false;
  const std::uint32_t r = ratio(e);
  if (e.width <= 10) {
    writeWidthRatio(e, r);
    return false;
  }
  const std::uint32_t limit =
      e.width == 11 ? kGrowLimit11 : e.width == 12 ? kGrowLimit12 : kGrowLimit13;
  const bool falling = r < readWidthRatio(e) && r < limit;
  writeWidthRatio(e, r);
  if (!falling) return false;
  clearTable(e);
  return true;
}

void ratioCheck(LzwEncoder& e) {
  const std::uint32_t r = ratio(e);
  e.countdown = kCheckInterval;
  if (!e.baseline) {
    e.baseRatio = r;
    e.lastCheckIn = 0;
  }
  const std::uint32_t d = e.inCount - e.lastCheckIn;
  const std::uint32_t t = (r + 7) / 2;
  if ((d < t && !e.nearEnd) || r < kFullTableFloor || r + 1 < e.baseRatio ||
      r < readWidthRatio(e)) {
    clearTable(e);
  } else {
    e.baseline = true;
    e.lastCheckIn = e.inCount;
  }
}

// The pair (p, c) is not in the table and `slot` is where it belongs.
[[gnu::noinline]] void missed(LzwEncoder& e, std::uint32_t slot, std::uint32_t p,
                              std::uint32_t c) {
  bool made = false;
  if (e.freeCode < e.codeLimit) {
    enter(e.table, slot, e.freeCode, p, c);
    made = true;
  }
  putCode(e, p);
  e.prefix = c;
  if (widthRules(e, false)) return;
  if (made) {
    ++e.freeCode;
  } else if (--e.countdown == 0) {
    ratioCheck(e);
  }
}

}  // namespace

void startRatioUse(LzwEncoder& e) {
  e.ratioReadFirst = false;
  e.ratioWritten = false;
  e.ratioAssumed = 0;
}

void LzwStringTable::clear() {
  for (std::uint32_t code = kFirstFreeCode; code <= lastCode; ++code) slots[slotOf[code]] = 0;
  lastCode = kClearCode;
}

void startLzw(LzwEncoder& e, OutputSink& sink, unsigned maxBits, bool looksLikeText,
              std::uint8_t firstByte) {
  e.sink = &sink;
  e.maxBits = maxBits;
  e.looksLikeText = looksLikeText;
  e.codeLimit = 1u << maxBits;
  e.lzwSize = 0;
  e.width = 9;
  e.maxCode = 511;
  e.freeCode = kFirstFreeCode;
  e.clearPending = false;
  startBlock(e);
  e.countdown = kFirstCheckCountdown;
  e.baseline = false;
  e.baseRatio = 0;
  e.lastCheckIn = 0;
  e.inCount = 1;
  e.outCount = 0;
  e.table.clear();
  if (maxBits == 12) {
    sinkWrite(sink, &kCrunchLeadByte, 1);
    e.outCount = 1;
  }
  e.prefix = firstByte;
  ++e.inCount;
}

void lzwEncodeChunk(LzwEncoder& e, const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t* in = bytes;
  const std::uint8_t* const end = bytes + count;
  Table& t = e.table;
  // The state of the common miss is kept here, since every byte stored
  // into the block could otherwise be the encoder's own fields.
  std::uint32_t p = e.prefix;
  std::uint32_t inCount = e.inCount;
  std::uint32_t freeCode = e.freeCode;
  std::uint32_t bitOffset = e.bitOffset;
  std::uint32_t width = e.width;
  // The last code that changes neither the width nor the table when given.
  std::uint32_t quietCode = std::min(e.maxCode, e.codeLimit - 1);
  for (; in < end; ++in) {
    const std::uint32_t c = *in;
    ++inCount;
    const std::uint32_t slot = find(t, p, c);
    if (t.slots[slot] != 0) {
      p = t.slots[slot];
      continue;
    }
    if (freeCode <= quietCode) {
      enter(t, slot, freeCode, p, c);
      ++freeCode;
      placeCode(e.block, bitOffset, p);
      bitOffset += width;
      if (bitOffset == 8 * width) {
        writeBlock(e);
        bitOffset = 0;
      }
    } else {
      e.inCount = inCount;
      e.freeCode = freeCode;
      e.bitOffset = bitOffset;
      missed(e, slot, p, c);
      inCount = e.inCount;
      freeCode = e.freeCode;
      bitOffset = e.bitOffset;
      width = e.width;
      quietCode = std::min(e.maxCode, e.codeLimit - 1);
    }
    p = c;
  }
  e.prefix = p;
  e.inCount = inCount;
  e.freeCode = freeCode;
  e.bitOffset = bitOffset;
}

void finishLzw(LzwEncoder& e) {
  putCode(e, e.prefix);
  widthRules(e, true);
  if (e.bitOffset != 0) {
    const std::size_t n = (e.bitOffset + 7) / 8;
    sinkWrite(*e.sink, e.block, n);
    e.outCount += static_cast<std::uint32_t>(n);
  }
  e.lzwSize += e.outCount;
}

}  // namespace lampo::compress
