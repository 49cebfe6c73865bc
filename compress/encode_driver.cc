#include "compress/encode_driver.h"

#include <algorithm>

#include "archiver/build_config.h"
#include "archiver/failures.h"
#include "archiver/options.h"
#include "archiver/update_engine.h"
#include "common/arc_format.h"
#include "common/runtime.h"
#include "compress/encoded_output.h"
#include "compress/lzw_encoder.h"
#include "compress/output_sink.h"
#include "compress/packer.h"
#include "compress/squeezer.h"

namespace lampo::compress {

bool nearEnd = false;
InputSource inputSource{readFar, seekHandle, dos::lastReadFailed};

namespace {

using archiver::newHeader;
using archiver::work;

constexpr std::size_t kChunkSize = 4096;
constexpr std::size_t kTextSample = 2048;
constexpr std::uint32_t kNotMeasured = 0xFFFFFFFF;
constexpr std::uint32_t kSqueezeThreshold = 6144;
constexpr std::size_t kSizeFieldOffset = 15;

// Member measurements.
std::uint32_t inputLength = 0;
std::uint32_t packedSize = 0;
std::uint32_t lzwSize = 0;
std::uint32_t squeezedSize = 0;
std::uint16_t memberCrc = 0;
unsigned lzwBits = 12;
bool looksLikeText = false;

// The input reader. Chunks are handed out straight from the read block.
struct Reader {
  dos::Handle input = dos::kNoHandle;
  bool large = false;
  bool veryLarge = false;
  std::size_t left = 0;  // bytes of the read block not yet taken
  std::size_t position = 0;
  // Bytes put into the read block by the last read that brought any.
  std::uint32_t blockCount = 0;
  const std::uint8_t* pending = nullptr;  // what the packer has not consumed
  const std::uint8_t* pendingEnd = nullptr;
  bool packing = false;
  bool firstPass = false;
  bool firstTaken = false;
  RunState run;
  // What the current pass has taken from the file, to tell a change.
  std::uint32_t passLength = 0;
  std::uint16_t passCrc = 0;
  bool failed = false;  // a read ended by an error
  const std::uint8_t* chunk = nullptr;  // what nextChunk handed out
  std::size_t chunkLength = 0;
};

Reader reader;
SymbolCounts counts;
LzwEncoder lzw;
SqueezeTree tree;
std::uint8_t packedBuffer[archiver::kPackedBufferLimit + kPackOverflowRoom];

unsigned chooseLzwBits() {
  if (archiver::options.squashDisabled) return 12;
  if (looksLikeText && reader.large) return 13;
  if (reader.veryLarge) return 13;
  return 12;
}

void resetReader() {
  reader.pending = reader.pendingEnd = nullptr;
  clearRun(reader.run);
  reader.left = 0;
  reader.position = 0;
}

// Starts a pass at the first byte of the file; packing from here on. A file
// that fit into the read block is taken from it again without a read, but
// only when one read brought all of it: a file that grew while it was read
// took several, and the block holds only the last piece.
void rewindInput() {
  if (work.inputBlockSize >= inputLength && reader.blockCount >= inputLength) {
    reader.left = inputLength;
    reader.position = 0;
  } else {
    inputSource.seek(reader.input, 0, 0);
  }
  reader.packing = true;
  reader.passLength = 0;
  reader.passCrc = 0;
}

// The pass just ended read what pass 1 read.
bool sameAsFirstPass() {
  return reader.passLength == newHeader.length && reader.passCrc == newHeader.crc;
}

// Hands out the next chunk (reader.chunk, reader.chunkLength): packed bytes
// when packing, else the raw chunk. False at the end of the input.
bool nextChunk() {
  if (reader.pending == reader.pendingEnd) {
    const std::size_t size = reader.firstPass && lzwBits == 13 && reader.firstTaken
                                 ? archiver::kSquashChunk
                                 : kChunkSize;
    if (reader.left == 0) {
      reader.left = inputSource.read(reader.input, work.inputBlock, work.inputBlockSize);
      // An error is no end of the file: the pass stops and the file is left out.
      if (inputSource.failed != nullptr && inputSource.failed()) {
        reader.failed = true;
        reader.left = 0;
        return false;
      }
      reader.position = 0;
      if (reader.left > 0) reader.blockCount = static_cast<std::uint32_t>(reader.left);
      if (reader.left < kChunkSize) nearEnd = true;
    }
    const std::size_t n = std::min(size, reader.left);
    if (n == 0) return false;
    const std::uint8_t* bytes = work.inputBlock + reader.position;
    reader.position += n;
    reader.left -= n;
    inputLength += static_cast<std::uint32_t>(n);
    reader.passLength += static_cast<std::uint32_t>(n);
    reader.passCrc = crc16(reader.passCrc, bytes, n);
    if (reader.firstPass) {
      memberCrc = crc16(memberCrc, bytes, n);
      if (!reader.firstTaken) {
        reader.firstTaken = true;
        looksLikeText = textTest(bytes, n);
        lzwBits = chooseLzwBits();
        if (lzwBits == 12) {
          clearCounts(counts);
          reader.packing = true;
        } else {
          packedSize = kNotMeasured;
          reader.packing = false;
        }
      }
    }
    reader.pending = bytes;
    reader.pendingEnd = bytes + n;
  }
  if (reader.packing) {
    const std::size_t packed = packChunk(reader.run, counts, reader.pending, reader.pendingEnd,
                                         packedBuffer, archiver::kPackedBufferLimit);
    packedSize += static_cast<std::uint32_t>(packed);
    reader.chunk = packedBuffer;
    reader.chunkLength = packed;
  } else {
    reader.chunk = reader.pending;
    reader.chunkLength = static_cast<std::size_t>(reader.pendingEnd - reader.pending);
    reader.pending = reader.pendingEnd;
  }
  return true;
}

// The bytes the run state still owes, counted as a measuring pass counts.
std::size_t flushCounted(std::uint8_t tail[2]) {
  const std::size_t n = flushRun(reader.run, tail);
  for (std::size_t i = 0; i < n; ++i) countSymbol(counts, tail[i]);
  return n;
}

// The header's crc and length are set at the end of pass 1.
void writeMemberHeader() {
  const std::uint8_t marker = kArcMarker;
  writeArchive(&marker, 1);
  std::uint8_t body[kHeaderSize - 1];
  encodeHeader(newHeader, body);
  writeArchive(body, sizeof body);
  archiver::latestTimeStamp = std::max(archiver::latestTimeStamp, newHeader.timeStamp());
}

void showRatio() {
  putChar('(');
  putRatio(newHeader.compressedSize, newHeader.length);
  putText("),");
}

// Ten backspaces bring the cursor back over the analysis word.
void showMethod(const char* word) {
  putText("\b\b\b\b\b\b\b\b\b\b");
  putText(word);
  putChar(' ');
  showRatio();
}

// The size written differs from the header's: put it right in place.
void correctSize(std::uint32_t sizeField, std::uint32_t written) {
  if (written == newHeader.compressedSize) return;
  std::uint8_t bytes[4];
  putLe32(bytes, written);
  patchArchive(sizeField, bytes, sizeof bytes);
}

// The writers return false when the final pass did not read what pass 1 did.
bool writeStored() {
  newHeader.method = static_cast<std::uint8_t>(ArcMethod::Stored);
  newHeader.compressedSize = inputLength;
  writeMemberHeader();
  if (inputLength == 0) putSpaces(11);
  showMethod("storing  ");
  const StoredCopy copy = copyStoredFile(reader.input, inputLength, newHeader.crc);
  reader.failed = copy == StoredCopy::ReadError;
  return copy == StoredCopy::Same;
}

bool writePacked() {
  newHeader.method = static_cast<std::uint8_t>(ArcMethod::Packed);
  newHeader.compressedSize = packedSize;
  const std::uint32_t sizeField = archiveLogicalPosition() + kSizeFieldOffset;
  writeMemberHeader();
  rewindInput();
  showMethod("packing  ");
  std::uint32_t written = 0;
  while (nextChunk()) {
    writeArchiveGarbled(packedBuffer, reader.chunkLength);
    written += static_cast<std::uint32_t>(reader.chunkLength);
  }
  std::uint8_t tail[2];
  const std::size_t n = flushRun(reader.run, tail);
  writeArchiveGarbled(tail, n);
  written += static_cast<std::uint32_t>(n);
  correctSize(sizeField, written);
  return !reader.failed && sameAsFirstPass();
}

bool writeLzw() {
  newHeader.method =
      static_cast<std::uint8_t>(lzwBits == 12 ? ArcMethod::Crunched : ArcMethod::Squashed);
  newHeader.compressedSize = lzwSize;
  writeMemberHeader();
  showRatio();
  copyCrunchOutput();
  return true;  // nothing is read again
}

bool writeSqueezedMember() {
  newHeader.method = static_cast<std::uint8_t>(ArcMethod::Squeezed);
  newHeader.compressedSize = squeezedSize;
  const std::uint32_t sizeField = archiveLogicalPosition() + kSizeFieldOffset;
  writeMemberHeader();
  rewindInput();
  showMethod("squeezing");
  OutputSink& sink = garbledArchiveSink();
  SqueezeWriter writer;
  startSqueezed(writer, tree, sink);
  while (nextChunk()) squeezeBytes(writer, reader.chunk, reader.chunkLength);
  std::uint8_t tail[2];
  squeezeBytes(writer, tail, flushRun(reader.run, tail));
  const std::uint32_t written = finishSqueezed(writer);
  sink.drain(sink);
  correctSize(sizeField, written);
  return !reader.failed && sameAsFirstPass();
}

}  // namespace

bool textTest(const std::uint8_t* chunk, std::size_t length) {
  if (length < kTextSample) return true;
  unsigned odd = 0;
  for (std::size_t i = 0; i < kTextSample; ++i) odd += (chunk[i] < 9 || chunk[i] >= 128) ? 1 : 0;
  return odd < 256;
}

ArcMethod chooseMethod(std::uint32_t l, std::uint32_t p, std::uint32_t z, std::uint32_t s,
                       unsigned bits) {
  if (l <= p && l <= z && l <= s) return ArcMethod::Stored;
  if (p < z && p <= s) return ArcMethod::Packed;
  if (z <= s) return bits == 12 ? ArcMethod::Crunched : ArcMethod::Squashed;
  return ArcMethod::Squeezed;
}

namespace {

enum class Attempt { Written, Changed, ReadError };

// One encoding of the file from its first byte.
Attempt encodeOnce() {
  inputLength = 0;
  packedSize = 0;
  lzwSize = 0;
  squeezedSize = kNotMeasured;
  memberCrc = 0;
  lzwBits = 12;
  looksLikeText = false;
  resetCrunchOutput();
  reader.packing = false;
  reader.failed = false;
  reader.passLength = 0;
  reader.passCrc = 0;
  reader.firstPass = true;
  reader.firstTaken = false;
  reader.blockCount = 0;
  resetReader();
  restartKey();

  // Pass 1: CRC, the LZW stream, and packing with its counts when crunching.
  bool started = false;
  while (nextChunk()) {
    const std::uint8_t* bytes = reader.chunk;
    std::size_t n = reader.chunkLength;
    if (!started) {
      if (n == 0) continue;
      putText(lzwBits == 13 ? " squashing " : " crunching ");
      lzw.nearEnd = nearEnd;
      startLzw(lzw, crunchSink(), lzwBits, looksLikeText, bytes[0]);
      started = true;
      ++bytes;
      --n;
    }
    lzw.nearEnd = nearEnd;
    lzwEncodeChunk(lzw, bytes, n);
  }
  if (started) {
    if (lzwBits == 12) {
      std::uint8_t tail[2];
      const std::size_t n = flushCounted(tail);
      packedSize += static_cast<std::uint32_t>(n);
      lzwEncodeChunk(lzw, tail, n);
    }
    finishLzw(lzw);
    lzwSize = lzw.lzwSize;
  }
  reader.firstPass = false;
  if (reader.failed) return Attempt::ReadError;
  newHeader.length = inputLength;
  newHeader.crc = memberCrc;

  if (inputLength >= kSqueezeThreshold) {
    if (lzwBits == 12) {
      if (!(lzwSize < packedSize && lzwSize + inputLength / 4 < inputLength)) {
        squeezedSize = estimateSqueeze(tree, counts);
      }
    } else if (!(lzwSize + inputLength / 8 < inputLength)) {
      // Analysis pass: pack and count the whole file for the squeezer.
      resetReader();
      rewindInput();
      packedSize = 0;
      inputLength = 0;
      clearCounts(counts);
      while (nextChunk()) {
      }
      std::uint8_t tail[2];
      packedSize += static_cast<std::uint32_t>(flushCounted(tail));
      if (reader.failed) return Attempt::ReadError;
      squeezedSize = estimateSqueeze(tree, counts);
    }
  }
  resetReader();

  bool same = false;
  switch (chooseMethod(inputLength, packedSize, lzwSize, squeezedSize, lzwBits)) {
    case ArcMethod::Stored:
      same = writeStored();
      break;
    case ArcMethod::Packed:
      same = writePacked();
      break;
    case ArcMethod::Squeezed:
      same = writeSqueezedMember();
      break;
    default:
      same = writeLzw();
      break;
  }
  if (reader.failed) return Attempt::ReadError;
  return same ? Attempt::Written : Attempt::Changed;
}

}  // namespace

EncodeResult encodeMember(dos::Handle input, bool large, bool veryLarge) {
  reader.input = input;
  reader.large = large;
  reader.veryLarge = veryLarge;
  const std::uint32_t start = archiveLogicalPosition();
  const std::uint32_t latestBefore = archiver::latestTimeStamp;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) inputSource.seek(input, 0, 0);
    const Attempt result = encodeOnce();
    if (result == Attempt::Written) {
      putLine(" done.");
      return EncodeResult::Stored;
    }
    // What went out of this member is taken back.
    discardArchiveFrom(start);
    archiver::latestTimeStamp = latestBefore;
    if (result == Attempt::ReadError) return EncodeResult::ReadError;
  }
  return EncodeResult::Changed;
}

}  // namespace lampo::compress
