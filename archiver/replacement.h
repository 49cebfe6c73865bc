// The final step of an update: the finished new archive takes the old one's
// place.
#pragma once

namespace lampo::archiver {

struct UpdateRun;

// Puts the finished new archive in place of the old one.
void replaceArchive(UpdateRun& run);

}  // namespace lampo::archiver
