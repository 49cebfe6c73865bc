// Many small inputs of every length around the places where the encoders
// change state (the width growths, the end of a block, a run at a chunk
// end), each decoded back by the independent decoders.
#include <gtest/gtest.h>

#include "engine_support.h"

namespace lampo::compress::test {
namespace {

Bytes smallAlphabet(std::size_t n, unsigned symbols, std::uint32_t seed) {
  std::uint64_t x = 0x2545F4914F6CDD1Dull ^ (std::uint64_t{seed} << 20) ^ n;
  Bytes out(n);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const unsigned v = static_cast<unsigned>(x >> 33) % symbols;
    b = static_cast<std::uint8_t>(v == 0 ? 0x90 : 0x40 + v);
  }
  return out;
}

TEST(Sweep, EveryLengthAroundTheWidthGrowthsDecodes) {
  // Random bytes make one code per byte or so: the growth to 10 bits comes
  // after about 256 codes, to 11 after about 768.
  for (std::size_t n = 200; n < 1000; n += 3) {
    const Bytes input = generate(Kind::Random, n, static_cast<std::uint32_t>(n));
    for (bool text : {false, true}) {
      const LzwResult r9 = lzwEncode(input, {.maxBits = 13, .text = text});
      ASSERT_EQ(lzwDecode(r9.stream, 13).output, input) << n;
      ASSERT_EQ(r9.lzwSize, r9.stream.size()) << n;
      const Bytes packed = pack(input);
      const LzwResult r8 = lzwEncode(packed, {.maxBits = 12, .text = text});
      ASSERT_EQ(lzwDecode(r8.stream, 12).output, packed) << n;
    }
  }
}

TEST(Sweep, SmallAlphabetsPackSqueezeAndCrunchBack) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    const std::size_t n = 1 + seed * 7 % 1500;
    const Bytes input = smallAlphabet(n, 1 + seed % 4, seed);
    const std::size_t chunk = 1 + seed % 17;
    const PackResult p = packAll(input, chunk, 1 + seed % 5);
    ASSERT_EQ(p.stream, pack(input)) << seed;
    ASSERT_EQ(unpack(p.stream), input) << seed;
    const SqueezeResult s = squeeze(p.stream);
    ASSERT_EQ(s.estimate, s.written) << seed;
    ASSERT_EQ(unsqueeze(s.data), p.stream) << seed;
    const LzwResult l = lzwEncode(p.stream, {.maxBits = 12, .chunk = chunk});
    ASSERT_EQ(unpack(lzwDecode(l.stream, 12).output), input) << seed;
  }
}

}  // namespace
}  // namespace lampo::compress::test
