// Methods 8 and 9: LZW with codes growing from 9 bits to 12 or 13, a clear
// code, and codes packed eight to a group of as many bytes as they have bits.
#include <bit>
#include <memory>

#include "decompress/decoders.h"
#include "decompress/lzw_split.h"
#include "decompress/writer.h"

namespace lampo::decompress {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kMaxTable = 8192;

// Decoded bytes go first into a window that keeps the recent output, so
// that a string can be copied from where it was written before instead of
// being walked through the table byte by byte. A code's string lies in the
// output where the previous code's string began, one byte longer. The
// window is passed on to the output buffer (and through the run-length
// expansion for method 8) when it fills, and its last part kept.
constexpr std::size_t kWindow = std::size_t{1} << 20;
constexpr std::size_t kKeep = std::size_t{1} << 18;
constexpr std::size_t kLongestString = kMaxTable - 1;
// Room behind the window for the 16-byte steps of a copy that ends at its end.
constexpr std::size_t kSlack = 32;

struct LzwState {
  // Code >= 257: prefix code in the low 16 bits, last byte above. Zeroed,
  // so that damaged data that names an undefined code reads the same thing
  // every time.
  std::array<std::uint32_t, kMaxTable> strings{};
  // For a code whose string is known to be its walk through the table: its
  // length and where it lies in the output; 0 for any other code. Damaged
  // data can define codes through codes not yet (re)defined, whose strings
  // may still change; those are walked.
  std::array<std::uint16_t, kMaxTable> lengths{};
  std::array<std::uint64_t, kMaxTable> starts;
  // Filled from its end; 16 bytes behind it let a string be copied out in
  // whole 16-byte steps.
  std::array<std::uint8_t, kMaxTable + 16> stack;
};

// One window per thread, kept from member to member.
std::uint8_t* windowBuffer() {
  thread_local const std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[kWindow + kSlack]);
  return window.get();
}

// One table per thread, kept from member to member as the window is: an
// allocation per member would contend for the one heap with every worker's.
// Zeroed as a new one would be.
LzwState* freshState() {
  thread_local const std::unique_ptr<LzwState> state(new LzwState);
  state->strings.fill(0);
  state->lengths.fill(0);
  return state.get();
}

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
    std::uint32_t v;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, group_.data() + at, 4);
    } else {
      v = group_[at] | (static_cast<std::uint32_t>(group_[at + 1]) << 8) |
          (static_cast<std::uint32_t>(group_[at + 2]) << 16);
    }
    const unsigned code = (v >> (offset_ & 7)) & ((1u << width_) - 1);
    offset_ += width_;
    return static_cast<int>(code);
  }

 private:
  // False when no whole code of the current width could be read.
  LAMPO_ALWAYS_INLINE bool readGroup() {
    unsigned n = width_;
    if (in_.buffered >= static_cast<long>(group_.size()) && in_.remainingBytes >= width_) {
      // A fixed-size copy; the bytes beyond the group are never used.
      std::memcpy(group_.data(), in_.buffer.data() + in_.readPos, group_.size());
      in_.readPos += width_;
      in_.buffered -= width_;
      in_.remainingBytes -= width_;
    } else {
      n = readGroupSlowly(in_, group_.data(), width_);
    }
    offset_ = 0;
    bits_ = 8 * n;
    return width_ <= bits_;
  }

  // At a buffer boundary or the member's end: byte by byte.
  [[gnu::noinline]] static unsigned readGroupSlowly(InputStream& in, std::uint8_t* group, unsigned width) {
    unsigned n = 0;
    while (n < width) {
      const int b = in.readMemberByte();
      if (b == kEnd) break;
      group[n++] = static_cast<std::uint8_t>(b);
    }
    return n;
  }

  InputStream& in_;
  const unsigned maxWidth_;
  const unsigned tableLimit_;
  unsigned width_ = 9;
  unsigned maxCode_ = 511;
  unsigned offset_ = 0;  // in bits
  unsigned bits_ = 0;    // in the current group
  // 13 bytes at most, and room for the four-byte read of a code at its end.
  // Bytes beyond the group's length hold whatever came before.
  std::array<std::uint8_t, 16> group_{};
};

// `widthByte`: the stream stands at the member's first byte, which for
// method 8 is the largest width; false when it stands at codes already.
template <bool Crunch>
void decode(InputStream& in, OutputBuffer& out, bool widthByte) {
  constexpr unsigned maxWidth = Crunch ? 12 : 13;
  constexpr unsigned tableLimit = 1u << maxWidth;
  // Longest walk through the table; valid strings stay far below it.
  constexpr unsigned walkLimit = tableLimit - 2;

  if (Crunch && widthByte) in.readMemberByte();  // the largest width, not needed

  LzwState* const state = freshState();
  auto& strings = state->strings;
  auto& lengths = state->lengths;
  auto& starts = state->starts;
  std::uint8_t* const stackEnd = state->stack.data() + kMaxTable;
  std::memset(stackEnd, 0, 16);
  std::uint8_t* const window = windowBuffer();
  std::uint64_t base = 0;     // output position of window[0]
  std::size_t end = 0;        // bytes in the window
  std::size_t passed = 0;     // of which handed to the output buffer
  CodeReader codes(in, maxWidth);
  detail::Writer w(out);

  auto pass = [&] {
    if constexpr (Crunch) w.expandBlock(window + passed, end - passed);
    else w.putBlock(window + passed, end - passed);
    passed = end;
  };
  auto makeRoom = [&] {
    pass();
    const std::size_t keep = std::min(end, kKeep);
    std::memmove(window, window + end - keep, keep);
    base += end - keep;
    end = passed = keep;
  };
  // The table walk: stacks the string of `code` in front of `sp` (which
  // holds `depth` bytes already), no further than walkLimit bytes; the byte
  // reached last is the first. Returns the stack start.
  auto walk = [&strings](unsigned code, std::uint8_t* sp, unsigned depth) {
    while (code >= 256 && depth < walkLimit) {
      const std::uint32_t s = strings[code];
      *--sp = static_cast<std::uint8_t>(s >> 16);
      code = s & 0xFFFF;
      ++depth;
    }
    *--sp = static_cast<std::uint8_t>(code);
    return sp;
  };
  // Appends the string of `code`, then `tail` when `withTail`; returns the
  // string's first byte.
  auto appendString = [&](unsigned code, bool withTail, std::uint8_t tail) -> std::uint8_t {
    const unsigned length = lengths[code];
    std::uint8_t* dst = window + end;
    if (length != 0 && starts[code] >= base) [[likely]] {
      detail::copyString(dst, window + (starts[code] - base), length);
      end += length;
      if (withTail) window[end++] = tail;
      return dst[0];
    }
    std::uint8_t* sp = stackEnd;
    unsigned depth = 0;
    if (withTail) {
      *--sp = tail;
      depth = 1;
    }
    const std::uint8_t* start = walk(code, sp, depth);
    const auto n = static_cast<std::size_t>(stackEnd - start);
    detail::copyString(dst, start, n);
    // A known string that had left the window is in it again here.
    if (length != 0) starts[code] = base + end;
    end += n;
    return dst[0];
  };

  int c = codes.next();
  if (c == kEnd) return;
  unsigned oldCode = static_cast<unsigned>(c);
  std::uint8_t firstChar = static_cast<std::uint8_t>(c);  // of the string decoded last
  window[end++] = firstChar;
  std::uint64_t oldStart = 0;  // where the string of oldCode was written
  std::size_t oldLength = 1;

  for (;;) {
    c = codes.next();
    if (c == kEnd) [[unlikely]] break;
    const auto code = static_cast<unsigned>(c);
    if (code == kClear) [[unlikely]] {
      codes.clear();
      continue;
    }
    if (end > kWindow - kLongestString) [[unlikely]] makeRoom();
    const std::size_t start = end;
    if (code < 256) {
      firstChar = static_cast<std::uint8_t>(code);
      window[end++] = firstChar;
    } else if (code < codes.nextCode) {
      firstChar = appendString(code, false, 0);
    } else {
      // The string being defined by this very code: the previous string and
      // its own first byte.
      const std::uint8_t last = firstChar;
      if (oldCode < 256) {
        firstChar = static_cast<std::uint8_t>(oldCode);
        window[end++] = firstChar;
        window[end++] = last;
      } else if (oldCode < codes.nextCode) {
        firstChar = appendString(oldCode, true, last);
      } else {
        // Damaged: nothing to decode, nothing to add.
        if constexpr (!Crunch) oldCode = code;
        continue;
      }
    }
    const unsigned next = codes.nextCode;
    if (next < tableLimit) {
      strings[next] = oldCode | (static_cast<std::uint32_t>(firstChar) << 16);
      // The new string is the previous output and this one's first byte,
      // which follow each other in the window; it is its walk when the
      // previous code's string was, and stays so since valid codes only
      // refer to codes below them.
      const bool known = oldCode < 256 || (oldCode < next && lengths[oldCode] != 0);
      lengths[next] = known ? static_cast<std::uint16_t>(oldLength + 1) : 0;
      starts[next] = oldStart;
      codes.nextCode = next + 1;
    }
    oldCode = code;
    oldStart = base + start;
    oldLength = end - start;
  }
  pass();
}

}  // namespace

void decodeLzw(InputStream& in, OutputBuffer& out, int maxWidth) {
  if (maxWidth == 12) {
    decode<true>(in, out, true);
  } else {
    decode<false>(in, out, true);
  }
}

// After a clear the decoder's state is that of a member's start, as far as
// codes that need nothing from before the clear go.
void decodeLzwAfterClear(InputStream& in, OutputBuffer& out, int maxWidth) {
  if (maxWidth == 12) {
    decode<true>(in, out, false);
  } else {
    decode<false>(in, out, false);
  }
}

void reserveDecodingMemory() { (void)windowBuffer(); }

}  // namespace lampo::decompress
