// The LZW encoder: the string table, the packing of codes into blocks, and
// the rules that grow the code width and clear the table.
#include "compress/lzw_encoder.h"

#include <algorithm>
#include <array>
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

// Slots hold codes shifted left by this, so that a code found is at once
// the prefix's part of the next slot number.
constexpr unsigned kCodeShift = Table::kSlotBits - 13;
static_assert(Table::kSlotBits >= 13 && Table::kSlotBits <= 16, "a shifted code fills a slot");

// The byte's part of a slot number: the byte spread over all its bits by a
// multiplication. The prefix's part is the prefix at the top.
inline std::uint32_t spread(std::uint32_t c) {
  return ((c + 1) * kSpreadFactor) >> (32 - Table::kSlotBits);
}

// The key of (p, c) from the shifted prefix.
inline std::uint32_t pairKey(std::uint32_t ps, std::uint32_t c) {
  return (ps << (8 - kCodeShift)) | c;
}

// Looks (p, c) up, with `ps` the prefix shifted as in the slots. Returns the
// slot that holds its code, or the empty slot where it belongs.
inline std::uint32_t find(const Table& t, std::uint32_t ps, std::uint32_t c) {
  const std::uint32_t key = pairKey(ps, c);
  std::uint32_t h = ps ^ spread(c);
  for (;;) {
    const std::uint32_t code = t.slots[h] >> kCodeShift;
    if (code == 0 || t.keyOf[code] == key) return h;
    h = (h + 1) & kSlotMask;
  }
}

inline void enter(Table& t, std::uint32_t slot, std::uint32_t code, std::uint32_t p,
                  std::uint32_t c) {
  t.slots[slot] = static_cast<std::uint16_t>(code << kCodeShift);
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

// Codes given in the loop wait here before they are packed into blocks: a
// code is then one store in the loop, and the packing runs over codes
// alone, apart from the lookups.
constexpr std::size_t kCodeQueue = 512;

// Whether a byte extends the string or ends it is as good as unforeseeable,
// so the common cases take a miss by masks rather than by a branch: the
// next prefix then waits only for the load of its slot, never for a
// mispredicted branch. A slot holding another key is rare (the table is
// at most an eighth full in the full build) and is probed apart. The codes
// are packed once per run of kCodeQueue bytes and before anything else
// looks at the blocks or the output count; they keep the width they were
// given at, since the width changes only there.
void lzwEncodeChunk(LzwEncoder& e, const std::uint8_t* bytes, std::size_t count) {
  const std::uint8_t* in = bytes;
  const std::uint8_t* const end = bytes + count;
  Table& t = e.table;
  // The coding state is kept here, since every byte stored into the block
  // could otherwise be the encoder's own fields.
  std::uint32_t ps = e.prefix << kCodeShift;  // the prefix, shifted as in the slots
  // inCount is this plus the bytes of the chunk taken so far.
  std::uint32_t inBase = e.inCount;
  std::uint32_t freeCode = e.freeCode;
  std::uint32_t bitOffset = e.bitOffset;
  std::uint32_t width = e.width;
  std::uint32_t countdown = e.countdown;
  const std::uint32_t codeLimit = e.codeLimit;
  // The last code that changes neither the width nor the table when given.
  std::uint32_t quietCode = std::min(e.maxCode, codeLimit - 1);
  std::array<std::uint16_t, kCodeQueue> queue;
  std::size_t queued = 0;
  const auto packQueued = [&] {
    for (std::size_t i = 0; i < queued; ++i) {
      placeCode(e.block, bitOffset, queue[i]);
      bitOffset += width;
      if (bitOffset == 8 * width) [[unlikely]] {
        writeBlock(e);
        bitOffset = 0;
      }
    }
    queued = 0;
  };
  // Writes the state back, with `taken` bytes of the chunk taken.
  const auto store = [&](const std::uint8_t* taken) {
    packQueued();
    e.inCount = inBase + static_cast<std::uint32_t>(taken - bytes);
    e.freeCode = freeCode;
    e.bitOffset = bitOffset;
    e.countdown = countdown;
    t.lastCode = freeCode - 1;
  };
  const auto load = [&](const std::uint8_t* taken) {
    inBase = e.inCount - static_cast<std::uint32_t>(taken - bytes);
    freeCode = e.freeCode;
    bitOffset = e.bitOffset;
    width = e.width;
    countdown = e.countdown;
    quietCode = std::min(e.maxCode, codeLimit - 1);
  };
  // Gives the prefix when the mask is all ones; else the entry written
  // stays unused.
  const auto writeOnMiss = [&](std::uint32_t missMask) {
    queue[queued] = static_cast<std::uint16_t>(ps >> kCodeShift);
    queued += missMask & 1;
  };
  while (in < end) {
    const std::uint8_t* const runEnd =
        in + std::min(kCodeQueue, static_cast<std::size_t>(end - in));
    for (; in < runEnd; ++in) {
      const std::uint32_t c = *in;
      const std::uint32_t key = pairKey(ps, c);
      std::uint32_t slot = ps ^ spread(c);
      std::uint32_t found = t.slots[slot];
      if (((t.keyOf[found >> kCodeShift] ^ key) & (0u - std::uint32_t(found != 0))) != 0)
          [[unlikely]] {
        slot = find(t, ps, c);
        found = t.slots[slot];
      }
      // All ones when (p, c) is not in the table: p is written.
      const std::uint32_t missMask = 0u - std::uint32_t(found == 0);
      if (freeCode <= quietCode) [[likely]] {
        // Room, and no width growth: a miss enters (p, c) as freeCode. The
        // entry of freeCode is written either way; on a hit it stays unused.
        t.slots[slot] = static_cast<std::uint16_t>(found | ((freeCode << kCodeShift) & missMask));
        t.keyOf[freeCode] = key;
        t.slotOf[freeCode] = static_cast<std::uint16_t>(slot);
        writeOnMiss(missMask);
        freeCode -= missMask;
        ps = found != 0 ? found : c << kCodeShift;
        continue;
      }
      if (freeCode == codeLimit) {
        // A full table at the largest width: a miss only counts down to the
        // next ratio check.
        writeOnMiss(missMask);
        countdown += missMask;
        ps = found != 0 ? found : c << kCodeShift;
        if (countdown == 0) [[unlikely]] {
          store(in + 1);
          ratioCheck(e);
          load(in + 1);
        }
        continue;
      }
      // The code that grows the width is still to come.
      if (found != 0) {
        ps = found;
        continue;
      }
      store(in + 1);
      missed(e, slot, ps >> kCodeShift, c);
      load(in + 1);
      ps = c << kCodeShift;
    }
    packQueued();
  }
  store(end);
  e.prefix = ps >> kCodeShift;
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
