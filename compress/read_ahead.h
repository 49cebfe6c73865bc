// The input of one large member read on a thread of its own, a few blocks
// ahead of the encoder, with the CRC of each pass kept as it goes, so that
// the thread that encodes spends its time in the LZW loop alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/worker_pool.h"
#include "compress/input_source.h"
#include "platform/dos.h"

namespace lampo::compress {

// Members from this size on are read ahead when the host allows it: below
// it the thread costs more than it takes off.
inline constexpr std::int64_t kReadAheadFrom = 256 * 1024;

class ReadAhead {
 public:
  // Blocks read and not yet given back, at most.
  static constexpr std::size_t kBlocks = 8;

  // What one read of `blockSize` bytes brought, as the read itself gives it;
  // `crc` is that of the pass from its first byte to the block's last.
  struct Block {
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    bool failed = false;
    std::uint16_t crc = 0;
  };

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Waits for the thread.
  ~ReadAhead() { stop(); }

  // Starts reading `input` from where it stands. False when the blocks
  // cannot be had or the thread cannot be made: nothing was read, and the
  // caller reads the file itself.
  bool start(const InputSource& source, dos::Handle input, std::size_t blockSize,
             WorkerPool::StartThread startThread = WorkerPool::startThread);
  // The next block; the one handed out before is given back. A block with
  // a count of 0 or a failure is the last the thread reads: every call after
  // it gives a count of 0 with its failure.
  Block next();
  // Ends the thread (a read in progress finishes first); the file position
  // is then wherever it stopped.
  void stop();

 private:
  void read();

  const InputSource* source_ = nullptr;
  dos::Handle input_ = dos::kNoHandle;
  std::size_t blockSize_ = 0;
  std::unique_ptr<std::uint8_t[]> storage_;
  Block blocks_[kBlocks];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;   // blocks read and not given back, the one handed out included
  std::size_t head_ = 0;     // the next block the thread fills
  std::size_t tail_ = 0;     // the next block handed out
  bool holding_ = false;     // a block is handed out
  bool stopping_ = false;
  // Each side wakes the other only when it waits: the thread once half the
  // blocks are free again, the encoder once a block is there.
  bool readerWaits_ = false;
  bool encoderWaits_ = false;
  std::thread thread_;
};

}  // namespace lampo::compress
