// CRC-16/ARC, sliced sixteen bytes at a time.
//
// Table k maps a byte to the register change it causes when k zero bytes
// follow it, so sixteen bytes fold into sixteen independent look-ups per step.
// Table 0 is the classic byte-at-a-time table.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/arc_format.h"

namespace lampo {
namespace {

constexpr int kSlices = 16;
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr Crc16Tables makeTables() {
  Crc16Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t r = std::uint16_t(i);
    for (int bit = 0; bit < 8; ++bit) r = std::uint16_t((r & 1) ? (r >> 1) ^ 0xA001 : r >> 1);
    t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = std::uint16_t((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr Crc16Tables kTables = makeTables();
static_assert(kTables[0][1] == 0xC0C1 && kTables[0][0x80] == 0xA001);

// Eight bytes, first byte lowest.
inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t r = crc;
  while (length >= kSlices) {
    // Only the first two bytes meet the register; the others enter from
    // zero and are carried by the deeper tables.
    std::uint64_t lo = load64(p) ^ r;
    std::uint64_t hi = load64(p + 8);
    r = kTables[15][lo & 0xFF] ^ kTables[14][(lo >> 8) & 0xFF] ^ kTables[13][(lo >> 16) & 0xFF] ^
        kTables[12][(lo >> 24) & 0xFF] ^ kTables[11][(lo >> 32) & 0xFF] ^
        kTables[10][(lo >> 40) & 0xFF] ^ kTables[9][(lo >> 48) & 0xFF] ^ kTables[8][lo >> 56] ^
        kTables[7][hi & 0xFF] ^ kTables[6][(hi >> 8) & 0xFF] ^ kTables[5][(hi >> 16) & 0xFF] ^
        kTables[4][(hi >> 24) & 0xFF] ^ kTables[3][(hi >> 32) & 0xFF] ^
        kTables[2][(hi >> 40) & 0xFF] ^ kTables[1][(hi >> 48) & 0xFF] ^ kTables[0][hi >> 56];
    p += kSlices;
    length -= kSlices;
  }
  while (length-- > 0) r = (r >> 8) ^ kTables[0][(r ^ *p++) & 0xFF];
  return std::uint16_t(r);
}

}  // namespace lampo
