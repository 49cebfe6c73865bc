// The encoding driver: the measuring passes over one input file, the method
// choice, and the final pass that writes the member.
#include "compress/encode_driver.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/arc_format.h"
#include "compress/archive_sink.h"
#include "compress/build_config.h"
#include "compress/encoded_output.h"
#include "compress/encoder.h"
#include "compress/lzw_encoder.h"
#include "compress/output_sink.h"
#include "compress/packer.h"
#include "compress/read_ahead.h"
#include "compress/squeezer.h"
#include "compress/write_behind.h"

namespace lampo::compress {

namespace {

constexpr std::size_t kChunkSize = 4096;
constexpr std::size_t kTextSample = 2048;
// Bytes below this or at kFirstHighByte and above are no text.
constexpr std::uint8_t kFirstTextByte = 9;
constexpr std::uint8_t kFirstHighByte = 128;
// As many such bytes in the sample, and the file is taken as binary.
constexpr unsigned kBinaryLimit = 256;
constexpr std::uint32_t kNotMeasured = 0xFFFFFFFF;
constexpr std::uint32_t kSqueezeThreshold = 6144;
constexpr std::size_t kSizeFieldOffset = 15;
// Crunching that saves more than 1/kCrunchGoodEnough of the input (and beats
// packing) is good enough: squeezing is not measured. Squashing needs to save
// more than 1/kSquashGoodEnough, else a pass of its own measures squeezing.
constexpr std::uint32_t kCrunchGoodEnough = 4;
constexpr std::uint32_t kSquashGoodEnough = 8;


ArcHeader& header(Encoder& e) { return *e.encode.header; }
std::uint32_t& latestTimeStamp(Encoder& e) { return *e.out.host.latestTimeStamp; }

unsigned chooseLzwBits(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  if (*e.out.host.squashDisabled) return 12;
  if (state.looksLikeText && reader.large) return 13;
  if (reader.veryLarge) return 13;
  return 12;
}

void resetReader(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  reader.pending = reader.pendingEnd = nullptr;
  clearRun(reader.run);
  reader.left = 0;
  reader.position = 0;
}

// Starts a pass at the first byte of the file; packing from here on. A file
// that fit into the read block is taken from it again without a read, but
// only when one read brought all of it: a file that grew while it was read
// took several, and the block holds only the last piece.
void rewindInput(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  if (e.out.host.inputBlockSize >= state.inputLength &&
      reader.blockCount >= state.inputLength) {
    reader.left = state.inputLength;
    reader.position = 0;
    reader.block = e.out.host.inputBlock;
  } else {
    state.inputSource->seek(reader.input, 0, 0);
  }
  reader.packing = true;
  reader.passLength = 0;
  reader.passCrc = 0;
}

// The pass just ended read what pass 1 read.
bool sameAsFirstPass(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  return reader.passLength == header(e).length && reader.passCrc == header(e).crc;
}

// Hands out the next chunk (reader.chunk, reader.chunkLength): packed bytes
// when packing, else the raw chunk. False at the end of the input.
bool nextChunk(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  if (reader.pending == reader.pendingEnd) {
    const std::size_t size =
        reader.firstPass && state.lzwBits == 13 && reader.firstTaken ? kSquashChunk : kChunkSize;
    if (reader.left == 0) {
      dos::ReadResult got;
      if (reader.ahead != nullptr) {
        // A read of nothing lets a word waiting on the console out, as a
        // read on this thread would.
        dos::read(reader.input, nullptr, 0);
        const ReadAhead::Block block = reader.ahead->next();
        got = dos::ReadResult{block.count, block.failed};
        reader.block = block.data;
        reader.blockCrc = block.crc;
      } else {
        got = state.inputSource->read(reader.input, e.out.host.inputBlock, e.out.host.inputBlockSize);
        reader.block = e.out.host.inputBlock;
        if (got.count > 0) reader.blockCount = static_cast<std::uint32_t>(got.count);
      }
      reader.left = got.count;
      // An error is no end of the file: the pass stops and the file is left out.
      if (got.failed) {
        reader.failed = true;
        reader.left = 0;
        return false;
      }
      reader.position = 0;
      if (reader.left < kChunkSize) state.nearEnd = true;
    }
    const std::size_t n = std::min(size, reader.left);
    if (n == 0) return false;
    const std::uint8_t* bytes = reader.block + reader.position;
    reader.position += n;
    reader.left -= n;
    state.inputLength += static_cast<std::uint32_t>(n);
    reader.passLength += static_cast<std::uint32_t>(n);
    // Read ahead, the sum is known at the end of each block; only the one
    // at the end of the pass counts.
    if (reader.ahead == nullptr)
      reader.passCrc = crc16(reader.passCrc, bytes, n);
    else if (reader.left == 0)
      reader.passCrc = reader.blockCrc;
    if (reader.firstPass) {
      // Both start at the pass's first byte: the same sum, taken once.
      state.memberCrc = reader.passCrc;
      if (!reader.firstTaken) {
        reader.firstTaken = true;
        state.looksLikeText = textTest(bytes, n);
        state.lzwBits = chooseLzwBits(e);
        if (state.lzwBits == 12) {
          clearCounts(state.counts);
          reader.packing = true;
        } else {
          state.packedSize = kNotMeasured;
          reader.packing = false;
        }
      }
    }
    reader.pending = bytes;
    reader.pendingEnd = bytes + n;
  }
  if (reader.packing) {
    const std::size_t packed = packChunk(reader.run, state.counts, reader.pending,
                                         reader.pendingEnd, state.packedBuffer, kPackedBufferLimit);
    state.packedSize += static_cast<std::uint32_t>(packed);
    reader.chunk = state.packedBuffer;
    reader.chunkLength = packed;
  } else {
    reader.chunk = reader.pending;
    reader.chunkLength = static_cast<std::size_t>(reader.pendingEnd - reader.pending);
    reader.pending = reader.pendingEnd;
  }
  return true;
}

// The bytes the run state still owes, counted as a measuring pass counts.
std::size_t flushCounted(Encoder& e, std::uint8_t tail[2]) {
  EncodeState& state = e.encode;
  const std::size_t n = flushRun(state.reader.run, tail);
  for (std::size_t i = 0; i < n; ++i) countSymbol(state.counts, tail[i]);
  return n;
}

// The header's crc and length are set at the end of pass 1.
void writeMemberHeader(Encoder& e) {
  const std::uint8_t marker = kArcMarker;
  writeArchive(e, &marker, 1);
  std::uint8_t body[kHeaderSize - 1];
  encodeHeader(header(e), body);
  writeArchive(e, body, sizeof body);
  latestTimeStamp(e) = std::max(latestTimeStamp(e), header(e).timeStamp());
}

// The archive sink failed: nothing more is told, and the member ends.
bool sinkFailed(const Encoder& e) { return e.out.sink->failure() != nullptr; }

void tellWriting(Encoder& e) {
  if (sinkFailed(e)) return;
  const ArcHeader& h = header(e);
  e.encode.progress->writing(static_cast<ArcMethod>(h.method), h.compressedSize, h.length);
}

// The size written differs from the header's: put it right in place.
void correctSize(Encoder& e, std::uint32_t sizeField, std::uint32_t written) {
  if (written == header(e).compressedSize) return;
  std::uint8_t bytes[4];
  putLe32(bytes, written);
  patchArchive(e, sizeField, bytes, sizeof bytes);
}

// The writers return false when the final pass did not read what pass 1 did.
bool writeStored(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  header(e).method = static_cast<std::uint8_t>(ArcMethod::Stored);
  header(e).compressedSize = state.inputLength;
  writeMemberHeader(e);
  tellWriting(e);
  const StoredCopy copy =
      copyStoredFile(e, state.inputSource->storedCopyToo() ? *state.inputSource : kFileInput, reader.input,
                     state.inputLength, header(e).crc);
  reader.failed = copy == StoredCopy::ReadError;
  return copy == StoredCopy::Same;
}

// Writes the header of a member whose data the final pass makes from the
// file again, and rewinds the file; returns where the header's size is.
std::uint32_t startFinalPass(Encoder& e, ArcMethod method, std::uint32_t size) {
  header(e).method = static_cast<std::uint8_t>(method);
  header(e).compressedSize = size;
  const std::uint32_t sizeField = archiveLogicalPosition(e) + kSizeFieldOffset;
  writeMemberHeader(e);
  rewindInput(e);
  tellWriting(e);
  return sizeField;
}

bool writePacked(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  const std::uint32_t sizeField = startFinalPass(e, ArcMethod::Packed, state.packedSize);
  std::uint32_t written = 0;
  while (nextChunk(e)) {
    writeArchiveGarbled(e, state.packedBuffer, reader.chunkLength);
    written += static_cast<std::uint32_t>(reader.chunkLength);
  }
  std::uint8_t tail[2];
  const std::size_t n = flushRun(reader.run, tail);
  writeArchiveGarbled(e, tail, n);
  written += static_cast<std::uint32_t>(n);
  correctSize(e, sizeField, written);
  return !reader.failed && sameAsFirstPass(e);
}

bool writeLzw(Encoder& e) {
  EncodeState& state = e.encode;
  header(e).method =
      static_cast<std::uint8_t>(state.lzwBits == 12 ? ArcMethod::Crunched : ArcMethod::Squashed);
  header(e).compressedSize = state.lzwSize;
  writeMemberHeader(e);
  tellWriting(e);
  copyCrunchOutput(e);
  return true;  // nothing is read again
}

bool writeSqueezedMember(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  const std::uint32_t sizeField = startFinalPass(e, ArcMethod::Squeezed, state.squeezedSize);
  OutputSink& sink = garbledArchiveSink(e);
  SqueezeWriter writer;
  startSqueezed(writer, state.tree, sink);
  while (nextChunk(e)) squeezeBytes(writer, reader.chunk, reader.chunkLength);
  std::uint8_t tail[2];
  squeezeBytes(writer, tail, flushRun(reader.run, tail));
  const std::uint32_t written = finishSqueezed(writer);
  sink.drain(sink);
  correctSize(e, sizeField, written);
  return !reader.failed && sameAsFirstPass(e);
}

}  // namespace

void resetEncoder(Encoder& e) { std::construct_at(&e.encode); }

RatioUse lastRatioUse(const Encoder& e) {
  const LzwEncoder& lzw = e.encode.lzw;
  return RatioUse{lzw.ratioReadFirst, lzw.ratioAssumed, lzw.ratioWritten, lzw.widthRatio};
}

bool textTest(const std::uint8_t* chunk, std::size_t length) {
  if (length < kTextSample) return true;
  unsigned odd = 0;
  for (std::size_t i = 0; i < kTextSample; ++i)
    odd += (chunk[i] < kFirstTextByte || chunk[i] >= kFirstHighByte) ? 1 : 0;
  return odd < kBinaryLimit;
}

bool keepsRatio(const std::uint8_t* bytes, std::size_t length) {
  static_assert(kRatioSample == kChunkSize);
  return length == 0 || textTest(bytes, std::min(length, kChunkSize));
}

ArcMethod chooseMethod(std::uint32_t l, std::uint32_t p, std::uint32_t z, std::uint32_t s,
                       unsigned bits) {
  if (l <= p && l <= z && l <= s) return ArcMethod::Stored;
  if (p < z && p <= s) return ArcMethod::Packed;
  if (z <= s) return bits == 12 ? ArcMethod::Crunched : ArcMethod::Squashed;
  return ArcMethod::Squeezed;
}

namespace {

enum class Attempt { Written, Changed, ReadError, Failed };

// Ends the write-behind's part in the encoder: the crunch output in hand
// moves back into the host's buffer, where the next attempt starts.
struct BehindEnds {
  Encoder& e;
  ~BehindEnds() {
    OutputState& out = e.out;
    out.sink->spillBehind(nullptr);
    if (out.crunch.data != out.host.crunchOutput)
      std::memcpy(out.host.crunchOutput, out.crunch.data, out.crunch.fill);
    out.crunch.data = out.host.crunchOutput;
    out.behind = nullptr;
  }
};

// Whether the first pass of this member is read on a thread of its own.
bool readsAhead(Encoder& e) {
  const EncodeState& state = e.encode;
  if (!e.out.host.readAhead || !state.reader.veryLarge) return false;
  const std::optional<std::int64_t> size = state.inputSource->size(state.reader.input);
  return size.has_value() && *size >= kReadAheadFrom;
}

// One encoding of the file from its first byte.
Attempt encodeOnce(Encoder& e) {
  EncodeState& state = e.encode;
  Reader& reader = state.reader;
  state.inputLength = 0;
  state.packedSize = 0;
  state.lzwSize = 0;
  state.squeezedSize = kNotMeasured;
  state.memberCrc = 0;
  state.lzwBits = 12;
  state.looksLikeText = false;
  resetCrunchOutput(e);
  reader.packing = false;
  reader.failed = false;
  reader.passLength = 0;
  reader.passCrc = 0;
  reader.firstPass = true;
  reader.firstTaken = false;
  reader.blockCount = 0;
  resetReader(e);
  restartKey(e);

  // Pass 1: CRC, the LZW stream, and packing with its counts when crunching.
  // Without a thread for the read-ahead the pass reads the file itself; a
  // member read ahead has its overflow written behind too, where a thread
  // can be had. The crunch output is the host's again when the attempt ends.
  ReadAhead ahead;
  WriteBehind behind;
  const BehindEnds behindEnds{e};
  if (readsAhead(e) && ahead.start(*state.inputSource, reader.input, e.out.host.inputBlockSize)) {
    reader.ahead = &ahead;
    if (behind.start(e.out.host.crunchOutputSize + kSinkSlack)) {
      e.out.behind = &behind;
      e.out.sink->spillBehind(&behind);
    }
  }
  bool started = false;
  while (nextChunk(e)) {
    const std::uint8_t* bytes = reader.chunk;
    std::size_t n = reader.chunkLength;
    if (!started) {
      if (n == 0) continue;
      state.progress->analysing(state.lzwBits);
      state.lzw.nearEnd = state.nearEnd;
      startLzw(state.lzw, crunchSink(e), state.lzwBits, state.looksLikeText, bytes[0]);
      started = true;
      ++bytes;
      --n;
    }
    state.lzw.nearEnd = state.nearEnd;
    lzwEncodeChunk(state.lzw, bytes, n);
  }
  // The file is this thread's again before anything else reads or moves it,
  // and the overflow file is whole before it is read.
  ahead.stop();
  reader.ahead = nullptr;
  e.out.sink->spillBehind(nullptr);
  behind.stop();
  if (started) {
    if (state.lzwBits == 12) {
      std::uint8_t tail[2];
      const std::size_t n = flushCounted(e, tail);
      state.packedSize += static_cast<std::uint32_t>(n);
      lzwEncodeChunk(state.lzw, tail, n);
    }
    finishLzw(state.lzw);
    state.lzwSize = state.lzw.lzwSize;
  }
  reader.firstPass = false;
  if (sinkFailed(e)) return Attempt::Failed;
  if (reader.failed) return Attempt::ReadError;
  header(e).length = state.inputLength;
  header(e).crc = state.memberCrc;

  if (state.inputLength >= kSqueezeThreshold) {
    if (state.lzwBits == 12) {
      if (!(state.lzwSize < state.packedSize &&
            state.lzwSize + state.inputLength / kCrunchGoodEnough < state.inputLength)) {
        state.squeezedSize = estimateSqueeze(state.tree, state.counts);
      }
    } else if (!(state.lzwSize + state.inputLength / kSquashGoodEnough < state.inputLength)) {
      // Analysis pass: pack and count the whole file for the squeezer.
      resetReader(e);
      rewindInput(e);
      state.packedSize = 0;
      state.inputLength = 0;
      clearCounts(state.counts);
      while (nextChunk(e)) {
      }
      std::uint8_t tail[2];
      state.packedSize += static_cast<std::uint32_t>(flushCounted(e, tail));
      if (reader.failed) return Attempt::ReadError;
      state.squeezedSize = estimateSqueeze(state.tree, state.counts);
    }
  }
  resetReader(e);

  bool same = false;
  switch (chooseMethod(state.inputLength, state.packedSize, state.lzwSize, state.squeezedSize,
                       state.lzwBits)) {
    case ArcMethod::Stored:
      same = writeStored(e);
      break;
    case ArcMethod::Packed:
      same = writePacked(e);
      break;
    case ArcMethod::Squeezed:
      same = writeSqueezedMember(e);
      break;
    default:
      same = writeLzw(e);
      break;
  }
  if (sinkFailed(e)) return Attempt::Failed;
  if (reader.failed) return Attempt::ReadError;
  // Methods that do not read the file again would miss what was appended
  // to it meanwhile.
  if (same) {
    const std::optional<std::int64_t> size = state.inputSource->size(reader.input);
    if (size.has_value() && *size != std::int64_t{header(e).length}) same = false;
  }
  return same ? Attempt::Written : Attempt::Changed;
}

}  // namespace

EncodeResult encodeMember(Encoder& e, const MemberInput& member, ArcHeader& header,
                          EncodeProgress& progress) {
  EncodeState& state = e.encode;
  state.header = &header;
  state.progress = &progress;
  state.inputSource = member.source;
  const dos::Handle input = member.handle;
  Reader& reader = state.reader;
  reader.input = input;
  reader.large = member.large;
  reader.veryLarge = member.veryLarge;
  state.nearEnd = false;
  state.lzw.widthRatio = member.ratio;
  state.lzw.ratioSource = member.ratioSource;
  state.lzw.ratioContext = member.ratioContext;
  startRatioUse(state.lzw);
  const std::uint32_t start = archiveLogicalPosition(e);
  const std::uint32_t latestBefore = latestTimeStamp(e);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) state.inputSource->seek(input, 0, 0);
    const Attempt result = encodeOnce(e);
    if (result == Attempt::Failed) return EncodeResult::Failed;
    if (result == Attempt::Written) {
      progress.done();
      return EncodeResult::Written;
    }
    // What went out of this member is taken back.
    discardArchiveFrom(e, start);
    latestTimeStamp(e) = latestBefore;
    if (result == Attempt::ReadError) return EncodeResult::ReadError;
  }
  return EncodeResult::Changed;
}

}  // namespace lampo::compress
