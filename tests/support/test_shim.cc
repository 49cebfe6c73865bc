// Preloaded into a program under test (LD_PRELOAD): thread creation fails
// with EAGAIN once SHIM_THREADS threads have been made, as under a process
// limit that binds even root; every fsync and rename (renameat2 too) is
// noted, in order, in the file SHIM_LOG; every thread made is noted by a
// line in the file SHIM_THREAD_LOG; a file whose name (the last part of
// the path) is SHIM_MISSING cannot be opened, as if removed meanwhile.
// The header's checked form of open would be an inline function of the
// same name.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The programs open files by open alone.
extern "C" int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (missing(path)) {
    errno = ENOENT;
    return -1;
  }
  return real(path, flags, mode);
}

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
