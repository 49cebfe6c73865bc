// Writing the new archive: the merge of the file table with the old members,
// copy-through, deletion, the end of the archive and the post-pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archiver/file_selection.h"
#include "archiver/old_archive.h"
#include "archiver/parallel_encoding.h"
#include "common/arc_format.h"
#include "compress/input_source.h"
#include "platform/dos.h"

namespace lampo::archiver {

// What the update engine carries from member to member.
struct UpdateState {
  bool pendingOld = false;  // an old header was read and not yet merged
  std::uint16_t changedCount = 0;
  // Newest time stamp (date high, time low) of any member written.
  std::uint32_t latestTimeStamp = 0;
  // The LZW width ratio the next member finds.
  std::uint32_t carriedRatio = 0;
  // The name a failure of the new archive's sink gives, where the sink does
  // not keep it.
  std::string failureName;
  // How the files are read at their turn (a test puts a faulty one here).
  const compress::InputSource* inputSource = &compress::kFileInput;
  // For a move: each file as it was when it was opened, in table order (an
  // empty stamp where none was opened). A file that changed since may hold
  // what the archive does not, so it is kept.
  std::vector<dos::FileStamp> readStamps;
};
struct UpdateRun;

enum class MergeResult { Add, Replace, Keep };
MergeResult mergeTo(UpdateRun& run, const char* name, std::uint32_t timeStamp);
// The old member stays rather than the file of that name.
bool keepsOldMember(std::uint32_t fileTimeStamp, std::uint32_t memberTimeStamp);

// A guess, asked for the entries in table order, whether processFile will
// encode each, by the old archive's headers and the files' times as they
// are now: false only for an entry whose member the merge would keep or
// that the run would leave out. It reads nothing the run reads, and says
// nothing.
class EncodingForecast {
 public:
  EncodingForecast(const OldArchiveState& old, const SelectionState& selection);
  bool likely(const FileEntry& entry);

 private:
  const SelectionState& selection_;
  std::unique_ptr<OldMemberScout> scout_;  // for a run that keeps members
};

// Merges the whole file table into the new archive, member by member, with
// members read ahead by workers on dos::threadCount() threads.
void processFileTable(UpdateRun& run);
// One entry at its turn (nullptr: a duplicate).
void processFile(UpdateRun& run, FileEntry* entry, const Turn& turn);
// A member header for the entry: its name as stored, the rest blank.
ArcHeader memberHeaderFor(const FileEntry& entry);
void copyMemberThrough(UpdateRun& run);
void deletePass(UpdateRun& run);
void finishArchive(UpdateRun& run);
void postPass(UpdateRun& run);

}  // namespace lampo::archiver
