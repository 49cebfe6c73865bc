// libFuzzer target: every decoder over arbitrary member data.
#include <cstdlib>

#include "fuzz/decoders_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!lampo::decompress::fuzz::checkInput(data, size)) std::abort();
  return 0;
}
