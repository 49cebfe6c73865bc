// Warnings, the files left out, and the fatal end of a run.
#pragma once

namespace lampo::archiver {

// Every failure, usage and help included, ends a run with the one code 1.
enum ExitCode : int {
  kExitOk = 0,
  kExitError = 1,
  kExitQuietCheck = 36,  // the first argument -zz
};

// What the messages remember over a run.
struct MessageState {
  // Set when a selected file was left out or a moved file kept: the run ends
  // with exit code 1.
  bool filesLeftOut = false;
};

// Removes the temporary files (unless replacing), then "LAMPO: " and the
// texts on a line of their own, and ends the process with 1.
[[noreturn]] void fatalExit(const char* a, const char* b = "", const char* c = "");
void warnMessage(const char* a, const char* b);
// warnMessage, and the run counts as one that left something out.
void leftOutMessage(MessageState& messages, const char* a, const char* b);
// Puts the current drive before a name without one, then fatalExit.
[[noreturn]] void fileFatal(const char* message, const char* name);
// The drive to put before a name that has none ("" when it has one);
// `buffer` holds at least 3 bytes.
const char* driveFor(const char* name, char* buffer);

// Copies `text` into a fixed buffer of kPathSize bytes; a text that does not
// fit is fatal "Path too long: " with the text, so nothing is cut silently.
void copyPath(char* destination, const char* text);
void appendPath(char* destination, const char* text);

}  // namespace lampo::archiver
