#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "compress/lzw_encoder.h"
#include "engine_support.h"

namespace lampo::compress::test {
namespace {

struct LzwCase {
  const char* name;
  Bytes input;
  Bytes method8;  // with the leading byte
  Bytes method9;
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const LzwCase& c, std::ostream* os) { *os << c.name; }

class LzwVectors : public ::testing::TestWithParam<LzwCase> {};

TEST_P(LzwVectors, EncodesToTheStream) {
  const LzwCase& c = GetParam();
  const LzwResult r8 = lzwEncode(c.input, {.maxBits = 12});
  const LzwResult r9 = lzwEncode(c.input, {.maxBits = 13});
  EXPECT_EQ(r8.stream, c.method8);
  EXPECT_EQ(r9.stream, c.method9);
  EXPECT_EQ(r8.lzwSize, c.method8.size());
  EXPECT_EQ(r9.lzwSize, c.method9.size());
}

INSTANTIATE_TEST_SUITE_P(
    Lzw, LzwVectors,
    ::testing::Values(LzwCase{"Alternating",
                              {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41},
                              {0x0C, 0x41, 0x84, 0x04, 0x1C, 0x08},
                              {0x41, 0x84, 0x04, 0x1C, 0x08}},
                      LzwCase{"SingleByte", {0x41}, {0x0C, 0x41, 0x00}, {0x41, 0x00}},
                      LzwCase{"TenSame",
                              Bytes(10, 0x41),
                              {0x0C, 0x41, 0x02, 0x0A, 0x1C, 0x08},
                              {0x41, 0x02, 0x0A, 0x1C, 0x08}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lzw, TenSameGivesTheCodesOfGrowingStrings) {
  const DecodedLzw d = lzwDecode(lzwEncode(Bytes(10, 0x41), {.maxBits = 13}).stream, 13);
  EXPECT_EQ(d.codes, (std::vector<std::uint32_t>{0x41, 0x101, 0x102, 0x103}));
  EXPECT_EQ(d.output, Bytes(10, 0x41));
}

// Every output of the corpus decodes back, for both methods, and lzwSize
// counts exactly the bytes written (also across the clears of squashing).
struct CorpusCase {
  const char* name;
  Kind kind;
  std::size_t size;
  bool text;
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name; }

class LzwRoundTrip : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(LzwRoundTrip, DecodesBack) {
  const CorpusCase& c = GetParam();
  const Bytes input = generate(c.kind, c.size, 11);
  const Bytes packed = pack(input);
  const LzwResult r8 = lzwEncode(packed, {.maxBits = 12, .text = c.text});
  const LzwResult r9 = lzwEncode(input, {.maxBits = 13, .text = c.text});
  EXPECT_EQ(r8.lzwSize, r8.stream.size());
  EXPECT_EQ(r9.lzwSize, r9.stream.size());
  ASSERT_FALSE(r8.stream.empty());
  EXPECT_EQ(r8.stream[0], kCrunchLeadByte);

  const DecodedLzw d8 = lzwDecode(r8.stream, 12);
  const DecodedLzw d9 = lzwDecode(r9.stream, 13);
  EXPECT_TRUE(d8.output == packed) << "method 8 stream does not decode back";
  EXPECT_TRUE(d9.output == input) << "method 9 stream does not decode back";
  EXPECT_LE(*std::max_element(d8.widths.begin(), d8.widths.end()), 12u);
  EXPECT_LE(*std::max_element(d9.widths.begin(), d9.widths.end()), 13u);
}

INSTANTIATE_TEST_SUITE_P(Lzw, LzwRoundTrip,
                         ::testing::Values(CorpusCase{"Text", Kind::Text, 300000, true},
                                           CorpusCase{"TextNotFlagged", Kind::Text, 300000, false},
                                           CorpusCase{"Binary", Kind::Binary, 200000, false},
                                           CorpusCase{"Runs", Kind::Runs, 200000, false},
                                           CorpusCase{"Random", Kind::Random, 100000, false},
                                           CorpusCase{"RandomAsText", Kind::Random, 100000, true},
                                           CorpusCase{"Mixed", Kind::Mixed, 400000, false},
                                           CorpusCase{"Small", Kind::Mixed, 700, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lzw, StreamDoesNotDependOnChunksOrSinkSize) {
  const Bytes input = generate(Kind::Mixed, 120000, 5);
  for (unsigned bits : {12u, 13u}) {
    const Bytes expected = lzwEncode(input, {.maxBits = bits}).stream;
    for (std::size_t chunk : {1, 333, 5632}) {
      for (std::size_t capacity : {1, 20, 2048}) {
        EXPECT_EQ(
            lzwEncode(input, {.maxBits = bits, .chunk = chunk, .sinkCapacity = capacity}).stream,
            expected)
            << bits << " bits, chunk " << chunk << ", sink " << capacity;
      }
    }
  }
}

// The sink is drained when a block brings it to its capacity, so it never
// holds more than the capacity plus the part of one block.
TEST(Lzw, BlocksAreAppendedWholeAndDrainedAtCapacity) {
  const Bytes input = generate(Kind::Random, 30000, 2);
  CaptureSink capture(100);
  auto e = std::make_unique<LzwEncoder>();
  startLzw(*e, capture.sink, 13, false, input[0]);
  lzwEncodeChunk(*e, input.data() + 1, input.size() - 1);
  ASSERT_FALSE(capture.drains.empty());
  for (std::size_t fill : capture.drains) {
    EXPECT_GE(fill, 100u);
    EXPECT_LE(fill, 100u + 12u);
  }
}

TEST(Lzw, WidthGrowsRightAfterTheCodeThatMadeString512) {
  const Bytes input = generate(Kind::Random, 5000, 9);
  for (unsigned bits : {12u, 13u}) {
    const DecodedLzw d = lzwDecode(lzwEncode(input, {.maxBits = bits, .text = true}).stream, bits);
    ASSERT_GT(d.widths.size(), 300u);
    // Code k (from 0) made string 257 + k.
    EXPECT_EQ(d.widths[255], 9u);
    EXPECT_EQ(d.widths[256], 10u);
    EXPECT_EQ(d.widths[767], 10u);
    EXPECT_EQ(d.widths[768], 11u);
    EXPECT_EQ(d.output, input);
  }
}

TEST(Lzw, FallingRatioAtElevenBitsClearsAtOnceUnlessText) {
  // Random bytes: the ratio falls as the codes widen.
  const Bytes input = generate(Kind::Random, 5000, 4);
  const LzwResult binary = lzwEncode(input, {.maxBits = 12, .text = false});
  const DecodedLzw d = lzwDecode(binary.stream, 12);
  ASSERT_GT(d.codes.size(), 800u);
  EXPECT_EQ(d.codes[768], kClearCode);
  EXPECT_EQ(d.widths[768], 11u);
  EXPECT_EQ(d.widths[769], 9u);
  EXPECT_EQ(std::count(d.codes.begin(), d.codes.begin() + 768, kClearCode), 0);
  // The clear code is the first code of an 11-byte block: leading byte,
  // 32 blocks of 9 bytes, 64 of 10.
  const std::size_t at = 1 + 32 * 9 + 64 * 10;
  EXPECT_EQ((binary.stream[at] | (binary.stream[at + 1] << 8)) & 0x7FF, 256);
  EXPECT_EQ(d.output, input);

  const DecodedLzw text = lzwDecode(lzwEncode(input, {.maxBits = 12, .text = true}).stream, 12);
  EXPECT_EQ(std::count(text.codes.begin(), text.codes.begin() + 900, kClearCode), 0);
  EXPECT_EQ(text.widths[800], 11u);
}

TEST(Lzw, WidthRatioIsCarriedToTheNextMember) {
  auto e = std::make_unique<LzwEncoder>();
  EXPECT_EQ(e->widthRatio, 0u);
  // A member that squashes very well and does not look like text leaves a
  // high ratio behind...
  const LzwResult first = lzwEncode(*e, generate(Kind::Runs, 200000, 1), {.maxBits = 13});
  const std::uint32_t carried = first.widthRatio;
  EXPECT_GT(carried, 1000u);
  // ...which a text member does not change, but which its ratio checks
  // with a full table compare against.
  const Bytes text = generate(Kind::Text, 200000, 2);
  const LzwResult withCarried = lzwEncode(*e, text, {.maxBits = 12, .text = true});
  EXPECT_EQ(e->widthRatio, carried);
  const LzwResult fresh = lzwEncode(text, {.maxBits = 12, .text = true});

  const DecodedLzw a = lzwDecode(withCarried.stream, 12);
  const DecodedLzw b = lzwDecode(fresh.stream, 12);
  EXPECT_EQ(a.output, text);
  EXPECT_EQ(b.output, text);
  EXPECT_GT(std::count(a.codes.begin(), a.codes.end(), kClearCode),
            std::count(b.codes.begin(), b.codes.end(), kClearCode));
}

// The encoder records how a member used the carried ratio: a binary member
// writes it before it reads it, a text member with a full table reads it
// and never writes it; the ratio source gives the value at that first read.
TEST(Lzw, RatioUseIsRecordedAndTheSourceAskedAtTheFirstRead) {
  auto e = std::make_unique<LzwEncoder>();
  const Bytes binary = generate(Kind::Runs, 200000, 1);
  const Bytes text = generate(Kind::Text, 200000, 2);
  const Bytes tiny = generate(Kind::Text, 100, 3);

  startRatioUse(*e);
  const std::uint32_t carried = lzwEncode(*e, binary, {.maxBits = 13}).widthRatio;
  EXPECT_FALSE(e->ratioReadFirst);
  EXPECT_TRUE(e->ratioWritten);

  startRatioUse(*e);
  const Bytes withCarried = lzwEncode(*e, text, {.maxBits = 12, .text = true}).stream;
  EXPECT_TRUE(e->ratioReadFirst);
  EXPECT_EQ(e->ratioAssumed, carried);
  EXPECT_FALSE(e->ratioWritten);

  startRatioUse(*e);
  lzwEncode(*e, tiny, {.maxBits = 12, .text = true});
  EXPECT_FALSE(e->ratioReadFirst);
  EXPECT_FALSE(e->ratioWritten);

  // A fresh encoder asked for the same ratio gives the same stream, and is
  // asked once.
  struct Asked {
    std::uint32_t ratio = 0;
    int times = 0;
  } asked{carried, 0};
  auto other = std::make_unique<LzwEncoder>();
  other->ratioSource = [](void* context) {
    auto* a = static_cast<Asked*>(context);
    ++a->times;
    return a->ratio;
  };
  other->ratioContext = &asked;
  startRatioUse(*other);
  EXPECT_EQ(lzwEncode(*other, text, {.maxBits = 12, .text = true}).stream, withCarried);
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(other->ratioAssumed, carried);
}

// With a full table, input that compresses worse lately than it did so far
// clears the table, unless the input is near its end.
TEST(Lzw, NearEndSuppressesTheClearForSlowInput) {
  const Bytes text = generate(Kind::Text, 60000, 6);
  Bytes input = text;
  input.insert(input.end(), text.begin(), text.end());
  const Bytes tail = generate(Kind::Random, 20000, 6);
  input.insert(input.end(), tail.begin(), tail.end());
  auto firstClear = [](const DecodedLzw& d) {
    return std::find(d.codes.begin(), d.codes.end(), kClearCode) - d.codes.begin();
  };
  const DecodedLzw normal = lzwDecode(lzwEncode(input, {.maxBits = 13, .text = true}).stream, 13);
  const DecodedLzw late =
      lzwDecode(lzwEncode(input, {.maxBits = 13, .text = true, .nearEnd = true}).stream, 13);
  EXPECT_EQ(normal.output, input);
  EXPECT_EQ(late.output, input);
  EXPECT_LT(firstClear(normal), firstClear(late));
}

TEST(Lzw, FullTableStaysAtTheLargestWidth) {
  const Bytes text = generate(Kind::Text, 300000, 8);
  for (unsigned bits : {12u, 13u}) {
    const DecodedLzw d = lzwDecode(lzwEncode(text, {.maxBits = bits, .text = true}).stream, bits);
    // Between clears the codes stay below the code limit.
    EXPECT_LT(*std::max_element(d.codes.begin(), d.codes.end()), 1u << bits);
    EXPECT_EQ(std::count(d.widths.begin(), d.widths.end(), bits) > 0, true);
  }
}

}  // namespace
}  // namespace lampo::compress::test
