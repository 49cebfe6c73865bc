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

// lstat does not follow links, so a dangling symbolic link counts as an entry, and resolvePath
// keeps its exact spelling instead of searching for another case.
bool entryExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, unlike entryExists, so a link to a directory may stand in the middle of a
// path.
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
  // The set has no order, so the whole range is scanned for the smallest name: of "Readme" and
  // "README" the second wins, as 'E' sorts before 'e'. The result then does not depend on hashing.
  for (auto it = from; it != to; ++it)
    if (first == nullptr || *it < *first) first = &*it;
  return first == nullptr ? std::string() : *first;
}

bool hasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// An empty directory stands for the current one and gets no slash: "" and "a" give "a", not "/a".
std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

// The loop leaves at least one character, so "/a/b//" gives "b", while "/" keeps its slash and
// gives "".
std::string_view detail::baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool detail::resolvesToItself(std::string_view dosPath) {
  return !hasDrive(dosPath) && !equalsIgnoringCase(baseName(dosPath), "NUL");
}

// Walks the path one component at a time, matching each against the host directory reached so far.
// A missing last component is kept as spelled, so a path for a new file resolves too; a missing
// earlier one fails. `hostPath` is written only on success.
bool resolvePath(std::string_view dosPath, std::string& hostPath) {
  std::string current;  // the host directory reached so far; "" = cwd
  std::string_view rest = dosPath;
  if (hasDrive(rest)) {
    // Clearing bit 0x20 turns a letter to upper case, 'd' (0x64) to 'D' (0x44); hasDrive has made
    // sure it is a letter.
    char drive = static_cast<char>(rest[0] & ~0x20);
    rest.remove_prefix(2);
    if (drive != 'C') {
      const char variable[] = {'L', 'A', 'M', 'P', 'O', '_', 'D', 'R', 'I', 'V', 'E', '_', drive, '\0'};
      const char* root = std::getenv(variable);
      if (root == nullptr || *root == '\0') return false;
      // The slashes after the drive are dropped below, or the test for a leading '/' would replace
      // this root by "/". With a root of "/mnt/d", both "D:/a" and "D:a" give "/mnt/d/a".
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
    // Slashes alone may still follow, so in "a/b/" the component "b" is the last.
    bool last = rest.find_first_not_of('/') == std::string_view::npos;
    if (last && equalsIgnoringCase(component, "NUL")) {
      hostPath = "/dev/null";
      return true;
    }
    std::string candidate = joined(current, component);
    // An exact spelling wins over names that differ in case, and the directory's names are needed
    // only when there is none.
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

bool detail::absentInCache(std::string_view dosPath, std::string& hostPath) {
  std::size_t split = dosPath.find_last_of('/');
  // "C:NAME" has no slash but is split after the colon, into "C:" and "NAME".
  if (split == std::string_view::npos && dosPath.size() >= 2 && dosPath[1] == ':') split = 1;
  const std::string_view part = split == std::string_view::npos ? std::string_view() : dosPath.substr(0, split + 1);
  const std::string_view name = split == std::string_view::npos ? dosPath : dosPath.substr(split + 1);
  if (name.empty() || name == "." || name == ".." || equalsIgnoringCase(name, "NUL") ||
      name.find_first_of("*?") != std::string_view::npos)
    return false;
  // A directory part spelled as it stands resolves to itself: its one look
  // is the cache's own. Drives and a last component "NUL" resolve otherwise.
  std::string directory;
  const DirectoryNames* names = nullptr;
  if (part.empty()) {
    directory = ".";
    names = directoryNames(directory);
  } else {
    std::string_view exact = part;
    while (exact.size() > 1 && exact.back() == '/') exact.remove_suffix(1);
    const bool plain = !hasDrive(part) && !equalsIgnoringCase(baseName(exact), "NUL");
    if (plain) {
      directory = std::string(exact);
      names = directoryNames(directory);
    }
    // Reached for a drive or "NUL", and also when the directory could not be read as spelled,
    // perhaps because its case differs; resolvePath then finds the real spelling.
    if (names == nullptr) {
      if (!resolvePath(part, directory)) return false;
      names = directoryNames(directory);
    }
  }
  if (names == nullptr) return false;
  for (const std::string& spelling : searchSpellings(std::string(name))) {
    auto [from, to] = names->sameFold(spelling);
    if (from != to) return false;
  }
  // In the current directory the bare name is given, without "./", the same form resolvePath
  // yields.
  hostPath = directory == "." ? std::string(name) : joined(directory, name);
  return true;
}

}  // namespace dos
