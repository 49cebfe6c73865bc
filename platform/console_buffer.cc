// Console output in blocks: what goes to standard output is gathered and
// written when the block is full, and before anything the user could be
// waiting on (a key or line read, a write elsewhere, a break, the end of the
// process, a read once the bytes have waited long). Bytes and their order
// stay as written.
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

constexpr std::size_t kBlock = 4096;
std::array<char, kBlock> pending;
std::size_t pendingCount = 0;
struct timespec pendingSince = {};
bool writeFailed = false;

// Long enough for a listing to fill whole blocks, short enough that a word
// written before long work shows at once.
constexpr long long kMostWaitNanoseconds = 100'000'000;

std::size_t writeAll(const char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(1, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < count) writeFailed = true;
  return done;
}

// Whatever is left goes out when the process ends normally.
struct FlushAtExit {
  ~FlushAtExit() { flushConsole(); }
} flushAtExit;

}  // namespace

bool flushConsole() {
  const std::size_t count = pendingCount;
  pendingCount = 0;
  return count == 0 || writeAll(pending.data(), count) == count;
}

bool consoleWriteFailed() { return writeFailed; }

void detail::flushConsoleIfWaiting() {
  // Only the first thread writes the console: a read on another thread
  // leaves the block alone.
  static thread_local const bool firstThread = ::gettid() == ::getpid();
  if (!firstThread || pendingCount == 0) return;
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long waited = (static_cast<long long>(now.tv_sec) - pendingSince.tv_sec) * 1'000'000'000LL +
                           (now.tv_nsec - pendingSince.tv_nsec);
  if (waited >= kMostWaitNanoseconds) flushConsole();
}

std::size_t detail::consoleWrite(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  if (pendingCount + count > kBlock && !flushConsole()) return 0;
  if (count >= kBlock) return writeAll(bytes, count);
  if (pendingCount == 0) ::clock_gettime(CLOCK_MONOTONIC, &pendingSince);
  std::memcpy(pending.data() + pendingCount, bytes, count);
  pendingCount += count;
  return count;
}

}  // namespace dos
