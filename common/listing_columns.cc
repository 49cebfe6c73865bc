// The listing columns, built from the output routines.
#include "common/listing_columns.h"

#include <string_view>

#include "common/arc_format.h"
#include "common/output.h"

namespace lampo {

// Lays out member rows and totals by chaining the output routines in column order, so each call's
// width fixes where the next column starts; the caller ends the line.
void putSizeColumns(std::uint32_t length, std::uint8_t method, std::uint32_t compressed) {
  putLong(length);
  const std::string_view name = methodName(method);
  putBytes(name.data(), name.size());
  putLong(compressed);
  putSpace();
  putRatio(compressed, length);
  putSpace();
}

void putDateTime(std::uint16_t date, std::uint16_t time) {
  putTriple((date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 80, '-');
  putTriple(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, ':');
}

void putTotalsRule() {
  // The dashes sit under the last six digits of each sum in putTotalsLine: columns 17 to 22 and 36
  // to 41.
  putDashesSpaces(4, 12);
  putDashesSpaces(6, 13);
  putDashesSpaces(6, 2);
  putDashes(5);
}

void putTotalsLine(std::uint16_t count, std::uint64_t totalLength, std::uint64_t totalSize) {
  putFourDigits(count);
  putSpaces(9);
  putLong(totalLength);
  putSpaces(8);
  putLong(totalSize);
  putSpace();
  putRatio(totalSize, totalLength);
}

}  // namespace lampo
