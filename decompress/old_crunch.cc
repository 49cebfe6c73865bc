// Methods 5 and 6: the early LZW with 12-bit codes that are slots of a
// hashed string table. The table is never cleared; once 3840 strings have
// been added it stays as it is.
#include <cstring>
#include <memory>

#include "decompress/decoders.h"
#include "decompress/writer.h"

namespace lampo::decompress {

unsigned OldCrunchTable::hash(std::uint16_t predecessor, std::uint8_t c) {
  const std::uint32_t v = static_cast<std::uint16_t>(predecessor + c) | 0x0800u;
  return ((v * v) >> 6) & 0x0FFFu;
}

void OldCrunchTable::initialise() {
  entries.fill(Entry{});
  for (unsigned c = 0; c < 256; ++c) add(kNoPredecessor, static_cast<std::uint8_t>(c));
}

// Terminates: `next` links only ever point at slots placed later, and a free
// slot exists whenever this is called.
unsigned OldCrunchTable::findSlot(std::uint16_t predecessor, std::uint8_t c) {
  const unsigned k = hash(predecessor, c);
  if (!entries[k].used) return k;
  unsigned e = k;
  while (entries[e].next != 0) e = entries[e].next;
  unsigned t = (e + 101) & 0x0FFFu;
  while (entries[t].used) t = (t + 1) & 0x0FFFu;
  entries[e].next = static_cast<std::uint16_t>(t);
  return t;
}

unsigned OldCrunchTable::add(std::uint16_t predecessor, std::uint8_t c) {
  const unsigned slot = findSlot(predecessor, c);
  entries[slot] = Entry{1, c, 0, predecessor};
  return slot;
}

namespace {

constexpr unsigned kMaxStrings = OldCrunchTable::kSlots - 256;
// The stack of a string walk; a walk that would fill it can only come from
// a table looped by damaged codes, and is the table overflow.
constexpr unsigned kStackSize = 4096;

struct OldCrunchState {
  OldCrunchTable table;
  // Filled from its end; 16 bytes behind it let a string be copied out in
  // whole 16-byte steps.
  std::array<std::uint8_t, kStackSize + 16> stack;
};

// Two codes in three bytes, high bits first.
class CodeReader12 {
 public:
  explicit CodeReader12(InputStream& in) : in_(in) {}

  int next() {
    if (held_ < 0) {
      const int b1 = in_.readMemberByte();
      if (b1 == kEnd) return kEnd;
      const int b2 = in_.readMemberByte();
      if (b2 == kEnd) return kEnd;
      held_ = b2 & 0x0F;
      return (b1 << 4) | (b2 >> 4);
    }
    const int b = in_.readMemberByte();
    if (b == kEnd) return kEnd;
    const int code = (held_ << 8) | b;
    held_ = -1;
    return code;
  }

 private:
  InputStream& in_;
  int held_ = -1;
};

template <bool Expand>
bool decode(InputStream& in, OutputBuffer& out) {
  auto state = std::make_unique_for_overwrite<OldCrunchState>();
  OldCrunchTable& table = state->table;
  auto& entries = table.entries;
  table.initialise();
  unsigned freeSlots = kMaxStrings;
  CodeReader12 codes(in);
  detail::Writer w(out);

  // Fewer than two data bytes hold no complete code: nothing is written.
  const int first = codes.next();
  if (first == kEnd) return true;
  unsigned oldCode = static_cast<unsigned>(first);
  std::uint8_t firstChar = entries[oldCode].suffix;
  if constexpr (Expand) w.expand(firstChar); else w.put(firstChar);

  std::uint8_t* const stackEnd = state->stack.data() + kStackSize;
  std::memset(stackEnd, 0, 16);
  for (;;) {
    const int c = codes.next();
    if (c == kEnd) break;
    std::uint8_t* sp = stackEnd;
    const std::uint8_t* const stackLimit = state->stack.data() + 1;  // depth 4096 is refused
    unsigned e = static_cast<unsigned>(c);
    unsigned markers = 0;  // 90h bytes stacked, counted for method 6 only
    if (!entries[e].used) {
      *--sp = firstChar;
      if constexpr (Expand) markers += firstChar == 0x90;
      e = oldCode;
    }
    while (entries[e].predecessor != OldCrunchTable::kNoPredecessor) {
      if (sp == stackLimit) return false;
      *--sp = entries[e].suffix;
      if constexpr (Expand) markers += entries[e].suffix == 0x90;
      e = entries[e].predecessor;
    }
    if (sp == stackLimit) return false;
    firstChar = entries[e].suffix;
    *--sp = firstChar;
    if constexpr (Expand) markers += firstChar == 0x90;
    if (freeSlots != 0) {
      table.add(static_cast<std::uint16_t>(oldCode), firstChar);
      --freeSlots;
    }
    oldCode = static_cast<unsigned>(c);
    const auto n = static_cast<std::size_t>(stackEnd - sp);
    if constexpr (Expand) {
      // Most strings hold no marker and go out as they are.
      if (markers == 0 && !w.pending()) w.putShortBlock(sp, n);
      else w.expandBlock(sp, n);
    } else {
      w.putShortBlock(sp, n);
    }
  }
  return true;
}

}  // namespace

bool decodeOldCrunch(InputStream& in, OutputBuffer& out, bool expand) {
  return expand ? decode<true>(in, out) : decode<false>(in, out);
}

}  // namespace lampo::decompress
