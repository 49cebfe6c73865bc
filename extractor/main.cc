#include "extractor/extractor.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  const int code = lampo::extractor::run(argc, argv);
  // What could not be shown is no success: it ends as a full disk does.
  if (code == 0 && (!dos::flushConsole() || dos::consoleWriteFailed())) return lampo::extractor::kExitDiskFull;
  return code;
}
