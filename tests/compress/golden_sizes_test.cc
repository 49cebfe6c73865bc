// Sizes and CRCs of what the engines write for a fixed generated corpus.
// Both builds must match the same table: their string tables are probed
// differently, but the codes given must not be. Any change in the bytes
// written shows up here; a deliberate one updates the table (run with
// LAMPO_PRINT_GOLDEN=1 to print it), after the round-trip tests pass.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "common/arc_format.h"
#include "engine_support.h"

namespace lampo::compress::test {
namespace {

struct Stream {
  std::uint32_t size;
  std::uint16_t crc;
};

struct GoldenRow {
  const char* name;
  Kind kind;
  std::size_t size;
  std::uint32_t seed;
  bool text;
  Stream packed, crunched, squashed, squeezed;
};

Stream measure(const Bytes& b) {
  return {static_cast<std::uint32_t>(b.size()), crc16(0, b.data(), b.size())};
}

// clang-format off
const GoldenRow kGolden[] = {
#include "golden_sizes.inc"
};
// clang-format on

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Text:
      return "Text";
    case Kind::Binary:
      return "Binary";
    case Kind::Runs:
      return "Runs";
    case Kind::Random:
      return "Random";
    case Kind::Mixed:
      return "Mixed";
  }
  return "?";
}

TEST(GoldenSizes, EnginesWriteTheRecordedBytes) {
  const bool print = std::getenv("LAMPO_PRINT_GOLDEN") != nullptr;
  for (const GoldenRow& row : kGolden) {
    SCOPED_TRACE(row.name);
    const Bytes input = generate(row.kind, row.size, row.seed);
    const Bytes packed = pack(input);
    const Stream p = measure(packed);
    const Stream c = measure(lzwEncode(packed, {.maxBits = 12, .text = row.text}).stream);
    const Stream s = measure(lzwEncode(input, {.maxBits = 13, .text = row.text}).stream);
    const Stream q = measure(squeeze(packed).data);
    if (print) {
      std::printf(
          "    {\"%s\", Kind::%s, %zu, %u, %s, {%u, 0x%04X}, {%u, 0x%04X}, {%u, 0x%04X}, {%u, "
          "0x%04X}},\n",
          row.name, kindName(row.kind), row.size, row.seed, row.text ? "true" : "false", p.size,
          p.crc, c.size, c.crc, s.size, s.crc, q.size, q.crc);
      continue;
    }
    EXPECT_EQ(p.size, row.packed.size);
    EXPECT_EQ(p.crc, row.packed.crc);
    EXPECT_EQ(c.size, row.crunched.size);
    EXPECT_EQ(c.crc, row.crunched.crc);
    EXPECT_EQ(s.size, row.squashed.size);
    EXPECT_EQ(s.crc, row.squashed.crc);
    EXPECT_EQ(q.size, row.squeezed.size);
    EXPECT_EQ(q.crc, row.squeezed.crc);
  }
  // Printing checks nothing; say so instead of passing.
  if (print) GTEST_SKIP() << "LAMPO_PRINT_GOLDEN is set: the table was printed, not checked";
}

}  // namespace
}  // namespace lampo::compress::test
