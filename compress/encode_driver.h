// Turning one input file into one archive member: measuring passes, the
// method choice, and writing the header and the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "platform/dos.h"

namespace lampo::compress {

// What became of the file.
enum class EncodeResult {
  Stored,     // the member is in the archive output
  Changed,    // it changed while it was read, twice: nothing was written
  ReadError,  // a read failed: nothing was written
};

// Encodes the open input file as the member described by the host's header
// (name, date and time filled in; see initOutputs) and appends it to the
// archive output; prints the rest of the progress line (no line end when
// the file is not stored). The final pass must read the same bytes as the
// first; a file that changed in between is encoded once more from its start.
EncodeResult encodeMember(dos::Handle input, bool large, bool veryLarge);

// How encodeMember reads and rewinds its input file: the DOS handle, unless
// a test puts a file that changes between passes in its place.
struct InputSource {
  std::size_t (*read)(dos::Handle handle, void* buffer, std::size_t count);
  std::int64_t (*seek)(dos::Handle handle, std::int64_t offset, int origin);
  // Whether the last read ended by an error; none: reads never fail.
  bool (*failed)() = nullptr;
  // The file's size as it is now; none: it never changes.
  std::int64_t (*size)(dos::Handle handle) = nullptr;
};
inline constexpr InputSource kFileInput{dos::read, dos::seek, dos::lastReadFailed, dos::fileSize};
void setInputSource(const InputSource& source);

// Puts the driver as it is at the start of a run (the file input, and no
// ratio carried over from an earlier member); for tests.
void resetEncoder();

// The pieces of the method choice, exposed for tests.

// The text test on the first chunk: fewer than 2048 bytes is text; else
// fewer than 256 of its first 2048 bytes below 9 or at or above 128.
bool textTest(const std::uint8_t* chunk, std::size_t length);

// The smallest method for the measured sizes (all ones: not measured).
// Ties: stored wins over all, packed over squeezed but not over the LZW
// method, the LZW method over squeezed.
ArcMethod chooseMethod(std::uint32_t inputLength, std::uint32_t packedSize, std::uint32_t lzwSize,
                       std::uint32_t squeezedSize, unsigned lzwBits);

}  // namespace lampo::compress
