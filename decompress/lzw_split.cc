// The scan of a large LZW member for its clear codes, the decode of its
// pieces, and their joining in order.
#include "decompress/lzw_split.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "common/arc_format.h"
#include "common/crc16.h"
#include "decompress/memory_source.h"
#include "decompress/writer.h"

namespace lampo::decompress {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kMaxTable = 8192;
// Room a code's string may need in a piece's output, with the 16-byte steps
// of its copy.
constexpr std::size_t kCodeRoom = kMaxTable + 32;

// The width of a stretch's code `k` when every code before it made a new
// string, as codes that need nothing from before the stretch do: the next
// free code is then 256 + k (257 for the member's first code), and the width
// grows as it passes 511, 1023, 2047 and, for 13 bits, 4095. Each change
// falls on a multiple of eight codes, a group's first.
LAMPO_ALWAYS_INLINE unsigned widthAt(std::size_t k, unsigned maxWidth) {
  if (k < 256) return 9;
  if (k < 768) return 10;
  if (k < 1792) return 11;
  if (maxWidth == 12 || k < 3840) return 12;
  return 13;
}

// The code of `width` bits at bit `offset` of the group at `group`; bytes
// beyond the data read as 0 (they are beyond the code's bits).
LAMPO_ALWAYS_INLINE unsigned codeAt(std::span<const std::uint8_t> data, std::size_t group, unsigned offset,
                                    unsigned width) {
  const std::size_t at = group + (offset >> 3);
  std::uint32_t v = 0;
  if (at + 4 <= data.size() && std::endian::native == std::endian::little) {
    std::memcpy(&v, data.data() + at, 4);
  } else {
    for (std::size_t i = 0; i < 3 && at + i < data.size(); ++i) v |= std::uint32_t{data[at + i]} << (8 * i);
  }
  return (v >> (offset & 7)) & ((1u << width) - 1);
}

// The `count` codes of `width` bits of the group at `group` (8 but at the
// data's end).
LAMPO_ALWAYS_INLINE void groupCodes(std::span<const std::uint8_t> data, std::size_t group, unsigned width,
                                    unsigned count, std::array<unsigned, 8>& codes) {
  if (group + 16 <= data.size() && std::endian::native == std::endian::little) {
    // A whole group lies in these 16 bytes.
    std::uint64_t lo, hi;
    std::memcpy(&lo, data.data() + group, 8);
    std::memcpy(&hi, data.data() + group + 8, 8);
    const unsigned __int128 v = (static_cast<unsigned __int128>(hi) << 64) | lo;
    const unsigned mask = (1u << width) - 1;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) codes[j] = static_cast<unsigned>(v >> (j * width)) & mask;
    return;
  }
  for (unsigned j = 0; j < count; ++j) codes[j] = codeAt(data, group, j * width, width);
}

// The first code of the next width: the schedule of widthAt.
LAMPO_ALWAYS_INLINE std::size_t widthEndsAt(std::size_t k, unsigned maxWidth) {
  if (k < 256) return 256;
  if (k < 768) return 768;
  if (k < 1792) return 1792;
  if (maxWidth == 13 && k < 3840) return 3840;
  return SIZE_MAX;
}

// How many of the `groups` whole groups of `W`-bit codes from `p` (16 bytes
// readable from each) hold no clear and no code beyond the next free one,
// the first code being the stretch's `k`th: the scan's fast path.
template <unsigned W>
std::size_t plainGroups(const std::uint8_t* p, std::size_t groups, std::size_t k) {
  constexpr unsigned kMask = (1u << W) - 1;
  std::size_t g = 0;
  for (; g < groups; ++g, p += W, k += 8) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + 8, 8);
    const unsigned __int128 v = (static_cast<unsigned __int128>(hi) << 64) | lo;
    unsigned plain = 1;
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned c = static_cast<unsigned>(v >> (j * W)) & kMask;
      plain &= static_cast<unsigned>(c != kClear) & static_cast<unsigned>(c <= 256 + k + j);
    }
    if (!plain) break;
  }
  return g;
}

std::atomic<bool> narrowScanOnly{false};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LAMPO_SCAN_WIDE 1

// plainGroups with a group in one 256-bit register, a code a lane: each
// lane takes the four bytes from its code's first byte and shifts them by
// the code's bit offset.
template <unsigned W>
struct GroupLanes {
  std::array<char, 32> bytes{};
  std::array<int, 8> shifts{};
  constexpr GroupLanes() {
    for (unsigned j = 0; j < 8; ++j) {
      for (unsigned b = 0; b < 4; ++b) bytes[4 * j + b] = static_cast<char>((j * W >> 3) + b);
      shifts[j] = static_cast<int>(j * W & 7);
    }
  }
};

// A group's eight codes, a lane each.
__attribute__((target("avx2"))) inline __m256i laneCodes(const std::uint8_t* at, __m256i shuffle, __m256i shifts,
                                                        __m256i mask) {
  const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(v, shuffle), shifts), mask);
}

// The lanes holding a clear or a code beyond `most`.
__attribute__((target("avx2"))) inline __m256i laneFaults(__m256i codes, __m256i most) {
  return _mm256_or_si256(_mm256_cmpeq_epi32(codes, _mm256_set1_epi32(kClear)), _mm256_cmpgt_epi32(codes, most));
}

template <unsigned W>
__attribute__((target("avx2"))) std::size_t plainGroupsWide(const std::uint8_t* p, std::size_t groups,
                                                             std::size_t k) {
  static constexpr GroupLanes<W> kLanes;
  const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes.bytes.data()));
  const __m256i shifts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanes.shifts.data()));
  const __m256i mask = _mm256_set1_epi32((1 << W) - 1);
  const __m256i eight = _mm256_set1_epi32(8);
  // The next free code of each lane; kept within 32 bits for the signed
  // compare (past the table's end any code passes anyway).
  const int next = static_cast<int>(std::min<std::size_t>(256 + k, kMaxTable));
  __m256i bound = _mm256_add_epi32(_mm256_set1_epi32(next), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  std::size_t g = 0;
  // Two groups a step; the first with a fault is found one at a time.
  for (; g + 2 <= groups; g += 2, p += 2 * W) {
    const __m256i second = _mm256_add_epi32(bound, eight);
    const __m256i bad = _mm256_or_si256(laneFaults(laneCodes(p, shuffle, shifts, mask), bound),
                                        laneFaults(laneCodes(p + W, shuffle, shifts, mask), second));
    if (!_mm256_testz_si256(bad, bad)) break;
    bound = _mm256_add_epi32(second, eight);
  }
  for (; g < groups; ++g, p += W) {
    const __m256i bad = laneFaults(laneCodes(p, shuffle, shifts, mask), bound);
    if (!_mm256_testz_si256(bad, bad)) break;
    bound = _mm256_add_epi32(bound, eight);
  }
  return g;
}

bool scansWide() {
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return can && !narrowScanOnly.load(std::memory_order_relaxed);
}
#endif

// The fast path for the groups of `width`-bit codes.
std::size_t plainGroupsOf(unsigned width, const std::uint8_t* p, std::size_t groups, std::size_t k) {
  const auto of = [&]<unsigned W>() {
#ifdef LAMPO_SCAN_WIDE
    if (scansWide()) return plainGroupsWide<W>(p, groups, k);
#endif
    return plainGroups<W>(p, groups, k);
  };
  switch (width) {
    case 9: return of.operator()<9>();
    case 10: return of.operator()<10>();
    case 11: return of.operator()<11>();
    case 12: return of.operator()<12>();
    default: return of.operator()<13>();
  }
}

// Largest code the one-thread decoder reads as this very split reads it:
// a literal first (or a clear, after a clear), then at most the next free.
LAMPO_ALWAYS_INLINE std::size_t largestCode(std::size_t k, bool memberStart) {
  return k == 0 && memberStart ? 255 : 256 + k;
}

// Hands decoded bytes on as the one-thread decoder does: where its flushes
// fall depends only on the bytes, not on how they are cut.
void passBytes(OutputBuffer& out, const std::uint8_t* data, std::size_t n, bool expand) {
  detail::Writer w(out);
  if (expand) {
    w.expandBlock(data, n);
  } else {
    w.putBlock(data, n);
  }
}

// The CRC of `count` bytes `b` after `crc`.
std::uint16_t crcOfRepeats(std::uint16_t crc, std::uint8_t b, std::uint64_t count) {
  std::array<std::uint8_t, 4096> same;
  same.fill(b);
  for (; count != 0; count -= std::min<std::uint64_t>(count, same.size()))
    crc = crc16(crc, same.data(), static_cast<std::size_t>(std::min<std::uint64_t>(count, same.size())));
  return crc;
}

// The summary of a piece's bytes (see LzwPiece). Method 8's CRC is of the
// expanded bytes, taken from the literal stretches where they lie.
void summarize(LzwPiece& piece, const std::uint8_t* p, bool expand) {
  const std::size_t n = piece.outputSize;
  std::size_t i = 0;
  // Runs (and empty runs) before the first byte of the piece's own repeat
  // a byte the piece does not know.
  piece.leadRepeats = 0;
  for (; expand && i + 1 < n && p[i] == 0x90 && p[i + 1] != 0; i += 2) piece.leadRepeats += p[i + 1] - 1u;
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  std::uint8_t last = 0;
  bool pending = false;
  while (i < n) {
    std::size_t k = n - i;
    if (expand) {
      const void* marker = std::memchr(p + i, 0x90, k);
      if (marker != nullptr) k = static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - (p + i));
    }
    if (k != 0) {
      crc = crc16(crc, p + i, k);
      length += k;
      last = p[i + k - 1];
      i += k;
      if (i == n) break;
    }
    // A marker: its count follows, or the next piece holds it.
    if (i + 1 == n) {
      pending = true;
      break;
    }
    const std::uint8_t count = p[i + 1];
    i += 2;
    if (count == 0) {
      last = 0x90;
      crc = crc16(crc, &last, 1);
      ++length;
    } else if (count >= 2) {
      // A byte of the piece's own: the lead passed over the others.
      crc = crcOfRepeats(crc, last, count - 1u);
      length += count - 1u;
    }
  }
  piece.crc = crc;
  piece.length = length;
  piece.last = last;
  piece.endsPending = pending;
}

// A thread's room for the pieces it checks by their CRC alone: their bytes
// are not kept, and the room serves the thread's next piece.
std::uint8_t* checkingRoom(std::size_t size) {
  thread_local std::unique_ptr<std::uint8_t[]> room;
  thread_local std::size_t roomSize = 0;
  if (roomSize < size) {
    room = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    roomSize = size;
  }
  return room.get();
}

}  // namespace

void scanNarrowOnly(bool narrow) { narrowScanOnly.store(narrow, std::memory_order_relaxed); }

LzwSplit::LzwSplit(std::span<const std::uint8_t> data, int maxWidth, std::size_t pieceBytes,
                   std::size_t mostPieceOutput)
    : codes_(maxWidth == 12 && !data.empty() ? data.subspan(1) : data),
      maxWidth_(static_cast<unsigned>(maxWidth)),
      pieceBytes_(pieceBytes),
      mostPieceOutput_(mostPieceOutput) {}

bool LzwSplit::plan(LzwPieceRunner* runner, std::size_t inFlight) {
  const std::size_t size = codes_.size();
  // Every piece but the last holds pieceBytes_: the vector never moves.
  pieces_.clear();
  pieces_.reserve(size / std::max<std::size_t>(pieceBytes_, 1) + 2);
  started_ = 0;
  const auto abandon = [&] {
    stop_.store(true, std::memory_order_relaxed);
    for (std::size_t i = 0; i < started_; ++i) runner->finish(*this, i);
    started_ = 0;
    return false;
  };
  std::size_t pos = 0;         // the next group's first byte
  std::size_t pieceBegin = 0;
  bool pieceAtStart = true;
  bool memberStart = true;     // until the member's first code is read
  std::size_t k = 0;           // codes of the stretch read
  std::array<unsigned, 8> codes{};
  for (;;) {
    const unsigned width = widthAt(k, maxWidth_);
    if (!memberStart && std::endian::native == std::endian::little && pos + 16 <= size) {
      const std::size_t groups = std::min((widthEndsAt(k, maxWidth_) - k) / 8, (size - pos - 16) / width + 1);
      const std::size_t plain = plainGroupsOf(width, codes_.data() + pos, groups, k);
      pos += plain * width;
      k += 8 * plain;
      if (plain == groups) continue;
    }
    const std::size_t n = std::min<std::size_t>(width, size - pos);
    const unsigned count = static_cast<unsigned>(8 * n / width);
    if (count == 0) break;
    groupCodes(codes_, pos, width, count, codes);
    // Most groups hold neither a clear nor a code out of bounds: one test
    // for all eight.
    unsigned plain = count == 8 && !memberStart;
    for (unsigned j = 0; j < 8; ++j)
      plain &= static_cast<unsigned>(codes[j] != kClear) & static_cast<unsigned>(codes[j] <= 256 + k + j);
    pos += n;
    if (plain) {
      k += 8;
      continue;
    }
    bool cleared = false;
    for (unsigned j = 0; j < count; ++j) {
      const unsigned c = codes[j];
      if (c > largestCode(k, memberStart)) return abandon();
      memberStart = false;
      if (c == kClear) {
        cleared = true;
        break;
      }
      ++k;
    }
    // A clear passes over the rest of its group.
    if (!cleared) continue;
    k = 0;
    if (pos - pieceBegin >= pieceBytes_) {
      pieces_.push_back(LzwPiece{pieceBegin, pos, pieceAtStart, {}, 0, pieceBegin});
      pieceBegin = pos;
      pieceAtStart = false;
      if (runner != nullptr && started_ < inFlight) {
        runner->start(*this, started_++);
        runner->release();
      }
    }
  }
  if (pieceBegin < size) pieces_.push_back(LzwPiece{pieceBegin, size, pieceAtStart, {}, 0, pieceBegin});
  if (pieces_.size() < 2) return started_ == 0 ? false : abandon();
  return true;
}

void LzwSplit::decodePiece(std::size_t index) {
  LzwPiece& piece = pieces_[index];
  piece.decodedTo = piece.begin;
  piece.outputSize = 0;
  if (stop_.load(std::memory_order_relaxed)) return;
  // Room for the most a piece keeps and one more string; the pages are
  // touched only as the output comes.
  const std::size_t room = mostPieceOutput_ + kCodeRoom;
  if (summaries_) {
    std::uint8_t* const out = checkingRoom(room);
    decodeCodes(piece, out);
    summarize(piece, out, maxWidth_ == 12);
    return;
  }
  if (piece.output == nullptr) piece.output = std::make_unique_for_overwrite<std::uint8_t[]>(room);
  decodeCodes(piece, piece.output.get());
}

void LzwSplit::passPiece(OutputBuffer& out, LzwPiece& piece) {
  const bool expand = maxWidth_ == 12;
  if (!summaries_) {
    passBytes(out, piece.output.get(), piece.outputSize, expand);
    return;
  }
  // A summary holds from a join with no run marker pending; the runs it
  // begins with repeat the byte before it.
  if (!(expand && out.repeatPending)) {
    const std::uint8_t before = out.writePos != 0 ? out.start()[out.writePos - 1] : out.carry();
    const std::uint16_t crc = crc16Combine(crcOfRepeats(0, before, piece.leadRepeats), piece.crc, piece.length);
    const std::uint8_t last = piece.length != 0 ? piece.last : before;
    if (out.takeSummary(crc, piece.leadRepeats + piece.length, last, piece.endsPending)) return;
  }
  // The handler needs the bytes after all: decoded again, here.
  std::uint8_t* const bytes = checkingRoom(mostPieceOutput_ + kCodeRoom);
  decodeCodes(piece, bytes);
  passBytes(out, bytes, piece.outputSize, expand);
}

void LzwSplit::decodeCodes(LzwPiece& piece, std::uint8_t* const out) {
  struct Table {
    std::array<std::uint32_t, kMaxTable> starts;
    std::array<std::uint16_t, kMaxTable> lengths;
  };
  const auto table = std::make_unique_for_overwrite<Table>();
  auto& starts = table->starts;
  auto& lengths = table->lengths;
  const unsigned tableLimit = 1u << maxWidth_;

  std::size_t end = 0;
  std::size_t stretchOut = 0;  // where the current stretch's output begins
  std::size_t pos = piece.begin;
  std::size_t stretchPos = piece.begin;
  bool memberStart = piece.atStart;
  std::size_t k = 0;
  unsigned next = 257;
  std::size_t oldStart = 0, oldLength = 0;
  std::array<unsigned, 8> codes{};
  for (;;) {
    const unsigned width = widthAt(k, maxWidth_);
    const std::size_t n = std::min<std::size_t>(width, piece.end - pos);
    const unsigned count = static_cast<unsigned>(8 * n / width);
    if (count == 0) break;
    groupCodes(codes_, pos, width, count, codes);
    pos += n;
    bool cleared = false;
    for (unsigned j = 0; j < count; ++j) {
      const unsigned c = codes[j];
      // Left to the walk from this stretch on: a code the scan did not let
      // through, or more output than a piece may keep.
      if (c > largestCode(k, memberStart) || end > mostPieceOutput_) [[unlikely]] {
        piece.outputSize = stretchOut;
        piece.decodedTo = stretchPos;
        return;
      }
      memberStart = false;
      if (c == kClear) {
        cleared = true;
        break;
      }
      const std::size_t start = end;
      if (k == 0) {
        out[end++] = static_cast<std::uint8_t>(c);
        next = 257;
      } else {
        if (c < 256) {
          out[end++] = static_cast<std::uint8_t>(c);
        } else if (c < next) {
          detail::copyString(out + end, out + starts[c], lengths[c]);
          end += lengths[c];
        } else {
          // The string this very code defines: the previous one and its
          // first byte.
          detail::copyString(out + end, out + oldStart, oldLength);
          end += oldLength;
          out[end++] = out[oldStart];
        }
        if (next < tableLimit) {
          starts[next] = static_cast<std::uint32_t>(oldStart);
          lengths[next] = static_cast<std::uint16_t>(oldLength + 1);
          ++next;
        }
      }
      oldStart = start;
      oldLength = end - start;
      ++k;
    }
    if (!cleared) continue;
    k = 0;
    stretchOut = end;
    stretchPos = pos;
    if (stop_.load(std::memory_order_relaxed)) {
      piece.outputSize = stretchOut;
      piece.decodedTo = stretchPos;
      return;
    }
  }
  piece.outputSize = end;
  piece.decodedTo = piece.end;
}

void LzwSplit::run(OutputBuffer& out, LzwPieceRunner& runner, std::size_t inFlight) {
  inFlight = std::max<std::size_t>(inFlight, 1);
  std::size_t started = started_;
  std::size_t i = 0;
  for (; i < pieces_.size(); ++i) {
    if (started < pieces_.size() && started < i + inFlight) {
      while (started < pieces_.size() && started < i + inFlight) runner.start(*this, started++);
      runner.release();
    }
    runner.finish(*this, i);
    LzwPiece& piece = pieces_[i];
    passPiece(out, piece);
    // Its room serves the next piece to start: fresh memory costs more than
    // decoding into it.
    if (started < pieces_.size()) {
      pieces_[started].output = std::move(piece.output);
    }
    piece.output = nullptr;
    if (piece.decodedTo == piece.end) continue;
    // The rest as one stream, from the stretch the piece stopped before.
    stop_.store(true, std::memory_order_relaxed);
    const std::span<const std::uint8_t> rest = codes_.subspan(piece.decodedTo);
    MemoryByteSource source(rest);
    InputStream in;
    in.attach(&source);
    in.startMember(static_cast<std::uint32_t>(rest.size()));
    decodeLzwAfterClear(in, out, static_cast<int>(maxWidth_));
    break;
  }
  // Pieces begun and no longer needed end at their next clear.
  for (std::size_t j = i + 1; j < started; ++j) runner.finish(*this, j);
}

}  // namespace lampo::decompress
