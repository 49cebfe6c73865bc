#include "compress/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "common/arc_format.h"

namespace lampo::compress::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

// A file in memory whose reads fail from `failFrom` on, as a bad sector
// does: the read that reaches it gives what came before with its failure.
struct MemoryFile final : InputSource {
  Bytes bytes;
  std::size_t failFrom = std::numeric_limits<std::size_t>::max();
  mutable std::size_t offset = 0;
  mutable int reads = 0;

  dos::ReadResult read(dos::Handle, void* buffer, std::size_t count) const override {
    ++reads;
    const std::size_t end = std::min(bytes.size(), failFrom);
    const std::size_t n = std::min(count, end - std::min(offset, end));
    if (n > 0) std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return {n, n < count && offset >= failFrom};
  }
  std::int64_t seek(dos::Handle, std::int64_t, int) const override { return -1; }
};

struct Read {
  Bytes bytes;
  bool failed = false;
  std::uint16_t crc = 0;
};

// The reads the thread must make, made here one after another.
std::vector<Read> readsInTurn(const MemoryFile& file, std::size_t blockSize) {
  MemoryFile copy;
  copy.bytes = file.bytes;
  copy.failFrom = file.failFrom;
  std::vector<Read> out;
  std::uint16_t crc = 0;
  for (;;) {
    Bytes block(blockSize);
    const dos::ReadResult got = copy.read(dos::kNoHandle, block.data(), blockSize);
    block.resize(got.count);
    crc = crc16(crc, block.data(), block.size());
    out.push_back({block, got.failed, crc});
    if (got.count == 0 || got.failed) return out;
  }
}

// Every block is what a read in turn gives (count, bytes, failure), with
// the sum so far; after the last, every call gives the end.
TEST(ReadAhead, BlocksAreTheReadsInTurnWithTheirSums) {
  constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    std::size_t size, blockSize, failFrom;
  } cases[] = {
      {"empty", 0, 4096, kNever},
      {"shorter than a block", 5000, 65536, kNever},
      {"whole blocks", 3 * 4096, 4096, kNever},
      {"many times round the ring", 300000, 4096, kNever},
      {"failure inside a block", 300000, 4096, 150001},
      {"failure at a block's start", 300000, 4096, 8 * 4096},
      {"failure at the first byte", 300000, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile file;
    file.bytes = bytesOf(c.size, static_cast<std::uint32_t>(c.size));
    file.failFrom = c.failFrom;
    const std::vector<Read> expected = readsInTurn(file, c.blockSize);
    ReadAhead ahead;
    ASSERT_TRUE(ahead.start(file, dos::kNoHandle, c.blockSize));
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      const ReadAhead::Block block = ahead.next();
      ASSERT_EQ(block.count, expected[i].bytes.size());
      EXPECT_TRUE(std::equal(block.data, block.data + block.count, expected[i].bytes.begin()));
      EXPECT_EQ(block.failed, expected[i].failed);
      EXPECT_EQ(block.crc, expected[i].crc);
    }
    for (int again = 0; again < 2; ++again) {
      const ReadAhead::Block end = ahead.next();
      EXPECT_EQ(end.count, 0u);
      EXPECT_EQ(end.failed, expected.back().failed);
    }
    ahead.stop();
    EXPECT_EQ(file.reads, static_cast<int>(expected.size())) << "nothing is read past the end";
  }
}

// The thread stays at most the ring ahead of the blocks given back, and a
// stop (or the end of its owner) ends it wherever it is.
TEST(ReadAhead, ReadsAtMostTheRingAheadAndStopsAnywhere) {
  MemoryFile file;
  file.bytes = bytesOf(1 << 20, 7);
  {
    ReadAhead ahead;
    ASSERT_TRUE(ahead.start(file, dos::kNoHandle, 4096));
    ahead.next();
    ahead.next();  // the first is given back
    ahead.stop();
    EXPECT_LE(file.reads, static_cast<int>(1 + ReadAhead::kBlocks));
    EXPECT_GE(file.reads, 2);
  }
  file.offset = 0;
  file.reads = 0;
  {
    ReadAhead ahead;
    ASSERT_TRUE(ahead.start(file, dos::kNoHandle, 4096));
    ahead.next();
  }  // the owner ends with the ring full
  EXPECT_LE(file.reads, static_cast<int>(ReadAhead::kBlocks));
}

// A thread that cannot be made leaves the reading to the caller: nothing
// was read, and the file stands where it stood.
TEST(ReadAhead, ThreadThatCannotStartReadsNothing) {
  MemoryFile file;
  file.bytes = bytesOf(100000, 3);
  ReadAhead ahead;
  const auto refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_FALSE(ahead.start(file, dos::kNoHandle, 4096, refuse));
  EXPECT_EQ(file.reads, 0);
  EXPECT_EQ(file.offset, 0u);
}

}  // namespace
}  // namespace lampo::compress::test
