// Thin wrappers over the DOS services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace lampo {

void closeHandle(dos::Handle h);
std::size_t readFar(dos::Handle h, void* buffer, std::size_t count);
std::int64_t seekHandle(dos::Handle h, std::int64_t offset, int origin);
// `directory` is a buffer holding a directory path ending in a separator
// (or empty) with room for 13 more bytes; the new name is appended.
dos::Handle createTempFile(char* directory, std::uint8_t attributes);
char getSwitchChar();

}  // namespace lampo
