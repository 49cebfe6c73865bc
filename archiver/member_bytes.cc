// A worker's bytes for a member, in memory or in an unnamed file.
#include "archiver/member_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace lampo::archiver {

namespace {

// A block of memory holds at most this much: a large member grows by
// blocks, never by copying what it holds.
constexpr std::size_t kMostBlock = std::size_t{1} << 20;
// The first block when no size is expected.
constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
// Bytes of the file compared at a time.
constexpr std::size_t kCompareBlock = std::size_t{64} << 10;

}  // namespace

// Overwrites the block's link, so a caller walking another list must read `next` before adding.
void BlockPool::Chain::add(Block* block) {
  block->next = nullptr;
  if (last == nullptr) {
    first = block;
  } else {
    last->next = block;
  }
  last = block;
}

// Tries once more after the pool has let go: with 100 left and 60 kept by the pool, a request for
// 150 succeeds the second time. letGo locks the pool, so this must not be called with the pool's
// mutex held.
bool ByteBudget::take(std::uint64_t bytes) {
  if (takeWithin(bytes)) return true;
  return pool_ != nullptr && pool_->letGo() && takeWithin(bytes);
}

namespace {

// Blocks are raw operator new memory with a trivial header, so no destructor is run.
void freeList(BlockPool::Block* list) {
  while (list != nullptr) {
    BlockPool::Block* const next = list->next;
    ::operator delete(list);
    list = next;
  }
}

}  // namespace

// Takes no lock: no other thread may still be using the pool. The budget gets back both the kept
// bytes and those waiting to be freed.
BlockPool::~BlockPool() {
  for (Block* list : free_) freeList(list);
  freeList(left_);
  if (budget_ != nullptr) budget_->giveBack(kept_ + leftBytes_);
}

// Unhooks the lists under the lock and frees them after it, so other threads do not wait while the
// heap works.
bool BlockPool::letGo() {
  Block* all = nullptr;
  std::size_t bytes = 0;
  {
    const std::lock_guard lock(mutex_);
    for (Block*& list : free_) {
      while (list != nullptr) {
        Block* const block = list;
        list = block->next;
        block->next = all;
        all = block;
      }
    }
    bytes = kept_;
    kept_ = 0;
  }
  freeList(all);
  if (budget_ != nullptr) budget_->giveBack(bytes);
  // Called on its own line, since inside the `||` it would be skipped whenever kept blocks had
  // been found.
  const bool left = freeLeft();
  return bytes != 0 || left;
}

bool BlockPool::freeLeft() {
  Block* all = nullptr;
  std::size_t bytes = 0;
  {
    const std::lock_guard lock(mutex_);
    // Nothing waiting means nothing to give back, and the caller learns that no room was gained.
    if (left_ == nullptr) return false;
    all = left_;
    bytes = leftBytes_;
    left_ = nullptr;
    leftBytes_ = 0;
  }
  freeList(all);
  if (budget_ != nullptr) budget_->giveBack(bytes);
  return true;
}

std::size_t BlockPool::leftToFree() const {
  const std::lock_guard lock(mutex_);
  return leftBytes_;
}

// Needs a capacity of at least kSmallest. For 20K the octave is 2 (base 16K) and the quarter 1,
// giving class 9; 64K gives 16, the last of the 17 classes.
std::size_t BlockPool::classOf(std::size_t capacity) {
  // The octave from kSmallest, then the quarter within it.
  std::size_t octave = 0;
  while ((kSmallest << (octave + 1)) <= capacity) ++octave;
  const std::size_t base = kSmallest << octave;
  return 4 * octave + (capacity - base) / (base / 4);
}

// Rounds up to a quarter of the octave: 18K has base 16K and quarter 4K, so it becomes 20K. Sizes
// beyond kLargestKept stay exact, as such blocks are never kept.
std::size_t BlockPool::capacityFor(std::size_t bytes) {
  if (bytes > kLargestKept) return bytes;
  if (bytes <= kSmallest) return kSmallest;
  std::size_t base = kSmallest;
  while (base * 2 < bytes) base *= 2;
  const std::size_t quarter = base / 4;
  return (bytes + quarter - 1) / quarter * quarter;
}

BlockPool::Block* BlockPool::take(std::size_t bytes, std::size_t most) {
  const std::size_t capacity = capacityFor(bytes);
  if (capacity <= kLargestKept) {
    // With `most` left at 0 only the exact class is searched; from 16K with `most` 24K it is
    // classes 8 to 10. The clamp keeps the index inside free_.
    const std::size_t last = classOf(std::min(std::max(most, capacity), kLargestKept));
    const std::lock_guard lock(mutex_);
    for (std::size_t at = classOf(capacity); at <= last; ++at) {
      Block* const block = free_[at];
      if (block == nullptr) continue;
      free_[at] = block->next;
      kept_ -= block->capacity;
      // The block leaves the pool's account here; the job pays for it from its own memory.
      if (budget_ != nullptr) budget_->giveBack(block->capacity);
      block->next = nullptr;
      block->fill = 0;
      return block;
    }
  }
  // Header and bytes share one allocation, made after the lock is released. A failure comes back
  // as nullptr rather than an exception.
  void* const raw = ::operator new(sizeof(Block) + capacity, std::nothrow);
  if (raw == nullptr) return nullptr;
  return new (raw) Block{nullptr, capacity, 0};
}

void BlockPool::giveBack(Chain& chain, compress::MemberRecord* record, bool later) {
  Block* left = nullptr;  // those the pool cannot keep
  {
    const std::lock_guard lock(mutex_);
    // Swapped in empty: what the record held goes nowhere but here.
    if (record != nullptr && keptRecords_ < kMostRecords && record->steps.capacity() != 0) {
      // clear keeps the capacity, so a later record can fill these lists without growing them
      // again.
      Lists& lists = records_[keptRecords_++];
      record->steps.clear();
      record->told.clear();
      lists.steps.swap(record->steps);
      lists.told.swap(record->told);
    }
    for (Block* block = chain.first; block != nullptr;) {
      Block* const next = block->next;
      // The budget is asked last, so bytes are taken only for a block that will be kept. It must
      // be takeWithin: take could call letGo, which locks the mutex already held here.
      if (block->capacity <= kLargestKept && kept_ + block->capacity <= kMostKept &&
          (budget_ == nullptr || budget_->takeWithin(block->capacity))) {
        const std::size_t at = classOf(block->capacity);
        block->next = free_[at];
        free_[at] = block;
        kept_ += block->capacity;
      } else if (later) {
        block->next = left_;
        left_ = block;
        leftBytes_ += block->capacity;
        // The memory is still in use until freeLeft, so it is counted even if that drives the
        // budget below zero.
        if (budget_ != nullptr) budget_->hold(block->capacity);
      } else {
        block->next = left;
        left = block;
      }
      block = next;
    }
  }
  // The caller's chain is emptied, since its blocks now belong to the pool or are about to be
  // freed.
  chain = Chain{};
  freeList(left);
}

// The record must come in empty: its lists are swapped into the slot, where giveBack expects empty
// ones.
void BlockPool::fillRecord(compress::MemberRecord& record) {
  const std::lock_guard lock(mutex_);
  if (keptRecords_ == 0) return;
  Lists& lists = records_[--keptRecords_];
  record.steps.swap(lists.steps);
  record.told.swap(lists.told);
}

std::size_t BlockPool::keptRecords() const {
  const std::lock_guard lock(mutex_);
  return keptRecords_;
}

std::size_t BlockPool::kept() const {
  const std::lock_guard lock(mutex_);
  return kept_;
}

// used_ never exceeds reserved_, so the subtraction cannot wrap. With 100 reserved and 80 used,
// taking 50 asks the budget for 30 and ends with 130 in both. A refusal changes neither.
bool JobMemory::take(std::size_t bytes) {
  if (bytes <= reserved_ - used_) {
    used_ += bytes;
    return true;
  }
  const std::size_t more = bytes - (reserved_ - used_);
  if (!budget_.take(more)) return false;
  reserved_ += more;
  used_ += bytes;
  return true;
}

// Grows or shrinks the share. The request is first raised to used_, so bytes in use are never
// handed back to the budget.
bool JobMemory::reserve(std::size_t bytes) {
  bytes = std::max(bytes, used_);
  if (bytes > reserved_ && !budget_.take(bytes - reserved_)) return false;
  if (bytes < reserved_) budget_.giveBack(reserved_ - bytes);
  reserved_ = bytes;
  return true;
}

MemberBytes::~MemberBytes() {
  clear();
  if (file_ != dos::kNoHandle) dos::close(file_);
}

void MemberBytes::clear() {
  BlockPool::Chain chain;
  clearInto(chain);
  // With no blocks held, the pool's lock is not taken at all.
  if (chain.first != nullptr) pool_.giveBack(chain);
}

void MemberBytes::clearInto(BlockPool::Chain& chain) {
  for (Block* block = first_; block != nullptr;) {
    Block* const next = block->next;
    // The whole capacity is returned, not the fill, because append charged the capacity.
    memory_.giveBack(block->capacity);
    chain.add(block);
    block = next;
  }
  first_ = last_ = nullptr;
  // Frees the room in the spill place although the file stays open; the next spilled bytes
  // overwrite it from offset 0.
  place_.room.giveBack(spilled_);
  spilled_ = 0;
  inMemory_ = 0;
  size_ = 0;
  failed_ = false;
}

bool MemberBytes::toFile(const std::uint8_t* bytes, std::size_t count) {
  if (!place_.room.take(count)) return false;
  // Noted before the file is created or written, so that clear returns the room even when either
  // fails.
  spilled_ += count;
  if (file_ == dos::kNoHandle) file_ = dos::createUnnamedFile(place_.hostDirectory);
  // The file holds only what follows the memory part: with 100K in blocks and a size of 150K, the
  // next bytes go to offset 50K.
  return file_ != dos::kNoHandle && dos::writeAt(file_, bytes, count, size_ - inMemory_) == count;
}

// Fills blocks first and sends the remainder to the file. A failure sticks until clear, and the
// size may then include the part that did fit in memory.
bool MemberBytes::append(const std::uint8_t* bytes, std::size_t count) {
  if (failed_) return false;
  // Into the blocks while nothing is in the file.
  while (count > 0 && size_ == inMemory_) {
    if (last_ == nullptr || last_->fill == last_->capacity) {
      // Sized for all that is still expected, or 64K when nothing is, then raised to `count` and
      // capped at 1M.
      const std::size_t wanted = expected_ > size_ ? expected_ - size_ : kFirstBlock;
      const std::size_t capacity = BlockPool::capacityFor(std::min(kMostBlock, std::max(wanted, count)));
      if (!memory_.take(capacity)) break;
      // A kept block somewhat larger serves too, when the job's memory pays
      // for the more.
      Block* block = pool_.take(capacity, capacity + capacity / 2);
      // The first `capacity` bytes are already paid for. If the surplus is refused, the larger
      // block goes back and one of the exact capacity is taken on the same payment.
      if (block != nullptr && block->capacity > capacity && !memory_.take(block->capacity - capacity)) {
        BlockPool::Chain back;
        back.add(block);
        pool_.giveBack(back);
        block = pool_.take(capacity);
      }
      if (block == nullptr) {
        // Running out of heap is no failure here: the charge is undone and the bytes go to the
        // file.
        memory_.giveBack(capacity);
        break;
      }
      if (last_ == nullptr) {
        first_ = block;
      } else {
        last_->next = block;
      }
      last_ = block;
    }
    Block& last = *last_;
    const std::size_t n = std::min(count, last.capacity - last.fill);
    std::memcpy(last.bytes() + last.fill, bytes, n);
    last.fill += n;
    bytes += n;
    count -= n;
    size_ += n;
    inMemory_ += n;
  }
  if (count == 0) return true;
  if (!toFile(bytes, count)) {
    failed_ = true;
    return false;
  }
  // Raised only after the write, since toFile works out its offset from the old size.
  size_ += count;
  return true;
}

// `start` is the position of the current block's first byte. With blocks filled to 64K and 32K, a
// request for 8K at 60K gives 4K from offset 60K of the first and 4K from the start of the second.
template <typename Piece>
std::size_t MemberBytes::fromBlocks(std::uint64_t at, std::size_t count, Piece piece) const {
  std::size_t done = 0;
  std::uint64_t start = 0;
  for (const Block* block = first_; block != nullptr && done < count; block = block->next) {
    if (at + done < start + block->fill) {
      const std::size_t from = std::size_t(at + done - start);
      const std::size_t n = std::min(count - done, block->fill - from);
      if (!piece(block->bytes() + from, done, n)) return SIZE_MAX;
      done += n;
    }
    start += block->fill;
  }
  return done;
}

bool MemberBytes::read(std::uint64_t at, std::uint8_t* buffer, std::size_t count) const {
  // Compared as `size_ - at` so that a large count cannot wrap around the check.
  if (failed_ || at > size_ || count > size_ - at) return false;
  const std::size_t done = fromBlocks(at, count, [buffer](const std::uint8_t* held, std::size_t to, std::size_t n) {
    std::memcpy(buffer + to, held, n);
    return true;
  });
  // If bytes are still wanted, the blocks are used up and at + done is at or past inMemory_, so
  // the offset is not negative. A short read counts as failure.
  return done == count || dos::readAt(file_, buffer + done, count - done, at + done - inMemory_).count == count - done;
}

// A false return can come after part of the range has reached the sink. bufferSize must not be 0,
// or the loop would never advance.
bool MemberBytes::writeTo(compress::ArchiveSink& sink, std::uint64_t at, std::size_t count, std::uint8_t* buffer,
                          std::size_t bufferSize) const {
  if (failed_ || at > size_ || count > size_ - at) return false;
  std::size_t done = fromBlocks(at, count, [&sink](const std::uint8_t* held, std::size_t, std::size_t n) {
    sink.write(held, n);
    return true;
  });
  while (done < count) {
    const std::size_t n = std::min(count - done, bufferSize);
    if (!read(at + done, buffer, n)) return false;
    sink.write(buffer, n);
    done += n;
  }
  return true;
}

bool MemberBytes::holds(std::uint64_t at, const std::uint8_t* bytes, std::size_t count) const {
  if (failed_ || at > size_ || count > size_ - at) return false;
  std::size_t done = fromBlocks(at, count, [bytes](const std::uint8_t* held, std::size_t to, std::size_t n) {
    return std::memcmp(bytes + to, held, n) == 0;
  });
  // A mismatch in memory must be told apart before `done` is used as a count below.
  if (done == SIZE_MAX) return false;
  if (done == count) return true;
  // Allocated only when part of the range lies in the file.
  const std::unique_ptr<std::uint8_t[]> held(new std::uint8_t[std::min(count - done, kCompareBlock)]);
  while (done < count) {
    const std::size_t n = std::min(count - done, kCompareBlock);
    if (!read(at + done, held.get(), n) || std::memcmp(held.get(), bytes + done, n) != 0) return false;
    done += n;
  }
  return true;
}

// Appends the bytes first and records the step only when they are held. After a failure the record
// is marked overflowed and gets no step for this call.
void HeldSink::add(compress::MemberRecord::Kind kind, std::uint32_t at, const std::uint8_t* bytes,
                   std::size_t count) {
  using Kind = compress::MemberRecord::Kind;
  const std::uint64_t begin = data_.size();
  // Step offsets are 32 bits, as archive positions are.
  if (begin + count > 0xFFFFFFFFu || (count > 0 && !data_.append(bytes, count))) {
    record_.overflowed = true;
    return;
  }
  std::vector<compress::MemberRecord::Step>& steps = record_.steps;
  // Adjoining writes share a step: 100 bytes and then 50 become one of 150. Their bytes are
  // contiguous, as any patch between them would have added its own step.
  if (kind == Kind::Bytes && !steps.empty() && steps.back().kind == Kind::Bytes) {
    steps.back().count += static_cast<std::uint32_t>(count);
    return;
  }
  steps.push_back({kind, at, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(count)});
}

// The position advances even when the bytes could not be held, so the encoder's later positions
// stay consistent.
void HeldSink::write(const std::uint8_t* bytes, std::size_t count) {
  add(compress::MemberRecord::Kind::Bytes, 0, bytes, count);
  record_.position += static_cast<std::uint32_t>(count);
}

// The earlier bytes are not touched: the new ones go to the end of the data, and the step keeps
// the archive position they are meant for.
void HeldSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  add(compress::MemberRecord::Kind::Patch, position, bytes, count);
}

// Only a step is recorded; the bytes already held stay in the data while the position moves back.
void HeldSink::discardFrom(std::uint32_t position) {
  add(compress::MemberRecord::Kind::Discard, position, nullptr, 0);
  record_.position = position;
}

void HeldSink::spill(const std::uint8_t* bytes, std::size_t count) {
  if (!aside_.append(bytes, count)) record_.overflowed = true;
}

std::uint32_t HeldSink::rewindSpilled() {
  readBack_ = 0;
  return static_cast<std::uint32_t>(aside_.size());
}

// Gives what remains when less than asked: with 100 bytes aside and 60 read, a request for 64
// returns 40, and the next returns 0 without an error.
dos::ReadResult HeldSink::readSpilled(std::uint8_t* buffer, std::size_t count) {
  const std::size_t n = std::size_t(std::min<std::uint64_t>(count, aside_.size() - readBack_));
  if (!aside_.read(readBack_, buffer, n)) return {0, true};
  readBack_ += n;
  return {n, false};
}

}  // namespace lampo::archiver
