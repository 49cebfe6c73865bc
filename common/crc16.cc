// CRC-16/ARC, sliced eight bytes at a time.
//
// Table k maps a byte to the register change it causes when k zero bytes
// follow it, so eight bytes fold into eight independent look-ups per step.
// Table 0 is the classic byte-at-a-time table.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"

namespace lampo {
namespace {

constexpr int kSlices = 8;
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

}  // namespace

std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t r = crc;
  while (length >= kSlices) {
    // Only the first two bytes meet the register; the other six enter
    // from zero and are carried by the deeper tables.
    const std::uint32_t x = r ^ (std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8));
    r = kTables[7][x & 0xFF] ^ kTables[6][x >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    p += kSlices;
    length -= kSlices;
  }
  while (length-- > 0) r = (r >> 8) ^ kTables[0][(r ^ *p++) & 0xFF];
  return std::uint16_t(r);
}

}  // namespace lampo
