// Shared pieces of the platform layer (not for callers outside platform/).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos::detail {

// Attribute byte of a host entry already stat()ed; `name` is its last host
// path component (a leading '.' makes it hidden).
std::uint8_t attributesOf(const char* hostPath, std::string_view name, const struct stat& st);

// The standard printer's descriptor, -1 when it cannot be opened.
int printerDescriptor();
void closePrinter();

// False when the entry at a host path is no regular file and no symbolic
// link (a FIFO, socket, device or directory): create never opens it.
bool mayCreateAt(const std::string& hostPath);

// Standard output through the console block (see flushConsole). Returns
// the count taken; 0 when writing out earlier bytes failed.
std::size_t consoleWrite(const void* buffer, std::size_t count);

// Last component of a host path ("" for "/").
std::string_view baseName(std::string_view path);

}  // namespace dos::detail
