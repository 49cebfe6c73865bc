// What a worker holds for a member until its turn: the copy of its file,
// the archive bytes its encoding made and the LZW output it set aside. The
// bytes stay in memory while the run's budget allows, the rest go to an
// unnamed file in the temporary directory; what fits in neither gives the
// job up, and the file is encoded at its turn.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "compress/archive_sink.h"
#include "compress/member_record.h"
#include "platform/dos.h"

namespace lampo::archiver {

class BlockPool;

// Bytes that all jobs may hold together, less those taken. Short, it has
// the pool that keeps some of them for the next jobs let go of them first.
class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t bytes) : left_(std::int64_t(bytes)) {}
  bool take(std::uint64_t bytes);
  bool takeWithin(std::uint64_t bytes) {
    if (left_.fetch_sub(std::int64_t(bytes)) >= std::int64_t(bytes)) return true;
    left_.fetch_add(std::int64_t(bytes));
    return false;
  }
  void giveBack(std::uint64_t bytes) { left_.fetch_add(std::int64_t(bytes)); }
  // Taken whatever is left: bytes a holder passes on as it lets go of them.
  void hold(std::uint64_t bytes) { left_.fetch_sub(std::int64_t(bytes)); }
  // Before any job takes from it.
  void keptBy(BlockPool& pool) { pool_ = &pool; }

 private:
  std::atomic<std::int64_t> left_;
  BlockPool* pool_ = nullptr;
};

// The memory of one job: a share of the budget reserved for it, grown from
// the budget as its bytes need, and given back whole when the job ends.
class JobMemory {
 public:
  JobMemory(ByteBudget& budget, std::size_t reserved) : budget_(budget), reserved_(reserved) {}
  ~JobMemory() { budget_.giveBack(reserved_); }
  JobMemory(const JobMemory&) = delete;
  JobMemory& operator=(const JobMemory&) = delete;

  // Within the share, or more from the budget; false when it has none.
  bool take(std::size_t bytes);
  void giveBack(std::size_t bytes) { used_ -= bytes; }
  // The share set to `bytes`, no less than what is used; false when the
  // budget cannot give the more.
  bool reserve(std::size_t bytes);
  std::size_t used() const { return used_; }

 private:
  ByteBudget& budget_;
  std::size_t reserved_;
  std::size_t used_ = 0;
};

// Blocks of memory that jobs take and give back, kept for the next jobs in
// size classes, so that a job's blocks cost the heap nothing once the pool
// has some: the heap has one lock for every thread. What it keeps is small
// (kMostKept at most, of blocks no larger than kLargestKept); a block it
// cannot keep goes back to the heap. Given a budget, it holds what it keeps
// out of it, and lets go of all when the budget is short. It keeps the
// lists of a few records too, with their room.
class BlockPool {
 public:
  // The bytes follow the block's header.
  struct Block {
    Block* next;
    std::size_t capacity;
    std::size_t fill;
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  };
  // Blocks given back together.
  struct Chain {
    Block* first = nullptr;
    Block* last = nullptr;
    void add(Block* block);
  };

  static constexpr std::size_t kSmallest = std::size_t{4} << 10;
  static constexpr std::size_t kLargestKept = std::size_t{64} << 10;
  static constexpr std::size_t kMostKept = std::size_t{2} << 20;

  BlockPool() = default;
  // What it keeps counts against `budget`, which it must outlive.
  explicit BlockPool(ByteBudget& budget) : budget_(&budget) { budget.keptBy(*this); }
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The capacity a block for `bytes` has: its class's, up to kLargestKept,
  // or `bytes` itself beyond.
  static std::size_t capacityFor(std::size_t bytes);
  // An empty block: one kept of capacityFor(bytes) to `most` bytes, the
  // smallest there is, or a new one of capacityFor(bytes); nullptr out of
  // memory.
  Block* take(std::size_t bytes, std::size_t most = 0);
  // Under one lock for the whole chain; takes the lists of `record` too,
  // when given, while it keeps fewer than kMostRecords. With `later`, the
  // blocks it cannot keep wait for freeLeft (or a shortness of the budget,
  // which they count against), so that the caller does not wait on the
  // heap for them.
  void giveBack(Chain& chain, compress::MemberRecord* record = nullptr, bool later = false);
  // The blocks left to free later back to the heap, their bytes to the
  // budget; false when there were none.
  bool freeLeft();
  std::size_t leftToFree() const;
  // Gives an empty `record` the lists of one given back, if any.
  void fillRecord(compress::MemberRecord& record);
  std::size_t kept() const;
  std::size_t keptRecords() const;
  // Every block kept back to the heap, their bytes to the budget; whether
  // there were any.
  bool letGo();

  // The records' lists kept at most: those of the jobs in flight.
  static constexpr std::size_t kMostRecords = 64;

 private:
  // Four classes an octave, from kSmallest to kLargestKept.
  static constexpr std::size_t kClasses = 4 * (std::bit_width(kLargestKept / kSmallest) - 1) + 1;
  static std::size_t classOf(std::size_t capacity);

  struct Lists {
    std::vector<compress::MemberRecord::Step> steps;
    std::vector<compress::MemberRecord::Tale> told;
  };

  ByteBudget* const budget_ = nullptr;
  mutable std::mutex mutex_;
  Block* free_[kClasses] = {};
  std::size_t kept_ = 0;
  Block* left_ = nullptr;  // given back to be freed later
  std::size_t leftBytes_ = 0;
  Lists records_[kMostRecords];
  std::size_t keptRecords_ = 0;
};

// Where bytes that do not fit in memory go: a host directory, and the bytes
// all jobs may keep there together.
struct SpillPlace {
  std::string hostDirectory;
  ByteBudget room;
};

// Bytes appended and read back by position: in memory (blocks of the pool)
// while the job's memory allows, then in the file.
class MemberBytes {
 public:
  MemberBytes(JobMemory& memory, SpillPlace& place, BlockPool& pool) : memory_(memory), place_(place), pool_(pool) {}
  ~MemberBytes();
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;

  // False, now and from then on, when the bytes fit in neither.
  bool append(const std::uint8_t* bytes, std::size_t count);
  // [at, at + count) into `buffer`; false when not held or not read back.
  bool read(std::uint64_t at, std::uint8_t* buffer, std::size_t count) const;
  // Writes [at, at + count) to `sink`: the bytes in memory from where they
  // are, those in the file through `buffer`, `bufferSize` at a time; false
  // when they are not held or not read back.
  bool writeTo(compress::ArchiveSink& sink, std::uint64_t at, std::size_t count, std::uint8_t* buffer,
               std::size_t bufferSize) const;
  // Whether [at, at + count) holds `bytes`.
  bool holds(std::uint64_t at, const std::uint8_t* bytes, std::size_t count) const;
  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }
  // Some of them are in the file.
  bool inFile() const { return size_ > inMemory_; }
  // How many are likely to come in all, which sizes the blocks.
  void expect(std::size_t bytes) { expected_ = bytes; }
  // Empty again, as new; the file stays open for the next bytes.
  void clear();
  // The same, its blocks added to `chain`, which the caller gives back to the
  // pool with those of others.
  void clearInto(BlockPool::Chain& chain);

 private:
  using Block = BlockPool::Block;
  bool toFile(const std::uint8_t* bytes, std::size_t count);
  // Gives `piece(held, offset, n)` the bytes of [at, at + count) that are in
  // memory, in order, until it says false (SIZE_MAX then); how many it was
  // given.
  template <typename Piece>
  std::size_t fromBlocks(std::uint64_t at, std::size_t count, Piece piece) const;

  JobMemory& memory_;
  SpillPlace& place_;
  BlockPool& pool_;
  std::size_t expected_ = 0;
  Block* first_ = nullptr;  // the blocks in order, through `next`
  Block* last_ = nullptr;
  std::uint64_t inMemory_ = 0;  // [0, inMemory_) is in the blocks, the rest in the file
  std::uint64_t size_ = 0;
  std::uint64_t spilled_ = 0;   // taken from the place's room
  dos::Handle file_ = dos::kNoHandle;
  bool failed_ = false;
};

// A member encoded into a record whose bytes are MemberBytes: the steps and
// progress in `record`, the archive bytes in `data`, the LZW output set
// aside in `aside`. What cannot be held marks the record overflowed.
class HeldSink final : public compress::ArchiveSink {
 public:
  HeldSink(compress::MemberRecord& record, MemberBytes& data, MemberBytes& aside)
      : record_(record), data_(data), aside_(aside) {}

  const compress::WriteFailure* failure() const override { return nullptr; }
  void write(const std::uint8_t* bytes, std::size_t count) override;
  std::uint32_t position() override { return record_.position; }
  void patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) override;
  void discardFrom(std::uint32_t position) override;
  void spill(const std::uint8_t* bytes, std::size_t count) override;
  void dropSpilled() override { aside_.clear(); }
  std::uint32_t rewindSpilled() override;
  dos::ReadResult readSpilled(std::uint8_t* buffer, std::size_t count) override;
  void spilledLost() override { record_.overflowed = true; }

 private:
  void add(compress::MemberRecord::Kind kind, std::uint32_t at, const std::uint8_t* bytes, std::size_t count);

  compress::MemberRecord& record_;
  MemberBytes& data_;
  MemberBytes& aside_;
  std::uint64_t readBack_ = 0;  // of the bytes set aside
};

}  // namespace lampo::archiver
