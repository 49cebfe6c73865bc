// Reading the old archive front to back, and carrying member comments to the
// new archive's comment file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "archiver/temp_files.h"
#include "platform/dos.h"

namespace lampo::archiver {

// The DOS buffered-input record that holds the current member's comment:
// largest length (33), count typed, text.
struct CommentInput {
  std::uint8_t maxLength = 33;
  std::uint8_t typed = 0;
  char text[33] = {};
};

// Comments are read from the old archive and written to the comment file in
// blocks of this many.
inline constexpr int kCommentBlockEntries = 32;
inline constexpr std::size_t kCommentBlockBytes = kCommentBlockEntries * kCommentSize;

// The old archive as it is read, and the comments carried from it; the
// run's. commentInput.text is the current member's comment, 32 bytes padded
// with spaces.
struct OldArchiveState {
  dos::Handle oldArchive = dos::kNoHandle;  // kNoHandle: no old archive
  std::uint32_t oldArchiveSize = 0;
  // No archive was there when the run began: the new one must not replace
  // a file made at its name since.
  bool archiveWasMissing = false;
  bool oldAtEnd = false;
  ArcHeader oldHeader;  // method 1 held as 2, name cut to 12
  std::uint8_t newArchiveAttributes = dos::kArchive;
  char archiveComment[kCommentSize] = {};
  bool archiveCommentPresent = false;
  bool archiveHasComments = false;
  bool commentsCarried = false;
  CommentInput commentInput;
  // The block of old comments read last, its current entry, and where the
  // next block starts.
  std::uint8_t oldBlock[kCommentBlockBytes] = {};
  int oldIndex = kCommentBlockEntries;
  std::uint32_t oldReadPosition = 0;
  // Comments of the members already written to the new archive.
  std::uint8_t newBlock[kCommentBlockBytes] = {};
  int newCount = 0;
};
void openOldArchive(OldArchiveState& old);
// Reads the next header into oldHeader and makes its comment current.
// Returns false at the end marker (the archive is then closed).
bool readOldHeader(OldArchiveState& old);
void skipOldMember(OldArchiveState& old);
void refetchOldComment(OldArchiveState& old);
void blankComment(OldArchiveState& old);
// The comment blocks go to `commentFile` when comments are carried.
void appendNewComment(OldArchiveState& old, TempFile& commentFile);
void flushNewComments(OldArchiveState& old, TempFile& commentFile);
// Creates the comment file when comments are carried in this run.
void startCommentCarrying(OldArchiveState& old, TempFile& commentFile);

// The old archive's members as the merge will meet them, for a guess made
// ahead of it: read through a handle of its own, with the header rules of
// readOldHeader, silently, never fatal, and without moving the run's own
// reading. Names are asked in the file table's order; `timeStamp` is the
// member's when one is found.
class OldMemberScout {
 public:
  enum class Found { Member, None, Unknown };
  explicit OldMemberScout(const OldArchiveState& old);
  ~OldMemberScout();
  OldMemberScout(const OldMemberScout&) = delete;
  OldMemberScout& operator=(const OldMemberScout&) = delete;
  Found find(const char* name, std::uint32_t& timeStamp);

 private:
  bool readNext();

  dos::Handle handle_ = dos::kNoHandle;
  std::int64_t position_ = 0;  // of the next header
  ArcHeader header_;
  bool pending_ = false;  // header_ read, not yet passed
  bool atEnd_ = false;    // no (more) members
};

// Reads from the old archive; a short read is fatal " - error in archive.".
std::uint8_t readOldByte(OldArchiveState& old);
void readOldBytes(OldArchiveState& old, std::uint8_t* buffer, std::size_t count);

}  // namespace lampo::archiver
