#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/arc_format.h"
#include "common/crc16.h"

namespace lampo {
namespace {

// Independent reference: the classic byte-at-a-time table built from the
// bit-serial definition of the reflected polynomial.
std::uint16_t referenceCrc(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = i;
      for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
      t[i] = std::uint16_t(r);
    }
    return t;
  }();
  for (std::size_t i = 0; i < n; ++i) crc = std::uint16_t((crc >> 8) ^ table[(crc ^ p[i]) & 0xFF]);
  return crc;
}

TEST(Crc16, CheckValue) {
  const char text[] = "123456789";
  EXPECT_EQ(crc16(0, text, 9), 0xBB3D);
  EXPECT_EQ(crc16(0, text, 0), 0);
  EXPECT_EQ(crc16(0x1234, text, 0), 0x1234);
}

TEST(Crc16, MatchesByteAtATimeForEveryLengthAndAlignment) {
  std::mt19937 rng(20261222);
  std::vector<std::uint8_t> buffer(1100 + 16);
  for (auto& b : buffer) b = std::uint8_t(rng());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 1100; ++length) {
      const auto start = std::uint16_t(rng());
      ASSERT_EQ(crc16(start, buffer.data() + offset, length),
                referenceCrc(start, buffer.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

TEST(Crc16, PiecesGiveTheSameResultAsOneCall) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(100000);
  for (auto& b : data) b = std::uint8_t(rng());
  const std::uint16_t whole = crc16(0, data.data(), data.size());
  EXPECT_EQ(whole, referenceCrc(0, data.data(), data.size()));
  std::uint16_t crc = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t piece = std::min<std::size_t>(rng() % 37, data.size() - at);
    crc = crc16(crc, data.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(crc, whole);
}

TEST(Crc16, ExtremeBytePatterns) {
  for (std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(0x01)}) {
    const std::vector<std::uint8_t> data(4099, fill);
    EXPECT_EQ(crc16(0xFFFF, data.data(), data.size()), referenceCrc(0xFFFF, data.data(), data.size()))
        << int(fill);
  }
}

// Joined CRCs against the plain CRC of the joined bytes: parts cut at random
// places, empty parts, parts long enough to use the high powers.
TEST(Crc16Combine, MatchesTheCrcOfTheJoinedBytes) {
  std::mt19937 rng(20261226);
  std::vector<std::uint8_t> data(3'500'000);
  for (auto& b : data) b = std::uint8_t(rng());
  const std::uint16_t whole = referenceCrc(0, data.data(), data.size());
  struct Case {
    const char* name;
    std::size_t mostPart;  // parts of 0 to mostPart bytes
  };
  for (const Case c : {Case{"tiny", 3}, Case{"short", 300}, Case{"long", 400'000}, Case{"huge", 3'000'000}}) {
    std::uint16_t joined = 0;
    std::size_t at = 0, parts = 0;
    while (at < data.size()) {
      const std::size_t n = std::min<std::size_t>(rng() % (c.mostPart + 1), data.size() - at);
      joined = crc16Combine(joined, crc16(0, data.data() + at, n), n);
      at += n;
      ++parts;
    }
    EXPECT_EQ(joined, whole) << c.name << ", " << parts << " parts";
  }
  // Empty parts change nothing, on either side.
  const std::uint16_t someCrc = crc16(0, data.data(), 1000);
  EXPECT_EQ(crc16Combine(someCrc, 0, 0), someCrc);
  EXPECT_EQ(crc16Combine(0, someCrc, 1000), someCrc);
  // A part of zero bytes after a register: the shift itself.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{255}, std::size_t{65'537}, data.size()}) {
    const std::vector<std::uint8_t> zeros(n, 0);
    EXPECT_EQ(crc16Shift(0xBEEF, n), referenceCrc(0xBEEF, zeros.data(), n)) << n;
  }
}

TEST(Crc16Combine, ShiftsBeyondFourGigabytesCompose) {
  // No reference can run so far: a shift by a + b must be the shift by a,
  // then by b, for counts whose high bits are set.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t a = rng() >> (rng() % 64), b = rng() >> (rng() % 64);
    if (a > UINT64_MAX - b) continue;
    const auto crc = std::uint16_t(rng());
    ASSERT_EQ(crc16Shift(crc, a + b), crc16Shift(crc16Shift(crc, a), b)) << a << " + " << b;
  }
  EXPECT_EQ(crc16Shift(0, UINT64_MAX), 0);
}

}  // namespace
}  // namespace lampo
