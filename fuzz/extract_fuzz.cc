// The extractor's whole path from memory: comment search, header reading and
// its skipping rules, every decoder, the CRC check, the disk-call scan and
// the listing.
#include <cstddef>
#include <cstdint>

#include "fuzz/extract_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lampo::fuzz::runExtract(data, size);
  return 0;
}
