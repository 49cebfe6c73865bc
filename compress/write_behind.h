// The crunch output of one large member written to its overflow file by a
// thread of its own, while the LZW loop fills the other of two buffers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/worker_pool.h"
#include "platform/dos.h"

namespace lampo::compress {

class WriteBehind {
 public:
  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Waits for the write in hand.
  ~WriteBehind() { stop(); }

  // A second buffer of `size` bytes and the thread; false when either
  // cannot be had: then the writes are made in turn.
  bool start(std::size_t size, WorkerPool::StartThread startThread = WorkerPool::startThread);
  // The buffer to fill after `written` was posted: the one of the two that
  // is not `written`.
  std::uint8_t* other(const std::uint8_t* written, std::uint8_t* first) const {
    return written == spare_.get() ? first : spare_.get();
  }
  // Writes the bytes behind, through a handle of its own for the file (the
  // break routine may close the caller's while the write goes on); what is
  // posted before is settled first. False when no handle could be had: the
  // caller writes the bytes in turn.
  bool post(dos::Handle handle, const std::uint8_t* bytes, std::size_t count);
  // Waits for the write posted last and gives the count it wrote (none
  // posted since the last settle: 0).
  std::size_t settle();
  // Ends the thread after the write in hand and closes its handle; the
  // buffers stay until the end of this object.
  void stop();

 private:
  void write();

  std::unique_ptr<std::uint8_t[]> spare_;
  std::mutex mutex_;
  std::condition_variable changed_;
  dos::Handle file_ = dos::kNoHandle;  // the caller's handle of the file written
  dos::Handle handle_ = dos::kNoHandle;  // this object's handle of it
  const std::uint8_t* bytes_ = nullptr;
  std::size_t count_ = 0;
  std::size_t wrote_ = 0;
  bool posted_ = false;   // a write waits or is in hand
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace lampo::compress
