// Methods 8 and 9: LZW with codes growing from 9 bits to 12 or 13, a clear
// code, and codes packed eight to a group of as many bytes as they have bits.
#include <memory>

#include "decompress/decoders.h"
#include "decompress/writer.h"

namespace lampo::decompress {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kMaxTable = 8192;

struct LzwState {
  // Code >= 257: prefix code in the low 16 bits, last byte above. Zeroed,
  // so that damaged data that names an undefined code reads the same thing
  // every time.
  std::array<std::uint32_t, kMaxTable> strings{};
  std::array<std::uint8_t, kMaxTable> stack{};
};

// Codes are taken from a group of `width` bytes while they lie wholly in it;
// a group is read when the current one is used up, when the width grows and
// after a clear.
class CodeReader {
 public:
  CodeReader(InputStream& in, unsigned maxWidth)
      : in_(in), maxWidth_(maxWidth), tableLimit_(1u << maxWidth) {}

  unsigned nextCode = 257;

  void clear() {
    width_ = 9;
    maxCode_ = 511;
    nextCode = 256;
    offset_ = bits_;
  }

  LAMPO_ALWAYS_INLINE int next() {
    if (nextCode > maxCode_) {
      ++width_;
      maxCode_ = width_ == maxWidth_ ? tableLimit_ : (1u << width_) - 1;
      offset_ = bits_;
    }
    if (offset_ + width_ > bits_ && !readGroup()) return kEnd;
    const unsigned at = offset_ >> 3;
    const std::uint32_t v = group_[at] | (static_cast<std::uint32_t>(group_[at + 1]) << 8) |
                            (static_cast<std::uint32_t>(group_[at + 2]) << 16);
    const unsigned code = (v >> (offset_ & 7)) & ((1u << width_) - 1);
    offset_ += width_;
    return static_cast<int>(code);
  }

 private:
  // False when no whole code of the current width could be read.
  bool readGroup() {
    unsigned n = 0;
    if (in_.buffered >= static_cast<long>(width_) && in_.remainingBytes >= width_) {
      std::memcpy(group_.data(), in_.buffer.data() + in_.readPos, width_);
      in_.readPos += width_;
      in_.buffered -= width_;
      in_.remainingBytes -= width_;
      n = width_;
    } else {
      // At a buffer boundary or the member's end.
      while (n < width_) {
        const int b = in_.readMemberByte();
        if (b == kEnd) break;
        group_[n++] = static_cast<std::uint8_t>(b);
      }
    }
    offset_ = 0;
    bits_ = 8 * n;
    return width_ <= bits_;
  }

  InputStream& in_;
  const unsigned maxWidth_;
  const unsigned tableLimit_;
  unsigned width_ = 9;
  unsigned maxCode_ = 511;
  unsigned offset_ = 0;  // in bits
  unsigned bits_ = 0;    // in the current group
  // 13 bytes at most, and room for the three-byte read of a code at its end.
  std::array<std::uint8_t, 16> group_{};
};

template <bool Crunch>
void decode(InputStream& in, OutputBuffer& out) {
  constexpr unsigned maxWidth = Crunch ? 12 : 13;
  constexpr unsigned tableLimit = 1u << maxWidth;
  // Longest walk through the table; valid strings stay far below it.
  constexpr unsigned walkLimit = tableLimit - 2;

  if constexpr (Crunch) in.readMemberByte();  // the largest width, not needed

  auto state = std::make_unique<LzwState>();
  auto& strings = state->strings;
  std::uint8_t* const stackEnd = state->stack.data() + state->stack.size();
  CodeReader codes(in, maxWidth);
  detail::Writer w(out);

  auto emit = [&](const std::uint8_t* p, std::size_t n) {
    if constexpr (Crunch) w.expandBlock(p, n); else w.putBlock(p, n);
  };
  auto emitByte = [&](std::uint8_t b) {
    if constexpr (Crunch) w.expand(b); else w.put(b);
  };
  // Stacks the string of `code` in front of `sp` (which holds `depth`
  // bytes already); returns the new stack start. The first byte goes to
  // firstChar.
  std::uint8_t firstChar = 0;
  auto walk = [&](unsigned code, std::uint8_t* sp, unsigned depth) {
    while (code >= 256 && depth < walkLimit) {
      const std::uint32_t s = strings[code];
      *--sp = static_cast<std::uint8_t>(s >> 16);
      code = s & 0xFFFF;
      ++depth;
    }
    firstChar = static_cast<std::uint8_t>(code);
    *--sp = firstChar;
    return sp;
  };

  int c = codes.next();
  if (c == kEnd) return;
  unsigned oldCode = static_cast<unsigned>(c);
  firstChar = static_cast<std::uint8_t>(c);
  emitByte(firstChar);

  for (;;) {
    c = codes.next();
    if (c == kEnd) break;
    const auto code = static_cast<unsigned>(c);
    if (code == kClear) {
      codes.clear();
      continue;
    }
    if (code < 256) {
      firstChar = static_cast<std::uint8_t>(code);
      emitByte(firstChar);
    } else if (code < codes.nextCode) {
      const std::uint8_t* sp = walk(code, stackEnd, 0);
      emit(sp, static_cast<std::size_t>(stackEnd - sp));
    } else {
      // The string being defined by this very code: the previous string and
      // its own first byte.
      const std::uint8_t last = firstChar;
      if (oldCode < 256) {
        firstChar = static_cast<std::uint8_t>(oldCode);
        emitByte(firstChar);
        emitByte(last);
      } else if (oldCode < codes.nextCode) {
        std::uint8_t* sp = stackEnd - 1;
        *sp = last;
        const std::uint8_t* start = walk(oldCode, sp, 1);
        emit(start, static_cast<std::size_t>(stackEnd - start));
      } else {
        // Damaged: nothing to decode, nothing to add.
        if constexpr (!Crunch) oldCode = code;
        continue;
      }
    }
    if (codes.nextCode < tableLimit) {
      strings[codes.nextCode] = oldCode | (static_cast<std::uint32_t>(firstChar) << 16);
      ++codes.nextCode;
    }
    oldCode = code;
  }
}

}  // namespace

void decodeLzw(InputStream& in, OutputBuffer& out, int maxWidth) {
  if (maxWidth == 12) {
    decode<true>(in, out);
  } else {
    decode<false>(in, out);
  }
}

}  // namespace lampo::decompress
