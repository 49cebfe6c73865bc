// Zero-terminated string and memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lampo {

char* strCopy(char* destination, const char* source);
char* strAppend(char* destination, const char* source);
std::size_t strLength(const char* text);
int strDiffer(const char* a, const char* b);  // 0 when equal, else 1
char* strUpper(char* text);
// Address just behind the first occurrence (scan never steps back), or nullptr.
const std::uint8_t* memFind(const std::uint8_t* pattern, std::size_t patternLength,
                            const std::uint8_t* text, std::size_t textLength);

}  // namespace lampo
