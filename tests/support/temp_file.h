// A uniquely named new file, its name appended to a C string buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dos.h"

namespace lampo::test {

// `directory` is a buffer holding a directory path ending in a separator
// (or empty) with room for 13 more bytes; the new name is appended.
inline dos::Handle createTempFile(char* directory, std::uint8_t attributes) {
  std::string path(directory);
  const dos::Handle h = dos::createUnique(path, attributes);
  if (h == dos::kNoHandle) return -1;
  std::strcpy(directory, path.c_str());
  return h;
}

}  // namespace lampo::test
