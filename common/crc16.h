// Joining CRC-16s: the CRC is linear, so the CRC of A followed by B comes
// from the CRC of each and B's length, without A's or B's bytes. Parts of
// one stream checked on several threads are joined so, in order.
#pragma once

#include <cstdint>

namespace lampo {

// The register after `count` zero bytes more.
std::uint16_t crc16Shift(std::uint16_t crc, std::uint64_t count);

// The CRC of A followed by B: crc(A followed by B) = crc16Shift(crc(A),
// len B) xor crc(B), each CRC begun at 0.
inline std::uint16_t crc16Combine(std::uint16_t crcA, std::uint16_t crcB, std::uint64_t lengthB) {
  return static_cast<std::uint16_t>(crc16Shift(crcA, lengthB) ^ crcB);
}

}  // namespace lampo
