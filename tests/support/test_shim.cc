// Preloaded into a program under test (LD_PRELOAD): thread creation fails
// with EAGAIN once SHIM_THREADS threads have been made, as under a process
// limit that binds even root; every fsync and rename (renameat2 too) is
// noted, in order, in the file SHIM_LOG; with SHIM_READ_FAIL=SIZE:OFFSET,
// reads of a regular file of SIZE bytes fail with EIO from OFFSET on, as on
// a bad sector, whatever thread reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<long> threadsMade{0};

void note(const std::string& line) {
  const char* log = std::getenv("SHIM_LOG");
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

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  static const auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (const char* most = std::getenv("SHIM_THREADS")) {
    if (threadsMade.fetch_add(1) >= std::atol(most)) return EAGAIN;
  }
  return real(thread, attributes, start, argument);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  static const char* const fail = std::getenv("SHIM_READ_FAIL");
  struct stat st;
  if (fail != nullptr && count > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == std::atoll(fail)) {
    const long long from = std::atoll(std::strchr(fail, ':') != nullptr ? std::strchr(fail, ':') + 1 : "0");
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= from) {
      errno = EIO;
      return -1;
    }
    if (at + static_cast<long long>(count) > from) count = static_cast<size_t>(from - at);
  }
  return real(fd, buffer, count);
}

// Files are named by their inode: the new archive has no name until it
// is linked in.
extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  struct stat st;
  note("fsync #" + std::to_string(::fstat(fd, &st) == 0 ? st.st_ino : 0) + "\n");
  return real(fd);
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
