// The body of the extractor's whole-path fuzz target, shared with the test
// that replays its seed corpus.
//
// The first input byte chooses the run: bit 0 test (else list), bit 1 the
// verbose listing, bit 2 the disk-call scan, bit 3 a password, bit 4 member
// patterns. The rest is the archive. Output goes to the null device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/runtime.h"
#include "decompress/memory_source.h"
#include "extractor/extractor.h"
#include "platform/dos.h"

namespace lampo::fuzz {

struct ExtractResult {
  int exitStatus = 0;
  bool anyMemberSelected = false;
  bool fatal = false;
};

inline ExtractResult runExtract(const std::uint8_t* data, std::size_t size) {
  using namespace lampo::extractor;
  static const bool quiet = [] {
    const dos::Handle nul = dos::openReadWrite("NUL");
    if (nul != dos::kNoHandle) messageHandle = nul;
    return true;
  }();
  (void)quiet;
  ExtractResult result;
  if (size == 0) return result;
  const std::uint8_t mode = data[0];
  RunState state;
  ExtractorOptions& o = state.options;
  if (mode & 0x01) {
    o.testOnly = true;
  } else {
    o.action = ExtractAction::List;
    o.noOverwritePrompt = true;
    o.verboseList = (mode & 0x02) != 0;
  }
  o.scanDiskCalls = (mode & 0x04) != 0;
  if (mode & 0x08) {
    std::strcpy(o.password.data(), "PWPWPW");
    o.garbled = true;
  }
  if (mode & 0x10) {
    state.specs.add("*.C", 3, o.matchAll);
    state.specs.add("?X*.*", 5, o.matchAll);
  }
  decompress::MemoryByteSource source({data + 1, size - 1});
  processArchive(state, "FUZZ.ARC", std::uint32_t(size - 1), &source);
  result.exitStatus = state.exitStatus;
  result.anyMemberSelected = state.anyMemberSelected;
  result.fatal = state.fatal.has_value();
  return result;
}

}  // namespace lampo::fuzz
