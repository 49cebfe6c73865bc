// A file's pages sent to the disk early, on a thread of the layer's own, so
// that the sync that makes the file durable at the end finds little to do.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/dos.h"

namespace dos {
namespace {

// A request holds a descriptor of its own for the file: the caller's may be
// closed, and its number given to another file, before the request is met.
struct Request {
  int fd = -1;
  std::uint64_t from = 0;
  std::uint64_t count = 0;
};

// Requests come megabytes apart and each is met at once; one that finds
// this many still waiting is dropped, as the final sync writes its range
// all the same.
constexpr std::size_t kMostWaiting = 8;

std::atomic<void (*)(const FileIdentity&, std::uint64_t, std::uint64_t)> writeOutHook{nullptr};

// Allocation and the submission of the pages; the kernel does not wait for
// them to reach the disk. A failure is the final sync's to see; a pipe, a
// device or a file system without the call refuses it, which is no failure.
void startWriting(int fd, std::uint64_t from, std::uint64_t count) {
  struct stat st;
  if (const auto hook = writeOutHook.load(); hook != nullptr && ::fstat(fd, &st) == 0) {
    hook(FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}, from, count);
  }
  while (::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE) != 0 &&
         errno == EINTR) {
  }
}

// The thread and its queue. Neither is ever destroyed: the thread is
// detached and waits for requests until the process ends, which it never
// holds up.
struct Writer {
  pid_t owner = 0;  // a child made by fork has none of its parent's threads
  bool running = false;
  std::mutex mutex;
  std::condition_variable posted;
  std::condition_variable idle;
  std::deque<Request> waiting;
  bool busy = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      posted.wait(lock, [this] { return !waiting.empty(); });
      const Request request = waiting.front();
      waiting.pop_front();
      busy = true;
      lock.unlock();
      startWriting(request.fd, request.from, request.count);
      ::close(request.fd);
      lock.lock();
      busy = false;
      if (waiting.empty()) idle.notify_all();
    }
  }
};

std::mutex making;
Writer* writer = nullptr;

// The process's writer, its thread started on first use; nullptr when no
// thread can be made.
Writer* processWriter() {
  const std::lock_guard lock(making);
  const pid_t self = ::getpid();
  if (writer != nullptr && writer->owner == self) return writer->running ? writer : nullptr;
  writer = new Writer;
  writer->owner = self;
  // Made with every signal blocked, the thread keeps them so: breaks go to
  // the program's own threads.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    Writer* const made = writer;
    std::thread([made] { made->run(); }).detach();
    writer->running = true;
  } catch (const std::system_error&) {  // no thread to be had: nothing is written out early
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return writer->running ? writer : nullptr;
}

}  // namespace

void writeOut(Handle h, std::uint64_t from, std::uint64_t count, bool behind) {
  if (h < 0 || h == kPrinter || count == 0) return;
  if (!behind) {
    startWriting(h, from, count);
    return;
  }
  Writer* const w = processWriter();
  if (w == nullptr) return;
  const int fd = ::fcntl(h, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;  // closed already, or no descriptor free
  {
    const std::lock_guard lock(w->mutex);
    if (w->waiting.size() < kMostWaiting) {
      w->waiting.push_back(Request{fd, from, count});
      w->posted.notify_one();
      return;
    }
  }
  ::close(fd);
}

void setWriteOutHook(void (*hook)(const FileIdentity& file, std::uint64_t from, std::uint64_t count)) {
  writeOutHook.store(hook);
}

void waitForWriteOut() {
  Writer* w = nullptr;
  {
    const std::lock_guard lock(making);
    if (writer == nullptr || writer->owner != ::getpid() || !writer->running) return;
    w = writer;
  }
  std::unique_lock lock(w->mutex);
  w->idle.wait(lock, [w] { return w->waiting.empty() && !w->busy; });
}

}  // namespace dos
