// Option B: decoded output is searched for INT 13h (BIOS disk services) and
// INT 26h (DOS absolute disk write) instructions.
#include "common/output.h"
#include "extractor/extractor.h"

namespace lampo::extractor {

namespace {

constexpr std::uint8_t kIntOpcode = 0xCD;

bool isPushImmediate(std::uint8_t b) { return b >= 0x60 && b <= 0x6F; }

}  // namespace

std::uint8_t scanForDiskCalls(const std::uint8_t* window, std::size_t length) {
  std::uint8_t flags = 0;
  // An INT at the last position is left to the next window (as its carry).
  for (std::size_t p = 0; p + 1 < length; ++p) {
    if (window[p] != kIntOpcode) continue;
    const std::uint8_t x = window[p + 1];
    const std::size_t r = length - (p + 1);  // bytes from x to the end
    if (x == 0x13) {
      if (r >= 3 && window[p + 2] == 0x80 && window[p + 3] == 0x6A) continue;
      if (r >= 2 && isPushImmediate(window[p + 2])) continue;
      flags |= kBiosDiskCall;
    } else if (x == 0x26) {
      if (r >= 2 && isPushImmediate(window[p + 2])) continue;
      flags |= kDosDiskWrite;
    }
  }
  return flags;
}

void reportDiskCalls(std::uint8_t flags, const char* memberName) {
  static constexpr struct {
    std::uint8_t bit;
    const char* kind;
  } kKinds[] = {{kBiosDiskCall, "BIOS"}, {kDosDiskWrite, "DOS"}};
  for (const auto& kind : kKinds) {
    if ((flags & kind.bit) == 0) continue;
    putText("LAMPOX:  Warning!  file ");
    putName(memberName);
    putText(" appears to use ");
    putText(kind.kind);
    putLine(" direct disk calls!!");
  }
}

}  // namespace lampo::extractor
