// Path and name routines.
#pragma once

namespace lampo {

char* toSlashes(char* path);
// Converts backslashes, then appends '/' unless the path ends in ':' or '/'.
// An empty path (the current directory) stays empty.
char* addSeparator(char* path);
// Returns the address at which the extension was written.
char* setExtension(char* path, const char* extension);

}  // namespace lampo
