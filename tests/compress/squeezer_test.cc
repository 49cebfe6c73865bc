#include "compress/squeezer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine_support.h"

namespace lampo::compress::test {
namespace {

struct SqueezeCase {
  const char* name;
  Bytes packed;
  Bytes data;
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const SqueezeCase& c, std::ostream* os) { *os << c.name; }

class SqueezeVectors : public ::testing::TestWithParam<SqueezeCase> {};

TEST_P(SqueezeVectors, WritesTreeAndCodes) {
  const SqueezeCase& c = GetParam();
  const SqueezeResult r = squeeze(c.packed);
  EXPECT_EQ(r.data, c.data);
  EXPECT_EQ(r.estimate, c.data.size());
  EXPECT_EQ(r.written, c.data.size());
  EXPECT_EQ(unsqueeze(r.data), c.packed);
}

INSTANTIATE_TEST_SUITE_P(
    Squeezer, SqueezeVectors,
    ::testing::Values(
        // One value seen more than once: the end symbol is lighter and
        // becomes the left child, so the value's code is 1.
        SqueezeCase{"OneValueTwice", {0x41, 0x41}, {0x01, 0x00, 0xFF, 0xFE, 0xBE, 0xFF, 0x03}},
        // Seen once: equal weights keep their order, the value's code is 0.
        SqueezeCase{"OneValueOnce", {0x41}, {0x01, 0x00, 0xBE, 0xFF, 0xFF, 0xFE, 0x02}},
        // The last code ends on a byte boundary: no further byte.
        SqueezeCase{
            "EndsOnByteBoundary", Bytes(7, 0x41), {0x01, 0x00, 0xFF, 0xFE, 0xBE, 0xFF, 0x7F}},
        SqueezeCase{
            "OneBitPastBoundary", Bytes(8, 0x41), {0x01, 0x00, 0xFF, 0xFE, 0xBE, 0xFF, 0xFF, 0x00}},
        // An inner node and a leaf of equal weight: the shallower leaf is
        // taken first.
        SqueezeCase{"EqualWeightShallowerFirst",
                    {0x41, 0x42, 0x43, 0x43},
                    {0x03, 0x00, 0x02, 0x00, 0x01, 0x00, 0xBD, 0xFF, 0xBC, 0xFF, 0xBE, 0xFF, 0xFF,
                     0xFE, 0xF4, 0x02}},
        // Nothing but the end symbol: a lone leaf, no nodes, no code bits.
        SqueezeCase{"Empty", {}, {0x00, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts growing like the Fibonacci numbers would give codes of more than
// 16 bits; the weights are scaled down until every code fits.
TEST(Squeezer, RescalesUntilEveryCodeFitsSixteenBits) {
  Bytes packed;
  std::uint32_t a = 1, b = 1;
  for (int s = 0; s < 24; ++s) {
    packed.insert(packed.end(), a, static_cast<std::uint8_t>(s));
    const std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  const SqueezeResult r = squeeze(packed);
  unsigned longest = 0;
  double kraft = 0;
  for (unsigned s = 0; s < 257; ++s) {
    if (r.tree->length[s] == 0) continue;
    longest = std::max<unsigned>(longest, r.tree->length[s]);
    kraft += 1.0 / static_cast<double>(1u << r.tree->length[s]);
  }
  EXPECT_LE(longest, 16u);
  EXPECT_GE(longest, 12u);  // still a skewed code
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  EXPECT_EQ(r.estimate, r.written);
  EXPECT_EQ(unsqueeze(r.data), packed);
}

// Counts above 65535 are capped as weights but counted whole in the size.
TEST(Squeezer, EstimateUsesFullCounts) {
  Bytes packed(70000, 0x41);
  packed.insert(packed.end(), 10, 0x42);
  const SqueezeResult r = squeeze(packed);
  EXPECT_EQ(r.estimate, r.written);
  EXPECT_EQ(r.data.size(), r.written);
  EXPECT_EQ(unsqueeze(r.data), packed);
}

class SqueezeCorpus : public ::testing::TestWithParam<Kind> {};

TEST_P(SqueezeCorpus, EstimateEqualsBytesWrittenAndDecodesBack) {
  const Bytes input = generate(GetParam(), 150000, 21);
  const Bytes packed = pack(input);
  for (std::size_t capacity : {1, 4096}) {
    const SqueezeResult r = squeeze(packed, capacity);
    EXPECT_EQ(r.estimate, r.written);
    EXPECT_EQ(r.data.size(), r.written);
    bool sawEnd = false;
    EXPECT_TRUE(unsqueeze(r.data, &sawEnd) == packed);
    EXPECT_TRUE(sawEnd);
  }
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  static constexpr const char* kNames[] = {"Text", "Binary", "Runs", "Random", "Mixed"};
  return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Squeezer, SqueezeCorpus,
                         ::testing::Values(Kind::Text, Kind::Binary, Kind::Runs, Kind::Random,
                                           Kind::Mixed),
                         kindName);

}  // namespace
}  // namespace lampo::compress::test
