// libFuzzer target: an LZW member decoded in pieces against the one-thread
// decoder.
#include <cstdlib>

#include "fuzz/split_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!lampo::decompress::fuzz::checkSplit(data, size)) std::abort();
  return 0;
}
