// The body of the decoders' fuzz target, shared with the test that replays
// the seed corpus.
//
// Input: a selector byte, a tuning byte, then the stream. The selector picks
// the method (low three bits) and a password (bit 3, with bits 4-5 choosing
// which); the tuning byte picks the bytes per refill (low three bits) and how
// many of the stream's last bytes lie behind the member (the rest).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/arc_format.h"
#include "decompress/decoders.h"
#include "decompress/input_stream.h"
#include "decompress/member_decoder.h"
#include "decompress/memory_source.h"

namespace lampo::decompress::fuzz {

struct Result {
  MemberStatus status = MemberStatus::Ok;
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  bool sane = true;  // false: an invariant was broken
};

class CheckingHandler : public FlushHandler {
 public:
  explicit CheckingHandler(std::size_t maxFlush) : maxFlush_(maxFlush) {}
  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    if (data[-1] != carry_ || count > maxFlush_) result.sane = false;
    if (count != 0) carry_ = data[count - 1];
    result.crc = crc16(result.crc, data, count);
    result.length += count;
  }
  Result result;

 private:
  std::size_t maxFlush_;
  std::uint8_t carry_ = 0;
};

inline constexpr const char* kPasswords[4] = {"A", "PW", "SECRET", "\xFF\x01\x90"};

inline Result decodeOnce(const std::uint8_t* data, std::size_t size) {
  static constexpr int kMethods[8] = {2, 3, 4, 5, 6, 8, 9, 4};
  static constexpr std::size_t kReadLimits[8] = {0, 1, 2, 3, 7, 64, 509, 4096};
  Result none;
  if (size < 2) return none;
  const std::uint8_t selector = data[0], tuning = data[1];
  const int method = kMethods[selector & 7];
  const char* password = (selector & 8) ? kPasswords[(selector >> 4) & 3] : nullptr;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);
  const std::size_t behind = std::min<std::size_t>(stream.size(), tuning >> 3);
  const auto compressedSize = static_cast<std::uint32_t>(stream.size() - behind);

  MemoryByteSource source(stream, kReadLimits[tuning & 7]);
  InputStream in;
  in.attach(&source);
  in.setPassword(password);
  // Methods without run-length expansion never pass the threshold.
  const bool expands = method == 3 || method == 4 || method == 6 || method == 8;
  CheckingHandler handler(expands ? OutputBuffer::kSize + OutputBuffer::kSpare : OutputBuffer::kSize);
  OutputBuffer out;
  out.setHandler(&handler);
  Result result;
  result.status = decodeMemberData(in, out, method, compressedSize);
  result.crc = handler.result.crc;
  result.length = handler.result.length;
  result.sane = handler.result.sane;

  // Whatever was read and handed back, the bytes behind the member come out
  // of the stream as they are in the archive: the key never touches them.
  std::size_t position = source.position() - static_cast<std::size_t>(std::max(in.buffered, 0L));
  for (int b; (b = in.readStreamByte()) != kEnd; ++position) {
    if (position >= stream.size()) {
      result.sane = false;
      break;
    }
    if (position >= compressedSize && b != stream[position]) result.sane = false;
  }
  return result;
}

// Methods 8 and 9 the plain way: codes read byte by byte, every string
// walked through the table, every byte appended on its own. The decoder
// proper must give the same output for any input.
inline void referenceLzw(InputStream& in, OutputBuffer& out, unsigned maxWidth) {
  const bool crunch = maxWidth == 12;
  const unsigned tableLimit = 1u << maxWidth, walkLimit = tableLimit - 2;
  static std::array<std::uint16_t, 8192> prefix;
  static std::array<std::uint8_t, 8192> suffix;
  static std::array<std::uint8_t, 8192> stack;
  prefix.fill(0);
  suffix.fill(0);
  auto append = [&](std::uint8_t b) {
    if (crunch) out.putExpanded(b); else out.putByte(b);
  };
  if (crunch) in.readMemberByte();
  unsigned width = 9, maxCode = 511, nextCode = 257, bits = 0, offset = 0;
  std::array<std::uint8_t, 16> group{};
  auto readCode = [&]() -> int {
    if (nextCode > maxCode) {
      ++width;
      maxCode = width == maxWidth ? tableLimit : (1u << width) - 1;
      offset = bits;
    }
    if (offset + width > bits) {
      unsigned n = 0;
      for (int b; n < width && (b = in.readMemberByte()) != kEnd;) group[n++] = static_cast<std::uint8_t>(b);
      if (n == 0) return kEnd;
      bits = 8 * n;
      offset = 0;
      if (width > bits) return kEnd;
    }
    unsigned code = 0;
    for (unsigned i = 0; i < width; ++i, ++offset) code |= ((group[offset / 8] >> (offset % 8)) & 1u) << i;
    return static_cast<int>(code);
  };
  int c = readCode();
  if (c == kEnd) return;
  unsigned oldCode = static_cast<unsigned>(c);
  std::uint8_t firstChar = static_cast<std::uint8_t>(c);
  append(firstChar);
  while ((c = readCode()) != kEnd) {
    const auto code = static_cast<unsigned>(c);
    if (code == 256) {
      width = 9;
      maxCode = 511;
      nextCode = 256;
      offset = bits;
      continue;
    }
    unsigned depth = 0, walkFrom;
    if (code < 256) {
      firstChar = static_cast<std::uint8_t>(code);
      append(firstChar);
    } else {
      if (code < nextCode) {
        walkFrom = code;
      } else {
        stack[depth++] = firstChar;
        if (oldCode >= nextCode) {
          if (!crunch) oldCode = code;
          continue;
        }
        walkFrom = oldCode;
      }
      while (walkFrom >= 256 && depth < walkLimit) {
        stack[depth++] = suffix[walkFrom];
        walkFrom = prefix[walkFrom];
      }
      firstChar = static_cast<std::uint8_t>(walkFrom);
      append(firstChar);
      while (depth > 0) append(stack[--depth]);
    }
    if (nextCode < tableLimit) {
      prefix[nextCode] = static_cast<std::uint16_t>(oldCode);
      suffix[nextCode] = firstChar;
      ++nextCode;
    }
    oldCode = code;
  }
}

// Method 4 one bit at a time from the root, over the member's bytes only:
// children outside the tree and symbols above 255 end the data, and so does
// the member's end inside a code.
inline void referenceSqueezed(InputStream& in, OutputBuffer& out, const DecodeTree& tree) {
  std::vector<std::uint8_t> bytes;
  for (int b; (b = in.readMemberByte()) != kEnd;) bytes.push_back(static_cast<std::uint8_t>(b));
  const std::size_t total = 8 * bytes.size();
  const unsigned limit = std::max(tree.count, 1u);
  for (std::size_t k = 0;;) {
    unsigned node = 0;
    for (;;) {
      if (k >= total) return;
      const unsigned bit = (bytes[k / 8] >> (k % 8)) & 1u;
      ++k;
      const std::int16_t child = tree.nodes[node][bit];
      if (child < 0) {
        if (~child >= 256) return;
        out.putExpanded(static_cast<std::uint8_t>(~child));
        break;
      }
      if (static_cast<unsigned>(child) >= limit) return;
      node = static_cast<unsigned>(child);
    }
  }
}

// Methods 5 and 6 byte by byte over the shared string table.
inline bool referenceOldCrunch(InputStream& in, OutputBuffer& out, bool expand) {
  static OldCrunchTable table;
  static std::array<std::uint8_t, 4096> stack;
  table.initialise();
  auto& e = table.entries;
  auto append = [&](std::uint8_t b) {
    if (expand) out.putExpanded(b); else out.putByte(b);
  };
  int held = -1;
  auto readCode = [&]() -> int {
    if (held < 0) {
      const int b1 = in.readMemberByte();
      if (b1 == kEnd) return kEnd;
      const int b2 = in.readMemberByte();
      if (b2 == kEnd) return kEnd;
      held = b2 & 15;
      return b1 * 16 + (b2 >> 4);
    }
    const int b = in.readMemberByte();
    if (b == kEnd) return kEnd;
    const int code = held * 256 + b;
    held = -1;
    return code;
  };
  int c = readCode();
  if (c == kEnd) return true;
  unsigned oldCode = static_cast<unsigned>(c), freeSlots = 3840;
  std::uint8_t firstChar = e[oldCode].suffix;
  append(firstChar);
  while ((c = readCode()) != kEnd) {
    unsigned depth = 0, k = static_cast<unsigned>(c);
    auto push = [&](std::uint8_t b) {
      stack[depth++] = b;
      return depth < 4096;
    };
    if (!e[k].used) {
      push(firstChar);
      k = oldCode;
    }
    for (; e[k].predecessor != 0xFFFF; k = e[k].predecessor)
      if (!push(e[k].suffix)) return false;
    firstChar = e[k].suffix;
    if (!push(firstChar)) return false;
    if (freeSlots != 0) {
      table.add(static_cast<std::uint16_t>(oldCode), firstChar);
      --freeSlots;
    }
    oldCode = static_cast<unsigned>(c);
    while (depth > 0) append(stack[--depth]);
  }
  return true;
}

inline Result referenceOnce(const std::uint8_t* data, std::size_t size) {
  static constexpr int kMethods[8] = {2, 3, 4, 5, 6, 8, 9, 4};
  const int method = kMethods[data[0] & 7];
  const std::span<const std::uint8_t> stream(data + 2, size - 2);
  const std::size_t behind = std::min<std::size_t>(stream.size(), data[1] >> 3);
  MemoryByteSource source(stream);
  InputStream in;
  in.attach(&source);
  in.setPassword((data[0] & 8) ? kPasswords[(data[0] >> 4) & 3] : nullptr);
  CheckingHandler handler(OutputBuffer::kSize + OutputBuffer::kSpare);
  OutputBuffer out;
  out.setHandler(&handler);
  out.reset();
  const auto compressedSize = static_cast<std::uint32_t>(stream.size() - behind);
  if (compressedSize != 0) {
    in.startMember(compressedSize);
    if (method == 4) {
      DecodeTree tree;
      if (readDecodeTree(in, tree) != TreeStatus::Ok) return handler.result;
      referenceSqueezed(in, out, tree);
    } else if (method == 5 || method == 6) {
      if (!referenceOldCrunch(in, out, method == 6)) {
        handler.result.status = MemberStatus::TableOverflow;
        return handler.result;
      }
    } else {
      referenceLzw(in, out, method == 8 ? 12 : 13);
    }
    out.flush();
  }
  return handler.result;
}

// False when an invariant was broken, two runs over the same input differ,
// or a decoder with a fast path (unsqueeze, old crunch, LZW) differs from
// the plain way.
inline bool checkInput(const std::uint8_t* data, std::size_t size) {
  const Result a = decodeOnce(data, size);
  const Result b = decodeOnce(data, size);
  if (!a.sane || a.status != b.status || a.crc != b.crc || a.length != b.length) return false;
  const unsigned pick = size >= 2 ? data[0] & 7u : 0u;
  if (pick >= 2) {
    const Result r = referenceOnce(data, size);
    if (r.status == MemberStatus::TableOverflow || a.status == MemberStatus::TableOverflow) {
      // Neither flushes what it holds when it gives up.
      if (r.status != a.status) return false;
    } else if (r.crc != a.crc || r.length != a.length) {
      return false;
    }
  }
  return true;
}

}  // namespace lampo::decompress::fuzz
