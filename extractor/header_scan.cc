#include "extractor/header_scan.h"

namespace lampo::extractor {

namespace {
constexpr int kHighestMethod = 11;  // a larger byte after a marker is no header
}

int HeaderScanner::readCounted() {
  const int b = in_.readStreamByte();
  if (b != decompress::kEnd) ++position_;
  return b;
}

HeaderScanner::Next HeaderScanner::next(ArcHeader& header) {
  using decompress::kEnd;
  const std::uint64_t searchStart = position_;
  skippedDamage_ = false;
  int method = kEnd;
  while (method == kEnd) {
    int b = readCounted();
    while (b != kEnd && b != kArcMarker) b = readCounted();
    // A marker, then bytes that are markers again, then the method byte.
    while (b == kArcMarker) b = readCounted();
    if (b == kEnd) return Next::Damaged;
    if (b <= kHighestMethod) method = b;
  }
  // A header right behind the last one takes its marker and method byte.
  skippedDamage_ = headerFound_ && position_ - searchStart > 2;
  headerFound_ = true;
  if (method == 0) return Next::End;
  std::uint8_t body[kHeaderSize - 2];
  const std::size_t n = headerBodySize(std::uint8_t(method));
  for (std::size_t i = 0; i < n; ++i) {
    const int b = readCounted();
    if (b == kEnd) return Next::Truncated;
    body[i] = std::uint8_t(b);
  }
  decodeHeaderBody(std::uint8_t(method), body, header);
  ++headersRead_;
  memberStart_ = position_;
  position_ += header.compressedSize;
  return Next::Member;
}

// By the stream's position, not by what a decoder says it left.
void HeaderScanner::goToMemberEnd() {
  const std::uint64_t at = in_.position();
  if (at <= position_ && position_ - at <= UINT32_MAX && in_.skipBuffered(std::uint32_t(position_ - at))) return;
  reposition(position_);
}

void HeaderScanner::reposition(std::uint64_t offset) {
  source_.seekTo(offset);
  in_.empty(offset);
}

}  // namespace lampo::extractor
