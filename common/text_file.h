// The small text file reader of the archiver's list files: one file at a
// time, read whole into a block and split into lines from memory.
#pragma once

#include "platform/dos.h"

namespace lampo {

// Called when the block for a text file cannot be had; must not return.
using TextFileFatal = void (*)(const char* message, const char* name);
// Without a handler (or if it returns), loadTextFile gives Refused instead.
void setTextFileFatal(TextFileFatal handler);
// Share mode used when opening text files.
void setTextFileShareMode(int mode);

// None when loaded, else why the file could not be opened.
dos::OpenError loadTextFile(const char* name);
// Delivers the next line (at most 64 characters and a terminator) into
// buffer, which holds at least 65 bytes. 0 when a line was delivered, 1 when
// the file is exhausted (the file is then closed and the block freed).
int readTextLine(char* buffer);

}  // namespace lampo
