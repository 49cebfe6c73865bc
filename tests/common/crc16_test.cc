#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/arc_format.h"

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

}  // namespace
}  // namespace lampo
