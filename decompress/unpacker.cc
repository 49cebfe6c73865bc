// Methods 2 and 3: the member's bytes as they are, or through the run-length
// expansion. Both take their input a buffer at a time.
#include <algorithm>

#include "decompress/decoders.h"
#include "decompress/writer.h"

namespace lampo::decompress {
namespace {

// Calls `take(p, n)` for each stretch of member bytes as the buffer holds
// them, until the member or the source ends.
template <typename Take>
void forEachStretch(InputStream& in, Take take) {
  while (in.remainingBytes != 0) {
    if (in.buffered <= 0) {
      if (in.refillInput() == kEnd) return;
      continue;
    }
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(in.buffered), in.remainingBytes);
    const std::uint8_t* p = in.buffer.data() + in.readPos;
    in.readPos += n;
    in.buffered -= static_cast<long>(n);
    in.remainingBytes -= static_cast<std::uint32_t>(n);
    take(p, n);
  }
}

}  // namespace

void decodeStored(InputStream& in, OutputBuffer& out) {
  detail::Writer w(out);
  forEachStretch(in, [&](const std::uint8_t* p, std::size_t n) { w.putBlock(p, n); });
}

void decodePacked(InputStream& in, OutputBuffer& out) {
  detail::Writer w(out);
  forEachStretch(in, [&](const std::uint8_t* p, std::size_t n) { w.expandBlock(p, n); });
}

}  // namespace lampo::decompress
