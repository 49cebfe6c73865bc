// The run's worker threads, one pool from the first archive to the last.
// Members are decoded on them from their bytes in memory, for test and
// extract runs: the archive walk reads each member's bytes, a worker
// decodes them and keeps what each flush gave, and the walk hands the
// result on in archive order as if it had decoded the member itself. Whole
// archives are walked on them ahead of their turn (extractor/archive_ahead.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/worker_pool.h"
#include "decompress/lzw_split.h"
#include "decompress/member_decoder.h"

namespace lampo::extractor {

// The CRC, the disk-call flags and the length of a member's output, flush
// by flush. Output beyond the member's length from its header is no part of
// the member: it is neither counted nor written.
struct OutputCheck {
  std::uint16_t crc = 0;
  std::uint8_t diskCallFlags = 0;
  std::uint32_t length = 0;  // bytes taken, at most the header's length

  // Takes the bytes of one flush up to `memberLength` bytes in all; returns
  // how many it took. `data` is preceded by the carry byte, as the output
  // buffer gives it.
  std::size_t add(const std::uint8_t* data, std::size_t count, bool scanDiskCalls, std::uint32_t memberLength);
};

// What a worker of the pool does: one job, with what it is given and what
// it gives back in the job itself.
struct PoolJob : WorkerPool::Job {
  virtual void run() = 0;
};

struct DecodeJob final : PoolJob {
  // Most bytes of output a job is given room for: a larger member is left to
  // the walk, which decodes it from the archive.
  static constexpr std::size_t kMostOutput = std::size_t{2} << 20;

  // What the worker is given.
  std::vector<std::uint8_t> input;  // the member's bytes as they are in the archive
  std::uint8_t method = 0;
  std::uint32_t compressedSize = 0;
  const char* password = nullptr;  // the key for garbled members, or nullptr
  bool scanDiskCalls = false;
  bool keepOutput = false;  // false: the CRC and the flags only (test mode)
  std::uint32_t length = 0;  // the member's length: output beyond it is dropped

  // What it gives back, once done.
  decompress::MemberStatus status = decompress::MemberStatus::Ok;
  OutputCheck check;
  std::vector<std::uint8_t> output;     // every flush's bytes, end to end
  std::vector<std::uint32_t> flushes;   // the size of each flush, in order
  // No worker decoded it (none could be made, or its worker ran out of
  // memory): the walk decodes it from the archive.
  bool notDecoded = false;

  void run() override;
  // Its worker ran out of memory: the walk decodes it from the archive.
  void abandon() override {
    output = {};
    flushes = {};
  }
};

// A piece of one large member that the walk decodes on the workers. The
// walk decodes a piece itself when no worker has begun it by its turn; the
// worker that comes to it later finds it claimed and leaves the member alone.
struct PieceJob final : PoolJob {
  decompress::LzwSplit* split = nullptr;
  std::size_t index = 0;
  std::atomic<bool> claimed{false};
  void run() override {
    if (!claimed.exchange(true)) split->decodePiece(index);
  }
};

// The run's workers, each with a decoder window of its own. The pool's end
// waits for the jobs begun and drops the rest.
class DecodePool {
 public:
  explicit DecodePool(unsigned workers);

  unsigned workers() const { return pool_.workers(); }
  // Queues a job; it is started by the next release or wait.
  void submit(std::shared_ptr<PoolJob> job) { pool_.submit(std::move(job)); }
  // Wakes the workers for the jobs queued: once per batch, not per job.
  void release() { pool_.release(); }
  // Returns once `job` (submitted before) is done, or marked notDecoded
  // when no worker decoded it.
  void wait(DecodeJob& job) {
    if (!pool_.wait(job)) job.notDecoded = true;
  }
  // Returns once `job` is done: true when a worker did it to its end, false
  // when it is the caller's.
  bool wait(PoolJob& job) { return pool_.wait(job); }
  // Waits at most `most` for `job`; true when it is done or no worker is
  // left (wait() then says which).
  bool waitFor(const PoolJob& job, std::chrono::milliseconds most) { return pool_.waitFor(job, most); }

 private:
  WorkerPool pool_;
};

// Decodes one job on the calling thread.
void runDecodeJob(DecodeJob& job);

}  // namespace lampo::extractor
