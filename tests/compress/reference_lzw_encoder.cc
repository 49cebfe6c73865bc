#include "reference_lzw_encoder.h"

#include <cstring>

namespace lampo::compress::reference {

namespace {

using Table = LzwStringTable;

// First slot and probe step. The full build's table is a power of two,
// stepped by an odd amount; the small build's is a prime, stepped down.
// Either way every slot is reached.
constexpr std::uint32_t kFirstSlotMask = kSmallMemory ? 8191 : Table::kSlots - 1;

// The part of the first slot that depends on the prefix alone: the first
// slot of (p, c) is (p + (p & 0xFF) * 256 + c) mod the mask, and this is
// all of it but c. Kept in every entry beside its code, so that a hit gives
// the next lookup its start without more arithmetic.
inline std::uint32_t slotBase(std::uint32_t p) { return (p + ((p & 0xFF) << 8)) & kFirstSlotMask; }

inline std::uint64_t makeEntry(std::uint32_t code, std::uint32_t p, std::uint32_t c) {
  return (std::uint64_t{slotBase(code)} << 48) | (std::uint64_t{code} << 32) | (p << 8) | c;
}

// Looks (p, c) up, `base` being slotBase(p). Returns the slot holding it, or
// the empty slot where it belongs; `found` tells which.
inline std::uint32_t probe(const Table& t, std::uint32_t p, std::uint32_t base, std::uint32_t c,
                           bool& found) {
  const std::uint32_t want = (p << 8) | c;
  std::uint32_t h = (base + c) & kFirstSlotMask;
  std::uint32_t tag = static_cast<std::uint32_t>(t.entry[h]);
  if (tag == want) {
    found = true;
    return h;
  }
  if (tag == Table::kEmpty) {
    found = false;
    return h;
  }
  const std::uint32_t key = ((p & 0xFF) << 8) | c;
  const std::uint32_t check = (tag >> 16) & 0xFF;
  const std::uint32_t high = p >> 8;
  if constexpr (kSmallMemory) {
    std::uint32_t s = (key + check * 256 + high) & 8191;
    if (s <= h) s += 1119;
    for (;;) {
      h = h >= s ? h - s : h + static_cast<std::uint32_t>(Table::kSlots) - s;
      tag = static_cast<std::uint32_t>(t.entry[h]);
      if (tag == want || tag == Table::kEmpty) break;
    }
  } else {
    const std::uint32_t s = ((key + check * 256 + high) & (Table::kSlots - 1)) | 1;
    for (;;) {
      h = (h + s) & (Table::kSlots - 1);
      tag = static_cast<std::uint32_t>(t.entry[h]);
      if (tag == want || tag == Table::kEmpty) break;
    }
  }
  found = tag == want;
  return h;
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

// Places a code at the bit offset, least significant bit first; a block of
// eight codes goes out whole.
inline void putCode(LzwEncoder& e, std::uint32_t code) {
  std::uint8_t* b = e.block + (e.bitOffset >> 3);
  const std::uint32_t v = code << (e.bitOffset & 7);
  b[0] = static_cast<std::uint8_t>(b[0] | v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  e.bitOffset += e.width;
  if (e.bitOffset == 8 * e.width) writeBlock(e);
}

// 512 means no saving; larger is better.
std::uint32_t ratio(const LzwEncoder& e) {
  if (e.inCount < (1u << 23)) {
    if (e.outCount == 0) return 0xFFFFFFFF;
    return e.inCount * 512 / e.outCount;
  }
  const std::uint32_t scaled = e.outCount / 512;
  return scaled == 0 ? 0xFFFFFFFF : e.inCount / scaled;
}

std::uint32_t maxCodeFor(std::uint32_t width, unsigned maxBits) {
  return width == maxBits ? (1u << width) : (1u << width) - 1;
}

bool widthRules(LzwEncoder& e, bool finalCode);

void clearTable(LzwEncoder& e) {
  if (e.maxBits == 13) {
    e.lzwSize += e.outCount;
    e.outCount = 0;
    e.inCount = 0;
  }
  e.baseline = false;
  e.countdown = 28;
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
    e.widthRatio = r;
    return false;
  }
  const std::uint32_t limit = e.width == 11 ? 624 : e.width == 12 ? 768 : 784;
  const bool falling = r < e.widthRatio && r < limit;
  e.widthRatio = r;
  if (!falling) return false;
  clearTable(e);
  return true;
}

void ratioCheck(LzwEncoder& e) {
  const std::uint32_t r = ratio(e);
  e.countdown = 178;
  if (!e.baseline) {
    e.baseRatio = r;
    e.lastCheckIn = 0;
  }
  const std::uint32_t d = e.inCount - e.lastCheckIn;
  const std::uint32_t t = (r + 7) / 2;
  if ((d < t && !e.nearEnd) || r < 688 || r + 1 < e.baseRatio || r < e.widthRatio) {
    clearTable(e);
  } else {
    e.baseline = true;
    e.lastCheckIn = e.inCount;
  }
}

// The pair (p, c) is not in the table and `slot` is where it belongs.
[[gnu::noinline]] void missed(LzwEncoder& e, std::uint32_t slot, std::uint32_t p, std::uint32_t c) {
  bool made = false;
  if (e.freeCode < e.codeLimit) {
    Table& t = e.table;
    t.entry[slot] = makeEntry(e.freeCode, p, c);
    t.used[t.usedCount++] = static_cast<std::uint16_t>(slot);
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

LzwStringTable::LzwStringTable() {
  for (std::uint64_t& x : entry) x = kEmpty;
}

void LzwStringTable::clear() {
  for (std::uint32_t i = 0; i < usedCount; ++i) entry[used[i]] = kEmpty;
  usedCount = 0;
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
  e.countdown = 28;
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
  std::uint32_t p = e.prefix;
  std::uint32_t base = slotBase(p);
  std::uint32_t inCount = e.inCount;
  for (; in < end; ++in) {
    const std::uint32_t c = *in;
    ++inCount;
    bool found;
    const std::uint32_t slot = probe(t, p, base, c, found);
    if (found) {
      const std::uint64_t entry = t.entry[slot];
      p = static_cast<std::uint32_t>(entry >> 32) & 0xFFFF;
      base = static_cast<std::uint32_t>(entry >> 48);
      continue;
    }
    const std::uint32_t code = e.freeCode;
    if (code <= e.maxCode && code < e.codeLimit) {
      // The common miss: a new string whose code changes neither the
      // width nor the table.
      t.entry[slot] = makeEntry(code, p, c);
      t.used[t.usedCount++] = static_cast<std::uint16_t>(slot);
      putCode(e, p);
      e.freeCode = code + 1;
    } else {
      e.inCount = inCount;
      missed(e, slot, p, c);
      inCount = e.inCount;
    }
    p = c;
    base = slotBase(c);
  }
  e.prefix = p;
  e.inCount = inCount;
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

}  // namespace lampo::compress::reference
