// Run-length packing: the byte stream of method 3, and the input of the
// squeezer (method 4) and of crunching (method 8).
//
//   b (not 0x90)    the byte b
//   0x90 0x00       one byte 0x90
//   c 0x90 n        c repeated n times in all (n from 3 to 255; at least 6
//                   except for a run still open at the end of the input)
//
// The packer keeps its phase between calls, so the packed stream is the same
// whatever the chunk sizes and the buffer limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace lampo::compress {

inline constexpr std::uint8_t kRunMarker = 0x90;
// Most bytes one step of the packer writes past the limit (a 5-byte run
// written as four copies leaves the buffer at limit + 3).
inline constexpr std::size_t kPackOverflowRoom = 3;

// Counts of the squeezer's 257 symbols: bytes 0..255 and end of data (256).
inline constexpr unsigned kEndOfData = 256;
struct SymbolCounts {
  std::array<std::uint32_t, 257> count{};
};

inline void clearCounts(SymbolCounts& counts) { counts.count.fill(0); }
inline void countSymbol(SymbolCounts& counts, unsigned symbol) { ++counts.count[symbol]; }

enum class RunPhase : std::uint8_t {
  Fresh,  // nothing to compare the next byte with
  Prev,   // `byte` was written as a literal
  Pair,   // `byte` written once, a second one read and not yet written
  Run,    // `length` bytes `byte` read (3..254), the first one written
};

struct PackState {
  RunPhase phase = RunPhase::Fresh;
  std::uint8_t byte = 0;
  std::uint16_t length = 0;
};

inline void clearRun(PackState& state) { state = PackState{}; }

// Packs bytes from [input, end) into `out`, which holds limit +
// kPackOverflowRoom bytes (limit at least 1). Stops when the input is used
// up or `out` holds `limit` bytes or more; `input` is advanced past what was
// consumed. Every byte written is counted. Returns the bytes written.
std::size_t packChunk(PackState& state, SymbolCounts& counts, const std::uint8_t*& input,
                      const std::uint8_t* end, std::uint8_t* out, std::size_t limit);

// The 0, 1 or 2 bytes the run state still owes at the end of the input
// (not counted). Returns how many were stored in `out`.
std::size_t flushRun(const PackState& state, std::uint8_t out[2]);

}  // namespace lampo::compress
