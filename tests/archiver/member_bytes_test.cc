// What a worker holds for a member: bytes in memory within the budget, the
// rest in an unnamed file, and a record of the member over them.
#include "archiver/member_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compress/archive_sink.h"
#include "tests/support/method_data.h"
#include "tests/support/run_program.h"

namespace lampo::archiver {
namespace {

const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

struct HoldCase {
  const char* label;
  std::size_t memory;     // the budget
  std::uint64_t room;     // what the file may take
  std::size_t expected;   // the size told beforehand
  std::size_t piece;      // appended this much at a time
  std::size_t size;
  bool inFile;
  bool fits;
};

constexpr std::size_t kKiB = 1024;
constexpr HoldCase kHoldCases[] = {
    {"all in memory", 4096 * kKiB, 0, 1500 * kKiB, 70000, 1500 * kKiB, false, true},
    {"all in memory, nothing told", 4096 * kKiB, 0, 0, 4096, 300 * kKiB, false, true},
    {"memory, then the file", 100 * kKiB, 1024 * kKiB, 0, 70000, 300 * kKiB, true, true},
    {"memory, then the file, a block told", 300 * kKiB, 1024 * kKiB, 260 * kKiB, 65536, 700 * kKiB, true, true},
    {"the file alone", 0, 1024 * kKiB, 0, 65536, 300 * kKiB, true, true},
    {"neither", 0, 100, 0, 65536, 300 * kKiB, false, false},
    {"the file's room runs out", 64 * kKiB, 100 * kKiB, 0, 65536, 300 * kKiB, true, false},
    {"one byte", 0, 1, 0, 1, 1, true, true},
};

TEST(MemberBytes, HoldsInMemoryThenInTheFileAndGivesEveryRangeBack) {
  for (const HoldCase& c : kHoldCases) {
    SCOPED_TRACE(c.label);
    const lampo::test::ScratchDir dir;
    ByteBudget budget(c.memory);
    SpillPlace place{dir.path(), ByteBudget(c.room)};
    BlockPool pool;
    const std::string data = lampo::test::randomData(c.size, c.size);
    {
      JobMemory memory(budget, 0);
      MemberBytes bytes(memory, place, pool);
      bytes.expect(c.expected);
      bool appended = true;
      for (std::size_t at = 0; at < data.size() && appended; at += c.piece)
        appended = bytes.append(bytesOf(data) + at, std::min(c.piece, data.size() - at));
      EXPECT_EQ(appended, c.fits);
      EXPECT_EQ(bytes.failed(), !c.fits);
      // The file has no name: nothing shows in its directory.
      EXPECT_TRUE(dir.list().empty());
      if (!c.fits) {
        std::uint8_t b;
        EXPECT_FALSE(bytes.read(0, &b, 1));
        EXPECT_FALSE(bytes.append(&b, 1));
        continue;
      }
      EXPECT_EQ(bytes.inFile(), c.inFile);
      ASSERT_EQ(bytes.size(), data.size());
      // Ranges across every block and the memory's end.
      std::vector<std::uint8_t> back(data.size());
      for (std::size_t step : {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, data.size()}) {
        for (std::size_t at = 0; at < data.size(); at += step) {
          const std::size_t n = std::min(step, data.size() - at);
          ASSERT_TRUE(bytes.read(at, back.data(), n)) << at;
          ASSERT_EQ(std::string(reinterpret_cast<char*>(back.data()), n), data.substr(at, n)) << at;
          ASSERT_TRUE(bytes.holds(at, bytesOf(data) + at, n)) << at;
        }
      }
      EXPECT_FALSE(bytes.read(data.size(), back.data(), 1));
      EXPECT_FALSE(bytes.read(data.size() - 1, back.data(), 2));
      // One byte other anywhere, in memory or in the file, is seen.
      for (std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
        std::string other = data;
        other[at] = char(other[at] ^ 0x40);
        EXPECT_FALSE(bytes.holds(0, bytesOf(other), other.size())) << at;
      }
      // Emptied, it takes new bytes, in the file it keeps.
      bytes.clear();
      EXPECT_EQ(bytes.size(), 0u);
      const std::string again = lampo::test::randomData(c.size / 2 + 1, 7);
      ASSERT_TRUE(bytes.append(bytesOf(again), again.size()));
      ASSERT_TRUE(bytes.read(0, back.data(), again.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), again.size()), again);
    }
    // Every byte of memory and of room is given back.
    EXPECT_TRUE(budget.take(c.memory));
    EXPECT_FALSE(budget.take(1));
    EXPECT_TRUE(place.room.take(c.room));
    EXPECT_FALSE(place.room.take(1));
  }
}

TEST(MemberBytes, AJobTakesFromItsShareFirstAndGivesItAllBack) {
  ByteBudget budget(1000);
  ASSERT_TRUE(budget.take(600));  // the job's share, as it is queued
  ASSERT_TRUE(budget.take(400));  // someone else's
  {
    JobMemory memory(budget, 600);
    EXPECT_TRUE(memory.take(600));
    EXPECT_FALSE(memory.take(1));
    budget.giveBack(100);
    EXPECT_TRUE(memory.take(100));
    EXPECT_EQ(memory.used(), 700u);
    memory.giveBack(300);
    EXPECT_TRUE(memory.reserve(0));  // cut to what is used: 400
    EXPECT_TRUE(budget.take(300));
    EXPECT_FALSE(budget.take(1));
    budget.giveBack(300);
    EXPECT_FALSE(memory.reserve(400 + 301));
    EXPECT_TRUE(memory.reserve(400 + 300));
  }
  EXPECT_TRUE(budget.take(700));
  EXPECT_FALSE(budget.take(1));
}

TEST(BlockPool, SizesBlocksByClassesUpToTheLargestItKeeps) {
  constexpr std::size_t kKept = BlockPool::kLargestKept;
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 4096},       {1, 4096},        {4096, 4096},     {4097, 5120},         {5120, 5120},
      {7169, 8192},    {8193, 10240},    {20000, 20480},   {kKept, kKept},       {kKept - 1, kKept},
      {kKept + 1, kKept + 1},            {200000, 200000}, {std::size_t{1} << 20, std::size_t{1} << 20},
  };
  for (const auto& [bytes, capacity] : cases) {
    EXPECT_EQ(BlockPool::capacityFor(bytes), capacity) << bytes;
    // No class is more than a quarter larger than what was asked.
    if (bytes > BlockPool::kSmallest) {
      EXPECT_LE(capacity - bytes, bytes / 4) << bytes;
    }
  }
}

TEST(BlockPool, ABlockGivenBackIsTheNextOfItsClassAndNeverHandedOutTwice) {
  BlockPool pool;
  BlockPool::Block* a = pool.take(5000);
  BlockPool::Block* b = pool.take(5000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->capacity, 5120u);
  a->fill = 100;
  BlockPool::Chain chain;
  chain.add(a);
  pool.giveBack(chain);
  EXPECT_EQ(chain.first, nullptr);
  EXPECT_EQ(pool.kept(), 5120u);
  // Another class makes a block of its own; the same class takes a, empty.
  BlockPool::Block* c = pool.take(9000);
  EXPECT_NE(c, a);
  BlockPool::Block* again = pool.take(4500);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->fill, 0u);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_NE(pool.take(4500), a);  // a new one: a is held
  // A larger class serves when allowed, the smallest of those kept first.
  chain.add(c);  // 9216
  chain.add(b);  // 5120
  pool.giveBack(chain);
  EXPECT_EQ(pool.take(4096, 4096 + 1024), b);
  EXPECT_NE(pool.take(7000, 8192), c);
  EXPECT_EQ(pool.take(7000, 12000), c);
  // Many given back together come back once each.
  std::vector<BlockPool::Block*> held;
  for (int i = 0; i < 50; ++i) held.push_back(pool.take(20000));
  for (BlockPool::Block* block : held) chain.add(block);
  pool.giveBack(chain);
  std::set<BlockPool::Block*> seen;
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(seen.insert(pool.take(20000)).second) << i;
  for (BlockPool::Block* block : held) EXPECT_TRUE(seen.count(block) == 1);
  for (BlockPool::Block* block : seen) chain.add(block);
  chain.add(again);
  chain.add(b);
  chain.add(c);
  pool.giveBack(chain);
}

TEST(BlockPool, KeepsLittleAndNoLargeBlocks) {
  BlockPool pool;
  BlockPool::Chain chain;
  chain.add(pool.take(BlockPool::kLargestKept + 1));
  chain.add(pool.take(std::size_t{1} << 20));
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), 0u);
  // Twice what it keeps, given back: it keeps no more than its most.
  const std::size_t blocks = 2 * BlockPool::kMostKept / BlockPool::kLargestKept;
  for (std::size_t i = 0; i < blocks; ++i) chain.add(pool.take(BlockPool::kLargestKept));
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), BlockPool::kMostKept);
  for (std::size_t i = 0; i < blocks; ++i) chain.add(pool.take(4096));
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), BlockPool::kMostKept);
}

TEST(BlockPool, WhatItKeepsCountsAgainstTheBudgetAndGoesWhenTheBudgetIsShort) {
  ByteBudget budget(100000);
  BlockPool pool(budget);
  BlockPool::Chain chain;
  chain.add(pool.take(40000));  // 40960
  chain.add(pool.take(30000));  // 32768
  ASSERT_TRUE(budget.takeWithin(26272));  // held by others: all but what the pool keeps
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), 40960u + 32768u);
  EXPECT_FALSE(budget.takeWithin(1));
  // Taken again, a block's bytes are the job's to count.
  BlockPool::Block* again = pool.take(30000);
  EXPECT_EQ(pool.kept(), 40960u);
  EXPECT_TRUE(budget.takeWithin(32768));
  EXPECT_FALSE(budget.takeWithin(1));
  // Short of budget, the one not counted goes back to the heap.
  chain.add(again);
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), 40960u);
  budget.giveBack(32768 + 26272);
  // A take the budget cannot give lets go of every block kept.
  EXPECT_TRUE(budget.take(100000));
  EXPECT_EQ(pool.kept(), 0u);
  budget.giveBack(100000);
  EXPECT_FALSE(budget.take(100001));
}

// Blocks given back to be freed later, as a job dropped on the main thread
// gives them: still counted against the budget until a worker frees them,
// a shortness of the budget frees them, and so does the pool's end. Those
// it can keep it keeps as ever.
TEST(BlockPool, BlocksLeftToFreeLaterCountAgainstTheBudgetUntilFreed) {
  constexpr std::size_t kTotal = std::size_t{4} << 20;
  constexpr std::size_t kLarge = (std::size_t{1} << 20) + 100000;  // the two large blocks
  ByteBudget budget(kTotal);
  const auto left = [&budget] {
    std::size_t bytes = 0;
    for (std::size_t step = std::size_t{1} << 22; step != 0; step /= 2) {
      if (budget.takeWithin(bytes + step)) {
        budget.giveBack(bytes + step);
        bytes += step;
      }
    }
    return bytes;
  };
  {
    BlockPool pool(budget);
    for (const bool shortBudget : {false, true}) {
      SCOPED_TRACE(shortBudget ? "the budget short" : "freed by a worker");
      // The job's share pays for its blocks while it holds them.
      ASSERT_TRUE(budget.take(kLarge + 4096));
      BlockPool::Chain chain;
      chain.add(pool.take(std::size_t{1} << 20));
      chain.add(pool.take(100000));
      chain.add(pool.take(4096));
      pool.giveBack(chain, nullptr, true);
      EXPECT_EQ(pool.kept(), 4096u);
      EXPECT_EQ(pool.leftToFree(), kLarge);
      budget.giveBack(kLarge + 4096);  // the job's end
      EXPECT_EQ(left(), kTotal - kLarge - 4096);
      if (shortBudget) {
        EXPECT_TRUE(budget.take(kTotal));
        budget.giveBack(kTotal);
      } else {
        pool.freeLeft();
      }
      EXPECT_EQ(pool.leftToFree(), 0u);
      EXPECT_EQ(left(), kTotal - pool.kept());
    }
    BlockPool::Chain chain;
    chain.add(pool.take(std::size_t{1} << 20));
    pool.giveBack(chain, nullptr, true);
    EXPECT_EQ(left(), kTotal - pool.kept() - (std::size_t{1} << 20));
  }
  EXPECT_EQ(left(), kTotal);
}

TEST(MemberBytes, AJobShortOfBudgetHasThePoolLetGoBeforeItSetsBytesAside) {
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled);
    const lampo::test::ScratchDir dir;
    ByteBudget budget(200 * kKiB);
    SpillPlace place{dir.path(), ByteBudget(std::uint64_t{1} << 20)};
    BlockPool pool(budget);
    const std::string data = lampo::test::randomData(150 * kKiB, 4);
    if (pooled) {
      // Blocks of another class kept from jobs gone.
      BlockPool::Chain chain;
      for (int i = 0; i < 6; ++i) chain.add(pool.take(30000));
      pool.giveBack(chain);
      ASSERT_EQ(pool.kept(), 6 * 32768u);
    }
    JobMemory memory(budget, 0);
    MemberBytes bytes(memory, place, pool);
    bytes.expect(data.size());
    ASSERT_TRUE(bytes.append(bytesOf(data), data.size()));
    EXPECT_FALSE(bytes.inFile());
    EXPECT_EQ(pool.kept(), 0u);
  }
}

TEST(MemberBytes, TakesALargerBlockKeptOnlyWhenItsMemoryPaysForIt) {
  const lampo::test::ScratchDir dir;
  SpillPlace place{dir.path(), ByteBudget(0)};
  const std::string data = lampo::test::randomData(8000, 5);
  for (const std::size_t memory : {std::size_t{8192}, std::size_t{10240}}) {
    SCOPED_TRACE(memory);
    BlockPool pool;
    BlockPool::Chain chain;
    BlockPool::Block* larger = pool.take(10240);
    chain.add(larger);
    pool.giveBack(chain);
    ByteBudget jobs(memory);
    JobMemory job(jobs, 0);
    MemberBytes bytes(job, place, pool);
    bytes.expect(data.size());
    ASSERT_TRUE(bytes.append(bytesOf(data), data.size()));
    EXPECT_EQ(job.used(), memory);
    EXPECT_EQ(pool.kept(), memory == 8192 ? 10240u : 0u);
    EXPECT_TRUE(bytes.holds(0, bytesOf(data), data.size()));
  }
}

TEST(BlockPool, KeepsTheListsOfAFewRecordsForTheNext) {
  BlockPool pool;
  BlockPool::Chain none;
  std::vector<const void*> given;
  for (std::size_t i = 0; i < BlockPool::kMostRecords + 5; ++i) {
    compress::MemberRecord record;
    record.steps.resize(6);
    record.told.resize(3);
    given.push_back(record.steps.data());
    pool.giveBack(none, &record);
    // Taken while there is room, else left to go with the record.
    EXPECT_EQ(record.steps.capacity() == 0, i < BlockPool::kMostRecords) << i;
    EXPECT_EQ(record.told.capacity() == 0, i < BlockPool::kMostRecords) << i;
  }
  EXPECT_EQ(pool.keptRecords(), BlockPool::kMostRecords);
  // A record with no room of its own is not kept.
  compress::MemberRecord bare;
  pool.giveBack(none, &bare);
  EXPECT_EQ(pool.keptRecords(), BlockPool::kMostRecords);
  // Each comes back once, empty, with its room.
  std::set<const void*> back;
  for (std::size_t i = 0; i < BlockPool::kMostRecords; ++i) {
    compress::MemberRecord record;
    pool.fillRecord(record);
    EXPECT_TRUE(record.steps.empty());
    EXPECT_GE(record.steps.capacity(), 6u);
    EXPECT_GE(record.told.capacity(), 3u);
    EXPECT_TRUE(back.insert(record.steps.data()).second);
    EXPECT_TRUE(std::find(given.begin(), given.end(), record.steps.data()) != given.end());
  }
  compress::MemberRecord last;
  pool.fillRecord(last);
  EXPECT_EQ(last.steps.capacity(), 0u);
}

TEST(BlockPool, ThreadsTakingAndGivingAtOnceNeverShareABlock) {
  BlockPool pool;
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &clashes, t] {
      for (int round = 0; round < kRounds; ++round) {
        // A job's few blocks, each marked as this thread's, then given back
        // together once the marks are seen unchanged.
        BlockPool::Block* held[3];
        for (int i = 0; i < 3; ++i) {
          held[i] = pool.take(std::size_t(4096 + ((t * 7 + round * 3 + i) % 5) * 3000));
          if (held[i] == nullptr) std::abort();
          std::memset(held[i]->bytes(), t + 1, held[i]->capacity);
        }
        std::this_thread::yield();
        BlockPool::Chain chain;
        for (BlockPool::Block* block : held) {
          const std::uint8_t* bytes = block->bytes();
          if (bytes[0] != t + 1 || bytes[block->capacity - 1] != t + 1) ++clashes;
          chain.add(block);
        }
        pool.giveBack(chain);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_LE(pool.kept(), BlockPool::kMostKept);
}

TEST(MemberBytes, TakesItsBlocksFromThePoolAndGivesThemBackWhenCleared) {
  const lampo::test::ScratchDir dir;
  ByteBudget budget(std::size_t{4} << 20);
  SpillPlace place{dir.path(), ByteBudget(0)};
  BlockPool pool;
  JobMemory memory(budget, 0);
  const std::string data = lampo::test::randomData(30000, 9);
  MemberBytes first(memory, place, pool);
  first.expect(data.size());
  ASSERT_TRUE(first.append(bytesOf(data), data.size()));
  first.clear();
  const std::size_t kept = pool.kept();
  EXPECT_EQ(kept, BlockPool::capacityFor(data.size()));
  EXPECT_EQ(memory.used(), 0u);
  // The next job's bytes of the same size take that block, counted again.
  MemberBytes second(memory, place, pool);
  second.expect(data.size());
  ASSERT_TRUE(second.append(bytesOf(data), data.size()));
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_EQ(memory.used(), kept);
  EXPECT_TRUE(second.holds(0, bytesOf(data), data.size()));
  // Given back with others at once, by whoever holds them.
  BlockPool::Chain chain;
  second.clearInto(chain);
  EXPECT_EQ(second.size(), 0u);
  EXPECT_EQ(memory.used(), 0u);
  EXPECT_EQ(pool.kept(), 0u);
  pool.giveBack(chain);
  EXPECT_EQ(pool.kept(), kept);
}

// The calls an encoder makes, to a held record and to a record in memory.
void encodeInto(compress::ArchiveSink& sink, const std::string& a, const std::string& b) {
  sink.dropSpilled();
  sink.write(bytesOf(a), 29);
  sink.write(bytesOf(a) + 29, a.size() - 29);
  sink.patch(3, bytesOf(b), 20);
  sink.discardFrom(1000);
  sink.write(bytesOf(b), b.size());
}

TEST(HeldSink, RecordsWhatARecordInMemoryRecords) {
  const std::string a = lampo::test::randomData(200000, 1), b = lampo::test::randomData(90000, 2);
  compress::MemberRecord expected;
  compress::RecordingSink inMemory(expected);
  encodeInto(inMemory, a, b);
  for (const std::size_t memory : {std::size_t{1} << 20, std::size_t{50000}, std::size_t{0}}) {
    SCOPED_TRACE(memory);
    const lampo::test::ScratchDir dir;
    ByteBudget budget(memory);
    SpillPlace place{dir.path(), ByteBudget(std::uint64_t{1} << 20)};
    BlockPool pool;
    JobMemory job(budget, 0);
    MemberBytes data(job, place, pool), aside(job, place, pool);
    compress::MemberRecord record;
    HeldSink held(record, data, aside);
    encodeInto(held, a, b);
    EXPECT_FALSE(record.overflowed);
    EXPECT_EQ(record.position, expected.position);
    ASSERT_EQ(record.steps.size(), expected.steps.size());
    for (std::size_t i = 0; i < record.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const compress::MemberRecord::Step& got = record.steps[i];
      const compress::MemberRecord::Step& want = expected.steps[i];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.at, want.at);
      ASSERT_EQ(got.count, want.count);
      std::vector<std::uint8_t> bytes(got.count);
      ASSERT_TRUE(data.read(got.begin, bytes.data(), got.count));
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.data.begin() + want.begin));
    }
    // The LZW output set aside comes back in order, as many as asked.
    held.spill(bytesOf(a), 70000);
    held.spill(bytesOf(b), 5000);
    ASSERT_EQ(held.rewindSpilled(), 75000u);
    std::string back;
    std::uint8_t buffer[4096];
    for (dos::ReadResult r; (r = held.readSpilled(buffer, sizeof buffer)).count > 0;)
      back.append(reinterpret_cast<char*>(buffer), r.count);
    EXPECT_EQ(back, a.substr(0, 70000) + b.substr(0, 5000));
    held.dropSpilled();
    EXPECT_EQ(held.rewindSpilled(), 0u);
  }
}

TEST(HeldSink, BytesThatCannotBeHeldMarkTheRecordOverflowed) {
  const lampo::test::ScratchDir dir;
  ByteBudget budget(0);
  SpillPlace place{dir.path(), ByteBudget(1000)};
  BlockPool pool;
  JobMemory job(budget, 0);
  MemberBytes data(job, place, pool), aside(job, place, pool);
  compress::MemberRecord record;
  HeldSink held(record, data, aside);
  const std::string a = lampo::test::randomData(600, 3);
  held.write(bytesOf(a), a.size());
  EXPECT_FALSE(record.overflowed);
  held.spill(bytesOf(a), a.size());
  EXPECT_TRUE(record.overflowed);
  record.overflowed = false;
  held.write(bytesOf(a), 1);
  EXPECT_FALSE(record.overflowed);
  held.write(bytesOf(a), a.size());
  EXPECT_TRUE(record.overflowed);
}

}  // namespace
}  // namespace lampo::archiver
