// A worker's bytes for a member, in memory or in an unnamed file.
#include "archiver/member_bytes.h"

#include <algorithm>
#include <cstring>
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
  for (const Block& block : blocks_) memory_.giveBack(block.capacity);
  blocks_.clear();
  place_.room.giveBack(spilled_);
  spilled_ = 0;
  inMemory_ = 0;
  size_ = 0;
  failed_ = false;
}

bool MemberBytes::toFile(const std::uint8_t* bytes, std::size_t count) {
  if (!place_.room.take(count)) return false;
  spilled_ += count;
  if (file_ == dos::kNoHandle) file_ = dos::createUnnamedFile(place_.hostDirectory);
  return file_ != dos::kNoHandle && dos::writeAt(file_, bytes, count, size_ - inMemory_) == count;
}

bool MemberBytes::append(const std::uint8_t* bytes, std::size_t count) {
  if (failed_) return false;
  // Into the blocks while nothing is in the file.
  while (count > 0 && size_ == inMemory_) {
    if (blocks_.empty() || blocks_.back().fill == blocks_.back().capacity) {
      const std::size_t wanted = expected_ > size_ ? expected_ - size_ : kFirstBlock;
      const std::size_t capacity = std::min(kMostBlock, std::max(wanted, count));
      if (!memory_.take(capacity)) break;
      std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[capacity]);
      if (block == nullptr) {
        memory_.giveBack(capacity);
        break;
      }
      blocks_.push_back(Block{std::move(block), capacity, 0});
    }
    Block& last = blocks_.back();
    const std::size_t n = std::min(count, last.capacity - last.fill);
    std::memcpy(last.bytes.get() + last.fill, bytes, n);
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
  size_ += count;
  return true;
}

template <typename Piece>
std::size_t MemberBytes::fromBlocks(std::uint64_t at, std::size_t count, Piece piece) const {
  std::size_t done = 0;
  std::uint64_t start = 0;
  for (const Block& block : blocks_) {
    if (done == count) break;
    if (at + done < start + block.fill) {
      const std::size_t from = std::size_t(at + done - start);
      const std::size_t n = std::min(count - done, block.fill - from);
      if (!piece(block.bytes.get() + from, done, n)) return SIZE_MAX;
      done += n;
    }
    start += block.fill;
  }
  return done;
}

bool MemberBytes::read(std::uint64_t at, std::uint8_t* buffer, std::size_t count) const {
  if (failed_ || at > size_ || count > size_ - at) return false;
  const std::size_t done = fromBlocks(at, count, [buffer](const std::uint8_t* held, std::size_t to, std::size_t n) {
    std::memcpy(buffer + to, held, n);
    return true;
  });
  return done == count || dos::readAt(file_, buffer + done, count - done, at + done - inMemory_).count == count - done;
}

bool MemberBytes::holds(std::uint64_t at, const std::uint8_t* bytes, std::size_t count) const {
  if (failed_ || at > size_ || count > size_ - at) return false;
  std::size_t done = fromBlocks(at, count, [bytes](const std::uint8_t* held, std::size_t to, std::size_t n) {
    return std::memcmp(bytes + to, held, n) == 0;
  });
  if (done == SIZE_MAX) return false;
  if (done == count) return true;
  const std::unique_ptr<std::uint8_t[]> held(new std::uint8_t[std::min(count - done, kCompareBlock)]);
  while (done < count) {
    const std::size_t n = std::min(count - done, kCompareBlock);
    if (!read(at + done, held.get(), n) || std::memcmp(held.get(), bytes + done, n) != 0) return false;
    done += n;
  }
  return true;
}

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
  if (kind == Kind::Bytes && !steps.empty() && steps.back().kind == Kind::Bytes) {
    steps.back().count += static_cast<std::uint32_t>(count);
    return;
  }
  steps.push_back({kind, at, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(count)});
}

void HeldSink::write(const std::uint8_t* bytes, std::size_t count) {
  add(compress::MemberRecord::Kind::Bytes, 0, bytes, count);
  record_.position += static_cast<std::uint32_t>(count);
}

void HeldSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  add(compress::MemberRecord::Kind::Patch, position, bytes, count);
}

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

dos::ReadResult HeldSink::readSpilled(std::uint8_t* buffer, std::size_t count) {
  const std::size_t n = std::size_t(std::min<std::uint64_t>(count, aside_.size() - readBack_));
  if (!aside_.read(readBack_, buffer, n)) return {0, true};
  readBack_ += n;
  return {n, false};
}

}  // namespace lampo::archiver
