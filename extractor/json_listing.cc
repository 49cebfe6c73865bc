// The listing of --json: each archive's document, written to standard output
// a piece at a time as the walk goes.
#include <string>

#include "common/json_listing.h"
#include "extractor/extractor.h"
#include "platform/dos.h"

namespace lampo::extractor {

namespace {

// Hands what is built so far to standard output, which writes it in blocks.
void writeOut(JsonListingState& listing) {
  std::string& out = listing.document.out();
  if (!out.empty()) dos::write(dos::kStdOut, out.data(), out.size());
  out.clear();
}

}  // namespace

void jsonBegin(JsonListingState& listing, const char* path, std::optional<std::string_view> comment) {
  listing.document.begin(path, comment);
  writeOut(listing);
}

void jsonMember(JsonListingState& listing, const ArcHeader& header, std::size_t index) {
  std::optional<std::string_view> comment;
  const std::size_t at = index * kCommentSize;
  if (at + kCommentSize <= listing.memberComments.size())
    comment = json::commentText(listing.memberComments.data() + at, kCommentSize);
  listing.document.member(header, comment);
  writeOut(listing);
}

void jsonEnd(JsonListingState& listing, bool damaged) {
  listing.document.end(damaged);
  writeOut(listing);
}

}  // namespace lampo::extractor
