// DOS attribute bytes on host files.
//
// Read-only and directory come from the mode; hidden, system and the archive
// bit's "cleared" record live in the extended attribute user.lampo.dos as
// text: "<hex attribute byte>" or, once the archive bit has been cleared,
// "<hex byte> <mtime seconds>.<nanoseconds> <size>". On FAT the kernel's own
// attribute byte is used.
#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

constexpr char kXattrName[] = "user.lampo.dos";
constexpr std::uint8_t kStoredBits = kHidden | kSystem;
constexpr long kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC

struct StoredAttributes {
  bool present = false;
  std::uint8_t bits = 0;
  bool archiveCleared = false;
  std::int64_t seconds = 0;
  long nanoseconds = 0;
  std::uint64_t size = 0;
};

StoredAttributes readStored(const char* hostPath) {
  StoredAttributes stored;
  char value[96];
  ssize_t n = ::getxattr(hostPath, kXattrName, value, sizeof value - 1);
  if (n <= 0) return stored;
  value[n] = '\0';
  unsigned bits = 0;
  int fields = std::sscanf(value, "%x %" SCNd64 ".%ld %" SCNu64, &bits, &stored.seconds,
                           &stored.nanoseconds, &stored.size);
  if (fields < 1) return stored;
  stored.present = true;
  stored.bits = static_cast<std::uint8_t>(bits) & kStoredBits;
  stored.archiveCleared = fields == 4;
  return stored;
}

bool onFat(const char* hostPath) {
  struct statfs fs;
  return ::statfs(hostPath, &fs) == 0 && fs.f_type == kFatMagic;
}

// Whether the entry of `st` lies on FAT: the type of the file system of its
// device, as a search has seen it or asked now. A failed question is asked
// again for the next entry.
bool onFat(const char* hostPath, const struct stat& st, FindData::FatSeen* seen) {
  if (seen == nullptr) return onFat(hostPath);
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  if (seen->known && seen->device == device) return seen->fat;
  struct statfs fs;
  if (::statfs(hostPath, &fs) != 0) return false;
  *seen = FindData::FatSeen{true, fs.f_type == kFatMagic, device};
  return seen->fat;
}

// The FAT attribute byte through the kernel; false when not available.
bool fatAttributes(const char* hostPath, const struct stat& st, FindData::FatSeen* seen,
                   std::uint8_t& attributes) {
  if (!onFat(hostPath, st, seen)) return false;
  int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint32_t value = 0;
  bool ok = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &value) == 0;
  ::close(fd);
  if (ok) attributes = static_cast<std::uint8_t>(value);
  return ok;
}

bool setFatAttributes(const char* hostPath, std::uint8_t attributes, bool& done) {
  done = false;
  if (!onFat(hostPath)) return false;
  int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint32_t value = attributes & (kReadOnly | kHidden | kSystem | kArchive);
  done = true;
  bool ok = ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &value) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::uint8_t detail::attributesOf(const char* hostPath, std::string_view name, const struct stat& st,
                                  FindData::FatSeen* seen) {
  std::uint8_t fat = 0;
  if (fatAttributes(hostPath, st, seen, fat)) return fat;
  std::uint8_t attributes = 0;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kReadOnly;
  if (S_ISDIR(st.st_mode)) attributes |= kDirectory;
  if (!name.empty() && name.front() == '.' && name != "." && name != "..") attributes |= kHidden;
  StoredAttributes stored = readStored(hostPath);
  attributes |= stored.bits;
  bool unchanged = stored.archiveCleared && stored.seconds == st.st_mtim.tv_sec &&
                   stored.nanoseconds == st.st_mtim.tv_nsec &&
                   stored.size == static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode) && !unchanged) attributes |= kArchive;
  return attributes;
}

bool getAttributes(const char* path, std::uint8_t& attributes) {
  std::string host;
  if (!resolvePath(path, host)) return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  attributes = detail::attributesOf(host.c_str(), detail::baseName(host), st);
  return true;
}

bool setAttributes(const char* path, std::uint8_t attributes) {
  std::string host;
  if (!resolvePath(path, host) || host == "/dev/null") return false;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  bool handled = false;
  bool fatOk = setFatAttributes(host.c_str(), attributes, handled);
  if (handled) return fatOk;

  mode_t writable = st.st_mode | S_IWUSR;
  mode_t wanted = (attributes & kReadOnly) ? (st.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : writable;
  wanted &= 07777;
  // Extended attributes of the user class need write access to the file.
  bool lent = (st.st_mode & S_IWUSR) == 0;
  if (lent && ::chmod(host.c_str(), writable & 07777) != 0) return false;

  bool ok;
  std::uint8_t stored = attributes & kStoredBits;
  if (S_ISDIR(st.st_mode)) attributes |= kArchive;  // directories carry no archive bit
  if (stored == 0 && (attributes & kArchive)) {
    ok = ::removexattr(host.c_str(), kXattrName) == 0 || errno == ENODATA || errno == ENOTSUP;
  } else {
    char value[96];
    int length;
    if (attributes & kArchive) {
      length = std::snprintf(value, sizeof value, "%02x", stored);
    } else {
      length = std::snprintf(value, sizeof value, "%02x %" PRId64 ".%ld %" PRIu64, stored,
                             static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                             static_cast<std::uint64_t>(st.st_size));
    }
    ok = ::setxattr(host.c_str(), kXattrName, value, static_cast<std::size_t>(length), 0) == 0;
  }
  if (::chmod(host.c_str(), wanted) != 0) ok = false;
  return ok;
}

}  // namespace dos
