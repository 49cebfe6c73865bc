// The columns that the listings of both programs share.
#pragma once

#include <cstdint>

namespace lampo {

// The member columns that both listings share: the uncompressed size, the
// eight-column method name, the compressed size and the ratio, with a space
// on either side of the ratio.
void putSizeColumns(std::uint32_t length, std::uint8_t method, std::uint32_t compressed);
// A DOS date and time as two spaces, MM-DD-YY, two spaces, HH:MM:SS.
void putDateTime(std::uint16_t date, std::uint16_t time);
// The totals of both listings: their rule (without its line end), and the
// line of count, sizes and ratio (without its line end). The sums are kept
// in 64 bits: sizes of many members pass 4 GiB.
void putTotalsRule();
void putTotalsLine(std::uint16_t count, std::uint64_t totalLength, std::uint64_t totalSize);

}  // namespace lampo
