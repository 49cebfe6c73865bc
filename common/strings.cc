// String and memory routines.
#include "common/strings.h"

#include <cstring>

namespace lampo {

char* strCopy(char* destination, const char* source) {
  char* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

char* strAppend(char* destination, const char* source) {
  strCopy(destination + strLength(destination), source);
  return destination;
}

std::size_t strLength(const char* text) { return std::strlen(text); }

int strDiffer(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

const char* strFindChar(const char* text, char c) {
  for (;; ++text) {
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}

char* strFindChar(char* text, char c) {
  return const_cast<char*>(strFindChar(static_cast<const char*>(text), c));
}

char* strUpper(char* text) {
  for (char* p = text; *p != 0; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

void* memCopy(void* destination, const void* source, std::size_t count) {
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

const std::uint8_t* memFind(const std::uint8_t* pattern, std::size_t patternLength,
                            const std::uint8_t* text, std::size_t textLength) {
  if (patternLength == 0) return text;
  // A mismatch restarts the pattern at the next text byte; the scan never
  // steps back, so some overlapping occurrences are passed over.
  std::size_t matched = 0;
  for (std::size_t i = 0; i < textLength; ++i) {
    if (text[i] == pattern[matched]) {
      if (++matched == patternLength) return text + i + 1;
    } else {
      matched = 0;
    }
  }
  return nullptr;
}

char* copyName12(char* destination, const char* source) {
  std::memcpy(destination, source, 12);
  destination[12] = 0;
  return destination;
}

}  // namespace lampo
