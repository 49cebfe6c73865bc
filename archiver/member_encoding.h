// The one place where the archiver hands the encoders what they take from it.
#pragma once

namespace lampo::archiver {

// Binds the encoders' outputs to the work memory, the temporary files, the
// member header and the options, and empties them. Called once the work
// memory is allocated.
void bindMemberEncoding();

}  // namespace lampo::archiver
