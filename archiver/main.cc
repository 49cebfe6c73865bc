#include "archiver/driver.h"
#include "archiver/messages.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  const int code = lampo::archiver::runArchiver(argc, argv);
  // A listing or report that could not be written is no success.
  if (code == 0 && (!dos::flushConsole() || dos::consoleWriteFailed())) return lampo::archiver::kExitError;
  return code;
}
