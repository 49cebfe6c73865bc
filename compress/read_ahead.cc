// The read-ahead thread: a ring of blocks, one lock and one condition.
#include "compress/read_ahead.h"

#include <new>

#include "common/arc_format.h"
#include "compress/helper_thread.h"

namespace lampo::compress {

// Reads the input on a helper thread into a ring of blocks, which the encoder takes in order
// through next(). The mutex guards the ring's counters and flags, while the reading and the CRC
// run outside it. start() must succeed before next() is called; stop() joins the thread and frees
// the blocks, so none may be used after it.
bool ReadAhead::start(const InputSource& source, dos::Handle input, std::size_t blockSize,
                      WorkerPool::StartThread startThread) {
  source_ = &source;
  input_ = input;
  blockSize_ = blockSize;
  storage_.reset(new (std::nothrow) std::uint8_t[kBlocks * blockSize]);
  if (!storage_) return false;
  filled_ = head_ = tail_ = 0;
  holding_ = stopping_ = false;
  thread_ = startHelperThread(startThread, [this] { read(); });
  if (!thread_.joinable()) storage_.reset();
  return thread_.joinable();
}

void ReadAhead::read() {
  std::uint16_t crc = 0;
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      if (filled_ == kBlocks) {
        readerWaits_ = true;
        // Once full, the ring must drain to half before reading resumes, so the thread is not
        // woken for each block.
        changed_.wait(lock, [this] { return stopping_ || filled_ <= kBlocks / 2; });
        readerWaits_ = false;
      }
      if (stopping_) return;
      slot = head_;
    }
    // The block is the thread's until it is counted as filled.
    std::uint8_t* const data = storage_.get() + slot * blockSize_;
    const dos::ReadResult got = source_->read(input_, data, blockSize_);
    crc = crc16(crc, data, got.count);
    // The empty or failed block is queued too, since next() learns of the end from it.
    const bool last = got.count == 0 || got.failed;
    bool wake = false;
    {
      const std::lock_guard lock(mutex_);
      blocks_[slot] = Block{data, got.count, got.failed, crc};
      head_ = (head_ + 1) % kBlocks;
      ++filled_;
      // Sampled under the lock: an encoder not yet waiting will see the new filled_ before it
      // sleeps.
      wake = encoderWaits_;
    }
    if (wake) changed_.notify_all();
    if (last) return;
  }
}

ReadAhead::Block ReadAhead::next() {
  std::unique_lock lock(mutex_);
  // The thread reads nothing after the last block: what follows is the end.
  if (holding_ && (blocks_[tail_].count == 0 || blocks_[tail_].failed)) {
    const Block& last = blocks_[tail_];
    return Block{nullptr, 0, last.failed, last.crc};
  }
  // The block handed out before counts as filled until now, so the thread cannot overwrite it
  // while it is in use.
  if (holding_) {
    holding_ = false;
    tail_ = (tail_ + 1) % kBlocks;
    --filled_;
    if (readerWaits_ && filled_ <= kBlocks / 2) changed_.notify_all();
  }
  if (filled_ == 0) {
    encoderWaits_ = true;
    changed_.wait(lock, [this] { return filled_ > 0; });
    encoderWaits_ = false;
  }
  holding_ = true;
  return blocks_[tail_];
}

void ReadAhead::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
  storage_.reset();
}

}  // namespace lampo::compress
