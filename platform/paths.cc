// DOS paths on the host tree: drives and case-insensitive names.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `directory` that equals `name` ignoring ASCII case, the first
// in byte order when several do; empty when none does.
std::string findIgnoringCase(const std::string& directory, std::string_view name) {
  const detail::DirectoryNames* names = detail::directoryNames(directory);
  if (names == nullptr) return {};
  const std::string* first = nullptr;
  auto [from, to] = names->sameFold(std::string(name));
  for (auto it = from; it != to; ++it)
    if (first == nullptr || *it < *first) first = &*it;
  return first == nullptr ? std::string() : *first;
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string_view detail::baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool resolvePath(std::string_view dosPath, std::string& hostPath) {
  std::string current;  // the host directory reached so far; "" = cwd
  std::string_view rest = dosPath;
  bool hasDrive = rest.size() >= 2 && rest[1] == ':' &&
                  ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (hasDrive) {
    char drive = static_cast<char>(rest[0] & ~0x20);
    rest.remove_prefix(2);
    if (drive != 'C') {
      const char variable[] = {'L', 'A', 'M', 'P', 'O', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
      const char* root = std::getenv(variable);
      if (root == nullptr || *root == '\0') return false;
      current = root;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
  } else if (rest.empty()) {
    return false;
  }
  if (!rest.empty() && rest.front() == '/') current = "/";
  bool trailingSlash = !rest.empty() && rest.back() == '/';

  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty()) continue;
    bool last = rest.find_first_not_of('/') == std::string_view::npos;
    if (last && equalsIgnoringCase(component, "NUL")) {
      hostPath = "/dev/null";
      return true;
    }
    std::string candidate = joined(current, component);
    if (component != "." && component != ".." && !entryExists(candidate)) {
      std::string match = findIgnoringCase(current, component);
      if (!match.empty()) {
        candidate = joined(current, match);
      } else if (!last) {
        return false;
      }
    }
    if (!last && !isDirectory(candidate)) return false;
    current = std::move(candidate);
  }
  if (current.empty()) current = ".";
  if (trailingSlash && current.back() != '/') current += '/';
  hostPath = std::move(current);
  return true;
}

}  // namespace dos
