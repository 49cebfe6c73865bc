// Writing the new archive: the merge of the file table with the old members,
// copy-through, deletion, the end of the archive and the post-pass.
#pragma once

#include <cstdint>

#include "archiver/file_selection.h"
#include "common/arc_format.h"

namespace lampo::archiver {

extern ArcHeader newHeader;
extern bool pendingOld;
extern std::uint16_t changedCount;

enum class MergeResult { Add, Replace, Keep };
MergeResult mergeTo(const char* name, std::uint32_t timeStamp);

void processFile(FileEntry* entry);  // nullptr: a duplicate
void copyMemberThrough();
void deletePass();
void finishArchive();
void postPass();

}  // namespace lampo::archiver
