// The two configurations of the archiver, chosen by one compile-time switch:
// LAMPO_SMALL_MEMORY=1 builds the small-memory archiver. Both write the same
// archives; they differ in table and buffer sizes and in the probing of the
// LZW string table. The encoders are built once for each configuration, so
// the switch lives with them, below the archiver.
#pragma once

#include <cstddef>

#ifndef LAMPO_SMALL_MEMORY
#define LAMPO_SMALL_MEMORY 0
#endif

namespace lampo {

inline constexpr bool kSmallMemory = LAMPO_SMALL_MEMORY != 0;

// The one large transfer buffer.
inline constexpr std::size_t kIoBufferSize = kSmallMemory ? 32768 : 53248;
// Entries of the file table.
inline constexpr std::size_t kMaxFiles = kSmallMemory ? 2425 : 3977;
// The LZW table block of the work memory, in paragraphs.
inline constexpr std::size_t kLzwTableParagraphs = kSmallMemory ? 1164 : 2048;
// Slots of the LZW string table.
inline constexpr std::size_t kLzwSlots = kSmallMemory ? 9311 : 16384;
// Fill level at which the packer hands its buffer on.
inline constexpr std::size_t kPackedBufferLimit = kSmallMemory ? 1024 : 1536;
// Chunk size of squash pass 1 after its first chunk.
inline constexpr std::size_t kSquashChunk = kSmallMemory ? 5120 : 5632;

}  // namespace lampo
