// Preloaded into a program under test (LD_PRELOAD): thread creation fails
// with EAGAIN once SHIM_THREADS threads have been made, as under a process
// limit that binds even root; every fsync, sync_file_range and rename
// (renameat2 too) is noted, in order, in the file SHIM_LOG; every thread
// made is noted by a line in the file SHIM_THREAD_LOG; a file whose name
// (the last part of the path) is SHIM_MISSING cannot be opened, as if
// removed meanwhile; with
// SHIM_COUNTS, the file calls the program makes are counted by kind and the
// counts written to that file when it ends; with SHIM_READ_FAIL=SIZE:OFFSET,
// reads of a regular file of SIZE bytes fail with EIO from OFFSET on, as on
// a bad sector, whatever thread reads. The header's checked form of open
// would be an inline function of the same name.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<long> threadsMade{0};

void note(const std::string& line, const char* variable = "SHIM_LOG") {
  const char* log = std::getenv(variable);
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool missing(const char* path) {
  const char* name = std::getenv("SHIM_MISSING");
  if (name == nullptr || path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (const char* most = std::getenv("SHIM_THREADS")) {
    if (threadsMade.fetch_add(1) >= std::atol(most)) return EAGAIN;
  }
  const int made = real(thread, attributes, start, argument);
  if (made == 0) note("thread\n", "SHIM_THREAD_LOG");
  return made;
}

// Files are named by their inode: the new archive has no name until it
// is linked in.
extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  struct stat st;
  note("fsync #" + std::to_string(::fstat(fd, &st) == 0 ? st.st_ino : 0) + "\n");
  return real(fd);
}

// The early writing out of a file: the range asked for.
extern "C" int sync_file_range(int fd, off64_t from, off64_t count, unsigned int flags) {
  static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  struct stat st;
  note("sync_file_range " + std::to_string(from) + " " + std::to_string(count) + " #" +
       std::to_string(::fstat(fd, &st) == 0 ? st.st_ino : 0) + "\n");
  return real(fd, from, count, flags);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  struct stat st;
  note(std::string("rename ") + from + " " + to + " #" + std::to_string(::lstat(from, &st) == 0 ? st.st_ino : 0) +
       "\n");
  return real(from, to);
}

// A new archive takes its name by a rename that never replaces.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  struct stat st;
  note(std::string("rename ") + from + " " + to + " #" +
       std::to_string(::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0) + "\n");
  return real(fromDir, from, toDir, to, flags);
}

// ---- Counting file calls -------------------------------------------------

namespace {

// Writes to standard output or error, or to the null device, are the
// console's: what -Q must not make.
enum Kind { kStat, kOpen, kClose, kWrite, kConsoleWrite, kRead, kTime, kDirectory, kAttribute, kOther, kKinds };
constexpr std::array<const char*, kKinds> kKindNames = {"stat", "open",      "close",     "write", "console-write",
                                                        "read", "time",      "directory", "attribute", "other"};
std::array<std::atomic<long>, kKinds> counted{};
const bool counting = std::getenv("SHIM_COUNTS") != nullptr;

void count(Kind kind) {
  if (counting) counted[kind].fetch_add(1, std::memory_order_relaxed);
}

int realFstat(int fd, struct stat* st) {
  static const auto real = next<int (*)(int, struct stat*)>("fstat");
  return real(fd, st);
}

bool isConsole(int fd) {
  if (fd == 1 || fd == 2) return true;
  struct stat st;
  return realFstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// Last of all, once the program's own exit work (its console's last block)
// is done.
__attribute__((destructor)) void reportCounts() {
  const char* path = std::getenv("SHIM_COUNTS");
  if (path == nullptr) return;
  std::string text;
  for (int k = 0; k < kKinds; ++k) text += std::string(kKindNames[k]) + " " + std::to_string(counted[k].load()) + "\n";
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
  static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  static const auto realClose = next<int (*)(int)>("close");
  const int fd = realOpen(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!realWrite(fd, text.data(), text.size());
  realClose(fd);
}

}  // namespace

extern "C" int stat(const char* path, struct stat* st) {
  static const auto real = next<int (*)(const char*, struct stat*)>("stat");
  count(kStat);
  return real(path, st);
}

extern "C" int lstat(const char* path, struct stat* st) {
  static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
  count(kStat);
  return real(path, st);
}

extern "C" int fstat(int fd, struct stat* st) {
  count(kStat);
  return realFstat(fd, st);
}

extern "C" int fstatat(int directory, const char* path, struct stat* st, int flags) {
  static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  count(kStat);
  return real(directory, path, st, flags);
}

// The programs open files by open alone.
extern "C" int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  count(kOpen);
  if (missing(path)) {
    errno = ENOENT;
    return -1;
  }
  return real(path, flags, mode);
}

extern "C" int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  count(kClose);
  return real(fd);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (counting) count(isConsole(fd) ? kConsoleWrite : kWrite);
  return real(fd, bytes, size);
}

extern "C" ssize_t read(int fd, void* bytes, size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  static const auto realLseek = next<off_t (*)(int, off_t, int)>("lseek");
  static const char* const fail = std::getenv("SHIM_READ_FAIL");
  count(kRead);
  struct stat st;
  if (fail != nullptr && size > 0 && realFstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == std::atoll(fail)) {
    const long long from = std::atoll(std::strchr(fail, ':') != nullptr ? std::strchr(fail, ':') + 1 : "0");
    const off_t at = realLseek(fd, 0, SEEK_CUR);
    if (at >= from) {
      errno = EIO;
      return -1;
    }
    if (at + static_cast<long long>(size) > from) size = static_cast<size_t>(from - at);
  }
  return real(fd, bytes, size);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  static const auto real = next<off_t (*)(int, off_t, int)>("lseek");
  count(kOther);
  return real(fd, offset, whence);
}

// Whatever the command, its one argument is passed on as the C library's
// own fcntl takes it.
extern "C" int fcntl(int fd, int command, ...) {
  static const auto real = next<int (*)(int, int, ...)>("fcntl");
  va_list arguments;
  va_start(arguments, command);
  void* const argument = va_arg(arguments, void*);
  va_end(arguments);
  count(kOther);
  return real(fd, command, argument);
}

extern "C" int futimens(int fd, const struct timespec times[2]) {
  static const auto real = next<int (*)(int, const struct timespec*)>("futimens");
  count(kTime);
  return real(fd, times);
}

extern "C" int utimensat(int directory, const char* path, const struct timespec times[2], int flags) {
  static const auto real = next<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
  count(kTime);
  return real(directory, path, times, flags);
}

extern "C" DIR* opendir(const char* path) {
  static const auto real = next<DIR* (*)(const char*)>("opendir");
  count(kDirectory);
  return real(path);
}

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  static const auto real = next<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr");
  count(kAttribute);
  return real(path, name, value, size);
}

extern "C" int unlink(const char* path) {
  static const auto real = next<int (*)(const char*)>("unlink");
  count(kOther);
  return real(path);
}

extern "C" ssize_t readlink(const char* path, char* text, size_t size) {
  static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("readlink");
  count(kOther);
  return real(path, text, size);
}
