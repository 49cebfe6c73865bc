// The write-behind thread: one write at a time, one lock and one condition.
#include "compress/write_behind.h"

#include <new>

#include "compress/helper_thread.h"

namespace lampo::compress {

bool WriteBehind::start(std::size_t size, WorkerPool::StartThread startThread) {
  spare_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!spare_) return false;
  posted_ = stopping_ = false;
  thread_ = startHelperThread(startThread, [this] { write(); });
  if (!thread_.joinable()) spare_.reset();
  return thread_.joinable();
}

void WriteBehind::write() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (posted_ && bytes_ != nullptr); });
    if (bytes_ == nullptr) return;  // stopping, nothing in hand
    const dos::Handle handle = handle_;
    const std::uint8_t* const bytes = bytes_;
    const std::size_t count = count_;
    lock.unlock();
    const std::size_t wrote = dos::writeFile(handle, bytes, count);
    lock.lock();
    wrote_ = wrote;
    bytes_ = nullptr;
    changed_.notify_all();
  }
}

bool WriteBehind::post(dos::Handle handle, const std::uint8_t* bytes, std::size_t count) {
  settle();
  // Only the thread's writes use handle_, and none is in hand.
  if (handle != file_) {
    if (handle_ != dos::kNoHandle) dos::close(handle_);
    handle_ = dos::duplicate(handle);
    file_ = handle_ == dos::kNoHandle ? dos::kNoHandle : handle;
  }
  if (handle_ == dos::kNoHandle) return false;
  // A write of nothing on this thread lets the console's waiting words out
  // first, as the write itself would have here.
  dos::write(handle, nullptr, 0);
  {
    const std::lock_guard lock(mutex_);
    bytes_ = bytes;
    count_ = count;
    posted_ = true;
  }
  changed_.notify_all();
  return true;
}

std::size_t WriteBehind::settle() {
  std::unique_lock lock(mutex_);
  if (!posted_) return 0;
  changed_.wait(lock, [this] { return bytes_ == nullptr; });
  posted_ = false;
  return wrote_;
}

void WriteBehind::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (handle_ != dos::kNoHandle) dos::close(handle_);
  handle_ = file_ = dos::kNoHandle;
}

}  // namespace lampo::compress
