// What the layer has read of each directory, for the case-insensitive lookup
// and the directory search. A directory is read again when its state
// (identity, modification and status change times, size, link count)
// differs from what was seen; the layer's own creates, renames and deletes
// are entered as they happen, so that making N files in one directory reads
// it once, not N times. Another program's change is never taken for ours:
// what was known is carried across our change only when it was compared
// with the directory during that change.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/internal.h"

namespace dos::detail {
namespace {

struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  struct timespec changed = {};
  off_t size = 0;
  nlink_t links = 0;
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec && size == o.size && links == o.links;
  }
};

struct Directory {
  Stamp stamp;
  // False when the read came so soon after the last change that a change in
  // the same clock tick (the same times) could be missed.
  bool settled = false;
  // The change of ours (see beginChange) during which the stamp was last
  // found to be the directory's.
  std::uint64_t checkedIn = 0;
  DirectoryNames names;
};

constexpr long long kSettleNanoseconds = 50'000'000;
// Times without nanoseconds may come from a file system that keeps whole
// seconds, or two (FAT).
constexpr long long kCoarseSettleNanoseconds = 2'000'000'000;

std::int64_t stampTick = 1;
std::uint64_t changeNumber = 1;

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

struct timespec coarsened(const struct timespec& t) {
  const long long at = nanoseconds(t);
  const long long kept = at - ((at % stampTick) + stampTick) % stampTick;
  return {static_cast<time_t>(kept / 1'000'000'000LL), static_cast<long>(kept % 1'000'000'000LL)};
}

// Whether a read made now is long enough after the directory's last change
// that any later change shows in its times.
bool longBefore(const Stamp& stamp) {
  const struct timespec& last =
      nanoseconds(stamp.changed) > nanoseconds(stamp.modified) ? stamp.changed : stamp.modified;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool coarse = stamp.changed.tv_nsec == 0 && stamp.modified.tv_nsec == 0;
  return nanoseconds(now) - nanoseconds(last) > (coarse ? kCoarseSettleNanoseconds : kSettleNanoseconds);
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
  stamp.modified = coarsened(st.st_mtim);
  stamp.changed = coarsened(st.st_ctim);
  stamp.size = st.st_size;
  stamp.links = st.st_nlink;
  return true;
}

// The directory holding a host path, and the path's last component.
std::pair<std::string, std::string> split(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(hostPath)};
  return {key(slash == 0 ? std::string_view("/") : hostPath.substr(0, slash)), std::string(hostPath.substr(slash + 1))};
}

// After the layer's own change in `directory`: the entry follows it when
// nothing else can have changed the directory, and is dropped otherwise.
Directory* changed(const std::string& directory) {
  auto found = cache().find(directory);
  if (found == cache().end()) return nullptr;
  Stamp now;
  if (!stampOf(directory, now)) {
    cache().erase(found);
    return nullptr;
  }
  Directory& d = found->second;
  if (d.stamp == now) return &d;  // our change left the directory as it was
  // Only a stamp compared with the directory during this change tells that
  // the new state is ours alone; one seen before (a question may have waited
  // since) may hide someone else's change.
  if (d.checkedIn != changeNumber) {
    cache().erase(found);
    return nullptr;
  }
  // Someone else's change in the same clock tick as ours would be missed;
  // creating a file the cache says is absent stays exclusive for that.
  d.stamp = now;
  d.settled = true;
  return &d;
}

}  // namespace

void beginChange() { ++changeNumber; }

void checkBeforeChange(std::string_view hostPath) {
  auto found = cache().find(split(hostPath).first);
  if (found == cache().end() || found->second.checkedIn == changeNumber) return;
  Stamp now;
  if (stampOf(found->first, now) && found->second.settled && found->second.stamp == now) {
    found->second.checkedIn = changeNumber;
  } else {
    cache().erase(found);
  }
}

void forgetDirectoryOf(std::string_view hostPath) { cache().erase(split(hostPath).first); }

std::size_t FoldHash::operator()(std::string_view name) const {
  std::size_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(lowerAscii(c))) * 1099511628211ull;
  return h;
}

bool FoldEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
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
  if (found != cache().end() && found->second.settled && found->second.stamp == now) {
    found->second.checkedIn = changeNumber;
    return &found->second.names;
  }
  DIR* dir = ::opendir(k.c_str());
  if (dir == nullptr) return nullptr;
  Directory fresh;
  fresh.stamp = now;
  fresh.settled = longBefore(now);
  fresh.checkedIn = changeNumber;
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

namespace dos {

void setTimeStampTick(std::int64_t nanoseconds) { detail::stampTick = nanoseconds < 1 ? 1 : nanoseconds; }

}  // namespace dos
