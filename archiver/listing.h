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
// Ends a listing line and pages; true when the user pressed Esc.
bool pagerLineEnd();
// Lists the selected members of the old archive; returns the exit code.
int listArchive(UpdateRun& run);
// The pager as at the start of a run.
void resetListingState();

}  // namespace lampo::archiver
