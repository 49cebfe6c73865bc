// The ARC archive format: member header, method values, end marker, comment
// area, and the CRC-16 that protects every member. All multi-byte values on
// disk are little-endian and unsigned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lampo {

inline constexpr std::uint8_t kArcMarker = 0x1A;
inline constexpr std::size_t kHeaderSize = 29;       // marker included
inline constexpr std::size_t kShortHeaderSize = 25;  // method 1, marker included
inline constexpr std::size_t kNameField = 13;
inline constexpr std::uint8_t kNameFill = 0x5E;  // '^': names this archiver

enum class ArcMethod : std::uint8_t {
  End = 0,
  StoredOld = 1,  // 25-byte header; read as Stored
  Stored = 2,
  Packed = 3,
  Squeezed = 4,
  CrunchedOld = 5,
  CrunchedOldPacked = 6,
  Unsupported7 = 7,
  Crunched = 8,
  Squashed = 9,
};

// The eight-character method column of both listings.
std::string_view methodName(std::uint8_t method);

struct ArcHeader {
  std::uint8_t method = 0;
  std::array<char, kNameField> name{};  // 0-terminated within 13 bytes
  std::uint32_t compressedSize = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t crc = 0;
  std::uint32_t length = 0;  // uncompressed size

  // Date in the high half, time in the low: unsigned order is time order.
  std::uint32_t timeStamp() const { return (std::uint32_t{date} << 16) | time; }
};

// Encodes the 28 bytes after the marker (method 2..n full form).
void encodeHeader(const ArcHeader& header, std::uint8_t out[kHeaderSize - 1]);
// Decodes the bytes after the method byte: 23 for method 1 (which becomes
// method 2 with length = compressedSize), 27 otherwise. Names longer than 12
// characters are cut to 12.
void decodeHeaderBody(std::uint8_t method, const std::uint8_t* body, ArcHeader& header);
// Number of header bytes after the method byte: 23 for method 1, else 27.
inline constexpr std::size_t headerBodySize(std::uint8_t method) { return method == 1 ? 23 : 27; }

// Comment area.
inline constexpr std::size_t kCommentSize = 32;
inline constexpr std::array<std::uint8_t, 4> kTrailerMagic = {'L', 'M', 0xAA, 0x55};
inline constexpr std::size_t kTrailerSize = 8;
inline constexpr std::size_t kMinCommentArchive = 74;  // end marker + comment + header + trailer
inline constexpr std::size_t kCommentSearchWindow = 1032;
// The constant K of the second check byte of the comment area header.
inline constexpr std::array<std::uint8_t, 4> kCommentCheckKey = {0x4C, 0x41, 0x4D, 0x50};

// Check bytes 1 and 2 of a CommentAreaHeader with member comments, for the
// comment area offset x.
std::uint8_t commentCheck1(std::uint32_t x);
std::uint8_t commentCheck2(std::uint32_t x);

// Finds the last trailer magic in `window` (the last bytes of an archive)
// with at least 4 bytes after it; returns its offset in the window, or -1.
long findTrailer(const std::uint8_t* window, std::size_t length);

// CRC-16/ARC (poly 0xA001 reflected, init 0, no final xor).
std::uint16_t crc16(std::uint16_t crc, const void* data, std::size_t length);

// Little-endian helpers.
inline std::uint16_t getLe16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t getLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline void putLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void putLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

}  // namespace lampo
