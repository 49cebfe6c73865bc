// Reading the old archive front to back, and carrying member comments to the
// new archive's comment file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/arc_format.h"
#include "platform/dos.h"

namespace lampo::archiver {

extern dos::Handle oldArchive;  // kNoHandle: no old archive
extern std::uint32_t oldArchiveSize;
extern bool oldAtEnd;
extern ArcHeader oldHeader;  // method 1 held as 2, name cut to 12
extern std::uint8_t newArchiveAttributes;
extern char archiveComment[kCommentSize];
extern bool archiveCommentPresent;
extern bool archiveHasComments;
extern bool commentsCarried;

// The DOS buffered-input record that holds the current member's comment:
// largest length (33), count typed, text. commentBuffer is its text, 32
// bytes padded with spaces.
struct CommentInput {
  std::uint8_t maxLength = 33;
  std::uint8_t typed = 0;
  char text[33] = {};
};
extern CommentInput commentInput;
inline char* const commentBuffer = commentInput.text;

void openOldArchive();
// Reads the next header into oldHeader and makes its comment current.
// Returns false at the end marker (the archive is then closed).
bool readOldHeader();
void skipOldMember();
void refetchOldComment();
void blankComment();
void appendNewComment();
void flushNewComments();
// Creates the comment file when comments are carried in this run.
void startCommentCarrying();

// Reads from the old archive; a short read is fatal " - error in archive.".
std::uint8_t readOldByte();
void readOldBytes(std::uint8_t* buffer, std::size_t count);

}  // namespace lampo::archiver
