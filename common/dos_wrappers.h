// Thin wrappers over the DOS services.
#pragma once

#include <cstdint>

#include "platform/dos.h"

namespace lampo {

// `directory` is a buffer holding a directory path ending in a separator
// (or empty) with room for 13 more bytes; the new name is appended.
dos::Handle createTempFile(char* directory, std::uint8_t attributes);
char getSwitchChar();

}  // namespace lampo
