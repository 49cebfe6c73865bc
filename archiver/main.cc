#include "archiver/driver.h"
#include "archiver/messages.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  // Past the file-size limit a write fails, and the run ends as on a full disk.
  dos::ignoreFileSizeSignal();
  const int code = lampo::archiver::runArchiver(argc, argv);
  // A listing or report that could not be written is no success.
  if (code == 0 && (!dos::flushConsole() || dos::consoleWriteFailed())) return lampo::archiver::kExitError;
  return code;
}
