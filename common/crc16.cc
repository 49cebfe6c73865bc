// CRC-16/ARC: folded with carry-less multiplication where the processor has
// it, else sliced sixteen bytes at a time.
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
#include "common/crc16.h"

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

std::uint16_t crc16Sliced(std::uint32_t r, const std::uint8_t* p, std::size_t length) {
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LAMPO_CRC_FOLDING 1

// Folding. Sixteen bytes loaded little-endian are a polynomial of degree
// below 128 with the first byte's low bit as the x^127 term: the order in
// which the CRC reads bits. The CRC of a message depends only on the message
// modulo P(x) = x^16 + x^15 + x^2 + 1, so a 128-bit remainder S followed by
// 128 more bits B becomes S * x^128 + B, and S * x^128 folds to
// L * (x^192 mod P) + H * (x^128 mod P) for S's halves L (high terms) and H.
// The carry-less product of two such reflected 64-bit halves comes out one
// place short, so the constants are taken one power lower. What is left is
// a remainder of the same message: its sixteen bytes go through the tables.

// x^n mod P, ordinary bit order.
constexpr std::uint32_t powerModP(unsigned n) {
  std::uint32_t v = 1;
  for (unsigned i = 0; i < n; ++i) {
    v <<= 1;
    if (v & 0x10000) v ^= 0x18005;
  }
  return v;
}

// A remainder as a reflected 64-bit operand: x^d at bit 63 - d.
constexpr std::uint64_t reflected(std::uint32_t remainder) {
  std::uint64_t r = 0;
  for (unsigned d = 0; d < 16; ++d)
    if (remainder & (1u << d)) r |= std::uint64_t{1} << (63 - d);
  return r;
}

// Folding across 128 bits (one block) and across 512 (four blocks).
constexpr std::uint64_t kFold128High = reflected(powerModP(192 - 1));
constexpr std::uint64_t kFold128Low = reflected(powerModP(128 - 1));
constexpr std::uint64_t kFold512High = reflected(powerModP(576 - 1));
constexpr std::uint64_t kFold512Low = reflected(powerModP(512 - 1));
constexpr std::size_t kFoldFrom = 256;  // shorter runs stay with the tables

using Block = long long __attribute__((vector_size(16)));

__attribute__((target("pclmul,sse2"))) inline Block fold(Block s, Block constants) {
  return __builtin_ia32_pclmulqdq128(s, constants, 0x00) ^ __builtin_ia32_pclmulqdq128(s, constants, 0x11);
}

__attribute__((target("pclmul,sse2"))) inline Block loadBlock(const std::uint8_t* p) {
  Block b;
  std::memcpy(&b, p, sizeof b);
  return b;
}

__attribute__((target("pclmul,sse2"))) std::uint16_t crc16Folded(std::uint32_t r,
                                                                   const std::uint8_t* p,
                                                                   std::size_t length) {
  const Block by128 = {static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low)};
  const Block by512 = {static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low)};
  // The register enters as the first two bytes of the message.
  Block s0 = loadBlock(p) ^ Block{static_cast<long long>(r), 0};
  Block s1 = loadBlock(p + 16);
  Block s2 = loadBlock(p + 32);
  Block s3 = loadBlock(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    s0 = fold(s0, by512) ^ loadBlock(p);
    s1 = fold(s1, by512) ^ loadBlock(p + 16);
    s2 = fold(s2, by512) ^ loadBlock(p + 32);
    s3 = fold(s3, by512) ^ loadBlock(p + 48);
    p += 64;
    length -= 64;
  }
  Block s = fold(fold(fold(s0, by128) ^ s1, by128) ^ s2, by128) ^ s3;
  while (length >= 16) {
    s = fold(s, by128) ^ loadBlock(p);
    p += 16;
    length -= 16;
  }
  std::uint8_t remainder[16];
  std::memcpy(remainder, &s, sizeof remainder);
  return crc16Sliced(crc16Sliced(0, remainder, sizeof remainder), p, length);
}

bool canFold() {
  static const bool can = [] {
    __builtin_cpu_init();  // may run before the runtime's own constructors
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  }();
  return can;
}
#endif

// Shifting by zero bytes is linear in the register: a 16x16 matrix over
// GF(2), kept as the images of the sixteen register bits. Its powers 2^i
// shift by any count in at most 64 steps.
using Shift = std::array<std::uint16_t, 16>;

constexpr std::uint16_t apply(const Shift& m, std::uint32_t r) {
  std::uint16_t v = 0;
  for (int bit = 0; bit < 16; ++bit)
    if (r & (1u << bit)) v ^= m[bit];
  return v;
}

constexpr std::array<Shift, 64> makeShifts() {
  std::array<Shift, 64> s{};
  for (int bit = 0; bit < 16; ++bit) {
    const std::uint32_t r = 1u << bit;
    s[0][bit] = std::uint16_t((r >> 8) ^ kTables[0][r & 0xFF]);
  }
  for (int i = 1; i < 64; ++i)
    for (int bit = 0; bit < 16; ++bit) s[i][bit] = apply(s[i - 1], s[i - 1][bit]);
  return s;
}

constexpr std::array<Shift, 64> kShifts = makeShifts();

}  // namespace

std::uint16_t crc16Shift(std::uint16_t crc, std::uint64_t count) {
  for (int i = 0; count != 0 && crc != 0; ++i, count >>= 1)
    if (count & 1) crc = apply(kShifts[i], crc);
  return crc;
}

std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#ifdef LAMPO_CRC_FOLDING
  if (length >= kFoldFrom && canFold()) return crc16Folded(crc, p, length);
#endif
  return crc16Sliced(crc, p, length);
}

}  // namespace lampo
