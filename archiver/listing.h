// The verbose listing and the comment prompts.
#pragma once

#include <vector>

#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "common/arc_format.h"

namespace lampo::archiver {

struct UpdateRun;

// Whether the member's name matches one of the file specifications.
bool memberSelected(const ArcHeader& header, const std::vector<const char*>& fileSpecs);
// Asks for the current member's comment when the options ask for comments.
void promptComment(OldArchiveState& old, const ArchiverOptions& options);
void printMemberComment(const OldArchiveState& old);
void editMemberComments(UpdateRun& run);

// Lists the selected members of the old archive; returns the exit code.
int listArchive(UpdateRun& run);

}  // namespace lampo::archiver
