// Turning one input file into one archive member: measuring passes, the
// method choice, and writing the header and the data.
#pragma once

#include "platform/dos.h"

namespace lampo::compress {

// Set when a read of the input returned fewer than 4096 bytes; cleared by
// the caller before each member.
extern bool nearEnd;

// Encodes the open input file as the member described by
// archiver::newHeader (name, date and time filled in) and appends it to the
// archive output; prints the rest of the progress line.
void encodeMember(dos::Handle input, bool large, bool veryLarge);

}  // namespace lampo::compress
