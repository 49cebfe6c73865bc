// Disk space, drives, version and environment.
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dos.h"

namespace dos {
namespace {

// The cap fits in 31 bits, so the casts to 32 bits in diskFree lose nothing.
constexpr std::uint64_t kMostFreeBytes = 0x7FFFFFFF;
constexpr std::uint32_t kSector = 512;
// Descriptors the main thread may hold at once (standard handles, the
// archives, temporary and list files, directory searches); each worker
// holds at most one more, while it reads a file.
constexpr std::uint64_t kMainThreadHandles = 32;

// A whole decimal number from the environment; false when unset or not one.
bool numberFromEnvironment(const char* name, std::uint64_t& value) {
  // The first character must be a digit because strtoull would also take blanks and a sign, and
  // turn "-1" into a huge number. A number too large becomes the greatest 64-bit value, which the
  // callers then limit.
  const char* text = std::getenv(name);
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  if (*end != '\0') return false;
  value = parsed;
  return true;
}

bool measure(const char* path, std::uint64_t& freeBytes, std::uint64_t& clusterSize) {
  std::string host;
  if (!resolvePath(path, host)) return false;
  struct statvfs fs;
  if (::statvfs(host.c_str(), &fs) != 0) {
    // The path may name a file still to be made: ask its directory.
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::size_t slash = host.find_last_of('/');
    // "new" asks ".", "/new" asks "/" and "a/new" asks "a".
    host = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (::statvfs(host.c_str(), &fs) != 0) return false;
  }
  // statvfs counts f_bavail in units of f_frsize; f_bsize serves only where that is zero.
  std::uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fragment;
  clusterSize = fragment;
  return true;
}

}  // namespace

bool diskFree(const char* path, DiskFree& result) {
  std::uint64_t freeBytes = 0;
  std::uint64_t clusterSize = 0;
  bool freeGiven = numberFromEnvironment("LAMPO_DISK_FREE", freeBytes);
  bool clusterGiven = numberFromEnvironment("LAMPO_CLUSTER_SIZE", clusterSize) && clusterSize != 0;
  // With the free space given, the path is never looked at, so the call succeeds even for one that
  // does not resolve. The measured cluster size goes to its own variable so that it cannot
  // overwrite a given one.
  if (!freeGiven) {
    std::uint64_t measuredCluster = 0;
    if (!measure(path, freeBytes, measuredCluster)) return false;
    if (!clusterGiven) clusterSize = measuredCluster;
  } else if (!clusterGiven) {
    // Clusters of one byte report the given free space exactly, up to the cap.
    clusterSize = 1;
  }
  if (freeBytes > kMostFreeBytes) freeBytes = kMostFreeBytes;
  if (clusterSize > kMostFreeBytes) clusterSize = kMostFreeBytes;
  if (clusterSize == 0) clusterSize = 1;
  // A cluster of 4096 bytes becomes 8 sectors of 512; one of 1000 is no multiple of 512 and
  // becomes 1000 sectors of one byte, so the product stays exact. Free space is rounded down to
  // whole clusters.
  result.bytesPerSector = clusterSize % kSector == 0 ? kSector : 1;
  result.sectorsPerCluster = static_cast<std::uint32_t>(clusterSize / result.bytesPerSector);
  result.clustersAvailable = static_cast<std::uint32_t>(freeBytes / clusterSize);
  return true;
}

int currentDrive() { return 2; }

// Text that is not two numbers from 0 to 99 joined by a dot leaves the default version whole,
// never half replaced.
Version version() {
  Version v;
  const char* text = std::getenv("LAMPO_DOS_VERSION");
  if (text == nullptr) return v;
  char* end = nullptr;
  long major = std::strtol(text, &end, 10);
  if (end == text || *end != '.' || major < 0 || major > 99) return v;
  const char* minorText = end + 1;
  long minor = std::strtol(minorText, &end, 10);
  if (end == minorText || *end != '\0' || minor < 0 || minor > 99) return v;
  if (end - minorText == 1) minor *= 10;  // "3.3" is 3.30
  v.major = static_cast<int>(major);
  v.minor = static_cast<int>(minor);
  return v;
}

char switchChar() { return '-'; }

const char* getEnv(const char* name) { return std::getenv(name); }

unsigned threadCount() {
  std::uint64_t chosen = 0;
  if (!numberFromEnvironment("LAMPO_THREADS", chosen) || chosen < 1) chosen = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell, hence the lower bound of 1.
  chosen = std::clamp<std::uint64_t>(chosen, 1, kMostThreads);
  struct rlimit limit;
  if (chosen > 1 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // With a limit of 40 descriptors, 8 are spare, so 16 chosen threads become 8; a limit of 32 or
    // less leaves one thread.
    const std::uint64_t spare = limit.rlim_cur > kMainThreadHandles ? limit.rlim_cur - kMainThreadHandles : 0;
    chosen = std::clamp<std::uint64_t>(spare, 1, chosen);
  }
  return static_cast<unsigned>(chosen);
}

}  // namespace dos
