// String and memory routines.
#include "common/strings.h"

#include <cstring>

#include "platform/ascii.h"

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

char* strUpper(char* text) {
  for (char* p = text; *p != 0; ++p) *p = dos::upperAscii(*p);
  return text;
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

}  // namespace lampo
