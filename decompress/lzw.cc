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
  // The length of each code's string when it was added: lets a string be
  // written straight into the output, back to front. Only a hint: the walk
  // checks it, since damaged data can change a string after its length was
  // taken.
  std::array<std::uint16_t, kMaxTable> lengths{};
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
    if (offset_ + width_ > bits_ && !readGroup()) [[unlikely]] return kEnd;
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
    if (in_.buffered >= static_cast<long>(group_.size()) && in_.remainingBytes >= width_) {
      // A fixed-size copy; the bytes beyond the group are never used.
      std::memcpy(group_.data(), in_.buffer.data() + in_.readPos, group_.size());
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
  // Bytes beyond the group's length hold whatever came before.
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
  auto& lengths = state->lengths;
  for (unsigned b = 0; b < 256; ++b) lengths[b] = 1;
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
  // Writes the string of `code`, `length` bytes long as recorded, straight
  // into the output at dst, back to front. False when the walk does not end
  // at a byte after exactly that many steps (then nothing is taken from
  // dst); `marker` tells whether it holds a 90h.
  auto walkDirect = [&](unsigned code, std::uint8_t* dst, unsigned length, bool& marker) {
    unsigned seen = 0;
    for (unsigned i = length - 1; i > 0; --i) {
      if (code < 256) return false;
      const std::uint32_t s = strings[code];
      const auto b = static_cast<std::uint8_t>(s >> 16);
      dst[i] = b;
      if constexpr (Crunch) seen |= b == 0x90;
      code = s & 0xFFFF;
    }
    if (code >= 256) return false;
    dst[0] = static_cast<std::uint8_t>(code);
    if constexpr (Crunch) seen |= code == 0x90;
    marker = seen != 0;
    return true;
  };
  // The string of `code` followed by `tail` when `withTail`. Valid strings
  // go straight into the output; others, strings at a flush and (crunched)
  // strings that need the run-length expansion go through the stack.
  auto emitString = [&](unsigned code, bool withTail, std::uint8_t tail) {
    const unsigned length = lengths[code] + (withTail ? 1u : 0u);
    if (length > (withTail ? 1u : 0u) && length <= walkLimit + 1 && length <= w.room()) {
      std::uint8_t* dst = w.cursor();
      bool marker = false;
      if (walkDirect(code, dst, length - (withTail ? 1 : 0), marker)) {
        if (withTail) {
          dst[length - 1] = tail;
          if constexpr (Crunch) marker |= tail == 0x90;
        }
        firstChar = dst[0];
        if (!Crunch || (!marker && !w.pending())) {
          w.advance(length);
          return;
        }
        std::memcpy(stackEnd - length, dst, length);
        emit(stackEnd - length, length);
        return;
      }
    }
    std::uint8_t* sp = stackEnd;
    unsigned depth = 0;
    if (withTail) {
      *--sp = tail;
      depth = 1;
    }
    const std::uint8_t* start = walk(code, sp, depth);
    emit(start, static_cast<std::size_t>(stackEnd - start));
  };

  int c = codes.next();
  if (c == kEnd) return;
  unsigned oldCode = static_cast<unsigned>(c);
  firstChar = static_cast<std::uint8_t>(c);
  emitByte(firstChar);

  for (;;) {
    c = codes.next();
    if (c == kEnd) [[unlikely]] break;
    const auto code = static_cast<unsigned>(c);
    if (code == kClear) [[unlikely]] {
      codes.clear();
      continue;
    }
    if (code < 256) {
      firstChar = static_cast<std::uint8_t>(code);
      emitByte(firstChar);
    } else if (code < codes.nextCode) {
      emitString(code, false, 0);
    } else {
      // The string being defined by this very code: the previous string and
      // its own first byte.
      const std::uint8_t last = firstChar;
      if (oldCode < 256) {
        firstChar = static_cast<std::uint8_t>(oldCode);
        emitByte(firstChar);
        emitByte(last);
      } else if (oldCode < codes.nextCode) {
        emitString(oldCode, true, last);
      } else {
        // Damaged: nothing to decode, nothing to add.
        if constexpr (!Crunch) oldCode = code;
        continue;
      }
    }
    if (codes.nextCode < tableLimit) {
      strings[codes.nextCode] = oldCode | (static_cast<std::uint32_t>(firstChar) << 16);
      lengths[codes.nextCode] = static_cast<std::uint16_t>(lengths[oldCode] + 1);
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
