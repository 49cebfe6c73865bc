// The verbose listing and the comment prompts.
#pragma once

#include "common/arc_format.h"

namespace lampo::archiver {

bool memberSelected(const ArcHeader& header);
void promptComment();
void printMemberComment();
void editMemberComments();
// Ends a listing line and pages; true when the user pressed Esc.
bool pagerLineEnd();
[[noreturn]] void listArchive();

}  // namespace lampo::archiver
