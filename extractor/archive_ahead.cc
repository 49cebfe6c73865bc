// Archives walked on workers ahead of their turn, and shown at it.
#include "extractor/archive_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/output.h"
#include "decompress/memory_source.h"
#include "platform/dos.h"

namespace lampo::extractor {

namespace {

// Bytes of archives and their messages held ahead per worker, and in all
// (the bound of the members' read-ahead within one archive).
constexpr std::size_t kBytesPerWorker = std::size_t{4} << 20;
constexpr std::size_t kMostBytes = std::size_t{32} << 20;
constexpr std::size_t kOverhead = 1024;
// Room for an archive's messages: a listing line or a test line per header
// is a few times the header's size. An archive that says more is walked
// again at its turn.
constexpr std::size_t kMessagesPerByte = 4;
constexpr std::size_t kLeastMessages = std::size_t{16} << 10;
// Archives up to this size are read into a buffer each worker keeps: the
// heap, which every thread shares, is asked less often.
constexpr std::size_t kKeptBuffer = std::size_t{64} << 10;
// Most archives' messages fit in this much at first.
constexpr std::size_t kFirstMessages = 512;
// Archives queued before the workers are woken, the batch's rest following.
constexpr std::size_t kFirstOfBatch = 16;
// As long as the console keeps text before a read: the text written so far
// shows while the worker is busy.
constexpr std::chrono::milliseconds kConsoleWait{100};

}  // namespace

struct ArchivesAhead::Job final : PoolJob {
  // What the worker is given; `settings` is read only.
  ArchivesAhead* owner = nullptr;
  const RunState* settings = nullptr;
  std::string path;
  std::string hostPath;
  std::size_t mostSize = 0;
  std::size_t mostMessages = 0;
  bool keepReached = false;
  std::size_t cost = 0;

  // What it gives back. Not walked: the archive is walked at its turn.
  bool finished = false;  // under the owner's mutex: run() came to its end
  bool walked = false;
  bool ok = true;
  int exitStatus = 0;
  bool anyMemberSelected = false;
  std::optional<FatalError> fatal;
  std::vector<std::uint64_t> reached;
  std::string messages;

  void run() override;
  void abandon() override {
    walked = false;
    messages = {};
    reached = {};
  }
};

void ArchivesAhead::Job::run() {
  thread_local std::vector<std::uint8_t> kept;
  std::vector<std::uint8_t> own;
  std::vector<std::uint8_t>& bytes = mostSize <= kKeptBuffer ? kept : own;
  const auto begin = [&](std::size_t size) {
    if (size > mostSize) return false;
    bytes.clear();
    // The kept buffer takes its full size at once rather than growing
    // archive by archive: fewer calls on the shared heap.
    bytes.reserve(&bytes == &kept ? kKeptBuffer + 1 : size + 1);  // never without an address
    return true;
  };
  const auto take = [&](const std::uint8_t* chunk, std::size_t count) {
    if (bytes.size() + count > mostSize) return false;
    bytes.insert(bytes.end(), chunk, chunk + count);
    return true;
  };
  dos::FileCopy copy;
  // A file that is gone or no regular file is met again at its turn.
  if (!dos::copyWholeFile(hostPath, copy, begin, take)) return owner->walked(*this);
  bytes.resize(copy.size);
  RunState walk;
  walk.options = settings->options;
  walk.specs = settings->specs;
  walk.walkAlone = true;
  if (keepReached) walk.reached = &reached;
  decompress::MemoryByteSource source(bytes);
  bool overflowed = false;
  {
    const OutputCapture capture(messages, mostMessages);
    ok = processArchive(walk, path.c_str(), bytes.size(), &source);
    overflowed = capture.overflowed();
  }
  if (overflowed) {
    reached = {};
    return owner->walked(*this);
  }
  walked = true;
  exitStatus = walk.exitStatus;
  anyMemberSelected = walk.anyMemberSelected;
  fatal = std::move(walk.fatal);
  owner->walked(*this);
}

// The pool wakes its waiters at every job's end; the main thread waits here
// instead, woken once, by the job it waits for.
void ArchivesAhead::walked(Job& job) {
  const std::lock_guard lock(mutex_);
  job.finished = true;
  if (awaited_ == &job) walked_.notify_one();
}

bool ArchivesAhead::waitFor(Job& job) {
  {
    std::unique_lock lock(mutex_);
    if (job.finished) return job.walked;
  }
  // Not begun with no worker left, or its worker gone: the pool says so.
  if (!pool_.waitFor(job, std::chrono::milliseconds(0))) {
    std::unique_lock lock(mutex_);
    awaited_ = &job;
    const bool finished = walked_.wait_for(lock, kConsoleWait, [&job] { return job.finished; });
    awaited_ = nullptr;
    if (finished) return job.walked;
    lock.unlock();
    dos::flushConsole();
  }
  return pool_.wait(job) && job.walked;
}

bool walksAhead(const ExtractorOptions& options) {
  return (options.action == ExtractAction::Extract && options.testOnly) ||
         (options.action == ExtractAction::List && !options.jsonList);
}

ArchivesAhead::ArchivesAhead(RunState& state, DecodePool& pool, const std::vector<RunArchive>& archives,
                             std::function<bool()> searchOn)
    : state_(state), pool_(pool), archives_(archives), searchOn_(std::move(searchOn)),
      mostBytes_(std::min(kBytesPerWorker * pool.workers(), kMostBytes)) {}

void ArchivesAhead::fill(std::size_t index) {
  next_ = std::max(next_, index);
  std::size_t queuedNow = 0;
  while ((queued_.empty() || queuedBytes_ < mostBytes_) && (next_ < archives_.size() || searchOn_())) {
    const RunArchive& archive = archives_[next_];
    if (archive.size > kMostArchive) break;
    std::shared_ptr<Job> job;
    std::string host = archive.hostPath;
    // The name is looked up here: the directory cache is this thread's.
    if (!host.empty() || dos::resolvePath(archive.path, host)) {
      job = std::make_shared<Job>();
      job->owner = this;
      job->settings = &state_;
      job->path = archive.path;
      job->hostPath = std::move(host);
      job->mostSize = std::size_t(archive.size);
      job->mostMessages = std::max(kLeastMessages, job->mostSize * kMessagesPerByte);
      job->keepReached = state_.reached != nullptr;
      job->cost = job->mostSize + job->mostMessages + kOverhead;
      // Made here, as the job is, and freed here after its turn: the heap
      // serves this thread's own blocks again without taking its lock.
      job->messages.reserve(std::min(kFirstMessages, job->mostMessages));
      queuedBytes_ += job->cost;
      pool_.submit(job);
      // The workers start on the first of the batch while the search
      // finds the rest.
      if (++queuedNow == kFirstOfBatch) pool_.release();
    }
    queued_.emplace_back(next_, std::move(job));
    ++next_;
  }
  if (queuedNow != 0) pool_.release();
}

bool ArchivesAhead::take(std::size_t index, bool& ok) {
  // Queued in batches, from half the bound to all of it, so that the
  // workers are woken once for many archives.
  if (queued_.empty() || queuedBytes_ < mostBytes_ / 2) fill(index);
  if (queued_.empty() || queued_.front().first != index) return false;
  const std::shared_ptr<Job> job = std::move(queued_.front().second);
  queued_.pop_front();
  if (job == nullptr) return false;
  queuedBytes_ -= job->cost;
  if (!waitFor(*job)) return false;
  if (!job->messages.empty()) putBytes(job->messages.data(), job->messages.size());
  if (job->exitStatus != 0) state_.exitStatus = job->exitStatus;
  state_.anyMemberSelected = state_.anyMemberSelected || job->anyMemberSelected;
  if (state_.reached != nullptr) state_.reached->insert(state_.reached->end(), job->reached.begin(), job->reached.end());
  ok = job->ok;
  if (!ok) state_.fatal = std::move(job->fatal);
  return true;
}

}  // namespace lampo::extractor
