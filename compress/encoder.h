// The state of one encoding thread: the driver's passes over the input, the
// encoders, and the outputs they write into. Every call into the encoders
// gets one of these; the archiver keeps one for its main thread, and each
// worker one of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "common/garble_key.h"
#include "compress/build_config.h"
#include "compress/encoding_host.h"
#include "compress/input_source.h"
#include "compress/lzw_encoder.h"
#include "compress/output_sink.h"
#include "compress/packer.h"
#include "compress/squeezer.h"
#include "platform/dos.h"

namespace lampo::compress {

class ArchiveSink;
class EncodeProgress;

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
  PackState run;
  // What the current pass has taken from the file, to tell a change.
  std::uint32_t passLength = 0;
  std::uint16_t passCrc = 0;
  bool failed = false;  // a read ended by an error
  const std::uint8_t* chunk = nullptr;  // what nextChunk handed out
  std::size_t chunkLength = 0;
};

// The driver's side: the passes over one member and what they measured.
struct EncodeState {
  const InputSource* inputSource = &kFileInput;  // of the member being encoded
  ArcHeader* header = nullptr;         // of the member being encoded
  EncodeProgress* progress = nullptr;  // of the member being encoded
  // Set when a read of the input returned fewer than kChunkSize bytes; it
  // stays set for the rest of the member.
  bool nearEnd = false;
  // Member measurements.
  std::uint32_t inputLength = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t lzwSize = 0;
  std::uint32_t squeezedSize = 0;
  std::uint16_t memberCrc = 0;
  unsigned lzwBits = 12;
  bool looksLikeText = false;
  Reader reader;
  SymbolCounts counts;
  LzwEncoder lzw;  // its width ratio carries from member to member
  SqueezeTree tree;
  std::uint8_t packedBuffer[kPackedBufferLimit + kPackOverflowRoom] = {};
};

inline constexpr std::size_t kStagingSize = 8192;

// The outputs' side: the archive sink, the crunch output, the staging
// buffer of garbled writes, and the key.
struct OutputState {
  EncodingHost host;
  ArchiveSink* sink = nullptr;  // where the members go
  OutputSink crunch;
  std::uint8_t staging[kStagingSize + kSinkSlack] = {};
  OutputSink garbledSink;
  // The position runs on across every buffer of one member.
  KeyCycle key;
};

struct Encoder {
  EncodeState encode;
  OutputState out;
};

}  // namespace lampo::compress
