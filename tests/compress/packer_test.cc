/*
 * Checks the run-length packer against exact streams, then against itself under different chunk
 * and buffer sizes. Vectors pin the bytes for both directions, and later tests drive packChunk by
 * hand to inspect its buffers, symbol counts and unfinished run. PackState carries a run from one
 * packChunk call to the next, so flushRun has to follow the last chunk to obtain the bytes still
 * owed.
 */
#include "compress/packer.h"

#include <gtest/gtest.h>

#include <ostream>

#include "compress/build_config.h"
#include "engine_support.h"

namespace lampo::compress::test {
namespace {

Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
// Takes `a` by value, so the caller's bytes stay unchanged while the copy grows.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct PackCase {
  const char* name;
  Bytes input;
  Bytes packed;
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackVectors : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackVectors, PacksToTheStream) {
  const PackCase& c = GetParam();
  // Packing and unpacking are each held to the literal bytes, since a round trip alone would miss
  // an error that both share.
  EXPECT_EQ(pack(c.input), c.packed);
  EXPECT_EQ(unpack(c.packed), c.input);
}

// A run closed by another byte is spelled out up to five long and becomes value, 0x90, count from
// six. At the end of input, three are enough for the short form. A count stops at 255, so 300
// splits into 255 and 45 (0x2D), with the value written again between them. A literal 0x90 becomes
// 0x90 0x00, so count zero is reserved for it.
INSTANTIATE_TEST_SUITE_P(
    Packer, PackVectors,
    ::testing::Values(
        PackCase{
            "FiveThenOther", cat(repeat(0x41, 5), {0x42}), {0x41, 0x41, 0x41, 0x41, 0x41, 0x42}},
        PackCase{"SixThenOther", cat(repeat(0x41, 6), {0x42}), {0x41, 0x90, 0x06, 0x42}},
        PackCase{"ThreeThenOther", cat(repeat(0x41, 3), {0x42}), {0x41, 0x41, 0x41, 0x42}},
        PackCase{"ThreeAtEnd", repeat(0x41, 3), {0x41, 0x90, 0x03}},
        PackCase{"TwoAtEnd", repeat(0x41, 2), {0x41, 0x41}},
        PackCase{"Run255", repeat(0x41, 255), {0x41, 0x90, 0xFF}},
        PackCase{"Run256", repeat(0x41, 256), {0x41, 0x90, 0xFF, 0x41}},
        PackCase{"Run300", repeat(0x41, 300), {0x41, 0x90, 0xFF, 0x41, 0x90, 0x2D}},
        PackCase{"MarkersNeverRun", repeat(0x90, 3), {0x90, 0x00, 0x90, 0x00, 0x90, 0x00}},
        PackCase{
            "RunAfterEscapedMarker", cat({0x90}, repeat(0x41, 7)), {0x90, 0x00, 0x41, 0x90, 0x07}},
        PackCase{"PairThenMarker", {0x41, 0x41, 0x90}, {0x41, 0x41, 0x90, 0x00}},
        PackCase{"ShortRunThenMarker",
                 cat(repeat(0x41, 5), {0x90}),
                 {0x41, 0x41, 0x41, 0x41, 0x41, 0x90, 0x00}},
        PackCase{"RunOfZeros", repeat(0x00, 10), {0x00, 0x90, 0x0A}}, PackCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream does not depend on where chunks or buffers end.
TEST(Packer, SameStreamForAnyChunkAndLimit) {
  const Bytes input = cat(generate(Kind::Runs, 20000, 7), generate(Kind::Mixed, 20000, 8));
  const Bytes expected = packAll(input, input.size(), 1 << 20).stream;
  // The reference stream must decode before the other sizes are compared with it.
  ASSERT_EQ(unpack(expected), input);
  const std::size_t sizes[][2] = {{1, 1},       {1, 1536},    {4096, 1}, {7, 3},
                                  {4096, 1536}, {5632, 1024}, {255, 2}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << "chunk " << s[0] << " limit " << s[1]);
    EXPECT_EQ(packAll(input, s[0], s[1]).stream, expected);
  }
}

TEST(Packer, NeverPassesTheOverflowRoom) {
  // Short runs closed by a marker write the most in one step.
  Bytes input;
  // The first 0x41 is already out when the marker arrives; the four held ones plus 0x90 0x00 make
  // six bytes at once.
  for (int i = 0; i < 500; ++i) input = cat(cat(input, repeat(0x41, 5)), {0x90});
  for (std::size_t limit : {1, 2, 3, 5, 1536}) {
    for (std::size_t n : packAll(input, 4096, limit).buffers)
      EXPECT_LE(n, limit + kPackOverflowRoom);
  }
}

TEST(Packer, ChunkOfMarkersFillsWholeBuffers) {
  // Each marker doubles to two bytes, so 4096 give 8192: eight buffers of 1024, or five of 1536
  // and a last one of 512.
  const PackResult r = packAll(repeat(0x90, 4096), 4096, kPackedBufferLimit);
  const std::vector<std::size_t> expected =
      kSmallMemory ? std::vector<std::size_t>(8, 1024)
                             : std::vector<std::size_t>{1536, 1536, 1536, 1536, 1536, 512};
  EXPECT_EQ(r.buffers, expected);
  EXPECT_EQ(r.stream.size(), 8192u);
}

// Every byte written is counted once; flushRun's bytes are not.
TEST(Packer, CountsEveryByteWritten) {
  // The four closing 0x41 leave a run open, so flushRun has something to return.
  const Bytes input = cat(generate(Kind::Runs, 30000, 3), repeat(0x41, 4));
  PackState state;
  SymbolCounts counts;
  clearCounts(counts);
  std::uint8_t buffer[1536 + kPackOverflowRoom];
  Bytes stream;
  const std::uint8_t* p = input.data();
  while (p < input.data() + input.size()) {
    // packChunk advances `p` itself; the loop relies on that to end.
    const std::size_t n = packChunk(state, counts, p, input.data() + input.size(), buffer, 1536);
    stream.insert(stream.end(), buffer, buffer + n);
  }
  std::uint8_t tail[2];
  ASSERT_EQ(flushRun(state, tail), 2u);
  // Index 256 lies beyond any byte value, so its count must stay zero.
  std::uint32_t histogram[257] = {};
  for (std::uint8_t b : stream) ++histogram[b];
  for (unsigned s = 0; s < 257; ++s) EXPECT_EQ(counts.count[s], histogram[s]) << "symbol " << s;
}

// A first byte is written at once and owes nothing. A second is owed as itself, one byte where a
// marker and count would take two; longer runs owe 0x90 and the full length, first byte included.
TEST(Packer, FlushRunOwesWhatThePhaseHolds) {
  struct Case {
    Bytes input;
    Bytes owed;
  } cases[] = {
      {{}, {}},
      {{0x41}, {}},
      {{0x90}, {}},
      {{0x41, 0x41}, {0x41}},
      {repeat(0x41, 4), {0x90, 0x04}},
      {repeat(0x41, 254), {0x90, 0xFE}},
  };
  for (const Case& c : cases) {
    PackState state;
    SymbolCounts counts;
    std::uint8_t buffer[64];
    const std::uint8_t* p = c.input.data();
    while (p < c.input.data() + c.input.size())
      packChunk(state, counts, p, c.input.data() + c.input.size(), buffer, 60);
    std::uint8_t tail[2];
    const std::size_t n = flushRun(state, tail);
    EXPECT_EQ(Bytes(tail, tail + n), c.owed) << "input of " << c.input.size();
  }
}

}  // namespace
}  // namespace lampo::compress::test
