// The listing for programs: an archive and its members as one JSON document
// on one line. Both programs' listings build it here; they write it.
//
// Strings carry bytes, not characters: every byte outside printable ASCII
// is written as \u00XX, so a reader gets the bytes back as code points
// 0..255. Sizes are written in full, the totals on 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/arc_format.h"

namespace lampo::json {

// Appends `text` as a JSON string.
void appendString(std::string& out, std::string_view text);

// The text of a comment field (the archive comment, a member's comment
// slot): up to its first 0 byte, without the spaces that pad it; nothing
// when that leaves it empty.
std::optional<std::string_view> commentText(const char* field, std::size_t size);

// The saving in percent: 100 - (100 * compressed) / length, rounded towards
// zero, 0 for an empty member; below 0 when the data grew.
std::int64_t savingPercent(std::uint64_t compressed, std::uint64_t length);

// A DOS date and time as ISO 8601 local time, "YYYY-MM-DDTHH:MM:SS", the
// fields as they are stored (a damaged header may hold a month 0).
std::string isoDateTime(std::uint16_t date, std::uint16_t time);

// One archive's document, built as the walk goes: begin, a member at a time,
// end. The caller writes out() whenever it likes and clears it.
class ArchiveDocument {
 public:
  void begin(std::string_view archive, std::optional<std::string_view> comment);
  void member(const ArcHeader& header, std::optional<std::string_view> comment);
  // `damaged`: the archive did not end with its end marker.
  void end(bool damaged);

  std::string& out() { return out_; }

 private:
  std::string out_;
  std::uint64_t count_ = 0;
  std::uint64_t totalLength_ = 0;
  std::uint64_t totalSize_ = 0;
};

}  // namespace lampo::json
