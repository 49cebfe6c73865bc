// The body of the LZW split's fuzz target, shared with the test that replays
// its seeds and mutations of them: a member of method 8 or 9 decoded in
// pieces must give exactly the bytes and flushes of the one-thread decoder,
// whatever the codes hold, or be refused before a byte is passed on.
//
// Passed on by each piece's CRC where a test run's output takes that, the
// CRC and count must be those of the one-thread decoder's bytes, whole or
// up to a member length inside them.
//
// Input: a selector byte, then the member's data. The selector picks the
// method (bit 0), the bytes per piece (bits 1-3), the most output a piece
// keeps (bits 4-5) and the order in which the pieces are decoded (bits 6-7);
// the last byte's low bit whether the member length cuts the bytes in half.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/arc_format.h"
#include "common/crc16.h"
#include "decompress/lzw_split.h"
#include "decompress/member_decoder.h"
#include "decompress/memory_source.h"

namespace lampo::decompress::fuzz {

// Every flush, and whether each came behind its carry byte.
class FlushLog final : public FlushHandler {
 public:
  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    if (data[-1] != carry_) carryKept = false;
    if (count != 0) carry_ = data[count - 1];
    sizes.push_back(count);
    bytes.insert(bytes.end(), data, data + count);
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> sizes;
  bool carryKept = true;

 private:
  std::uint8_t carry_ = 0;
};

// The CRC and count of the first `limit` bytes, taking whole pieces by their
// CRC where it can, as a test run's output does.
class CrcLog final : public FlushHandler {
 public:
  explicit CrcLog(std::uint64_t limit) : limit_(limit) {}
  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - length));
    crc = crc16(crc, data, count);
    length += count;
  }
  bool takesSummaries() const override { return true; }
  bool takeSummary(std::uint16_t pieceCrc, std::uint64_t count) override {
    const std::uint64_t room = limit_ - length;
    if (room != 0 && count > room) return false;
    if (room != 0) {
      crc = crc16Combine(crc, pieceCrc, count);
      length += count;
    }
    ++summaries;
    return true;
  }
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  std::size_t summaries = 0;

 private:
  std::uint64_t limit_;
};

// Decodes each piece on the calling thread: at its start, at its finish, or
// all pieces started at once in reverse order at the first finish.
class CallerPieces final : public LzwPieceRunner {
 public:
  enum class When { AtStart, AtFinish, Reversed };
  explicit CallerPieces(When when) : when_(when) {}

  void start(LzwSplit& split, std::size_t index) override {
    if (when_ == When::AtStart) split.decodePiece(index);
    if (index >= done_.size()) done_.resize(index + 1, false);
    if (when_ == When::AtStart) done_[index] = true;
  }
  void finish(LzwSplit& split, std::size_t index) override {
    if (when_ == When::Reversed) {
      for (std::size_t i = done_.size(); i-- > index;) {
        if (!done_[i]) split.decodePiece(i);
        done_[i] = true;
      }
    }
    if (!done_[index]) split.decodePiece(index);
    done_[index] = true;
  }

 private:
  When when_;
  std::vector<bool> done_;
};

struct SplitOutcome {
  bool split = false;  // false: refused, the member is one stream
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> sizes;
  bool carryKept = true;
  bool wholePieces = false;  // no piece left a stretch to the one stream
};

// The member decoded in pieces as the extractor does it.
inline SplitOutcome decodeInPieces(std::span<const std::uint8_t> data, int method, LzwPieceRunner& runner,
                                   std::size_t pieceBytes, std::size_t mostOutput, std::size_t inFlight) {
  LzwSplit split(data, method == 8 ? 12 : 13, pieceBytes, mostOutput);
  SplitOutcome o;
  o.split = split.plan(&runner, inFlight);
  if (!o.split) return o;
  FlushLog log;
  OutputBuffer out;
  out.setHandler(&log);
  out.reset();
  split.run(out, runner, inFlight);
  out.flush();
  o.bytes = std::move(log.bytes);
  o.sizes = std::move(log.sizes);
  o.carryKept = log.carryKept;
  o.wholePieces = std::all_of(split.pieces().begin(), split.pieces().end(),
                              [](const LzwPiece& p) { return p.decodedTo == p.end; });
  return o;
}

struct CrcOutcome {
  bool split = false;
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  std::size_t summaries = 0;  // pieces taken by their CRC
};

// The member decoded in pieces as a test run does it, its first `limit`
// bytes checked.
inline CrcOutcome decodeInPiecesByCrc(std::span<const std::uint8_t> data, int method, LzwPieceRunner& runner,
                                      std::size_t pieceBytes, std::size_t mostOutput, std::size_t inFlight,
                                      std::uint64_t limit) {
  LzwSplit split(data, method == 8 ? 12 : 13, pieceBytes, mostOutput);
  split.keepSummaries();
  CrcOutcome o;
  o.split = split.plan(&runner, inFlight);
  if (!o.split) return o;
  CrcLog log(limit);
  OutputBuffer out;
  out.setHandler(&log);
  out.reset();
  split.run(out, runner, inFlight);
  out.flush();
  o.crc = log.crc;
  o.length = log.length;
  o.summaries = log.summaries;
  return o;
}

// The one-thread decoder over the same bytes.
inline SplitOutcome decodeAsOneStream(std::span<const std::uint8_t> data, int method) {
  MemoryByteSource source(data);
  InputStream in;
  in.attach(&source);
  FlushLog log;
  OutputBuffer out;
  out.setHandler(&log);
  decodeMemberData(in, out, method, static_cast<std::uint32_t>(data.size()));
  return {true, std::move(log.bytes), std::move(log.sizes), log.carryKept};
}

// True when the split keeps to the one-thread decoder; `split` tells
// whether the member was decoded in pieces.
inline bool checkSplit(const std::uint8_t* data, std::size_t size, bool* split = nullptr) {
  if (size < 1) return true;
  static constexpr std::size_t kPieceBytes[8] = {1, 2, 9, 13, 40, 100, 300, 2000};
  static constexpr std::size_t kMostOutput[4] = {0, 50, 3000, LzwSplit::kMostPieceOutput};
  static constexpr CallerPieces::When kWhen[4] = {CallerPieces::When::AtStart, CallerPieces::When::AtFinish,
                                                   CallerPieces::When::Reversed, CallerPieces::When::AtFinish};
  const std::uint8_t selector = data[0];
  const int method = (selector & 1) ? 9 : 8;
  const std::span<const std::uint8_t> member(data + 1, size - 1);
  CallerPieces runner(kWhen[selector >> 6]);
  const std::size_t inFlight = (selector >> 6) == 3 ? 1 : 4;
  const SplitOutcome pieces =
      decodeInPieces(member, method, runner, kPieceBytes[(selector >> 1) & 7], kMostOutput[(selector >> 4) & 3], inFlight);
  if (split != nullptr) *split = pieces.split;
  if (!pieces.split) return true;
  const SplitOutcome whole = decodeAsOneStream(member, method);
  if (!(pieces.carryKept && pieces.bytes == whole.bytes && pieces.sizes == whole.sizes)) return false;
  const std::size_t limit = (data[size - 1] & 1) ? whole.bytes.size() / 2 : whole.bytes.size();
  CallerPieces again(kWhen[selector >> 6]);
  const CrcOutcome checked = decodeInPiecesByCrc(member, method, again, kPieceBytes[(selector >> 1) & 7],
                                                 kMostOutput[(selector >> 4) & 3], inFlight, limit);
  return checked.split && checked.length == limit && checked.crc == crc16(0, whole.bytes.data(), limit);
}

}  // namespace lampo::decompress::fuzz
