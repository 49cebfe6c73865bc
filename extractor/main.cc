#include "extractor/extractor.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  // Past the file-size limit a write fails, and the run ends as on a full disk.
  dos::ignoreFileSizeSignal();
  const int code = lampo::extractor::run(argc, argv);
  // What could not be shown is no success: it ends as a full disk does.
  if (code == 0 && (!dos::flushConsole() || dos::consoleWriteFailed())) return lampo::extractor::kExitDiskFull;
  return code;
}
