// The decoding workers: one member at a time each, from memory into memory.
#include "extractor/decode_pool.h"

#include <algorithm>
#include <exception>
#include <new>

#include "common/arc_format.h"
#include "decompress/decoders.h"
#include "decompress/memory_source.h"
#include "decompress/output_buffer.h"
#include "extractor/extractor.h"

namespace lampo::extractor {

namespace {

// Keeps every flush of one job.
class JobOutput final : public decompress::FlushHandler {
 public:
  explicit JobOutput(DecodeJob& job) : job_(job) {}

  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    count = job_.check.add(data, count, job_.scanDiskCalls, job_.length);
    if (!job_.keepOutput || count == 0) return;
    job_.output.insert(job_.output.end(), data, data + count);
    job_.flushes.push_back(static_cast<std::uint32_t>(count));
  }

 private:
  DecodeJob& job_;
};

}  // namespace

std::size_t OutputCheck::add(const std::uint8_t* data, std::size_t count, bool scanDiskCalls,
                             std::uint32_t memberLength) {
  count = std::min<std::size_t>(count, memberLength - length);
  length += static_cast<std::uint32_t>(count);
  crc = crc16(crc, data, count);
  if (scanDiskCalls) diskCallFlags |= scanForDiskCalls(data - 1, count + 1);
  return count;
}

void runDecodeJob(DecodeJob& job) {
  // Room for all the output a job keeps, so that it never grows by copies.
  if (job.keepOutput) job.output.reserve(job.length);
  decompress::MemoryByteSource source(job.input);
  decompress::InputStream in;
  in.attach(&source);
  in.setPassword(job.password);
  JobOutput collected(job);
  decompress::OutputBuffer out;
  out.setHandler(&collected);
  job.status = decompress::decodeMemberData(in, out, job.method, job.compressedSize);
}

DecodePool::DecodePool(unsigned workers) : workers_(std::min(workers, kMostWorkers)) {
  dos::reserveMainThreadMemory();
  // What the walk needs to decode a member itself comes first.
  decompress::reserveDecodingMemory();
  threads_.reserve(workers_);
}

DecodePool::~DecodePool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DecodePool::submit(std::shared_ptr<DecodeJob> job) {
  const std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(job));
}

void DecodePool::release() {
  std::size_t unserved = 0;  // jobs queued beyond the idle workers
  {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    unserved = waiting_.size() > idleWorkers_ ? waiting_.size() - idleWorkers_ : 0;
  }
  queued_.notify_all();
  // Threads start as jobs come: a small archive starts few.
  const std::size_t wanted = std::min<std::size_t>(workers_, threads_.size() + unserved);
  while (threads_.size() < wanted && !cannotStart_) {
    const std::lock_guard lock(mutex_);
    try {
      threads_.emplace_back(&DecodePool::work, this);
      ++live_;
    } catch (const std::exception&) {  // system_error, or bad_alloc for its state
      cannotStart_ = true;
    }
  }
}

void DecodePool::wait(DecodeJob& job) {
  release();
  std::unique_lock lock(mutex_);
  const auto over = [&] { return job.done_ || live_ == 0; };
  if (!over()) {
    ++waitingForJobs_;
    finished_.wait(lock, over);
    --waitingForJobs_;
  }
  if (job.done_) return;
  const auto queued = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&job](const std::shared_ptr<DecodeJob>& j) { return j.get() == &job; });
  if (queued != waiting_.end()) waiting_.erase(queued);
  job.notDecoded = true;
  job.done_ = true;
}

bool DecodePool::waitFor(const DecodeJob& job, std::chrono::milliseconds most) {
  release();
  std::unique_lock lock(mutex_);
  const auto over = [&] { return job.done_ || live_ == 0; };
  if (over()) return true;
  ++waitingForJobs_;
  const bool done = finished_.wait_for(lock, most, over);
  --waitingForJobs_;
  return done;
}

// A worker that runs out of memory ends; the walk decodes its job.
void DecodePool::work() {
  std::shared_ptr<DecodeJob> job;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (waiting_.empty() && !stopping_) {
      ++idleWorkers_;
      queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      --idleWorkers_;
    }
    if (stopping_) break;
    job = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    bool decoded = true;
    try {
      runDecodeJob(*job);
    } catch (const std::bad_alloc&) {
      decoded = false;
    }
    lock.lock();
    if (!decoded) {
      job->output = {};
      job->flushes = {};
      job->notDecoded = true;
    }
    job->done_ = true;
    job = nullptr;
    if (waitingForJobs_ != 0) finished_.notify_all();
    if (!decoded) break;
  }
  --live_;
  if (waitingForJobs_ != 0) finished_.notify_all();
}

}  // namespace lampo::extractor
