// The header search of the archive walk: finds each member header, or the
// end marker, behind whatever bytes lie before it, and keeps the offset of
// the member's end, where the search goes on whatever a decoder read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "decompress/input_stream.h"

namespace lampo::extractor {

class HeaderScanner {
 public:
  // What the search found: a member, the end marker, no marker up to the
  // end of the file, or a header cut off by it.
  enum class Next { Member, End, Damaged, Truncated };

  // Reads the archive through `in`, which follows `source` from offset 0.
  HeaderScanner(decompress::InputStream& in, decompress::ArchiveSource& source) : in_(in), source_(source) {}

  // Reads on to the next header; a member's goes into `header`, and the
  // member's end becomes the place the next search begins.
  Next next(ArcHeader& header);
  // Whether the last search passed over bytes behind an earlier header:
  // damage, never silent. The bytes before the first may be a program's.
  bool skippedDamage() const { return skippedDamage_; }
  // Members met so far, selected or not.
  std::size_t headersRead() const { return headersRead_; }
  // Offsets of the last member's first data byte and of its end.
  std::uint64_t memberStart() const { return memberStart_; }
  std::uint64_t memberEnd() const { return position_; }

  // Puts the stream at the last member's end, whatever of it was taken.
  void goToMemberEnd();
  // Reads on from `offset`; the member's end is kept.
  void reposition(std::uint64_t offset);

 private:
  int readCounted();

  decompress::InputStream& in_;
  decompress::ArchiveSource& source_;
  // Offset of the next byte the search takes. Kept wider than 32 bits so
  // that a damaged size can never wrap it back to an earlier header (which
  // would walk the same members for ever).
  std::uint64_t position_ = 0;
  std::uint64_t memberStart_ = 0;
  std::size_t headersRead_ = 0;
  bool headerFound_ = false;
  bool skippedDamage_ = false;
};

}  // namespace lampo::extractor
