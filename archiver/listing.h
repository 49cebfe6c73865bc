// The verbose listing and the comment prompts.
#pragma once

#include "archiver/old_archive.h"
#include "common/arc_format.h"

namespace lampo::archiver {

struct UpdateRun;

bool memberSelected(const ArcHeader& header);
void promptComment(OldArchiveState& old);
void printMemberComment(const OldArchiveState& old);
void editMemberComments(UpdateRun& run);

// Lists the selected members of the old archive; returns the exit code.
int listArchive(UpdateRun& run);

}  // namespace lampo::archiver
