// What the layer has read of each directory, for the case-insensitive lookup
// and the directory search. A directory is read again when its identity or
// modification time differs from what was seen; the layer's own creates,
// renames and deletes are entered as they happen, so that making N files in
// one directory reads it once, not N times.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/internal.h"

namespace dos::detail {
namespace {

struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

struct Directory {
  Stamp stamp;
  // False when the read came so soon after the last change that a change in
  // the same clock tick (the same modification time) could be missed.
  bool settled = false;
  DirectoryNames names;
};

constexpr long long kSettleNanoseconds = 50'000'000;

bool longBefore(const struct timespec& modified) {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long age = (static_cast<long long>(now.tv_sec) - modified.tv_sec) * 1'000'000'000LL +
                        (now.tv_nsec - modified.tv_nsec);
  return age > kSettleNanoseconds;
}

std::unordered_map<std::string, Directory>& cache() {
  static std::unordered_map<std::string, Directory> directories;
  return directories;
}

std::string key(std::string_view directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.remove_suffix(1);
  return directory.empty() ? std::string(".") : std::string(directory);
}

bool stampOf(const std::string& directory, Stamp& stamp) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified = st.st_mtim;
  return true;
}

// The directory holding a host path, and the path's last component.
std::pair<std::string, std::string> split(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(hostPath)};
  return {key(slash == 0 ? std::string_view("/") : hostPath.substr(0, slash)), std::string(hostPath.substr(slash + 1))};
}

// After the layer's own change in `directory`: the entry follows it when
// it was up to date, and is dropped otherwise.
Directory* changed(const std::string& directory) {
  auto found = cache().find(directory);
  if (found == cache().end()) return nullptr;
  Stamp now;
  if (!stampOf(directory, now)) {
    cache().erase(found);
    return nullptr;
  }
  // The change is ours and what was read stays true beside it; someone
  // else's change within the same clock tick would be missed, as after any
  // read.
  found->second.stamp = now;
  found->second.settled = true;
  return &found->second;
}

}  // namespace

namespace {
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::size_t FoldHash::operator()(std::string_view name) const {
  std::size_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(folded(c))) * 1099511628211ull;
  return h;
}

bool FoldEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

void DirectoryNames::add(const std::string& name) {
  auto [first, last] = names.equal_range(name);
  for (auto it = first; it != last; ++it)
    if (*it == name) return;
  names.insert(name);
}

void DirectoryNames::erase(const std::string& name) {
  auto [first, last] = names.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (*it == name) {
      names.erase(it);
      return;
    }
  }
}

const DirectoryNames* directoryNames(std::string_view directory) {
  const std::string k = key(directory);
  Stamp now;
  if (!stampOf(k, now)) {
    cache().erase(k);
    return nullptr;
  }
  auto found = cache().find(k);
  if (found != cache().end() && found->second.settled && found->second.stamp == now) return &found->second.names;
  DIR* dir = ::opendir(k.c_str());
  if (dir == nullptr) return nullptr;
  Directory fresh;
  fresh.stamp = now;
  fresh.settled = longBefore(now.modified);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") fresh.names.add(std::string(name));
  }
  ::closedir(dir);
  Directory& stored = cache()[k];
  stored = std::move(fresh);
  return &stored.names;
}

void noteCreated(std::string_view hostPath) {
  auto [directory, name] = split(hostPath);
  if (Directory* d = changed(directory)) d->names.add(name);
}

void noteRemoved(std::string_view hostPath) {
  auto [directory, name] = split(hostPath);
  if (Directory* d = changed(directory)) d->names.erase(name);
}

void noteRenamed(std::string_view from, std::string_view to) {
  noteRemoved(from);
  noteCreated(to);
}

}  // namespace dos::detail
