// Thin wrappers over the DOS services.
#include "common/dos_wrappers.h"

#include <string>

#include "common/strings.h"

namespace lampo {

dos::Handle createTempFile(char* directory, std::uint8_t attributes) {
  std::string path(directory);
  const dos::Handle h = dos::createUnique(path, attributes);
  if (h == dos::kNoHandle) return -1;
  strCopy(directory, path.c_str());
  return h;
}

char getSwitchChar() { return dos::switchChar(); }

}  // namespace lampo
