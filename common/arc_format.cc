// Member headers, method names and the comment area's check bytes and
// trailer search.
#include "common/arc_format.h"

#include <cstring>

namespace lampo {

std::string_view methodName(std::uint8_t method) {
  switch (ArcMethod{method}) {
    case ArcMethod::StoredOld:
    case ArcMethod::Stored:
      return " Stored ";
    case ArcMethod::Packed:
      return " Packed ";
    case ArcMethod::Squeezed:
      return "Squeezed";
    case ArcMethod::CrunchedOld:
    case ArcMethod::CrunchedOldPacked:
      return "crunched";
    case ArcMethod::Crunched:
      return "Crunched";
    case ArcMethod::Squashed:
      return "Squashed";
    default:
      return "Unknown ";
  }
}

void encodeHeader(const ArcHeader& header, std::uint8_t out[kHeaderSize - 1]) {
  // The short method-1 form is never written: its data is stored data, and
  // the full header tells readers the length.
  out[0] = header.method == 1 ? 2 : header.method;
  std::memcpy(out + 1, header.name.data(), kNameField);
  putLe32(out + 14, header.compressedSize);
  putLe16(out + 18, header.date);
  putLe16(out + 20, header.time);
  putLe16(out + 22, header.crc);
  putLe32(out + 24, header.length);
}

void decodeHeaderBody(std::uint8_t method, const std::uint8_t* body, ArcHeader& header) {
  std::memcpy(header.name.data(), body, kNameField);
  // Only a name without a terminator in its first 12 bytes is cut; a shorter
  // name keeps its fill bytes, which tell the maker.
  if (std::memchr(header.name.data(), 0, kNameField - 1) == nullptr) header.name[kNameField - 1] = 0;
  header.compressedSize = getLe32(body + 13);
  header.date = getLe16(body + 17);
  header.time = getLe16(body + 19);
  header.crc = getLe16(body + 21);
  if (method == 1) {
    header.method = 2;
    header.length = header.compressedSize;
  } else {
    header.method = method;
    header.length = getLe32(body + 23);
  }
}

std::uint8_t commentCheck1(std::uint32_t x) {
  return std::uint8_t(x ^ (x >> 8) ^ (x >> 16) ^ (x >> 24));
}

std::uint8_t commentCheck2(std::uint32_t x) {
  std::uint8_t check = 0;
  for (int i = 0; i < 4; ++i) check ^= std::uint8_t(~(x >> (8 * i))) ^ kCommentCheckKey[i];
  return check;
}

long findTrailer(const std::uint8_t* window, std::size_t length) {
  // The magic and the 4-byte offset behind it must both lie in the window.
  if (length < kTrailerSize) return -1;
  for (std::size_t i = length - kTrailerSize + 1; i-- > 0;) {
    if (std::memcmp(window + i, kTrailerMagic.data(), kTrailerMagic.size()) == 0) return long(i);
  }
  return -1;
}

}  // namespace lampo
