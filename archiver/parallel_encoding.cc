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
#include <vector>

#include "archiver/member_bytes.h"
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

// The largest file a job holds in memory whole, with its record and crunch
// output; of a larger one only that much, and the rest in unnamed files.
constexpr std::size_t kMostJobInput = std::size_t{1} << 20;
// Members read ahead at most, per worker: a window of a few per worker left
// the main thread waiting at each file of a few hundred KiB among small
// ones, begun too near its turn.
constexpr std::size_t kJobsPerWorker = 16;
// The workers the largest files queued early leave to the others.
constexpr unsigned kWorkersForTheRest = 4;
// The bytes that all jobs in flight hold together, whatever the number of
// threads: each job's copy and record, and its crunch output while it is
// encoded. Workers beyond the pool's most would only add their stacks and
// encoder states.
constexpr std::size_t kInFlightBytes = std::size_t{48} << 20;
// The bytes that all jobs keep in unnamed files together: past it, or on a
// full disk, a file is encoded at its turn.
constexpr std::uint64_t kSetAsideBytes = std::uint64_t{512} << 20;
// What a record is expected to hold beyond the file: the header and the
// progress line.
constexpr std::size_t kRecordSlack = 4096;

// The crunch output of a job is in memory: room for the longest LZW stream
// of `input` bytes (at most 13 bits a byte, and a clear code now and then).
// A larger file's stream goes on in the bytes it sets aside.
constexpr std::size_t crunchRoomFor(std::size_t input) { return 2 * input + 65536; }
// What a job of `input` bytes takes from the budget: its copy, its record
// and its crunch output (that much of a larger file).
constexpr std::size_t jobBytesFor(std::size_t input) {
  return input + (input + kRecordSlack) + crunchRoomFor(input);
}
// What a job holds for its file until a worker opens it, as its entry tells
// (large: 12800 bytes or more, very large: 60416 or more). A very large one
// may hold up to kMostJobInput: it takes the more when it is opened, or
// sets its bytes aside, so that one budget lets many of them in at once.
constexpr std::size_t kQueuedVeryLarge = std::size_t{256} << 10;
std::size_t queuedInputFor(const FileEntry& entry) {
  if (entry.veryLarge()) return kQueuedVeryLarge;
  return entry.large() ? 60416 - 1 : 12800 - 1;
}
// What a small member's record takes: its header and data, the patched
// header, and the progress line's steps.
constexpr std::size_t kRecordSteps = 8;
constexpr std::size_t kRecordTales = 4;
// The crunch output a worker keeps from job to job: the room of any file
// that is not very large. A larger one's is the job's alone.
constexpr std::size_t kKeptCrunchRoom = crunchRoomFor(60416 - 1);
// The wait after which the console's words are written out.
constexpr std::chrono::milliseconds kConsoleWait{100};

}  // namespace

// A job's reservation is what its entry's size may need when it is queued,
// set to what its file's size asks for when a worker opens it, as far as
// the budget allows; its bytes beyond it come from the budget or go to
// unnamed files.
struct EncodeJob final : WorkerPool::Job {
  EncodeJob(ByteBudget& budget, SpillPlace& place, BlockPool& blocks, std::size_t taken)
      : blocks(blocks), memory(budget, taken), input(memory, place, blocks), data(memory, place, blocks),
        aside(memory, place, blocks) {}
  // Whoever drops it last, at its turn or as the pass ends, gives its blocks
  // back under one lock; those the pool cannot keep are freed by the worker
  // that takes the next job, away from the main thread.
  ~EncodeJob() override {
    BlockPool::Chain chain;
    input.clearInto(chain);
    data.clearInto(chain);
    aside.clearInto(chain);
    blocks.giveBack(chain, &record, true);
  }
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  // What the worker is given.
  std::size_t slot = 0;  // place in the file table
  std::string hostPath;
  ArcHeader header;  // the name; the worker adds date and time
  bool large = false;
  bool veryLarge = false;

  // At the member's turn, one no worker has begun is the main thread's.
  bool begin() { return state.exchange(State::Begun) == State::Queued; }
  bool withdraw() {
    State queued = State::Queued;
    return state.compare_exchange_strong(queued, State::Withdrawn);
  }

  BlockPool& blocks;
  JobMemory memory;
  // The file as the worker read it; empty also when the worker ran out of
  // memory or ended.
  MemberBytes input;
  dos::FileCopy copy;
  bool copied = false;
  std::size_t crunchRoom = 0;  // of the crunch output, taken with the copy

  // What it gives back: the record's steps and progress, its bytes in
  // `data`; `aside` holds the LZW output set aside while it is encoded.
  compress::MemberRecord record;
  MemberBytes data;
  MemberBytes aside;
  compress::EncodeResult result = compress::EncodeResult::ReadError;
  compress::RatioUse ratio;
  bool setAside = false;  // some of its bytes went to a file

  // Its worker ran out of memory: the file is encoded at its turn.
  void abandon() override {
    copied = false;
    input.clear();
  }

 private:
  enum class State { Queued, Begun, Withdrawn };
  std::atomic<State> state{State::Queued};
};

namespace {

// What a worker's encoder asks the ratio of: the member before its job's.
struct RatioQuery {
  RatioChain* chain = nullptr;
  std::size_t slot = 0;
};
std::uint32_t ratioBefore(void* context);

// The copy of the file a worker encodes from.
class HeldInput final : public compress::InputSource {
 public:
  void use(const MemberBytes& bytes) {
    bytes_ = &bytes;
    position_ = 0;
  }
  // A copy that cannot be read back fails the encoding: the file is then
  // encoded at its turn.
  dos::ReadResult read(dos::Handle, void* buffer, std::size_t count) const override {
    const auto n = std::size_t(std::min<std::uint64_t>(count, bytes_->size() - position_));
    if (!bytes_->read(position_, static_cast<std::uint8_t*>(buffer), n)) return {0, true};
    position_ += n;
    return {n, false};
  }
  std::int64_t seek(dos::Handle, std::int64_t offset, int origin) const override {
    const auto size = std::int64_t(bytes_->size());
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? std::int64_t(position_) : size;
    const std::int64_t to = std::clamp<std::int64_t>(base + offset, 0, size);
    position_ = std::uint64_t(to);
    return to;
  }
  bool storedCopyToo() const override { return true; }

 private:
  const MemberBytes* bytes_ = nullptr;
  mutable std::uint64_t position_ = 0;  // reading moves it, as a file's
};

struct WorkerMemory;

// The archiver's workers, the ratio chain they read and write, and the
// budget their jobs draw from.
class EncodePool {
 public:
  // Each worker's read block holds `inputBlockSize` bytes, as the main
  // thread's does.
  EncodePool(unsigned workers, std::size_t slots, std::uint32_t firstRatio, std::size_t copyBytes,
             std::size_t inputBlockSize, const ArchiverOptions& options, std::string setAsideDirectory,
             std::uint64_t setAsideBytes);
  // A worker waiting for a ratio ends its wait, then its job.
  ~EncodePool() {
    pool_.stop();
    ratios_.stop();
  }
  EncodePool(const EncodePool&) = delete;
  EncodePool& operator=(const EncodePool&) = delete;

  ByteBudget& budget() { return budget_; }
  BlockPool& blocks() { return blocks_; }
  SpillPlace& setAside() { return setAside_; }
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
  void encode(EncodeJob& job, compress::Encoder& encoder, HeldInput& input, WorkerMemory& memory,
              compress::EncodingHost& host);

  const std::size_t inputBlockSize_;
  const ArchiverOptions& options_;
  RatioChain ratios_;
  ByteBudget budget_;  // the three outlive every job
  SpillPlace setAside_;
  BlockPool blocks_;
  WorkerPool pool_;
};

std::uint32_t ratioBefore(void* context) {
  auto* query = static_cast<RatioQuery*>(context);
  return query->chain->before(query->slot);
}

// A worker's own buffers, of the sizes the main thread's work memory has:
// the read block's size steers the encoder. They are no part of the DOS
// memory, whose figures a run shows, and only the pages used are touched.
// The crunch output of a file that is not very large is kept from job to
// job (the job's budget still pays for it while it is used); a very large
// file's is made for its job alone.
struct WorkerMemory {
  static std::unique_ptr<std::uint8_t[]> block(std::size_t size) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size]);
  }
  explicit WorkerMemory(std::size_t inputSize) : inputBlockSize(inputSize) {}
  // Room for `room` bytes and the sink's slack, until the next call.
  std::uint8_t* crunchOutput(std::size_t room) {
    if (room > kKeptCrunchRoom) {
      oneJobCrunch = block(room + compress::kSinkSlack);
      return oneJobCrunch.get();
    }
    if (keptCrunch == nullptr) keptCrunch = block(kKeptCrunchRoom + compress::kSinkSlack);
    return keptCrunch.get();
  }
  // A very large file's crunch output goes back once its job is encoded.
  void endJob() { oneJobCrunch.reset(); }
  const std::size_t inputBlockSize;
  std::unique_ptr<std::uint8_t[]> inputBlock = block(inputBlockSize);
  std::unique_ptr<std::uint8_t[]> ioBlock = block(kIoBufferSize);
  std::unique_ptr<std::uint8_t[]> keptCrunch;
  std::unique_ptr<std::uint8_t[]> oneJobCrunch;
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
    pool_.blocks_.freeLeft();
    // A file not read whole is encoded at its turn, as with one thread.
    if (!job.begin() || !copyFile(job)) return;
    RatioChain& ratios = pool_.ratios_;
    // The start of the file tells.
    const auto start = std::size_t(std::min<std::uint64_t>(job.copy.size, compress::kRatioSample));
    if (!job.input.read(0, memory_.ioBlock.get(), start)) return;
    if (compress::keepsRatio(memory_.ioBlock.get(), start)) ratios.keeps(job.slot);
    pool_.encode(job, *encoder_, input_, memory_, host_);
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
  HeldInput input_;
};

EncodePool::EncodePool(unsigned workers, std::size_t slots, std::uint32_t firstRatio, std::size_t copyBytes,
                       std::size_t inputBlockSize, const ArchiverOptions& options, std::string setAsideDirectory,
                       std::uint64_t setAsideBytes)
    : inputBlockSize_(inputBlockSize),
      options_(options),
      ratios_(slots, firstRatio),
      budget_(copyBytes),
      setAside_{std::move(setAsideDirectory), ByteBudget(setAsideBytes)},
      blocks_(budget_),
      pool_(workers, [this] { return std::make_unique<Worker>(*this); }) {}

// Reads the job's file into its copy: in memory within the bytes a job may
// hold there and those left to all, the rest set aside in a file.
bool EncodePool::copyFile(EncodeJob& job) {
  const auto begin = [&job](std::size_t size) {
    job.input.expect(size);
    // The share the file's size asks for, or what the budget gives of it.
    // The crunch output, taken first, must be in memory: the room its size
    // asks for, or the least, when the stream goes on in the bytes set
    // aside.
    job.memory.reserve(jobBytesFor(std::min(size, kMostJobInput)));
    const std::size_t room = crunchRoomFor(std::min(size, kMostJobInput));
    job.crunchRoom = job.memory.take(room) ? room : job.memory.take(crunchRoomFor(0)) ? crunchRoomFor(0) : 0;
    return job.crunchRoom != 0;
  };
  const auto take = [&job](const std::uint8_t* bytes, std::size_t count) {
    return job.input.append(bytes, count);
  };
  job.copied = dos::copyWholeFile(job.hostPath, job.copy, begin, take);
  if (!job.copied) {
    job.input.clear();
    job.memory.reserve(0);
  }
  job.header.date = job.copy.date;
  job.header.time = job.copy.time;
  return job.copied;
}

void EncodePool::encode(EncodeJob& job, compress::Encoder& encoder, HeldInput& input, WorkerMemory& memory,
                        compress::EncodingHost& host) {
  // The crunch output, taken with the copy, is the job's for as long as it
  // is encoded.
  const std::size_t crunchRoom = job.crunchRoom;
  job.data.expect(job.copy.size + kRecordSlack);
  // The lists of a record gone, or made here, where the main thread does not
  // wait on the heap for them, and once for a small member's steps.
  blocks_.fillRecord(job.record);
  job.record.steps.reserve(kRecordSteps);
  job.record.told.reserve(kRecordTales);
  host.crunchOutput = memory.crunchOutput(crunchRoom);
  host.crunchOutputSize = crunchRoom;
  HeldSink sink(job.record, job.data, job.aside);
  compress::initOutputs(encoder, host, sink);
  RatioQuery query{&ratios_, job.slot};
  input.use(job.input);
  compress::MemberInput member;
  member.large = job.large;
  member.veryLarge = job.veryLarge;
  member.source = &input;
  member.ratioSource = ratioBefore;
  member.ratioContext = &query;
  compress::RecordingProgress progress(job.record);
  job.result = compress::encodeMember(encoder, member, job.header, progress);
  job.ratio = compress::lastRatioUse(encoder);
  job.setAside = job.input.inFile() || job.data.inFile() || job.aside.inFile();
  job.aside.clear();
  memory.endJob();
  job.memory.giveBack(crunchRoom);
  job.memory.reserve(0);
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
  // The largest files, queued from the pass's start on ahead of the rest: a
  // run would otherwise wait for them at its end. Those still to queue, in
  // size order, and the jobs queued and not yet at their turn.
  std::vector<LargestFile> largest;
  std::size_t nextLargest = 0;
  std::vector<std::shared_ptr<EncodeJob>> early;
  std::size_t mostEarly = 0;

  std::shared_ptr<EncodeJob> readAhead(const FileEntry& entry, std::size_t slot, std::size_t taken);
  enum class Queued { Yes, NoFile, OutOfMemory };
  template <typename Jobs>
  Queued queueJob(const FileEntry& entry, std::size_t slot, std::size_t taken, Jobs& kept);
  void noteLargest(UpdateRun& run);
  bool queueLargest(std::size_t slot);
  std::shared_ptr<EncodeJob> takeLargest(std::size_t slot);
  auto earlyAt(std::size_t slot) {
    return std::find_if(early.begin(), early.end(), [slot](const auto& job) { return job->slot == slot; });
  }
};

ReadAhead::ReadAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReadAhead::~ReadAhead() = default;

std::unique_ptr<ReadAhead> ReadAhead::start(UpdateRun& run, std::size_t count) {
  const unsigned threads = dos::threadCount();
  if (run.probe != nullptr) {
    run.probe->jobsQueued = 0;
    run.probe->queuedLargest = 0;
    run.probe->fromWorkers = 0;
    run.probe->setAside = 0;
  }
  if (threads <= 1) return nullptr;
  // Left standing on a fatal end: the process ends with the workers. A pool
  // that does not fit in memory leaves the work to the main thread.
  dos::reserveMainThreadMemory();
  const unsigned workers = std::min(threads, WorkerPool::kMostWorkers);
  auto state = std::make_unique<State>(run);
  // Where the jobs set aside what memory cannot hold; nowhere when the
  // temporary directory leads nowhere.
  std::string setAside;
  const char* const temp = run.names.tempDirectory;
  const bool placed = dos::resolvePath(temp[0] != 0 ? temp : ".", setAside);
  try {
    // The workers read in blocks of the main thread's size: it steers the
    // encoder.
    const PassProbe* probe = run.probe;
    const std::size_t memory = probe != nullptr && probe->memoryBound ? *probe->memoryBound : kInFlightBytes;
    const std::uint64_t setAsideBytes =
        probe != nullptr && probe->setAsideBound ? *probe->setAsideBound : kSetAsideBytes;
    state->pool = std::make_unique<EncodePool>(workers, count, run.update.carriedRatio, memory, run.work.inputBlockSize,
                                               run.options, setAside, placed ? setAsideBytes : 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  state->mostJobs = kJobsPerWorker * workers;
  // At most half the workers, and four left for the rest: one that waits
  // for the ratio of the member before its own (a text's) holds its thread
  // until that member's turn, and with fewer the small files wait.
  state->mostEarly = workers > kWorkersForTheRest ? std::min(workers / 2, workers - kWorkersForTheRest) : 0;
  try {
    state->noteLargest(run);
  } catch (const std::bad_alloc&) {
    state->largest.clear();
  }
  return std::unique_ptr<ReadAhead>(new ReadAhead(std::move(state)));
}

// A job for the entry's file, which a worker reads, holding `taken` bytes
// of the budget; nullptr when the name leads nowhere. The bytes go back to
// the budget unless the job holds them, also when memory runs out: the job
// is made last, so that they are given back once.
std::shared_ptr<EncodeJob> ReadAhead::State::readAhead(const FileEntry& entry, std::size_t slot,
                                                       std::size_t taken) {
  try {
    char path[2 * kPathSize];
    entryPath(selection, entry, path);
    // A worker's copy is checked at the turn: a name out of date costs the
    // copy, never a wrong member.
    std::string hostPath;
    if (entry.hostNamed()) {
      hostPath = path;
    } else if (!dos::resolvePath(path, hostPath)) {
      pool->budget().giveBack(taken);
      return nullptr;
    }
    auto job = std::make_shared<EncodeJob>(pool->budget(), pool->setAside(), pool->blocks(), taken);
    job->hostPath = std::move(hostPath);
    job->header = memberHeaderFor(entry, options);
    job->slot = slot;
    job->large = entry.large();
    job->veryLarge = entry.veryLarge();
    return job;
  } catch (const std::bad_alloc&) {
    pool->budget().giveBack(taken);
    throw;
  }
}

// Reads the entry's file ahead: its job, holding `taken` bytes of the
// budget, is kept at the end of `kept` and given to the workers. Out of
// memory the file is encoded at its turn, and the caller queues no more
// for now.
template <typename Jobs>
ReadAhead::State::Queued ReadAhead::State::queueJob(const FileEntry& entry, std::size_t slot, std::size_t taken,
                                                    Jobs& kept) {
  std::shared_ptr<EncodeJob> job;
  try {
    job = readAhead(entry, slot, taken);
  } catch (const std::bad_alloc&) {
    return Queued::OutOfMemory;
  }
  if (job == nullptr) return Queued::NoFile;
  try {
    kept.push_back(job);
    pool->submit(job);
  } catch (const std::bad_alloc&) {
    if (!kept.empty() && kept.back() == job) kept.pop_back();
    return Queued::OutOfMemory;
  }
  if (probe != nullptr) ++probe->jobsQueued;
  return Queued::Yes;
}

// The largest files the selection noted, less those a newer-only run would
// keep or leave out: their forecast is asked in table order, apart from the
// reading ahead's.
void ReadAhead::State::noteLargest(UpdateRun& run) {
  largest = selection.largest;
  early.reserve(mostEarly);
  if (!options.newerOnly) return;
  std::vector<std::size_t> order(largest.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return largest[a].slot < largest[b].slot; });
  std::vector<bool> likely(largest.size());
  EncodingForecast own(run.old, selection, options);
  for (const std::size_t i : order) likely[i] = own.likely(largest[i].entry);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < largest.size(); ++i) {
    if (likely[i]) largest[kept++] = largest[i];
  }
  largest.resize(kept);
}

// Queues the largest files still to come while few are in flight; true
// when it queued any. One the reading ahead has come to goes with the rest,
// and one at its turn is the main thread's.
bool ReadAhead::State::queueLargest(std::size_t slot) {
  bool queued = false;
  for (; early.size() < mostEarly && nextLargest < largest.size(); ++nextLargest) {
    const LargestFile& file = largest[nextLargest];
    if (file.slot <= slot || file.slot < nextSlot) continue;
    const std::size_t cost = jobBytesFor(queuedInputFor(file.entry));
    if (!pool->budget().take(cost)) break;
    const Queued result = queueJob(file.entry, file.slot, cost, early);
    if (result == Queued::OutOfMemory) break;
    if (result == Queued::NoFile) continue;
    queued = true;
    if (probe != nullptr) ++probe->queuedLargest;
  }
  return queued;
}

std::shared_ptr<EncodeJob> ReadAhead::State::takeLargest(std::size_t slot) {
  const auto at = earlyAt(slot);
  if (at == early.end()) return nullptr;
  std::shared_ptr<EncodeJob> job = std::move(*at);
  early.erase(at);
  nextSlot = std::max(nextSlot, slot + 1);
  return job;
}

std::shared_ptr<EncodeJob> ReadAhead::turn(std::size_t slot, std::size_t left) {
  State& p = *state_;
  p.nextSlot = std::max(p.nextSlot, slot);
  std::shared_ptr<EncodeJob> largest = p.takeLargest(slot);
  // Queued before the rest, so that the workers take them first.
  const bool queued = p.queueLargest(slot);
  // Refilled by halves, so that the workers are woken once per batch.
  if (p.ahead.size() <= p.mostJobs / 2) {
    while (p.nextSlot < slot + left && p.ahead.size() < p.mostJobs) {
      const std::size_t distance = p.nextSlot - slot;
      if (distance >= peekableEntries(p.selection)) break;
      if (p.earlyAt(p.nextSlot) != p.early.end()) {
        ++p.nextSlot;
        continue;
      }
      const FileEntry* entry = peekFileEntry(p.selection, distance);
      const std::size_t cost = entry != nullptr ? jobBytesFor(queuedInputFor(*entry)) : 0;
      if (entry != nullptr && entry->name[0] != 0 && !p.pool->budget().take(cost)) break;
      ++p.nextSlot;
      if (entry == nullptr || entry->name[0] == 0) continue;
      // A large file at its turn is the main thread's: a worker would only
      // add a copy through a record while the main thread waits.
      if (distance == 0 && entry->veryLarge()) {
        p.pool->budget().giveBack(cost);
        continue;
      }
      // A member that stays, or a file left out, is neither read nor
      // encoded, and leaves the ratio as it is; should the guess be wrong,
      // the file is encoded at its turn.
      if (!p.forecast.likely(*entry)) {
        p.pool->budget().giveBack(cost);
        p.pool->ratios().keeps(p.nextSlot - 1);
        continue;
      }
      // Out of memory, the reading ahead waits for memory to come back.
      if (p.queueJob(*entry, p.nextSlot - 1, cost, p.ahead) == State::Queued::OutOfMemory) break;
    }
    p.pool->release();
  } else if (queued) {
    p.pool->release();
  }
  if (largest != nullptr) return largest;
  if (p.ahead.empty() || p.ahead.front()->slot != slot) return nullptr;
  std::shared_ptr<EncodeJob> job = std::move(p.ahead.front());
  p.ahead.pop_front();
  return job;
}

void ReadAhead::settle(std::size_t slot, std::uint32_t ratio) { state_->pool->ratios().settle(slot, ratio); }

void ReadAhead::wait(EncodeJob& job) { state_->pool->wait(job); }

void ReadAhead::keeps(std::size_t slot) { state_->pool->ratios().keeps(slot); }

void ReadAhead::idle() { state_->pool->idle(); }

std::size_t ReadAhead::waitingForRatio() { return state_->pool->ratios().waiting(); }

namespace {

// The open file still holds the bytes the job encoded. Only its bytes can
// say so: a write through a shared mapping to a page already dirty moves
// neither the file's times nor its size, and one thread would read that
// write at the member's turn. A regular file's short read is its end, and
// needs no read after it; anything else is read on to a read of nothing.
bool stillHolds(std::uint8_t* ioBuffer, dos::Handle input, const EncodeJob& job) {
  const bool endsShort = dos::readEndsShort(input);
  std::size_t at = 0;
  for (;;) {
    const auto [got, failed] = dos::read(input, ioBuffer, kIoBufferSize);
    if (failed) return false;
    if (got == 0) return at == job.copy.size;
    if (got > job.copy.size - at || !job.input.holds(at, ioBuffer, got)) return false;
    at += got;
    if (endsShort && got < kIoBufferSize) return at == job.copy.size;
  }
}

bool sameEntry(const ArcHeader& a, const ArcHeader& b) {
  return a.name == b.name && a.date == b.date && a.time == b.time;
}

// Gives `put` the record's bytes [begin, begin + count) a buffer at a time
// in `buffer`; false when they cannot be read back.
template <typename Put>
bool putHeld(const MemberBytes& data, std::uint8_t* buffer, std::uint32_t begin, std::uint32_t count, Put put) {
  for (std::uint32_t done = 0; done < count;) {
    const auto n = std::uint32_t(std::min<std::size_t>(count - done, kIoBufferSize));
    if (!data.read(begin + done, buffer, n)) return false;
    put(done, n);
    done += n;
  }
  return true;
}

// Writes what the worker kept, in its order, as the member's encoding would;
// false, with nothing of the member left in the archive, when its bytes
// could not be read back.
bool replay(UpdateRun& run, const EncodeJob& job, ArcHeader& header) {
  const compress::MemberRecord& record = job.record;
  compress::FileArchiveSink& sink = run.sink;
  std::uint8_t* const buffer = run.work.ioBuffer();
  ProgressLine line;
  const std::uint32_t start = sink.position();
  for (const compress::MemberRecord::Step& step : record.steps) {
    bool read = true;
    switch (step.kind) {
      case compress::MemberRecord::Kind::Told:
        compress::retell(record.told[step.at], line);
        break;
      case compress::MemberRecord::Kind::Bytes:
        read = job.data.writeTo(sink, step.begin, step.count, buffer, kIoBufferSize);
        break;
      case compress::MemberRecord::Kind::Patch:
        read = putHeld(job.data, buffer, step.begin, step.count,
                       [&sink, buffer, start, &step](std::uint32_t done, std::uint32_t n) {
                         sink.patch(start + step.at + done, buffer, n);
                       });
        break;
      case compress::MemberRecord::Kind::Discard:
        sink.discardFrom(start + step.at);
        break;
    }
    if (!read) {
      sink.discardFrom(start);
      return false;
    }
    endOnFailure(sink);
  }
  header = job.header;
  std::uint32_t& latestTimeStamp = run.update.latestTimeStamp;
  latestTimeStamp = std::max(latestTimeStamp, header.timeStamp());
  if (job.ratio.written) run.update.carriedRatio = job.ratio.last;
  return true;
}

// A member the main thread encodes takes long; the workers' members after
// it that look for the ratio it leaves would wait for its end. Its start
// says whether it leaves the ratio as it found it, as a worker's does.
void tellWhetherItKeepsTheRatio(UpdateRun& run, dos::Handle input, const Turn& turn) {
  std::uint8_t* const buffer = run.work.ioBuffer();
  const auto [got, failed] = dos::read(input, buffer, compress::kRatioSample);
  if (!failed && compress::keepsRatio(buffer, got)) turn.ahead->keeps(turn.slot);
  dos::seek(input, 0, 0);
}

}  // namespace

compress::EncodeResult encodeEntry(UpdateRun& run, dos::Handle input, const FileEntry& entry,
                                   ArcHeader& header, const Turn& turn) {
  UpdateState& update = run.update;
  EncodeJob* job = turn.job.get();
  // One that no worker has begun is encoded here, straight into the archive;
  // not under a turn hook, whose tests check the copies at their turn.
  const bool hooked = run.probe != nullptr && run.probe->atTurn != nullptr;
  if (job != nullptr && !hooked && job->withdraw()) job = nullptr;
  if (job != nullptr) turn.ahead->wait(*job);
  else if (turn.ahead != nullptr && entry.large()) tellWhetherItKeepsTheRatio(run, input, turn);
  if (run.probe != nullptr && run.probe->atTurn != nullptr) run.probe->atTurn(turn.slot, turn.ahead);
  if (job != nullptr) {
    const bool usable = job->copied && job->result == compress::EncodeResult::Written &&
                        !job->record.overflowed && sameEntry(job->header, header) &&
                        (!job->ratio.readFirst || job->ratio.assumed == update.carriedRatio) &&
                        stillHolds(run.work.ioBuffer(), input, *job);
    if (usable && replay(run, *job, header)) {
      if (run.probe != nullptr) {
        ++run.probe->fromWorkers;
        if (job->setAside) ++run.probe->setAside;
      }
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
