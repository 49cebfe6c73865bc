// How the encoding driver reads and rewinds its input file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dos.h"

namespace lampo::compress {

// The DOS handle, unless a test puts a file that changes between passes in
// its place, or a worker thread reads a copy of the file in memory.
class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual dos::ReadResult read(dos::Handle handle, void* buffer, std::size_t count) const = 0;
  virtual std::int64_t seek(dos::Handle handle, std::int64_t offset, int origin) const = 0;
  // The file's size as it is now; none: it never changes.
  virtual std::optional<std::int64_t> size(dos::Handle) const { return std::nullopt; }
  // The final pass of a stored member copies through this source as well;
  // else it reads the file itself.
  virtual bool storedCopyToo() const { return false; }
};

class FileInput final : public InputSource {
 public:
  dos::ReadResult read(dos::Handle handle, void* buffer, std::size_t count) const override {
    return dos::read(handle, buffer, count);
  }
  std::int64_t seek(dos::Handle handle, std::int64_t offset, int origin) const override {
    return dos::seek(handle, offset, origin);
  }
  std::optional<std::int64_t> size(dos::Handle handle) const override { return dos::fileSize(handle); }
};
inline const FileInput kFileInput;

}  // namespace lampo::compress
