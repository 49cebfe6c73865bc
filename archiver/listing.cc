// The verbose listing, the pager and the comment prompts.
#include "archiver/listing.h"

#include <cstring>

#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "common/runtime.h"

namespace lampo::archiver {
namespace {

// Walks the old archive one member at a time, either to print a paged table of the selected
// members or to ask for new comments on them. Both loops load a header with readOldHeader, test it
// with memberSelected, and must then get past the member's data before the next header can be
// read: the listing skips the data, the comment editor copies the member through. A comment
// travels in commentInput of the old archive's state, where the prompt replaces it in place. The
// pager's line count belongs to a single listing.
constexpr int kCommentChars = int(kCommentSize);

// The pager's count of lines on the screen.
struct ListingState {
  std::uint8_t pagerLineCount = 1;  // the archive line is already on the screen
};

// The name must be no longer than the width, since the difference goes straight to putSpaces: 10
// characters in a column of 13 leave 3 spaces.
void putNameColumn(const char* name, int width) {
  putName(name);
  putSpaces(width - int(strLength(name)));
}

// The field is counted, not terminated, so all of it is written with its padding, which also keeps
// the columns after it aligned.
void putComment(const OldArchiveState& old) { dos::write(messageHandle, old.commentInput.text, kCommentSize); }

// Waits for Enter, Space or Esc at the More prompt; true for Esc. The end of
// the input counts as Esc.
bool morePrompt(ListingState& listing) {
  static constexpr char kEnterArrow[] = {'\x11', '\xC4', '\xD9', 0};
  putText("More: Space for next screen, ");
  putText(kEnterArrow);
  putText(" for next line, Esc to quit");
  for (;;) {
    // Flushed on each pass, so a key struck before the prompt, or after one that means nothing
    // here, does not page by accident.
    dos::flushTypeAhead();
    const int key = dos::readKey();
    if (key == '\r' || key == '\n') {
      // The next line end brings the count to 24 and prompts again, so Enter gives exactly one
      // more line.
      listing.pagerLineCount = 23;
      putChar('\r');
      putSpaces(64);
      putChar('\r');
      return false;
    }
    if (key == ' ' || key == 0x1B || key < 0) {
      // From 0 it takes 24 line ends to prompt again. The prompt is 29 + 3 + 27 = 59 characters
      // long, which the blanks below just cover.
      listing.pagerLineCount = 0;
      putChar('\r');
      putSpaces(59);
      putChar('\r');
      return key != ' ';
    }
  }
}

}  // namespace

// One matching specification is enough; with none given, no member is selected. Both sides are
// compared in upper case, on copies, because strUpper changes its argument in place.
bool memberSelected(const ArcHeader& header) {
  char name[kNameField];
  std::memcpy(name, header.name.data(), kNameField);
  name[kNameField - 1] = 0;
  strUpper(name);
  char pattern[kPathSize];
  for (const char* spec : fileSpecs) {
    std::strncpy(pattern, spec, kPathSize - 1);
    // strncpy leaves no terminator when the specification fills the buffer; a longer one is
    // matched by its cut-off start.
    pattern[kPathSize - 1] = 0;
    if (matchWildcard(name, strUpper(pattern))) return true;
  }
  return false;
}

// Leaves the typed text padded with spaces and its length in `typed`, where 0 tells
// editMemberComments that nothing was entered. A failed read counts as an empty line.
void promptComment(OldArchiveState& old) {
  if (!options.commentMode) return;
  std::memset(old.commentInput.text, ' ', kCommentSize);
  putText("Comment ? ");
  char line[kCommentSize + 1];
  int typed = dos::readLine(line, kCommentChars);
  if (typed < 0) typed = 0;
  if (typed > kCommentChars) typed = kCommentChars;
  if (options.commentMembers) {
    putNewline();
  } else {
    putSpaces(50);
    putChar('\r');
  }
  std::memcpy(old.commentInput.text, line, std::size_t(typed));
  old.commentInput.typed = std::uint8_t(typed);
}

void printMemberComment(const OldArchiveState& old) { putComment(old); }

void editMemberComments(UpdateRun& run) {
  // Without this promptComment would return at once, leaving the old text in place.
  options.commentMode = true;
  char oldComment[kCommentSize];
  while (readOldHeader(run.old)) {
    if (memberSelected(run.old.oldHeader)) {
      putLine(run.old.oldHeader.name.data());
      putText("Old Comment : ");
      printMemberComment(run.old);
      putNewline();
      putText("New ");
      // Saved first, because promptComment blanks the field before it reads.
      std::memcpy(oldComment, run.old.commentInput.text, kCommentSize);
      promptComment(run.old);
      if (run.old.archiveHasComments && run.old.commentInput.typed == 0)
        std::memcpy(run.old.commentInput.text, oldComment, kCommentSize);
    }
    // Unselected members go through here too, with the comment they came with.
    copyMemberThrough(run);
  }
}

namespace {

// Ends a listing line and pages; true when the user pressed Esc.
bool pagerLineEnd(ListingState& listing) {
  // The count starts at 1, so the first prompt comes at the 23rd line end. Without the pager
  // option nothing is counted.
  putNewline();
  if (!options.listPager) return false;
  if (++listing.pagerLineCount < 24) return false;
  return morePrompt(listing);
}

}  // namespace

int listArchive(UpdateRun& run) {
  ListingState listing;
  const bool comments = options.commentMode;
  bool listHeaderShown = false;
  std::uint16_t listCount = 0;
  std::uint64_t totalLength = 0;
  std::uint64_t totalSize = 0;

  while (readOldHeader(run.old)) {
    // Skipped before the selection test, so that `continue` also leaves the archive at the next
    // header. The fields of this header are still used below.
    skipOldMember(run.old);
    if (!memberSelected(run.old.oldHeader)) continue;
    // The heading waits for the first selected member, so a listing without any shows only the
    // message at the end.
    if (!listHeaderShown) {
      listHeaderShown = true;
      pagerLineEnd(listing);
      putText("Filename");
      // Either middle part takes 36 columns, 7 + 29 with comments, which matches the dashes below
      // (32 + 4), so the date columns are shared.
      putSpaces(8);
      if (comments) {
        putText("Comment");
        putSpaces(29);
      } else {
        putText("Length   Method     Size   Ratio    ");
      }
      putText("Date      Time    CRC");
      pagerLineEnd(listing);
      putDashesSpaces(8, 8);
      if (comments) {
        putDashes(32);
      } else {
        putDashesSpaces(6, 3);
        putDashesSpaces(6, 4);
        putDashesSpaces(6, 2);
        putDashes(5);
      }
      putSpaces(4);
      putDashesSpaces(4, 6);
      putDashesSpaces(4, 4);
      putDashes(3);
      pagerLineEnd(listing);
    }

    ++listCount;
    totalLength += run.old.oldHeader.length;
    totalSize += run.old.oldHeader.compressedSize;
    if (comments) {
      putNameColumn(run.old.oldHeader.name.data(), 16);
      printMemberComment(run.old);
    } else {
      putNameColumn(run.old.oldHeader.name.data(), 13);
      putSizeColumns(run.old.oldHeader.length, run.old.oldHeader.method, run.old.oldHeader.compressedSize);
    }
    putDateTime(run.old.oldHeader.date, run.old.oldHeader.time);
    putSpaces(2);
    putHex4(run.old.oldHeader.crc);
    // Esc ends the list but not the totals, which then cover the members shown so far. The count
    // is 0 after Esc, so the closing lines do not prompt again.
    if (pagerLineEnd(listing)) break;
  }

  if (listHeaderShown) {
    putTotalsRule();
    pagerLineEnd(listing);
    putTotalsLine(listCount, totalLength, totalSize);
    pagerLineEnd(listing);
  } else {
    putNewline();
    putLine("No file(s) found.");
  }
  if (run.old.oldArchive != dos::kNoHandle) dos::close(run.old.oldArchive);
  // Marks the handle as closed, so nothing later takes it for an open one.
  run.old.oldArchive = dos::kNoHandle;
  return kExitOk;
}

}  // namespace lampo::archiver
