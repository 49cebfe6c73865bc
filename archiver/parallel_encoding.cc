// Members encoded on worker threads ahead of their turn, and written at it.
#include "archiver/parallel_encoding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "archiver/member_encoding.h"
#include "archiver/options.h"
#include "archiver/ratio_chain.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/output.h"
#include "common/worker_pool.h"
#include "compress/build_config.h"
#include "compress/archive_sink.h"
#include "compress/encoded_output.h"
#include "compress/encoder.h"
#include "compress/member_record.h"
#include "compress/output_sink.h"

namespace lampo::archiver {

namespace {

// A larger file is encoded on the main thread at its turn.
constexpr std::size_t kMostJobInput = std::size_t{1} << 20;
// Members read ahead at most, per worker.
constexpr std::size_t kJobsPerWorker = 4;
// The bytes that all jobs in flight hold together, whatever the number of
// threads: each job's copy and record, and its crunch output while it is
// encoded. Workers beyond the pool's most would only add their stacks and
// encoder states.
constexpr std::size_t kInFlightBytes = std::size_t{48} << 20;
// A record may hold this much more than the file: the header and the
// progress line. A larger one is left, and the file encoded at its turn.
constexpr std::size_t kRecordSlack = 4096;

// The crunch output of a job stays in memory: room for the longest LZW
// stream of `input` bytes (at most 13 bits a byte, and a clear code now
// and then).
constexpr std::size_t crunchRoomFor(std::size_t input) { return 2 * input + 65536; }
// What a job of `input` bytes takes from the budget: its copy, its record
// and its crunch output.
constexpr std::size_t jobBytesFor(std::size_t input) {
  return input + (input + kRecordSlack) + crunchRoomFor(input);
}
// The most a file may hold, as its entry tells before it is opened (large:
// 12800 bytes or more, very large: 60416 or more).
std::size_t mostInputFor(const FileEntry& entry) {
  if (entry.veryLarge()) return kMostJobInput;
  return entry.large() ? 60416 - 1 : 12800 - 1;
}
// The wait after which the console's words are written out.
constexpr std::chrono::milliseconds kConsoleWait{100};

// The bytes that the jobs read ahead may hold in all, less those taken: as
// much as a job of its entry's size may need when it is queued, cut to the
// file's size when a worker opens it, given back as its parts go.
class CopyBudget {
 public:
  explicit CopyBudget(std::size_t bytes) : left_(std::int64_t(bytes)) {}
  bool take(std::size_t bytes) {
    if (left_.fetch_sub(std::int64_t(bytes)) >= std::int64_t(bytes)) return true;
    left_.fetch_add(std::int64_t(bytes));
    return false;
  }
  void giveBack(std::size_t bytes) { left_.fetch_add(std::int64_t(bytes)); }

 private:
  std::atomic<std::int64_t> left_;
};

}  // namespace

struct EncodeJob final : WorkerPool::Job {
  EncodeJob(CopyBudget& b, std::size_t taken) : budget(b), reserved(taken) {}
  ~EncodeJob() override { budget.giveBack(reserved); }
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  // What the worker is given.
  std::size_t slot = 0;  // place in the file table
  std::string hostPath;
  ArcHeader header;  // the name; the worker adds date and time
  bool large = false;
  bool veryLarge = false;
  CopyBudget& budget;
  std::size_t reserved;  // taken from the budget

  // The file as the worker read it; its bytes left uninitialised before the
  // read, which fills them. Not copied also when the worker ran out of
  // memory or ended.
  std::unique_ptr<std::uint8_t[]> input;
  dos::FileCopy copy;
  bool copied = false;

  // What it gives back.
  compress::MemberRecord record;
  compress::EncodeResult result = compress::EncodeResult::ReadError;
  compress::RatioUse ratio;

  // Its worker ran out of memory: the file is encoded at its turn.
  void abandon() override {
    copied = false;
    input.reset();
  }
};

namespace {

// What a worker's encoder asks the ratio of: the member before its job's.
struct RatioQuery {
  RatioChain* chain = nullptr;
  std::size_t slot = 0;
};
std::uint32_t ratioBefore(void* context);

// The copy of the file a worker encodes from.
class MemoryInput final : public compress::InputSource {
 public:
  void use(const std::uint8_t* data, std::size_t size) {
    data_ = data;
    size_ = size;
    position_ = 0;
  }
  dos::ReadResult read(dos::Handle, void* buffer, std::size_t count) const override {
    const std::size_t n = std::min(count, size_ - position_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return {n, false};
  }
  std::int64_t seek(dos::Handle, std::int64_t offset, int origin) const override {
    const std::int64_t base =
        origin == 0 ? 0 : origin == 1 ? std::int64_t(position_) : std::int64_t(size_);
    const std::int64_t to = std::clamp<std::int64_t>(base + offset, 0, std::int64_t(size_));
    position_ = static_cast<std::size_t>(to);
    return to;
  }
  bool storedCopyToo() const override { return true; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  mutable std::size_t position_ = 0;  // reading moves it, as a file's
};

// The archiver's workers, the ratio chain they read and write, and the
// budget their jobs draw from.
class EncodePool {
 public:
  // Each worker's read block holds `inputBlockSize` bytes, as the main
  // thread's does.
  EncodePool(unsigned workers, std::size_t slots, std::uint32_t firstRatio, std::size_t copyBytes,
             std::size_t inputBlockSize, const ArchiverOptions& options);
  // A worker waiting for a ratio ends its wait, then its job.
  ~EncodePool() {
    pool_.stop();
    ratios_.stop();
  }
  EncodePool(const EncodePool&) = delete;
  EncodePool& operator=(const EncodePool&) = delete;

  CopyBudget& budget() { return budget_; }
  RatioChain& ratios() { return ratios_; }

  void submit(std::shared_ptr<EncodeJob> job) { pool_.submit(std::move(job)); }
  void release() { pool_.release(); }

  // Returns once the job is done, or is the main thread's to encode because
  // no worker is left to take it (it is then not copied).
  void wait(EncodeJob& job) {
    // What the console holds shows during a long wait, as during a long read.
    if (!pool_.waitFor(job, kConsoleWait)) dos::flushConsole();
    pool_.wait(job);
  }

  // Until no job is queued or encoded, or a while has passed; for tests.
  void idle() { pool_.waitUntilIdle(std::chrono::seconds(10)); }

 private:
  class Worker;
  static bool copyFile(EncodeJob& job);
  void encode(EncodeJob& job, compress::Encoder& encoder, MemoryInput& input,
              compress::EncodingHost& host);

  const std::size_t inputBlockSize_;
  const ArchiverOptions& options_;
  RatioChain ratios_;
  CopyBudget budget_;  // outlives every job
  WorkerPool pool_;
};

std::uint32_t ratioBefore(void* context) {
  auto* query = static_cast<RatioQuery*>(context);
  return query->chain->before(query->slot);
}

// A worker's own buffers, of the sizes the main thread's work memory has:
// the read block's size steers the encoder. They are no part of the DOS
// memory, whose figures a run shows, and only the pages used are touched.
struct WorkerMemory {
  static std::unique_ptr<std::uint8_t[]> block(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
  }
  explicit WorkerMemory(std::size_t inputSize) : inputBlockSize(inputSize) {}
  const std::size_t inputBlockSize;
  std::unique_ptr<std::uint8_t[]> inputBlock = block(inputBlockSize);
  std::unique_ptr<std::uint8_t[]> ioBlock = block(kIoBufferSize);
  std::uint32_t latest = 0;
};

// The outputs a worker encodes to, the same for each of its jobs.
compress::EncodingHost workerHost(WorkerMemory& memory, const ArchiverOptions& options) {
  compress::EncodingHost host;
  host.inputBlock = memory.inputBlock.get();
  host.inputBlockSize = memory.inputBlockSize;
  host.ioBuffer = memory.ioBlock.get();
  host.latestTimeStamp = &memory.latest;
  host.garbleKey = options.garbleKey;
  host.garbleKeySize = sizeof options.garbleKey;
  host.squashDisabled = &options.squashDisabled;
  return host;
}

// One worker thread's buffers and encoder; out of memory, the thread ends
// and the job it held is encoded at its turn.
class EncodePool::Worker final : public WorkerPool::Worker {
 public:
  explicit Worker(EncodePool& pool)
      : pool_(pool), memory_(pool.inputBlockSize_), host_(workerHost(memory_, pool.options_)), encoder_(std::make_unique<compress::Encoder>()) {}

  void run(WorkerPool::Job& given) override {
    EncodeJob& job = static_cast<EncodeJob&>(given);
    // A file not read whole is encoded at its turn, as with one thread.
    if (!copyFile(job)) return;
    RatioChain& ratios = pool_.ratios_;
    if (compress::keepsRatio(job.input.get(), job.copy.size)) ratios.keeps(job.slot);
    pool_.encode(job, *encoder_, input_, host_);
    if (job.ratio.written) {
      ratios.guess(job.slot, job.ratio.last);
    } else if (job.ratio.readFirst) {
      ratios.guess(job.slot, job.ratio.assumed);
    } else {
      ratios.guess(job.slot, ratios.before(job.slot));
    }
  }

 private:
  EncodePool& pool_;
  WorkerMemory memory_;
  compress::EncodingHost host_;
  std::unique_ptr<compress::Encoder> encoder_;
  MemoryInput input_;
};

EncodePool::EncodePool(unsigned workers, std::size_t slots, std::uint32_t firstRatio, std::size_t copyBytes,
                       std::size_t inputBlockSize, const ArchiverOptions& options)
    : inputBlockSize_(inputBlockSize),
      options_(options),
      ratios_(slots, firstRatio),
      budget_(copyBytes),
      pool_(workers, [this] { return std::make_unique<Worker>(*this); }) {}

// Reads the job's file into its copy, within the bytes a job may hold and
// those left to all.
bool EncodePool::copyFile(EncodeJob& job) {
  const auto room = [&job](std::size_t size) -> std::uint8_t* {
    if (size > kMostJobInput) return nullptr;
    const std::size_t bytes = jobBytesFor(size);
    if (bytes > job.reserved) {
      // The file grew since its entry was made.
      if (!job.budget.take(bytes - job.reserved)) return nullptr;
    } else {
      job.budget.giveBack(job.reserved - bytes);
    }
    job.reserved = bytes;
    job.input.reset(new std::uint8_t[size]);
    return job.input.get();
  };
  job.copied = dos::copyWholeFile(job.hostPath, job.copy, room);
  if (!job.copied) {
    job.input.reset();
    job.budget.giveBack(job.reserved);
    job.reserved = 0;
  }
  job.header.date = job.copy.date;
  job.header.time = job.copy.time;
  return job.copied;
}

void EncodePool::encode(EncodeJob& job, compress::Encoder& encoder, MemoryInput& input,
                        compress::EncodingHost& host) {
  // The crunch output is the job's for as long as it is encoded; the record
  // holds no more than the budget counts for it.
  const std::size_t crunchRoom = crunchRoomFor(job.copy.size);
  const std::unique_ptr<std::uint8_t[]> crunch(new std::uint8_t[crunchRoom + compress::kSinkSlack]);
  job.record.mostData = job.copy.size + kRecordSlack;
  job.record.data.reserve(job.record.mostData);
  host.crunchOutput = crunch.get();
  host.crunchOutputSize = crunchRoom;
  compress::RecordingSink sink(job.record);
  compress::initOutputs(encoder, host, sink);
  RatioQuery query{&ratios_, job.slot};
  input.use(job.input.get(), job.copy.size);
  compress::MemberInput member;
  member.large = job.large;
  member.veryLarge = job.veryLarge;
  member.source = &input;
  member.ratioSource = ratioBefore;
  member.ratioContext = &query;
  compress::RecordingProgress progress(job.record);
  job.result = compress::encodeMember(encoder, member, job.header, progress);
  job.ratio = compress::lastRatioUse(encoder);
  job.budget.giveBack(crunchRoom);
  job.reserved -= crunchRoom;
}

}  // namespace

// The pass's pool and the jobs read ahead, by place in the file table.
struct ReadAhead::State {
  explicit State(UpdateRun& run)
      : selection(run.selection), options(run.options), probe(run.probe),
        forecast(run.old, run.selection, run.options) {}
  SelectionState& selection;
  const ArchiverOptions& options;
  PassProbe* const probe;
  std::unique_ptr<EncodePool> pool;
  EncodingForecast forecast;
  std::deque<std::shared_ptr<EncodeJob>> ahead;  // in slot order
  std::size_t nextSlot = 0;  // the first slot not read ahead yet
  std::size_t mostJobs = 0;

  std::shared_ptr<EncodeJob> readAhead(const FileEntry& entry, std::size_t slot, std::size_t taken);
};

ReadAhead::ReadAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadAhead::~ReadAhead() = default;

std::unique_ptr<ReadAhead> ReadAhead::start(UpdateRun& run, std::size_t count) {
  const unsigned threads = dos::threadCount();
  if (run.probe != nullptr) run.probe->jobsQueued = 0;
  if (threads <= 1) return nullptr;
  // Left standing on a fatal end: the process ends with the workers. A pool
  // that does not fit in memory leaves the work to the main thread.
  dos::reserveMainThreadMemory();
  const unsigned workers = std::min(threads, WorkerPool::kMostWorkers);
  auto state = std::make_unique<State>(run);
  try {
    // The workers read in blocks of the main thread's size: it steers the
    // encoder.
    state->pool = std::make_unique<EncodePool>(workers, count, run.update.carriedRatio, kInFlightBytes,
                                               run.work.inputBlockSize, run.options);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  state->mostJobs = kJobsPerWorker * workers;
  return std::unique_ptr<ReadAhead>(new ReadAhead(std::move(state)));
}

// A job for the entry's file, which a worker reads, holding `taken` bytes
// of the budget; nullptr when the name leads nowhere.
std::shared_ptr<EncodeJob> ReadAhead::State::readAhead(const FileEntry& entry, std::size_t slot,
                                                       std::size_t taken) {
  char path[2 * kPathSize];
  entryPath(selection, entry, path);
  auto job = std::make_shared<EncodeJob>(pool->budget(), taken);
  if (!dos::resolvePath(path, job->hostPath)) return nullptr;
  job->header = memberHeaderFor(entry, options);
  job->slot = slot;
  job->large = entry.large();
  job->veryLarge = entry.veryLarge();
  return job;
}

std::shared_ptr<EncodeJob> ReadAhead::turn(std::size_t slot, std::size_t left) {
  State& p = *state_;
  p.nextSlot = std::max(p.nextSlot, slot);
  // Refilled by halves, so that the workers are woken once per batch.
  if (p.ahead.size() <= p.mostJobs / 2) {
    while (p.nextSlot < slot + left && p.ahead.size() < p.mostJobs) {
      const std::size_t distance = p.nextSlot - slot;
      if (distance >= peekableEntries(p.selection)) break;
      const FileEntry* entry = peekFileEntry(p.selection, distance);
      const std::size_t cost = entry != nullptr ? jobBytesFor(mostInputFor(*entry)) : 0;
      if (entry != nullptr && entry->name[0] != 0 && !p.pool->budget().take(cost)) break;
      ++p.nextSlot;
      if (entry == nullptr || entry->name[0] == 0) continue;
      // A member that stays, or a file left out, is neither read nor
      // encoded, and leaves the ratio as it is; should the guess be wrong,
      // the file is encoded at its turn.
      if (!p.forecast.likely(*entry)) {
        p.pool->budget().giveBack(cost);
        p.pool->ratios().keeps(p.nextSlot - 1);
        continue;
      }
      // Out of memory, the file is encoded at its turn, and the reading
      // ahead waits for memory to come back.
      std::shared_ptr<EncodeJob> job;
      try {
        job = p.readAhead(*entry, p.nextSlot - 1, cost);
      } catch (const std::bad_alloc&) {
        p.pool->budget().giveBack(cost);
        break;
      }
      if (job == nullptr) continue;
      try {
        p.ahead.push_back(job);
        p.pool->submit(job);
      } catch (const std::bad_alloc&) {
        if (!p.ahead.empty() && p.ahead.back() == job) p.ahead.pop_back();
        break;
      }
      if (p.probe != nullptr) ++p.probe->jobsQueued;
    }
    p.pool->release();
  }
  if (p.ahead.empty() || p.ahead.front()->slot != slot) return nullptr;
  std::shared_ptr<EncodeJob> job = std::move(p.ahead.front());
  p.ahead.pop_front();
  return job;
}

void ReadAhead::settle(std::size_t slot, std::uint32_t ratio) { state_->pool->ratios().settle(slot, ratio); }

void ReadAhead::wait(EncodeJob& job) { state_->pool->wait(job); }

void ReadAhead::idle() { state_->pool->idle(); }

namespace {

// The open file still holds the bytes the job encoded. Only its bytes can
// say so: a write through a shared mapping to a page already dirty moves
// neither the file's times nor its size, and one thread would read that
// write at the member's turn.
bool stillHolds(std::uint8_t* ioBuffer, dos::Handle input, const EncodeJob& job) {
  std::size_t at = 0;
  for (;;) {
    const auto [got, failed] = dos::read(input, ioBuffer, kIoBufferSize);
    if (failed) return false;
    if (got == 0) return at == job.copy.size;
    if (got > job.copy.size - at || std::memcmp(ioBuffer, job.input.get() + at, got) != 0) return false;
    at += got;
  }
}

bool sameEntry(const ArcHeader& a, const ArcHeader& b) {
  return a.name == b.name && a.date == b.date && a.time == b.time;
}

// Writes what the worker kept, in its order, as the member's encoding would.
void replay(UpdateRun& run, const EncodeJob& job, ArcHeader& header) {
  const compress::MemberRecord& record = job.record;
  compress::FileArchiveSink& sink = run.sink;
  ProgressLine line;
  const std::uint32_t start = sink.position();
  for (const compress::MemberRecord::Step& step : record.steps) {
    const std::uint8_t* bytes = record.data.data() + step.begin;
    switch (step.kind) {
      case compress::MemberRecord::Kind::Told:
        compress::retell(record.told[step.at], line);
        break;
      case compress::MemberRecord::Kind::Bytes:
        sink.write(bytes, step.count);
        break;
      case compress::MemberRecord::Kind::Patch:
        sink.patch(start + step.at, bytes, step.count);
        break;
      case compress::MemberRecord::Kind::Discard:
        sink.discardFrom(start + step.at);
        break;
    }
    endOnFailure(sink);
  }
  header = job.header;
  std::uint32_t& latestTimeStamp = run.update.latestTimeStamp;
  latestTimeStamp = std::max(latestTimeStamp, header.timeStamp());
  if (job.ratio.written) run.update.carriedRatio = job.ratio.last;
}

}  // namespace

compress::EncodeResult encodeEntry(UpdateRun& run, dos::Handle input, const FileEntry& entry,
                                   ArcHeader& header, const Turn& turn) {
  UpdateState& update = run.update;
  EncodeJob* const job = turn.job.get();
  if (job != nullptr) turn.ahead->wait(*job);
  if (run.probe != nullptr && run.probe->atTurn != nullptr) run.probe->atTurn(turn.slot, turn.ahead);
  if (job != nullptr) {
    const bool usable = job->copied && job->result == compress::EncodeResult::Written &&
                        !job->record.overflowed && sameEntry(job->header, header) &&
                        (!job->ratio.readFirst || job->ratio.assumed == update.carriedRatio) &&
                        stillHolds(run.work.ioBuffer(), input, *job);
    if (usable) {
      replay(run, *job, header);
      return compress::EncodeResult::Written;
    }
    dos::seek(input, 0, 0);
  }
  ProgressLine line;
  compress::MemberInput member;
  member.handle = input;
  member.large = entry.large();
  member.veryLarge = entry.veryLarge();
  member.source = update.inputSource;
  member.ratio = update.carriedRatio;
  const compress::EncodeResult result = compress::encodeMember(run.encoder, member, header, line);
  endOnFailure(run.sink);
  update.carriedRatio = compress::lastRatioUse(run.encoder).last;
  return result;
}

}  // namespace lampo::archiver
