// Thin wrappers over the DOS services.
#include "common/dos_wrappers.h"

#include <string>

#include "common/strings.h"

namespace lampo {

void closeHandle(dos::Handle h) { dos::close(h); }

std::size_t readFar(dos::Handle h, void* buffer, std::size_t count) {
  return dos::read(h, buffer, count);
}

std::int64_t seekHandle(dos::Handle h, std::int64_t offset, int origin) {
  return dos::seek(h, offset, origin);
}

dos::Handle createTempFile(char* directory, std::uint8_t attributes) {
  std::string path(directory);
  const dos::Handle h = dos::createUnique(path, attributes);
  if (h == dos::kNoHandle) return -1;
  strCopy(directory, path.c_str());
  return h;
}

char getSwitchChar() { return dos::switchChar(); }

}  // namespace lampo
