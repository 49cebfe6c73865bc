// Methods 8 and 9: code groups, width growth, clears, the code of the
// string being defined, damaged codes and the frozen table.
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

// Codes of one width, groups one after the other (no growth, no clear).
Bytes pack(const std::vector<unsigned>& codes, unsigned width = 9) {
  BitWriter w;
  for (unsigned c : codes) w.put(c, width);
  return w.bytes;
}

// A whole group of `width` bytes whose unused bits are all ones.
void putGroup(Bytes& out, const std::vector<unsigned>& codes, unsigned width) {
  BitWriter w;
  for (unsigned c : codes) w.put(c, width);
  Bytes g = w.bytes;
  g.resize(width, 0xFF);
  const std::size_t used = codes.size() * width;
  if (used % 8 != 0) g[used / 8] |= static_cast<std::uint8_t>(0xFF << (used % 8));
  out.insert(out.end(), g.begin(), g.end());
}

Bytes crunched(Bytes codes) {
  codes.insert(codes.begin(), 0x0C);
  return codes;
}

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

TEST(Lzw, ShortMembers) {
  struct Case {
    const char* name;
    int method;
    Bytes data;
    Bytes out;
  } cases[] = {
      {"one 9-bit code", 9, {0x41, 0x00}, {0x41}},
      {"one byte holds no code", 9, {0x41}, {}},
      {"crunched, only the first byte", 8, {0x0C}, {}},
      {"crunched, one code", 8, {0x0C, 0x41, 0x00}, {0x41}},
      {"ABABABA", 9, {0x41, 0x84, 0x04, 0x1C, 0x08}, text("ABABABA")},
      {"ABABABA crunched", 8, {0x0C, 0x41, 0x84, 0x04, 0x1C, 0x08}, text("ABABABA")},
      {"ten bytes 41h", 9, {0x41, 0x02, 0x0A, 0x1C, 0x08}, Bytes(10, 0x41)},
      {"AAA as 65, 257", 9, pack({65, 257}), text("AAA")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.method, c.data), c.out);
    EXPECT_EQ(decode(c.method, c.data, 1), c.out);
  }
}

// Codes that add no string (a code above nextCode after one) move the width
// growth into the middle of a group, whose rest must then be skipped.
TEST(Lzw, WidthGrowthSkipsRestOfGroup) {
  std::vector<unsigned> codes{300, 300};
  Bytes expected{300 & 0xFF};
  for (unsigned i = 0; i < 255; ++i) {
    codes.push_back(1 + i % 120);
    expected.push_back(static_cast<std::uint8_t>(1 + i % 120));
  }
  Bytes data;
  for (std::size_t i = 0; i < codes.size(); i += 8)
    putGroup(data, std::vector<unsigned>(codes.begin() + i, codes.begin() + std::min(i + 8, codes.size())), 9);
  ASSERT_EQ(data.size(), 33u * 9);
  const Bytes wide = pack({0x42, 0x43}, 10);
  data.insert(data.end(), wide.begin(), wide.end());
  expected.push_back(0x42);
  expected.push_back(0x43);
  EXPECT_EQ(decode(9, data), expected);
  EXPECT_EQ(decode(8, crunched(data)), expected);
}

// After a clear the next literal fills the unused code 256, so code 257 is
// the string defined next.
TEST(Lzw, ClearThenLiteral) {
  Bytes data;
  putGroup(data, {'A', 256}, 9);
  const Bytes tail = pack({'B', 257});
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(decode(9, data), text("ABBB"));
}

TEST(Lzw, MarkerAndCountInDifferentStrings) {
  // B, 90h, then code 257 = B 90h, then 03h: B with count B, B with count 3.
  EXPECT_EQ(decode(8, crunched(pack({0x42, 0x90, 257, 0x03}))), Bytes(1 + 65 + 2, 0x42));
  EXPECT_EQ(decode(9, pack({0x42, 0x90, 257, 0x03})), (Bytes{0x42, 0x90, 0x42, 0x90, 0x03}));
}

// A table that loops (possible only with damaged codes) is walked no
// further than 4094 or 8190 bytes; the code reached gives the first byte.
TEST(Lzw, StringWalkIsBounded) {
  std::vector<unsigned> codes{65, 300, 66};
  Bytes expected = text("AAAB");
  for (unsigned i = 1; i <= 40; ++i) {
    codes.push_back(i);
    expected.push_back(static_cast<std::uint8_t>(i));
  }
  // 258 = (300, B) with 300 undefined (all zeros: byte 0 and suffix 0);
  // then 300 = (258, C): a loop.
  for (unsigned c : {258u, 67u, 258u}) codes.push_back(c);
  for (std::uint8_t b : {0x00, 0x00, 0x42, 0x43}) expected.push_back(b);
  for (int method : {8, 9}) {
    const std::size_t walk = method == 8 ? 4094 : 8190;
    Bytes want = expected;
    want.push_back(258 & 0xFF);
    for (std::size_t i = walk; i > 0; --i) want.push_back(i % 2 ? 0x42 : 0x43);
    const Bytes data = method == 8 ? crunched(pack(codes)) : pack(codes);
    EXPECT_EQ(decode(method, data), want) << method;
  }
}

struct RoundTripCase {
  const char* name;
  Bytes plain;
  unsigned clearEvery;
};

TEST(Lzw, RoundTrip) {
  const RoundTripCase cases[] = {
      {"mixed", mixedBytes(100000, 1), 0},
      {"random, table frozen", randomBytes(100000, 2), 0},
      {"few symbols, table frozen", randomBytes(300000, 3, 4), 0},
      {"clears", mixedBytes(100000, 4), 700},
      {"clears right after growth", mixedBytes(60000, 5), 255},
      // Output beyond what the decoder keeps of it, with a table that stays
      // frozen throughout, so that old strings are needed again.
      {"long, table frozen", randomBytes(3 << 20, 7, 3), 0},
      {"runs and markers", [] {
         Bytes b = mixedBytes(50000, 6);
         for (std::size_t i = 0; i < b.size(); i += 97) b[i] = 0x90;
         return b;
       }(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(9, lzwEncode(c.plain, 13, c.clearEvery)), c.plain);
    EXPECT_EQ(decode(9, lzwEncode(c.plain, 13, c.clearEvery), 333), c.plain);
    EXPECT_EQ(decode(8, lzwEncode(packRuns(c.plain), 12, c.clearEvery)), c.plain);
    EXPECT_EQ(decode(8, lzwEncode(packRuns(c.plain), 12, c.clearEvery), 7), c.plain);
  }
}

TEST(Lzw, SquashedOutputNeverPassesThreshold) {
  const Decoded d = runMember(9, lzwEncode(randomBytes(50000, 8, 2), 13));
  for (std::size_t n : d.flushes) EXPECT_LE(n, OutputBuffer::kSize);
  EXPECT_FALSE(d.carryMismatch);
}

}  // namespace
}  // namespace lampo::decompress::test
