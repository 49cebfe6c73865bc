#include "extractor/member_source.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <vector>

#include "decompress/lzw_split.h"

namespace lampo::extractor {

namespace {
// How long the walk waits for a worker before the console text written so
// far is shown: as long as the console keeps text before a read.
constexpr std::chrono::milliseconds kConsoleWait{100};
// Most bytes of data of a member decoded in pieces: it is held whole.
constexpr std::uint32_t kMostPiecesInput = std::uint32_t{32} << 20;

// Fresh memory costs a fault per page at its first touch, most of the
// time a read into it takes: the workers touch a large member's room, a
// part each, before the one read fills it.
constexpr std::size_t kPageBytes = 4096;

void touchPages(std::uint8_t* from, std::size_t size) {
  for (std::size_t at = 0; at < size; at += kPageBytes) from[at] = 0;
}

struct TouchJob final : PoolJob {
  std::uint8_t* from = nullptr;
  std::size_t size = 0;
  std::atomic<bool> claimed{false};
  void run() override {
    if (!claimed.exchange(true)) touchPages(from, size);
  }
};

// A part no worker has begun when the walk comes to it is touched here.
void touchOnWorkers(DecodePool& pool, std::uint8_t* data, std::size_t size) {
  const std::size_t part = (size / pool.workers() + kPageBytes) / kPageBytes * kPageBytes;
  std::vector<std::shared_ptr<TouchJob>> jobs;
  try {
    for (std::size_t at = 0; at < size; at += part) {
      auto job = std::make_shared<TouchJob>();
      job->from = data + at;
      job->size = std::min(part, size - at);
      pool.submit(job);
      jobs.push_back(std::move(job));
    }
  } catch (const std::bad_alloc&) {
    // The parts not queued fault as the read comes to them.
  }
  pool.release();
  for (const auto& job : jobs)
    if (!job->claimed.exchange(true) || !pool.wait(*job)) touchPages(job->from, job->size);
}

// The pieces of one member, each a job of the pool; a piece no worker
// began by its turn, or none could finish, is decoded here.
class PoolPieces final : public decompress::LzwPieceRunner {
 public:
  explicit PoolPieces(DecodePool& pool) : pool_(pool) {}

  void start(decompress::LzwSplit& split, std::size_t index) override {
    if (index >= jobs_.size()) jobs_.resize(index + 1);
    auto job = std::make_shared<PieceJob>();
    job->split = &split;
    job->index = index;
    jobs_[index] = job;
    pool_.submit(std::move(job));
  }
  void release() override { pool_.release(); }
  void finish(decompress::LzwSplit& split, std::size_t index) override {
    PieceJob& job = *jobs_[index];
    // Not begun: decoded here, rather than waited for.
    if (!job.claimed.exchange(true) || !pool_.wait(job)) split.decodePiece(index);
    jobs_[index] = nullptr;
  }

 private:
  DecodePool& pool_;
  std::vector<std::shared_ptr<PieceJob>> jobs_;
};
}  // namespace

decompress::MemberStatus ArchiveMember::decode(const ArcHeader& header, OutputSink& sink) {
  ++decoded_;
  out_.setHandler(&sink);
  return decompress::decodeMemberData(in_, out_, header.method, header.compressedSize);
}

bool ArchiveMember::decodeInPieces(std::uint64_t offset, const ArcHeader& header, OutputSink& sink,
                                   DecodePool& pool) {
  const bool lzw = header.method == std::uint8_t(ArcMethod::Crunched) ||
                   header.method == std::uint8_t(ArcMethod::Squashed);
  if (!lzw || pool.workers() < 2 || header.compressedSize > kMostPiecesInput ||
      header.compressedSize < 2 * decompress::LzwSplit::kPieceBytes)
    return false;
  std::unique_ptr<std::uint8_t[]> data;
  try {
    data = std::make_unique_for_overwrite<std::uint8_t[]>(header.compressedSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  touchOnWorkers(pool, data.get(), header.compressedSize);
  // The member's bytes as the decoder would read them, de-garbled.
  in_.startMember(header.compressedSize);
  const std::size_t got = in_.readBytes(data.get(), header.compressedSize);
  in_.endMember();
  decompress::LzwSplit split({data.get(), got}, header.method == std::uint8_t(ArcMethod::Crunched) ? 12 : 13);
  // The workers check what they decode where only the CRC is wanted.
  if (sink.takesSummaries()) split.keepSummaries();
  const std::size_t inFlight = pool.workers() + 2;
  PoolPieces runner(pool);
  if (!split.plan(&runner, inFlight)) {
    scanner_.reposition(offset);
    return false;
  }
  ++decoded_;
  if (inPieces_ != nullptr) ++*inPieces_;
  out_.setHandler(&sink);
  out_.reset();
  split.run(out_, runner, sink.takesSummaries() ? split.pieceCount() : inFlight);
  out_.flush();
  return true;
}

decompress::MemberStatus ArchiveMember::decodeAt(std::uint64_t offset, const ArcHeader& header, OutputSink& sink,
                                                 DecodePool* pool) {
  scanner_.reposition(offset);
  const decompress::MemberStatus status = pool != nullptr && decodeInPieces(offset, header, sink, *pool)
                                              ? decompress::MemberStatus::Ok
                                              : decode(header, sink);
  scanner_.reposition(scanner_.memberEnd());
  return status;
}

decompress::MemberStatus JobMember::decode(const ArcHeader& header, OutputSink& sink) {
  if (job_ != nullptr) {
    // The progress text written so far shows while the worker is busy.
    if (!pool_.waitFor(*job_, kConsoleWait)) dos::flushConsole();
    pool_.wait(*job_);
    // A squeezed tree that reads on behind the member's bytes, and a job no
    // worker decoded, need the archive itself.
    const bool needsArchive = job_->notDecoded || job_->status == decompress::MemberStatus::EndOfArchive ||
                              job_->status == decompress::MemberStatus::TreePastEnd;
    if (!needsArchive) {
      sink.takeChecked(job_->check);
      const std::uint8_t* data = job_->output.data();
      for (const std::uint32_t count : job_->flushes) {
        sink.deliver(data, count);
        data += count;
      }
      return job_->status;
    }
  }
  // A member too large to be given out may be decoded in pieces.
  return archive_.decodeAt(start_, header, sink, job_ == nullptr ? &pool_ : nullptr);
}

}  // namespace lampo::extractor
