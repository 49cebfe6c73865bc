// What stands at a path: the identity of a file, symbolic links, and which
// entries a new file may replace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {

bool detail::mayCreateAt(const std::string& hostPath) {
  struct stat st;
  if (::lstat(hostPath.c_str(), &st) != 0) return true;  // nothing there yet
  // Opening a FIFO could block or feed a reader; a device or a socket is no
  // file to keep data in. A link is replaced, never followed.
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

bool fileIdentity(const char* path, FileIdentity& identity, bool followLinks) {
  std::string host;
  struct stat st;
  if (!resolvePath(path, host)) return false;
  if ((followLinks ? ::stat(host.c_str(), &st) : ::lstat(host.c_str(), &st)) != 0) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

bool isSymbolicLink(const char* path) {
  std::string host;
  struct stat st;
  return resolvePath(path, host) && ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::int64_t fileSize(Handle h) {
  struct stat st;
  return ::fstat(h, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

namespace {

void stampOf(const struct stat& st, FileStamp& stamp) {
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.changeTime = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
}

}  // namespace

bool fileStamp(Handle h, FileStamp& stamp) {
  struct stat st;
  if (::fstat(h, &st) != 0) return false;
  stampOf(st, stamp);
  return true;
}

bool copyWholeFile(const std::string& hostPath, FileCopy& copy,
                   const std::function<bool(std::size_t size)>& begin,
                   const std::function<bool(const std::uint8_t* bytes, std::size_t count)>& take) {
  // As openRead opens: a FIFO at the name cannot hang the open, and a
  // regular file reads the same with O_NONBLOCK as without.
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    toDosTime(static_cast<std::int64_t>(st.st_mtim.tv_sec), copy.date, copy.time);
    copy.size = static_cast<std::size_t>(st.st_size);
    ok = begin(copy.size);
  }
  // The size the open file had, no more: a read that fails stops short.
  std::array<std::uint8_t, 65536> chunk;
  for (std::size_t at = 0; ok && at < copy.size; at += chunk.size()) {
    const std::size_t want = std::min(chunk.size(), copy.size - at);
    ok = detail::readFully(fd, chunk.data(), want).count == want && take(chunk.data(), want);
  }
  ::close(fd);
  return ok;
}

bool fileStamp(const char* path, FileStamp& stamp) {
  std::string host;
  struct stat st;
  // As an open sees it: a link's target.
  if (!resolvePath(path, host) || ::stat(host.c_str(), &st) != 0) return false;
  stampOf(st, stamp);
  return true;
}

}  // namespace dos
