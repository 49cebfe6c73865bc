// DOS file handles on host descriptors.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>

#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

constexpr int kNewFileFlags = O_RDWR | O_CREAT | O_CLOEXEC;

int printerFd = -1;

std::mt19937& uniqueNames() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

int descriptorOf(Handle h) {
  if (h == kPrinter) return detail::printerDescriptor();
  return h;
}

bool isNullDevice(const std::string& hostPath) { return hostPath == "/dev/null"; }

// One descriptor on the null device serves every open of it, from its first
// to the end of the process: a run that tests thousands of members, or
// writes its messages there, spends no call on it. Nothing is written to it
// or read from it; it is never closed.
std::atomic<int> nullFd{-1};

// -1 when it cannot be opened (no descriptor free): the next open tries again.
int nullDescriptor() {
  static std::mutex opening;
  const std::lock_guard<std::mutex> lock(opening);
  int fd = nullFd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  do {
    fd = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) nullFd.store(fd, std::memory_order_release);
  return fd;
}

bool isNullDescriptor(int fd) { return fd >= 0 && fd == nullFd.load(std::memory_order_acquire); }

// What the layer knows of its own descriptors. A file it made new itself,
// exclusively, is a regular file, never a terminal, so a write to it leaves
// the console block to wait as a read does, and its time is set without a
// look at its type. A regular file openRead gave is read without a second
// read after a short one (a short count is its end), and until it is read,
// moved or closed its time is the one its open saw: the file may have been
// changed since, but an earlier stamp only makes a later change show.
constexpr int kTrackedDescriptors = 4096;
struct Descriptor {
  std::atomic<bool> madeNew{false};
  std::atomic<bool> regular{false};
  std::atomic<bool> timeKnown{false};
  std::atomic<std::int64_t> modified{0};
};
std::array<Descriptor, kTrackedDescriptors> descriptors{};

Descriptor* tracked(int fd) { return fd >= 0 && fd < kTrackedDescriptors ? &descriptors[fd] : nullptr; }

void noteMadeNew(int fd, bool made) {
  if (Descriptor* d = tracked(fd)) d->madeNew.store(made, std::memory_order_relaxed);
}

bool isMadeNew(int fd) {
  const Descriptor* d = tracked(fd);
  return d != nullptr && d->madeNew.load(std::memory_order_relaxed);
}

void noteOpenedRegular(int fd, const struct stat& st) {
  Descriptor* d = tracked(fd);
  if (d == nullptr) return;
  d->modified.store(static_cast<std::int64_t>(st.st_mtim.tv_sec), std::memory_order_relaxed);
  d->timeKnown.store(true, std::memory_order_relaxed);
  d->regular.store(true, std::memory_order_relaxed);
}

void forgetOpenTime(int fd) {
  if (Descriptor* d = tracked(fd)) d->timeKnown.store(false, std::memory_order_relaxed);
}

void forgetDescriptor(int fd) {
  Descriptor* d = tracked(fd);
  if (d == nullptr) return;
  d->madeNew.store(false, std::memory_order_relaxed);
  d->regular.store(false, std::memory_order_relaxed);
  d->timeKnown.store(false, std::memory_order_relaxed);
}

bool isOpenedRegular(int fd) {
  const Descriptor* d = tracked(fd);
  return d != nullptr && d->regular.load(std::memory_order_relaxed);
}

// Opens a new file at `host` exclusively (never through a symbolic link)
// and enters it into the directory cache; -1 with errno set on failure.
// Something found at the name makes its directory be read again on the next
// lookup: another program may have made it since the directory was read.
int openExclusive(const std::string& host, mode_t mode) {
  const int fd = ::open(host.c_str(), kNewFileFlags | O_EXCL | O_NOFOLLOW | O_NOCTTY, mode);
  if (fd < 0) {
    if (errno == EEXIST) detail::forgetDirectoryOf(host);
    return -1;
  }
  detail::noteCreated(host);
  noteMadeNew(fd, true);
  return fd;
}

void (*absentNameHook)(const char* hostPath) = nullptr;

// Attributes asked for at creation; plain files need nothing more.
void applyCreationAttributes(const char* path, std::uint8_t attributes) {
  if ((attributes & (kReadOnly | kHidden | kSystem)) != 0) setAttributes(path, attributes);
}

// Started with a standard descriptor closed, the first file opened would
// take its number: messages would land in an archive, key reads would read
// a file. The null device fills the gap before anything is opened.
struct StandardDescriptors {
  StandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      // The lowest free number is `fd`, as the lower ones are filled.
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
} standardDescriptors;

}  // namespace

int detail::printerDescriptor() {
  if (printerFd >= 0) return printerFd;
  const char* named = std::getenv("LAMPO_PRINTER");
  bool given = named != nullptr && *named != '\0';
  const char* path = given ? named : "/dev/lp0";
  // A file named by the user may not exist yet; the default device is never
  // created as a plain file.
  int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | (given ? O_CREAT : 0);
  do {
    printerFd = ::open(path, flags, 0666);
  } while (printerFd < 0 && errno == EINTR);
  return printerFd;
}

void detail::closePrinter() {
  if (printerFd >= 0) ::close(printerFd);
  printerFd = -1;
}

bool openPrinter() { return detail::printerDescriptor() >= 0; }

namespace {

// Non-blocking, so that a FIFO at the name cannot hang the open.
int openForReading(const char* host) {
  return ::open(host, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

OpenResult openNullDevice() {
  const int fd = nullDescriptor();
  return fd < 0 ? OpenResult{kNoHandle, OpenError::Refused} : OpenResult{fd, OpenError::None};
}

}  // namespace

OpenResult openRead(const char* path, int /*mode*/) {
  // Each component found by its exact name is what the resolution keeps,
  // so what an open of the name as given finds is what the resolution would
  // open. A regular file is read; anything else there is refused, unless
  // the name resolves to the null device, without a second open. Where the
  // open finds nothing (another case, a dangling link), the resolution
  // decides.
  if (detail::resolvesToItself(path)) {
    const int fd = openForReading(path);
    if (fd >= 0) {
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        noteOpenedRegular(fd, st);
        return {fd, OpenError::None};
      }
      ::close(fd);
      std::string host;
      if (!resolvePath(path, host)) return {kNoHandle, OpenError::Missing};
      if (!isNullDevice(host)) return {kNoHandle, OpenError::Refused};
      return openNullDevice();
    }
  }
  std::string host;
  if (!resolvePath(path, host)) return {kNoHandle, OpenError::Missing};
  if (isNullDevice(host)) return openNullDevice();
  // Only regular files (and the null device) are read.
  int fd = openForReading(host.c_str());
  if (fd < 0) {
    return {kNoHandle, errno == ENOENT || errno == ENOTDIR ? OpenError::Missing : OpenError::Refused};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || isNullDevice(host))) {
    ::close(fd);
    return {kNoHandle, OpenError::Refused};
  }
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK changes nothing for a regular file.
    noteOpenedRegular(fd, st);
  } else {
    // Of the flags F_SETFL changes, the open set O_NONBLOCK alone.
    ::fcntl(fd, F_SETFL, 0);
  }
  return {fd, OpenError::None};
}

Handle openReadWrite(const char* path) {
  std::string host;
  if (!resolvePath(path, host)) return kNoHandle;
  if (isNullDevice(host)) return nullDescriptor();
  int fd = ::open(host.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? kNoHandle : fd;
}

Handle create(const char* path, std::uint8_t attributes) {
  detail::beginChange();
  std::string host;
  if (!resolvePath(path, host)) return kNoHandle;
  if (isNullDevice(host)) return nullDescriptor();
  if (!detail::mayCreateAt(host)) return kNoHandle;
  // A symbolic link in the way is replaced by the new file, never written
  // through: the name may be a temporary file in a shared directory.
  int fd = ::open(host.c_str(), kNewFileFlags | O_TRUNC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd < 0 && errno == ELOOP) {
    struct stat st;
    const bool link = ::lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (link) detail::checkBeforeChange(host);
    if (link && ::unlink(host.c_str()) == 0) {
      fd = ::open(host.c_str(), kNewFileFlags | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
    }
  }
  if (fd < 0) return kNoHandle;
  detail::noteCreated(host);
  applyCreationAttributes(path, attributes);
  return fd;
}

CreateResult createNew(const char* path, Handle& handle, std::uint8_t attributes) {
  handle = kNoHandle;
  detail::beginChange();
  std::string host;
  if (!resolvePath(path, host)) return CreateResult::Failed;
  // The name may exist under another case: that counts as existing.
  const int fd = openExclusive(host, 0666);
  if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
  applyCreationAttributes(path, attributes);
  handle = fd;
  return CreateResult::Created;
}

Handle createWhereAbsent(const char* path) {
  detail::beginChange();
  std::string host;
  if (!detail::absentInCache(path, host)) return kNoHandle;
  if (absentNameHook != nullptr) absentNameHook(host.c_str());
  const int fd = openExclusive(host, 0666);
  return fd < 0 ? kNoHandle : fd;
}

void setAbsentNameHook(void (*hook)(const char* hostPath)) { absentNameHook = hook; }

Handle createUnique(std::string& directory, std::uint8_t attributes) {
  detail::beginChange();
  std::string host;
  if (directory.empty()) {
    host = ".";
  } else if (!resolvePath(directory, host)) {
    return kNoHandle;
  }
  if (host.back() != '/') host += '/';
  if (!directory.empty() && directory.back() != '/' && directory.back() != ':') directory += '/';
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(uniqueNames()()));
    std::string candidate = host + name;
    detail::checkBeforeChange(candidate);
    int fd = ::open(candidate.c_str(), kNewFileFlags | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      detail::noteCreated(candidate);
      directory += name;
      applyCreationAttributes(directory.c_str(), attributes);
      return fd;
    }
    if (errno != EEXIST) return kNoHandle;
  }
  return kNoHandle;
}

void seedUniqueNames(std::uint32_t seed) { uniqueNames().seed(seed); }

void close(Handle h) {
  if (h == kStdOut) flushConsole();
  if (h == kPrinter) {
    detail::closePrinter();
  } else if (h > 2 && !isNullDescriptor(h)) {  // the standard descriptors stay open for the messages
    forgetDescriptor(h);
    ::close(h);
  }
}

ReadResult detail::readFully(int fd, void* buffer, std::size_t count, bool shortIsEnd) {
  // The kernel gives no more than this in one read, end or not.
  constexpr std::size_t kLargestRead = 0x7ffff000;
  auto* bytes = static_cast<unsigned char*>(buffer);
  ReadResult result;
  while (result.count < count) {
    const std::size_t want = count - result.count;
    ssize_t n = ::read(fd, bytes + result.count, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.failed = true;
    if (n <= 0) break;
    result.count += static_cast<std::size_t>(n);
    if (shortIsEnd && static_cast<std::size_t>(n) < want && n < static_cast<ssize_t>(kLargestRead)) break;
  }
  return result;
}

ReadResult read(Handle h, void* buffer, std::size_t count) {
  detail::flushConsoleIfWaiting();
  if (isNullDescriptor(h)) return {};
  const int fd = descriptorOf(h);
  if (!isOpenedRegular(fd)) return detail::readFully(fd, buffer, count);
  forgetOpenTime(fd);
  return detail::readFully(fd, buffer, count, true);
}

bool readEndsShort(Handle h) { return !isNullDescriptor(h) && isOpenedRegular(descriptorOf(h)); }

std::size_t write(Handle h, const void* buffer, std::size_t count) {
  if (h == kStdOut) return detail::consoleWrite(buffer, count);
  // The console's bytes go out before any other handle's, which may reach
  // the same terminal; neither the null device nor a file made new can.
  if (isNullDescriptor(h) || isMadeNew(h)) {
    detail::flushConsoleIfWaiting();
  } else {
    flushConsole();
  }
  return writeFile(h, buffer, count);
}

Handle duplicate(Handle h) {
  if (h < 0 || h == kPrinter) return kNoHandle;
  const int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHandle : fd;
}

std::size_t writeFile(Handle h, const void* buffer, std::size_t count) {
  if (isNullDescriptor(h)) return count;
  int fd = descriptorOf(h);
  if (fd < 0) return 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // ENOSPC, EFBIG, EIO...: a short count is a full disk
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t seek(Handle h, std::int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  forgetOpenTime(descriptorOf(h));
  off_t position = ::lseek(descriptorOf(h), static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool sync(Handle h) {
  int fd = descriptorOf(h);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // Devices and pipes have nothing to make durable.
  return rc == 0 || errno == EINVAL || errno == EROFS;
}

bool remove(const char* path) {
  detail::beginChange();
  std::string host;
  if (!resolvePath(path, host) || isNullDevice(host)) return false;
  // DOS refuses to delete a read-only file.
  struct stat st;
  if (::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    return false;
  }
  detail::checkBeforeChange(host);
  if (::unlink(host.c_str()) != 0) return false;
  detail::noteRemoved(host);
  return true;
}

bool rename(const char* from, const char* to) {
  detail::beginChange();
  std::string hostFrom, hostTo;
  if (!resolvePath(from, hostFrom) || !resolvePath(to, hostTo)) return false;
  if (isNullDevice(hostFrom) || isNullDevice(hostTo)) return false;
  detail::checkBeforeChange(hostFrom);
  detail::checkBeforeChange(hostTo);
  if (::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return false;
  detail::noteRenamed(hostFrom, hostTo);
  return true;
}

bool makeDirectory(const char* path) {
  std::string host;
  if (!resolvePath(path, host) || isNullDevice(host)) return false;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (::mkdir(host.c_str(), 0777) != 0) return false;
  detail::noteCreated(host);
  return true;
}

// ---- Temporary files and the update lock ------------------------------------

Handle createUnnamedFile(const std::string& hostDirectory) {
  const std::string directory = hostDirectory.empty() ? "." : hostDirectory;
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd < 0 ? kNoHandle : fd;
  // Where the file system cannot: a name no other thread or run picks, gone
  // at once. The shared generator is the main thread's.
  static std::atomic<std::uint32_t> serial{0};
  const std::string base = directory + (directory.back() == '/' ? "" : "/") + ".lampo-" +
                           std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = base + std::to_string(serial.fetch_add(1));
    const int named = ::open(name.c_str(), kNewFileFlags | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (named >= 0) {
      ::unlink(name.c_str());
      return named;
    }
    if (errno != EEXIST) break;
  }
  return kNoHandle;
}

ReadResult readAt(Handle h, void* buffer, std::size_t count, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  ReadResult result;
  while (result.count < count) {
    const ssize_t n = ::pread(h, bytes + result.count, count - result.count,
                              static_cast<off_t>(offset + result.count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result.failed = true;
    if (n <= 0) break;
    result.count += static_cast<std::size_t>(n);
  }
  return result;
}

std::size_t writeAt(Handle h, const void* buffer, std::size_t count, std::uint64_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(h, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

namespace {

bool sameEntry(int fd, const std::string& host) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(host.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Makes the file at `host` already locked: an unnamed file, locked, then
// linked in under the name, so that no other run ever finds it unlocked and
// takes it for one left behind. -1 with errno set when that fails; EEXIST
// when the name is taken. Where the file system or /proc cannot do it, the
// file is created by name and locked right after (ENOTSUP from here).
int createLocked(const std::string& host) {
  const std::size_t slash = host.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : host.substr(0, slash + 1);
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::linkat(AT_FDCWD, self, AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return fd;
    }
    const int error = errno;
    ::close(fd);
    if (error == EEXIST) {
      errno = EEXIST;
      return -1;
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

void (*staleTempHook)() = nullptr;

}  // namespace

void setStaleTempHook(void (*hook)()) { staleTempHook = hook; }

TempResult createLockedTemp(const char* path, Handle& handle, std::string& hostPath) {
  handle = kNoHandle;
  std::string host;
  if (!resolvePath(path, host) || isNullDevice(host)) return TempResult::Failed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // Each step is a change of its own: another run may act between them.
    detail::beginChange();
    detail::checkBeforeChange(host);
    int fd = createLocked(host);
    if (fd >= 0) {
      detail::noteCreated(host);
      // Without the unnamed file, another run may have taken the new file for
      // a stale one and removed it before the lock was ours.
      if (sameEntry(fd, host)) {
        handle = fd;
        hostPath = host;
        return TempResult::Created;
      }
      ::close(fd);
      continue;
    }
    if (errno == EAGAIN) continue;
    if (errno != EEXIST) return TempResult::Failed;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return TempResult::NotOurs;
    fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    if (staleTempHook != nullptr) staleTempHook();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      return error == EWOULDBLOCK ? TempResult::Busy : TempResult::Failed;
    }
    // Left behind by a run that ended: only a lock holder removes the name.
    detail::beginChange();
    detail::checkBeforeChange(host);
    if (sameEntry(fd, host) && ::unlink(host.c_str()) == 0) detail::noteRemoved(host);
    ::close(fd);
  }
  return TempResult::Failed;
}

bool truncateFile(Handle h, std::int64_t size) {
  int rc;
  do {
    rc = ::ftruncate(descriptorOf(h), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

namespace {

// rename(2) that never replaces an entry at `to`; where the file system
// cannot do that in one step, a link and an unlink do it.
bool renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

}  // namespace

bool replaceKeepingMetadata(const char* from, const char* to, bool onlyNew) {
  detail::beginChange();
  std::string hostFrom, hostTo;
  if (!resolvePath(from, hostFrom) || !resolvePath(to, hostTo)) return false;
  if (isNullDevice(hostFrom) || isNullDevice(hostTo)) return false;
  detail::checkBeforeChange(hostFrom);
  detail::checkBeforeChange(hostTo);
  struct stat old;
  if (!onlyNew && ::stat(hostTo.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Owner and group only where this process may give them. A set-user
    // or set-group bit stays only with the owner or group it was for,
    // never handed to this process's own.
    mode_t mode = old.st_mode & 07777;
    if (::chown(hostFrom.c_str(), old.st_uid, old.st_gid) != 0) {
      const bool groupKept = ::chown(hostFrom.c_str(), static_cast<uid_t>(-1), old.st_gid) == 0;
      struct stat now;
      if (::stat(hostFrom.c_str(), &now) != 0 || now.st_uid != old.st_uid) mode &= ~mode_t{S_ISUID};
      if (!groupKept) mode &= ~mode_t{S_ISGID};
    }
    ::chmod(hostFrom.c_str(), mode);
  } else {
    // A new file gets the mode a created one would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(hostFrom.c_str(), 0666 & ~mask);
  }
  if (onlyNew ? !renameNoReplace(hostFrom.c_str(), hostTo.c_str())
              : ::rename(hostFrom.c_str(), hostTo.c_str()) != 0) {
    if (errno == EEXIST) detail::forgetDirectoryOf(hostTo);
    return false;
  }
  detail::noteRenamed(hostFrom, hostTo);
  return true;
}

bool linkTarget(const char* path, std::string& target) {
  std::string host;
  if (!resolvePath(path, host)) return false;
  // Link by link, so that a relative link gives a path as short as it is.
  bool followed = false;
  for (int depth = 0; depth < 32; ++depth) {
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
      target = host;
      return followed;
    }
    char text[4096];
    ssize_t n = ::readlink(host.c_str(), text, sizeof text - 1);
    if (n <= 0) return false;
    std::string next(text, static_cast<std::size_t>(n));
    if (next.front() != '/') {
      std::size_t slash = host.find_last_of('/');
      if (slash != std::string::npos) next = host.substr(0, slash + 1) + next;
    }
    host = std::move(next);
    followed = true;
  }
  return false;
}

// ---- DOS date and time -------------------------------------------------------

namespace {

// With TZ unset the C library looks at /etc/localtime again at every
// conversion from local time, a stat for each file whose time is set; the
// zone named by that file's path is the same zone, read once. Set before
// main, while no other thread can read the environment.
struct LocalZone {
  LocalZone() {
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  }
} localZone;

}  // namespace

void toDosTime(std::int64_t unixSeconds, std::uint16_t& date, std::uint16_t& time) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) {
    local = std::tm{};
    local.tm_year = unixSeconds < 0 ? 0 : 300;
  }
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  if (year > 2107) {
    date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
}

std::int64_t fromDosTime(std::uint16_t date, std::uint16_t time) {
  std::tm local{};
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

bool getFileTime(Handle h, std::uint16_t& date, std::uint16_t& time) {
  const int fd = descriptorOf(h);
  if (const Descriptor* d = tracked(fd); d != nullptr && d->timeKnown.load(std::memory_order_relaxed)) {
    toDosTime(d->modified.load(std::memory_order_relaxed), date, time);
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  toDosTime(static_cast<std::int64_t>(st.st_mtim.tv_sec), date, time);
  return true;
}

bool setFileTime(Handle h, std::uint16_t date, std::uint16_t time) {
  if (isNullDescriptor(h)) return true;
  int fd = descriptorOf(h);
  if (!isMadeNew(fd)) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    // Devices (the printer) keep their times.
    if (!S_ISREG(st.st_mode)) return true;
  }
  struct timespec times[2];
  times[0].tv_sec = static_cast<std::time_t>(fromDosTime(date, time));
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::futimens(fd, times) == 0;
}

}  // namespace dos
