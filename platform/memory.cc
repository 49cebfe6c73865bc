// Emulated conventional memory: a fixed pool of 16-byte paragraphs; and how
// the heap serves threaded runs.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/dos.h"

namespace dos {
namespace {

constexpr std::uint32_t kDefaultFreeParagraphs = 35840;  // 560 KiB
constexpr std::uint32_t kMostParagraphs = 0xFFFF;
constexpr std::size_t kParagraph = 16;

// Each block is preceded by one paragraph holding its size, which keeps the
// caller's block aligned to 16 bytes.
struct BlockHeader {
  std::uint32_t paragraphs;
};
static_assert(sizeof(BlockHeader) <= kParagraph);

bool configured = false;
std::uint32_t poolParagraphs = 0;
std::uint32_t usedParagraphs = 0;

void configure() {
  poolParagraphs = kDefaultFreeParagraphs;
  const char* text = std::getenv("LAMPO_FREE_PARAGRAPHS");
  if (text != nullptr && *text >= '0' && *text <= '9') {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (end != text && *end == '\0') {
      poolParagraphs = value > kMostParagraphs ? kMostParagraphs : static_cast<std::uint32_t>(value);
    }
  }
  configured = true;
}

std::uint32_t freeParagraphs() {
  if (!configured) configure();
  return poolParagraphs > usedParagraphs ? poolParagraphs - usedParagraphs : 0;
}

}  // namespace

void* allocateParagraphs(std::uint32_t paragraphs) {
  if (paragraphs > freeParagraphs()) return nullptr;
  void* raw = std::calloc(static_cast<std::size_t>(paragraphs) + 1, kParagraph);
  if (raw == nullptr) return nullptr;
  static_cast<BlockHeader*>(raw)->paragraphs = paragraphs;
  usedParagraphs += paragraphs;
  return static_cast<unsigned char*>(raw) + kParagraph;
}

void freeBlock(void* block) {
  if (block == nullptr) return;
  void* raw = static_cast<unsigned char*>(block) - kParagraph;
  std::uint32_t paragraphs = static_cast<BlockHeader*>(raw)->paragraphs;
  usedParagraphs = usedParagraphs > paragraphs ? usedParagraphs - paragraphs : 0;
  std::free(raw);
}

std::uint32_t largestFreeParagraphs() { return freeParagraphs(); }

void resetMemoryPool() {
  usedParagraphs = 0;
  configure();
}

namespace {

// Memory kept for the main thread of a threaded run: when the workers
// have taken the address space (ulimit -v), the main thread's next
// allocation that fails gets it, since the run cannot go on without that
// thread; a worker's fails, and the worker leaves its work to the others.
constexpr std::size_t kMainThreadReserve = std::size_t{8} << 20;
std::atomic<char*> mainThreadReserve{nullptr};
std::thread::id mainThread;

void onAllocationFailure() {
  if (std::this_thread::get_id() == mainThread) {
    if (char* reserve = mainThreadReserve.exchange(nullptr)) {
      delete[] reserve;
      return;  // the allocation is tried again
    }
  }
  throw std::bad_alloc();
}

}  // namespace

// One arena for all threads: each more reserves 64 MiB of address space of
// its own, which under a limit (ulimit -v) leaves the main thread without
// memory. Large blocks are left where glibc puts them: mapping each on its
// own made many small members a fifth slower.
void reserveMainThreadMemory() {
  static bool done = false;
  if (done) return;
  done = true;
  ::mallopt(M_ARENA_MAX, 1);
  mainThread = std::this_thread::get_id();
  mainThreadReserve = new (std::nothrow) char[kMainThreadReserve];
  std::set_new_handler(onAllocationFailure);
}

}  // namespace dos
