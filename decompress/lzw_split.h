// One large member of methods 8 and 9 decoded on several threads. After a
// clear code the widths follow a fixed schedule, so a scan that only reads
// the codes finds every clear; runs of whole stretches between clears
// ("pieces") decode on their own, anywhere, and their bytes are joined in
// order and passed on (through the run-length expansion for method 8) as the
// one-thread decoder passes its own: same bytes, same flushes.
//
// Only codes whose meaning needs nothing from before their stretch are
// split: a first code that is no literal, a code beyond the next free one,
// anything that sends the one-thread decoder down its paths for damaged data
// makes the member one stream again, before a byte is passed on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decompress/input_stream.h"
#include "decompress/output_buffer.h"

namespace lampo::decompress {

// Whole stretches of the codes, decoded on their own.
struct LzwPiece {
  std::size_t begin = 0;  // byte of the codes where its first stretch begins
  std::size_t end = 0;    // behind the group of its last stretch's clear
  bool atStart = false;   // begins with the member's first code

  // What decodePiece gives: the bytes before run-length expansion of the
  // stretches decoded whole (the first outputSize bytes of `output`, room
  // for the most a piece keeps, passed on from piece to piece and touched
  // only as far as it is used), and where the first stretch not decoded
  // begins (`end` when all were).
  std::unique_ptr<std::uint8_t[]> output;
  std::size_t outputSize = 0;
  std::size_t decodedTo = 0;

  // With summaries kept, in place of the bytes: what they give, the
  // expansion (method 8) begun with no run marker pending: first
  // `leadRepeats` bytes repeating the byte before the piece, then `length`
  // bytes of CRC `crc`, the last of them `last`, and whether a marker is
  // left pending.
  std::uint64_t leadRepeats = 0;
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  std::uint8_t last = 0;
  bool endsPending = false;
};

class LzwSplit;

// Decodes pieces somewhere: on workers, or on the calling thread.
class LzwPieceRunner {
 public:
  virtual ~LzwPieceRunner() = default;
  // Starts piece `index` (decodePiece of `split`) wherever it may run.
  virtual void start(LzwSplit& split, std::size_t index) = 0;
  // The pieces started since the last release may begin: a runner that
  // wakes workers wakes them once for the batch.
  virtual void release() {}
  // Returns once piece `index`, started before, is decoded; a piece no
  // worker decoded is decoded here.
  virtual void finish(LzwSplit& split, std::size_t index) = 0;
};

class LzwSplit {
 public:
  // Bytes of codes per piece: enough to pay for its start on a worker.
  static constexpr std::size_t kPieceBytes = std::size_t{128} << 10;
  // Most bytes a piece keeps; a piece that would make more stops at its
  // stretch, and the member goes on as one stream from there.
  static constexpr std::size_t kMostPieceOutput = std::size_t{2} << 20;

  // `data`: the member's data bytes, de-garbled, that the one-thread decoder
  // would read (fewer than the header's size when the archive ends first).
  // `maxWidth` 12 for method 8 (its first byte is the width), 13 for 9.
  LzwSplit(std::span<const std::uint8_t> data, int maxWidth, std::size_t pieceBytes = kPieceBytes,
           std::size_t mostPieceOutput = kMostPieceOutput);

  // Scans the codes; false when the member is to be decoded as one stream:
  // a code only the one-thread decoder reads as it does, or fewer than two
  // pieces. With a runner, the first `inFlight` pieces start as they are
  // found (and are waited for when the scan fails).
  bool plan(LzwPieceRunner* runner = nullptr, std::size_t inFlight = 0);
  std::size_t pieceCount() const { return pieces_.size(); }
  const std::vector<LzwPiece>& pieces() const { return pieces_; }

  // Each piece keeps the summary of its bytes too, so that run() passes
  // them on by their CRC where the output's handler takes that. Before plan().
  void keepSummaries() { summaries_ = true; }

  // Decodes piece `index`; any thread, each piece once.
  void decodePiece(std::size_t index);

  // Passes every piece's bytes to `out` in order, at most `inFlight` pieces
  // started ahead, as decodeLzw would have passed them (or, with summaries,
  // by their CRC where the handler takes that); the caller resets and
  // flushes `out` around it as for decodeLzw.
  void run(OutputBuffer& out, LzwPieceRunner& runner, std::size_t inFlight);

 private:
  // Decodes the piece's codes into `out`.
  void decodeCodes(LzwPiece& piece, std::uint8_t* out);
  void passPiece(OutputBuffer& out, LzwPiece& piece);

  std::span<const std::uint8_t> codes_;  // behind the width byte of method 8
  unsigned maxWidth_;
  std::size_t pieceBytes_;
  std::size_t mostPieceOutput_;
  bool summaries_ = false;
  // Never grows once planned: workers hold its pieces.
  std::vector<LzwPiece> pieces_;
  std::size_t started_ = 0;  // pieces given to the runner
  // Set once the rest is decoded as one stream: pieces not begun stop at once.
  std::atomic<bool> stop_{false};
};

// For tests: the scan without the processor's wide registers, as on a
// processor without them.
void scanNarrowOnly(bool narrow);

// Decodes from a stretch's first code to the member's end as decodeLzw does
// from there: the stream's next byte is the first of a group after a clear
// (or of the member's first code) and the stretch begins with a literal.
void decodeLzwAfterClear(InputStream& in, OutputBuffer& out, int maxWidth);

}  // namespace lampo::decompress
