// One member's data from its first byte to the final flush: what the
// extractor's member processing does around the decoders, in one place for
// the program, the tests, the fuzzers and the benchmarks.
#pragma once

#include <cstdint>

#include "decompress/decoders.h"
#include "decompress/input_stream.h"
#include "decompress/output_buffer.h"

namespace lampo::decompress {

enum class MemberStatus {
  Ok,             // decoded and flushed (the CRC is the caller's to check)
  InvalidTree,    // squeezed, node count 257 or more; remainingBytes is what to skip
  EndOfArchive,   // the source ended inside the squeezed decode tree
  TableOverflow,  // old crunch: "Internal table overflow"
  UnknownMethod,
  // Squeezed, the tree runs on behind the member: nothing decoded, flushed
  // as Ok, but the stream stands behind the member's end.
  TreePastEnd,
};

// The methods the decoders know: 2 to 6, 8 and 9 (method 1 is read as 2).
bool isKnownMethod(int method);

// Decodes a member of `method` whose `compressedSize` data bytes begin at the
// stream's next byte: resets `out`, starts the member (the key at the
// password's start), reads the tree of a squeezed member, runs the decoder,
// flushes once more, and ends the member. No decoder takes a byte beyond the
// member; remainingBytes is then what it left untaken (all of it for an
// unknown method). A size of 0 decodes and flushes nothing.
MemberStatus decodeMemberData(InputStream& in, OutputBuffer& out, int method,
                              std::uint32_t compressedSize);

}  // namespace lampo::decompress
