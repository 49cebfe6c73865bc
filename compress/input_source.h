// How the encoding driver reads and rewinds its input file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace lampo::compress {

// The DOS handle, unless a test puts a file that changes between passes in
// its place, or a worker thread reads a copy of the file in memory.
struct InputSource {
  dos::ReadResult (*read)(dos::Handle handle, void* buffer, std::size_t count);
  std::int64_t (*seek)(dos::Handle handle, std::int64_t offset, int origin);
  // The final pass of a stored member copies through this source as well;
  // else it reads the file itself.
  bool storedCopyToo = false;
  // The file's size as it is now; none: it never changes.
  std::int64_t (*size)(dos::Handle handle) = nullptr;
};
inline constexpr InputSource kFileInput{dos::read, dos::seek, false, dos::fileSize};

}  // namespace lampo::compress
