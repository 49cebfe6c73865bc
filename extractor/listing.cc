// The listing of options V and VV: heading, one line per selected member,
// totals at the end marker, and the maker labels.
#include <cstring>

#include "common/listing_columns.h"
#include "common/output.h"
#include "common/strings.h"
#include "extractor/extractor.h"

namespace lampo::extractor {

namespace {

// The rules below the titles follow their columns with tab stops at every eighth: 8 dashes and 8
// spaces reach column 16, where the tab puts Length. Only the last column depends on the mode, 7
// dashes for the maker or 3 for the CRC.
void putHeading(bool verboseList) {
  putText("\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    ");
  putLine(verboseList ? "Made By" : "CRC");
  putDashesSpaces(8, 8);
  putDashesSpaces(6, 3);
  putDashesSpaces(6, 4);
  putDashesSpaces(6, 2);
  putDashesSpaces(5, 4);
  putDashesSpaces(4, 6);
  putDashesSpaces(4, 4);
  putDashes(verboseList ? 7 : 3);
  putNewline();
}

}  // namespace

// The heading waits for the first member, so its mode is that call's; later calls need the same
// verboseList to fit under it.
void listMember(ListingState& listing, const ArcHeader& header, bool verboseList) {
  if (!listing.headerShown) {
    listing.headerShown = true;
    putHeading(verboseList);
  }
  ++listing.count;
  putName(header.name.data());
  // Pads the name to 13 columns: "A.TXT" gets 8 spaces, a full 12-character name still gets one.
  putSpaces(13 - int(strLength(header.name.data())));
  putSizeColumns(header.length, header.method, header.compressedSize);
  listing.totalLength += header.length;
  listing.totalSize += header.compressedSize;
  putDateTime(header.date, header.time);
  putSpaces(2);
  if (verboseList)
    putText(makerLabel(header));
  else
    putHex4(header.crc);
  putNewline();
}

void listTotals(const ListingState& listing) {
  putTotalsRule();
  putNewline();
  putTotalsLine(listing.count, listing.totalLength, listing.totalSize);
  putNewline();
}

// Methods 5 to 7 settle the label before the name field is looked at.
const char* makerLabel(const ArcHeader& header) {
  if (header.method == 5 || header.method == 6 || header.method == 7) return "SEA ARC";
  const char* name = header.name.data();
  const std::size_t end = strLength(name);  // the terminator lies within the field
  // The first nonzero byte behind the terminator decides; for "A.TXT" the search starts at index
  // 6.
  for (std::size_t i = end + 1; i < kNameField; ++i) {
    switch (static_cast<unsigned char>(name[i])) {
      case 0x00:
        continue;
      case '@':
        return "LM 1.1";
      case '#':
        return "LM 1.2";
      case '$':
        return "LM 2.0";
      case '%':
        return "LM 3.5";
      case '^':
        return "LM 3.6";
      case '&':
      case '(':
      case ')':
      case '*':
      case '+':
      case '_':
      case '|':
        return "LM >3.6";
      case '!':
        return "SK+";
      default:
        return "SEA ARC";
    }
  }
  // Reached when only zeros, or no bytes, follow the terminator.
  return header.method == 9 ? "LM >=2.0" : "???";
}

}  // namespace lampo::extractor
