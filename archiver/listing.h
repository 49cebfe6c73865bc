// The verbose listing and the comment prompts.
#pragma once

#include "common/arc_format.h"

namespace lampo::archiver {

struct UpdateRun;

bool memberSelected(const ArcHeader& header);
void promptComment();
void printMemberComment();
void editMemberComments(UpdateRun& run);
// Ends a listing line and pages; true when the user pressed Esc.
bool pagerLineEnd();
// Lists the selected members of the old archive; returns the exit code.
int listArchive();
// The pager as at the start of a run.
void resetListingState();

}  // namespace lampo::archiver
