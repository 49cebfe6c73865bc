// Path and name routines.
#include "common/paths.h"

#include <cstddef>

#include "common/strings.h"

namespace lampo {

char* toSlashes(char* path) {
  for (char* p = path; *p != 0; ++p)
    if (*p == '\\') *p = '/';
  return path;
}

char* addSeparator(char* path) {
  toSlashes(path);
  const std::size_t n = strLength(path);
  // An empty path names the current directory and stays empty.
  if (n != 0 && path[n - 1] != ':' && path[n - 1] != '/') strCopy(path + n, "/");
  return path;
}

char* setExtension(char* path, const char* extension) {
  const std::size_t n = strLength(path);
  char* at = path + n;
  for (std::size_t i = n; i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') {
      at = path + i;
      break;
    }
  }
  strCopy(at, extension);
  return at;
}

}  // namespace lampo
