// The work memory of a run: the LZW table block, the three buffers, and the
// one large transfer buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lampo::archiver {

// The work memory: the LZW table block and the three buffers. Allocated once
// per run and never given back, so no reset clears it.
struct WorkMemory {
  std::uint8_t* lzwTable = nullptr;
  std::size_t lzwTableSize = 0;
  std::uint8_t* archiveOutput = nullptr;
  std::size_t archiveOutputSize = 0;  // capacity u
  std::uint8_t* crunchOutput = nullptr;
  std::size_t crunchOutputSize = 0;  // capacity, 16 bytes of room behind it
  std::uint8_t* inputBlock = nullptr;
  std::size_t inputBlockSize = 0;
};
extern WorkMemory work;
// Fatal "Insufficient Memory" when the blocks cannot be had.
void allocateWorkMemory();

// The archiver's one large transfer buffer (kIoBufferSize bytes).
extern std::uint8_t* const ioBuffer;

}  // namespace lampo::archiver
