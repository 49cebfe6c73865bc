// Reading the old archive and carrying member comments.
//
// The old archive is only ever opened for reading. Member data is read
// strictly front to back; the old comments are fetched 32 at a time from
// their own read position, with one seek away and back per block.
#include "archiver/old_archive.h"

#include <algorithm>
#include <cstring>

#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "common/runtime.h"

namespace lampo::archiver {

namespace {

[[noreturn]] void archiveError() { fatalExit(archivePath, " - error in archive."); }

// Bytes other than the marker that may come before a header.
constexpr std::size_t kMostBytesBeforeMarker = 128;

void fetchOldComment(OldArchiveState& old) {
  if (!old.archiveHasComments) {
    blankComment(old);
    return;
  }
  if (++old.oldIndex >= kCommentBlockEntries) {
    old.oldIndex = 0;
    const std::int64_t here = dos::seek(old.oldArchive, 0, 1);
    // A damaged area that yields fewer bytes leaves blank entries.
    std::memset(old.oldBlock, ' ', kCommentBlockBytes);
    std::size_t got = 0;
    if (dos::seek(old.oldArchive, old.oldReadPosition, 0) ==
        std::int64_t{old.oldReadPosition})
      got = dos::read(old.oldArchive, old.oldBlock, kCommentBlockBytes).count;
    old.oldReadPosition += std::uint32_t(got);
    dos::seek(old.oldArchive, here, 0);
  }
  std::memcpy(old.commentInput.text,
              old.oldBlock + std::size_t(old.oldIndex) * kCommentSize,
              kCommentSize);
}

// The comment area at the end of the old archive, if it has one.
void readCommentArea(OldArchiveState& old) {
  if (old.oldArchiveSize < kMinCommentArchive) return;
  const std::uint32_t n = std::min<std::uint32_t>(old.oldArchiveSize, kCommentSearchWindow);
  std::uint8_t window[kCommentSearchWindow];
  if (dos::seek(old.oldArchive, old.oldArchiveSize - n, 0) < 0) return;
  const std::size_t got = dos::read(old.oldArchive, window, n).count;
  const long at = findTrailer(window, got);
  if (at < 0) return;
  const std::uint32_t x = getLe32(window + at + kTrailerMagic.size());

  old.oldReadPosition = x;
  old.oldIndex = kCommentBlockEntries;
  old.archiveHasComments = true;
  std::memset(old.archiveComment, ' ', kCommentSize);
  if (x >= kCommentSize && dos::seek(old.oldArchive, x - kCommentSize, 0) >= 0)
    dos::read(old.oldArchive, old.archiveComment, kCommentSize);
  fetchOldComment(old);  // entry 0 is the area's header
  if (std::uint8_t(old.commentInput.text[0]) > 1) old.archiveHasComments = false;
  if (old.commentInput.text[3] == 0) old.archiveCommentPresent = true;
}

}  // namespace

std::uint8_t readOldByte(OldArchiveState& old) {
  std::uint8_t b;
  if (dos::read(old.oldArchive, &b, 1).count != 1) archiveError();
  return b;
}

void readOldBytes(OldArchiveState& old, std::uint8_t* buffer, std::size_t count) {
  while (count > 0) {
    const std::size_t got = dos::read(old.oldArchive, buffer, count).count;
    if (got == 0) archiveError();
    buffer += got;
    count -= got;
  }
}

void openOldArchive(OldArchiveState& old) {
  const dos::OpenResult opened = dos::openRead(archivePath, options.readShareMode);
  old.oldArchive = opened.handle;
  if (old.oldArchive == dos::kNoHandle) {
    // Only a missing archive is a new one: one that is there but cannot be
    // read must not be replaced by an archive without its members.
    if (opened.error != dos::OpenError::Missing) fatalExit("Can't open: ", archivePath);
    old.archiveWasMissing = true;
    if (options.deleteMembers || options.verboseListing || options.existingOnly ||
        options.commentMembers)
      fatalExit("Can't open: ", archivePath);
  } else {
    std::uint8_t attributes = 0;
    dos::getAttributes(archivePath, attributes);
    attributes &= dos::kReadOnly | dos::kHidden | dos::kSystem;
    if (!options.verboseListing && (attributes & (dos::kReadOnly | dos::kSystem)) != 0)
      fatalExit(archivePath, " is read-only!");
    old.newArchiveAttributes |= attributes;
    const std::int64_t size = dos::seek(old.oldArchive, 0, 2);
    old.oldArchiveSize = size < 0 ? 0 : size > 0xFFFFFFFF ? 0xFFFFFFFFu : std::uint32_t(size);
    readCommentArea(old);
    dos::seek(old.oldArchive, 0, 0);
  }

  if (options.verboseListing)
    putText("Searching");
  else if (options.existingOnly)
    putText("Freshening");
  else if (old.oldArchive != dos::kNoHandle)
    putText("Updating");
  else
    putText("Creating");
  putText(" Archive: ");
  putText(archivePath);
  if (old.archiveCommentPresent) {
    putText(" - ");
    dos::write(messageHandle, old.archiveComment, kCommentSize);
  }
  putNewline();
}

bool readOldHeader(OldArchiveState& old) {
  std::size_t others = 0;
  while (readOldByte(old) != kArcMarker) {
    if (++others > kMostBytesBeforeMarker) archiveError();
  }
  const std::uint8_t method = readOldByte(old);
  if (method == 0) {
    blankComment(old);
    dos::close(old.oldArchive);
    old.oldArchive = dos::kNoHandle;
    old.oldAtEnd = true;
    return false;
  }
  std::uint8_t body[kHeaderSize - 2];
  readOldBytes(old, body, headerBodySize(method));
  decodeHeaderBody(method, body, old.oldHeader);
  fetchOldComment(old);
  return true;
}

OldMemberScout::OldMemberScout(const OldArchiveState& old) {
  if (old.oldArchive == dos::kNoHandle) {
    atEnd_ = true;
    return;
  }
  handle_ = dos::openRead(archivePath, options.readShareMode).handle;
}

OldMemberScout::~OldMemberScout() {
  if (handle_ != dos::kNoHandle) dos::close(handle_);
}

OldMemberScout::Found OldMemberScout::find(const char* name, std::uint32_t& timeStamp) {
  for (;;) {
    if (!pending_) {
      if (!readNext()) return atEnd_ ? Found::None : Found::Unknown;
      pending_ = true;
    }
    const int order = compareNames(name, header_.name.data());
    if (order < 0) return Found::None;
    pending_ = false;
    if (order == 0) {
      timeStamp = header_.timeStamp();
      return Found::Member;
    }
  }
}

// The header at position_, as readOldHeader would find it there. False at
// the end marker (atEnd_) and where the run's reading would fail or the
// handle did; after that the scout knows nothing more.
bool OldMemberScout::readNext() {
  if (handle_ == dos::kNoHandle) return false;
  std::uint8_t window[kMostBytesBeforeMarker + kHeaderSize];
  std::size_t got = 0;
  if (dos::seek(handle_, position_, 0) == position_) got = dos::read(handle_, window, sizeof window).count;
  const std::size_t searched = std::min(got, kMostBytesBeforeMarker + 1);
  const std::size_t marker = std::size_t(std::find(window, window + searched, kArcMarker) - window);
  const std::size_t method = marker + 1;
  const bool marked = marker < searched && method < got;
  const bool member = marked && window[method] != 0 && method + 1 + headerBodySize(window[method]) <= got;
  if (member) {
    decodeHeaderBody(window[method], window + method + 1, header_);
    position_ += std::int64_t(method + 1 + headerBodySize(window[method])) + header_.compressedSize;
    return true;
  }
  atEnd_ = marked && window[method] == 0;
  dos::close(handle_);
  handle_ = dos::kNoHandle;
  return false;
}

void skipOldMember(OldArchiveState& old) { dos::seek(old.oldArchive, old.oldHeader.compressedSize, 1); }

void refetchOldComment(OldArchiveState& old) {
  --old.oldIndex;
  fetchOldComment(old);
}

void blankComment(OldArchiveState& old) { std::memset(old.commentInput.text, ' ', kCommentSize); }

void appendNewComment(OldArchiveState& old, TempFile& commentFile) {
  if (old.newCount == kCommentBlockEntries) flushNewComments(old, commentFile);
  std::memcpy(old.newBlock + std::size_t(old.newCount) * kCommentSize,
              old.commentInput.text, kCommentSize);
  ++old.newCount;
}

void flushNewComments(OldArchiveState& old, TempFile& commentFile) {
  if (old.commentsCarried && old.newCount > 0) {
    const std::size_t bytes = std::size_t(old.newCount) * kCommentSize;
    if (dos::write(commentFile.handle, old.newBlock, bytes) != bytes)
      fileFatal("Disk full file: ", commentFile.name);
  }
  old.newCount = 0;
}

void startCommentCarrying(OldArchiveState& old, TempFile& commentFile) {
  old.commentsCarried = options.commentMembers || options.commentMode || old.archiveHasComments;
  if (old.commentsCarried) createTemp(commentFile);
}

}  // namespace lampo::archiver
