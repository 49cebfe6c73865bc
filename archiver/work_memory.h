// The work memory of a run: the LZW table block, the three buffers, and the
// one large transfer buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "compress/build_config.h"

namespace lampo::archiver {

// The work memory: the LZW table block and the three buffers, taken from
// the DOS memory once per run and given back when the run ends; and the
// transfer buffer of kIoBufferSize bytes, which is no part of the DOS
// memory.
struct WorkMemory {
  WorkMemory() = default;
  ~WorkMemory();
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;

  std::uint8_t* lzwTable = nullptr;
  std::size_t lzwTableSize = 0;
  std::uint8_t* archiveOutput = nullptr;
  std::size_t archiveOutputSize = 0;  // capacity u
  std::uint8_t* crunchOutput = nullptr;
  std::size_t crunchOutputSize = 0;  // capacity, 16 bytes of room behind it
  std::uint8_t* inputBlock = nullptr;
  std::size_t inputBlockSize = 0;
  const std::unique_ptr<std::uint8_t[]> io{new std::uint8_t[kIoBufferSize]};
  std::uint8_t* ioBuffer() const { return io.get(); }
};
// Fatal "Insufficient Memory" when the blocks cannot be had.
void allocateWorkMemory(WorkMemory& work);

}  // namespace lampo::archiver
