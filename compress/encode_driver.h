// Turning one input file into one archive member: measuring passes, the
// method choice, and writing the header and the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "compress/input_source.h"
#include "platform/dos.h"

namespace lampo::compress {

struct Encoder;
class EncodeProgress;

// What became of the file.
enum class EncodeResult {
  Written,    // the member is in the archive output
  Changed,    // it changed while it was read, twice: nothing was written
  ReadError,  // a read failed: nothing was written
  Failed,     // the archive sink failed (see its failure): the run must end
};

// What a member's encoding tells as it goes, for the progress line; each
// attempt at the member tells it from the start.
class EncodeProgress {
 public:
  virtual ~EncodeProgress() = default;
  // The first pass has its first bytes, and crunches (12-bit codes) or
  // squashes (13) them while it measures.
  virtual void analysing(unsigned lzwBits) = 0;
  // The method is chosen and the member's header written.
  virtual void writing(ArcMethod method, std::uint32_t compressedSize, std::uint32_t length) = 0;
  // The member is in the archive.
  virtual void done() = 0;
};

// The file a member is made of, and the one thing it takes from the members
// before it: the LZW encoder's width ratio.
struct MemberInput {
  dos::Handle handle = dos::kNoHandle;
  bool large = false;
  bool veryLarge = false;
  // How the file is read and rewound; it must outlive the call.
  const InputSource* source = &kFileInput;
  // The ratio the member finds, as the member before it left it.
  std::uint32_t ratio = 0;
  // Asked for the ratio when the member first reads it unwritten (none:
  // `ratio` is used); a worker waits there for the member before its own.
  std::uint32_t (*ratioSource)(void* context) = nullptr;
  void* ratioContext = nullptr;
};

// Encodes the open input file as the member `header` describes (name, date
// and time filled in; method, sizes and CRC are filled in here) and appends
// it to the archive sink, telling `progress` how it goes. The final pass
// must read the same bytes as the first; a file that changed in between is
// encoded once more from its start.
EncodeResult encodeMember(Encoder& encoder, const MemberInput& input, ArcHeader& header,
                          EncodeProgress& progress);

// What the last encodeMember did with the width ratio:
struct RatioUse {
  bool readFirst = false;  // read before it was written: `assumed` was used
  std::uint32_t assumed = 0;
  bool written = false;
  std::uint32_t last = 0;  // what the next member finds
};
RatioUse lastRatioUse(const Encoder& encoder);
// Whether a member of these bytes (the whole file, read without a change)
// leaves the ratio as it found it, whatever that is: an empty one, or one
// whose first chunk looks like text, never writes it.
bool keepsRatio(const std::uint8_t* bytes, std::size_t length);
// The bytes of a file's start that keepsRatio looks at.
inline constexpr std::size_t kRatioSample = 4096;
// Puts the encoder's driver as it is at the start of a run; for tests.
void resetEncoder(Encoder& encoder);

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
