// The decoding workers: one member at a time each, from memory into memory.
#include "extractor/decode_pool.h"

#include <algorithm>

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

// A worker keeps nothing from job to job: out of memory, it ends and the
// main thread does its job.
class Decoder final : public WorkerPool::Worker {
 public:
  void run(WorkerPool::Job& job) override { static_cast<PoolJob&>(job).run(); }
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

void DecodeJob::run() { runDecodeJob(*this); }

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

DecodePool::DecodePool(unsigned workers)
    : pool_(workers, [] { return std::make_unique<Decoder>(); }) {
  dos::reserveMainThreadMemory();
  // What the walk needs to decode a member itself comes first.
  decompress::reserveDecodingMemory();
}

DecodePool* runPool(RunState& state) {
  if (!state.poolChosen) {
    state.poolChosen = true;
    const unsigned workers = dos::threadCount();
    if (workers > 1) state.pool = std::make_shared<DecodePool>(workers);
  }
  return state.pool.get();
}

}  // namespace lampo::extractor
