// Zero-terminated string and memory routines the tests still lean on; the
// programs themselves use the standard library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lampo::test {

// nullptr when absent; the terminator itself can be found.
inline const char* strFindChar(const char* text, char c) {
  for (;; ++text) {
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}

inline char* strFindChar(char* text, char c) {
  return const_cast<char*>(strFindChar(static_cast<const char*>(text), c));
}

inline void* memCopy(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<std::uint8_t*>(destination);
  const auto* s = static_cast<const std::uint8_t*>(source);
  if (d > s && d < s + count) {
    // Overlap with the destination behind the source: keep the front-to-back
    // order, which repeats the copied bytes.
    for (std::size_t i = 0; i < count; ++i) d[i] = s[i];
  } else if (count != 0) {
    std::memmove(d, s, count);
  }
  return destination;
}

// Copies 12 bytes and writes a terminator as the 13th.
inline char* copyName12(char* destination, const char* source) {
  std::memcpy(destination, source, 12);
  destination[12] = 0;
  return destination;
}

}  // namespace lampo::test
