// Warnings, the files left out, and the fatal end of a run.
#include "archiver/messages.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "common/runtime.h"
#include "platform/dos.h"

namespace lampo::archiver {

// The result is either a constant "" or `buffer` itself, so the buffer must outlive its use. A
// colon anywhere in the name counts as a drive; otherwise drive number 0 gives "A:".
const char* driveFor(const char* name, char* buffer) {
  if (std::strchr(name, ':') != nullptr) return "";
  buffer[0] = static_cast<char>('A' + dos::currentDrive());
  buffer[1] = ':';
  buffer[2] = '\0';
  return buffer;
}

void copyPath(char* destination, const char* text) {
  const std::size_t length = std::strlen(text);
  // The closing zero needs a byte too, so the longest text that fits has kPathSize - 1 characters.
  if (length >= kPathSize) fatalExit("Path too long: ", text);
  std::memcpy(destination, text, length + 1);
}

void appendPath(char* destination, const char* text) {
  const std::size_t have = std::strlen(destination);
  const std::size_t length = std::strlen(text);
  if (have + length >= kPathSize) {
    std::string whole = std::string(destination) + text;
    fatalExit("Path too long: ", whole.c_str());
  }
  std::memcpy(destination + have, text, length + 1);
}

void fatalExit(const char* a, const char* b, const char* c) {
  // std::exit destroys no local objects, so the temporary files have to be removed here.
  cleanUp();
  putNewline();
  putText("LAMPO: ");
  // Names come from the command line, directories and archives: none may
  // drive the terminal.
  putName(a);
  putName(b);
  putName(c);
  putNewline();
  std::exit(kExitError);
}

void warnMessage(const char* a, const char* b) {
  putText("LAMPO: ");
  putName(a);
  putName(b);
  putNewline();
}

void leftOutMessage(MessageState& messages, const char* a, const char* b) {
  messages.filesLeftOut = true;
  warnMessage(a, b);
}

// `drive` may live on this stack frame because fatalExit never returns. On drive C, "X.ARC" is
// reported as "C:X.ARC".
void fileFatal(const char* message, const char* name) {
  char drive[3];
  fatalExit(message, driveFor(name, drive), name);
}

}  // namespace lampo::archiver
