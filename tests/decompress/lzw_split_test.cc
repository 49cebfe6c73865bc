// One LZW member decoded in pieces against the one-thread decoder: the same
// bytes and the same flushes, on any number of threads, for clears anywhere,
// and a refusal, before anything is passed on, for codes that only the
// one-thread decoder reads as it does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "common/arc_format.h"
#include "decompress/lzw_split.h"
#include "fuzz/split_entry.h"
#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

using fuzz::CallerPieces;
using fuzz::decodeAsOneStream;
using fuzz::decodeInPieces;
using fuzz::SplitOutcome;

// Pieces decoded on threads of its own, taken in the order started.
class ThreadPieces final : public LzwPieceRunner {
 public:
  explicit ThreadPieces(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~ThreadPieces() override {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void start(LzwSplit& split, std::size_t index) override {
    const std::lock_guard lock(mutex_);
    split_ = &split;
    if (done_.size() <= index) done_.resize(index + 1, false);
    queue_.push_back(index);
    changed_.notify_all();
  }
  void finish(LzwSplit&, std::size_t index) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bool(done_[index]); });
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const std::size_t index = queue_.front();
      queue_.pop_front();
      LzwSplit* const split = split_;
      lock.unlock();
      split->decodePiece(index);
      lock.lock();
      done_[index] = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> queue_;
  std::vector<bool> done_;
  LzwSplit* split_ = nullptr;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// A member to split: its plain bytes, how often its table is cleared, and
// the pieces' bytes and most output.
struct SplitCase {
  const char* name;
  int method;
  Bytes plain;
  unsigned clearEvery;
  std::size_t pieceBytes;
  std::size_t mostOutput;
  bool packed = false;  // method 8's plain bytes are packed already
};

Bytes member(int method, const Bytes& plain, unsigned clearEvery) {
  return lzwEncode(method == 8 ? packRuns(plain) : plain, method == 8 ? 12 : 13, clearEvery);
}

void expectSameAsOneStream(const SplitOutcome& pieces, const Bytes& data, int method) {
  const SplitOutcome whole = decodeAsOneStream(data, method);
  EXPECT_TRUE(pieces.carryKept);
  EXPECT_EQ(pieces.bytes.size(), whole.bytes.size());
  EXPECT_TRUE(pieces.bytes == whole.bytes);
  EXPECT_EQ(pieces.sizes, whole.sizes);
}

// Valid members: clears at every distance that matters (every code, around
// each width change, a full table), pieces from one stretch each to many,
// and pieces that make more than they may keep, so that the rest is decoded
// as one stream from a stretch inside the member.
TEST(LzwSplit, PiecesJoinToTheOneStreamOnAnyThreads) {
  const Bytes text = mixedBytes(30000, 11);
  const Bytes noise = randomBytes(40000, 12, 90);
  const SplitCase cases[] = {
      {"text, squashed", 9, text, 500, 1000, LzwSplit::kMostPieceOutput},
      {"text, crunched, runs", 8, text, 500, 1000, LzwSplit::kMostPieceOutput},
      {"a clear after every code", 9, mixedBytes(3000, 13), 1, 1, LzwSplit::kMostPieceOutput},
      {"a clear after two codes, crunched", 8, mixedBytes(3000, 14), 2, 9, LzwSplit::kMostPieceOutput},
      {"clears before the 10-bit codes", 9, noise, 255, 200, LzwSplit::kMostPieceOutput},
      {"clears at the 10-bit codes", 9, noise, 256, 200, LzwSplit::kMostPieceOutput},
      {"clears at the 11-bit codes", 8, noise, 767, 500, LzwSplit::kMostPieceOutput},
      {"clears at the 12-bit codes", 9, noise, 1792, 500, LzwSplit::kMostPieceOutput},
      {"clears at the 13-bit codes", 9, noise, 3840, 500, LzwSplit::kMostPieceOutput},
      {"a full 12-bit table", 8, noise, 6000, 2000, LzwSplit::kMostPieceOutput},
      {"a full 13-bit table", 9, noise, 9000, 2000, LzwSplit::kMostPieceOutput},
      {"one stretch per piece", 9, text, 300, 1, LzwSplit::kMostPieceOutput},
      {"pieces keep little", 8, text, 400, 600, 1000},
      {"pieces keep nothing", 9, text, 400, 600, 0},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = member(c.method, c.plain, c.clearEvery);
    for (const unsigned threads : {1u, 2u, 4u, 16u}) {
      for (const std::size_t inFlight : {std::size_t{1}, threads + std::size_t{2}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(inFlight) + " ahead");
        ThreadPieces runner(threads);
        const SplitOutcome pieces = decodeInPieces(data, c.method, runner, c.pieceBytes, c.mostOutput, inFlight);
        ASSERT_TRUE(pieces.split);
        expectSameAsOneStream(pieces, data, c.method);
        // Only pieces that may not keep their output leave it to the one stream.
        EXPECT_EQ(pieces.wholePieces, c.mostOutput == LzwSplit::kMostPieceOutput);
      }
    }
    // And decoded on the caller, in whatever order it is asked for.
    for (const auto when : {CallerPieces::When::AtStart, CallerPieces::When::AtFinish, CallerPieces::When::Reversed}) {
      CallerPieces runner(when);
      const SplitOutcome pieces = decodeInPieces(data, c.method, runner, c.pieceBytes, c.mostOutput, 4);
      ASSERT_TRUE(pieces.split);
      expectSameAsOneStream(pieces, data, c.method);
    }
  }
}

// Runs of every length, of the marker too, and the marker alone, packed
// for method 8: its markers and counts fall on every side of the joins.
Bytes runsAndMarkers(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const std::uint8_t value = rng() % 4 == 0 ? 0x90 : static_cast<std::uint8_t>(rng());
    const std::size_t run = rng() % 3 == 0 ? 1 : 1 + rng() % 600;
    b.insert(b.end(), run, value);
  }
  b.resize(n);
  return b;
}

// Pieces passed on by their CRC, as a test run takes them: the CRC and
// count of the one stream's bytes, whole or up to a member length that
// cuts them, with the run-length state carried over every join (a clear
// after every code and a piece per stretch put a join between every two
// packed bytes), and with the rest decoded as one stream behind them.
TEST(LzwSplit, PiecesByTheirCrcGiveTheOneStreamsCrc) {
  const Bytes runs = runsAndMarkers(6000, 31);
  // Packed as the expansion reads it, not as the packer writes it: runs
  // that go on repeating the byte the run before repeated.
  Bytes chainedRuns;
  for (unsigned i = 0; i < 300; ++i) {
    chainedRuns.push_back(static_cast<std::uint8_t>('A' + i % 26));
    for (unsigned j = 0; j <= i % 4; ++j) chainedRuns.insert(chainedRuns.end(), {0x90, static_cast<std::uint8_t>(2 + i)});
  }
  const SplitCase cases[] = {
      {"text, squashed", 9, mixedBytes(30000, 11), 500, 1000, LzwSplit::kMostPieceOutput},
      {"text, crunched", 8, mixedBytes(30000, 11), 500, 1000, LzwSplit::kMostPieceOutput},
      {"runs, a join at every packed byte", 8, runs, 1, 1, LzwSplit::kMostPieceOutput},
      {"runs, joins after two codes", 8, runs, 2, 1, LzwSplit::kMostPieceOutput},
      {"runs, joins after three codes, two stretches a piece", 8, runs, 3, 9, LzwSplit::kMostPieceOutput},
      {"runs, longer stretches", 8, runsAndMarkers(200000, 32), 300, 700, LzwSplit::kMostPieceOutput},
      {"runs of runs: pieces that only repeat the byte before", 8, chainedRuns, 2, 1, LzwSplit::kMostPieceOutput,
       true},
      {"crunched, pieces keep little", 8, mixedBytes(30000, 12), 400, 600, 1000},
      {"squashed, pieces keep little", 9, mixedBytes(30000, 12), 400, 600, 1000},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = c.packed ? lzwEncode(c.plain, 12, c.clearEvery) : member(c.method, c.plain, c.clearEvery);
    const SplitOutcome whole = decodeAsOneStream(data, c.method);
    if (!c.packed) {
      ASSERT_EQ(whole.bytes.size(), c.plain.size());
    }
    const std::size_t n = whole.bytes.size();
    for (const std::size_t limit : {n, n + 7, n - 1, n / 2 + 3, std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE("member length " + std::to_string(limit));
      const std::size_t counted = std::min(limit, n);
      const std::uint16_t expected = crc16(0, whole.bytes.data(), counted);
      for (const unsigned threads : {1u, 2u, 4u, 16u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ThreadPieces runner(threads);
        const auto r = fuzz::decodeInPiecesByCrc(data, c.method, runner, c.pieceBytes, c.mostOutput, threads + 2, limit);
        ASSERT_TRUE(r.split);
        EXPECT_EQ(r.length, counted);
        EXPECT_EQ(r.crc, expected);
        // Pieces do come by their CRC, at least those before the length.
        EXPECT_GT(r.summaries, 0u);
      }
      CallerPieces runner(CallerPieces::When::Reversed);
      const auto r = fuzz::decodeInPiecesByCrc(data, c.method, runner, c.pieceBytes, c.mostOutput, 4, limit);
      EXPECT_EQ(r.length, counted);
      EXPECT_EQ(r.crc, expected);
    }
  }
}

// A group of 9-bit codes: whole, its unused bits set (what a clear passes
// over), or, as the member's last, cut behind its last code.
void putGroup(Bytes& out, const std::vector<unsigned>& codes, bool last = false) {
  BitWriter w;
  for (unsigned c : codes) w.put(c, 9);
  Bytes g = w.bytes;
  if (last) {
    out.insert(out.end(), g.begin(), g.end());
    return;
  }
  g.resize(9, 0xFF);
  const std::size_t used = codes.size() * 9;
  if (used % 8 != 0) g[used / 8] |= static_cast<std::uint8_t>(0xFF << (used % 8));
  out.insert(out.end(), g.begin(), g.end());
}

// Codes the split reads as the one-thread decoder does, and those it leaves
// to it; every stretch a piece of its own.
TEST(LzwSplit, RefusesCodesThatNeedWhatCameBefore) {
  struct Case {
    const char* name;
    std::vector<std::vector<unsigned>> groups;
    bool split;
  };
  const Case cases[] = {
      {"literals and known strings", {{65, 66, 257, 256}, {67, 68, 257, 259}}, true},
      {"the string being defined", {{65, 257, 258, 256}, {66, 257, 258}}, true},
      {"a clear right after a clear", {{65, 66, 256}, {256}, {67, 68}}, true},
      {"a clear first in the member", {{256, 65, 256}, {66, 67}}, false},
      {"a string first in the member", {{300, 65, 256}, {66, 67}}, false},
      {"a string first after a clear", {{65, 66, 256}, {257, 67}}, false},
      {"a code beyond the next free one", {{65, 66, 256}, {67, 259}}, false},
      {"a code beyond, in a later stretch", {{65, 66, 256}, {67, 68, 256}, {69, 70, 257, 300}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data;
    for (const auto& g : c.groups) putGroup(data, g, &g == &c.groups.back());
    CallerPieces runner(CallerPieces::When::AtStart);
    const SplitOutcome pieces = decodeInPieces(data, 9, runner, 1, LzwSplit::kMostPieceOutput, 4);
    EXPECT_EQ(pieces.split, c.split);
    if (pieces.split) expectSameAsOneStream(pieces, data, 9);
  }
  // One stretch alone is not split.
  Bytes one;
  putGroup(one, {65, 66, 257}, true);
  LzwSplit split(one, 13, 1);
  EXPECT_FALSE(split.plan());
}

// Damaged members: cut anywhere (in a clear code's group too), a byte
// taken out or put in (the width schedule broken from there), codes
// overwritten late in the member. Each is split only when it decodes to
// what the one-thread decoder gives.
TEST(LzwSplit, DamagedMembersAreSplitOnlyWhenTheyDecodeTheSame) {
  std::mt19937 rng(20);
  unsigned split = 0, refused = 0;
  for (const int method : {8, 9}) {
    const Bytes data = member(method, mixedBytes(20000, 21), 300);
    for (int round = 0; round < 150; ++round) {
      Bytes damaged = data;
      const std::size_t at = rng() % damaged.size();
      switch (round % 4) {
        case 0:
          damaged.resize(at);
          break;
        case 1:
          damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
          break;
        default:
          damaged[damaged.size() - 1 - at % (damaged.size() / 4)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
      }
      SCOPED_TRACE(std::to_string(method) + ", round " + std::to_string(round));
      ThreadPieces runner(4);
      const SplitOutcome pieces = decodeInPieces(damaged, method, runner, 200, LzwSplit::kMostPieceOutput, 6);
      (pieces.split ? split : refused) += 1;
      if (pieces.split) expectSameAsOneStream(pieces, damaged, method);
    }
  }
  // Both ways are taken: cuts keep the codes valid, other damage mostly not.
  EXPECT_GT(split, 50u);
  EXPECT_GT(refused, 50u);
}

// The scan on the processor's wide registers finds what the narrow one
// finds: the same pieces, or the same refusal, for clears at every width
// and members damaged anywhere (a code beyond the next free one or a clear
// in any lane of a group).
TEST(LzwSplit, WideAndNarrowScansFindTheSamePieces) {
  struct Plan {
    bool split = false;
    std::vector<std::array<std::size_t, 3>> pieces;
    bool operator==(const Plan&) const = default;
  };
  const auto planOf = [](const Bytes& data, int method, bool narrow) {
    scanNarrowOnly(narrow);
    LzwSplit split(data, method == 8 ? 12 : 13, 50);
    Plan p;
    p.split = split.plan();
    for (const LzwPiece& piece : split.pieces()) p.pieces.push_back({piece.begin, piece.end, piece.atStart});
    scanNarrowOnly(false);
    return p;
  };
  // The first code beyond the next free one, and the next free one itself,
  // at every lane of a group and around each change of width.
  const auto width13 = [](std::size_t k) { return k < 256 ? 9u : k < 768 ? 10u : k < 1792 ? 11u : k < 3840 ? 12u : 13u; };
  const auto codesMember = [&](const std::vector<std::vector<unsigned>>& stretches) {
    BitWriter w;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
      std::size_t k = 0;
      for (const unsigned c : stretches[s]) w.put(c, width13(k++));
      if (s + 1 == stretches.size()) break;
      w.put(256, width13(k++));
      while (k % 8 != 0) w.put(0, width13(k++));  // a clear passes over the rest of its group
    }
    return w.bytes;
  };
  std::vector<std::size_t> places;
  for (const std::size_t change : {std::size_t{9}, std::size_t{256}, std::size_t{768}, std::size_t{1792},
                                   std::size_t{3840}, std::size_t{7930}})
    for (std::size_t at = change - 8; at < change + 9; ++at) places.push_back(at);
  for (const std::size_t at : places) {
    for (const unsigned beyond : {0u, 1u}) {
      // Where the next free code is the width's largest, none lies beyond.
      if (256 + at + beyond >= 1u << width13(at)) continue;
      std::vector<unsigned> stretch(at + 40);
      for (std::size_t i = 0; i < stretch.size(); ++i) stretch[i] = 65 + i % 20;
      stretch[at] = static_cast<unsigned>(256 + at + beyond);
      const std::vector<unsigned> clean(300, 66);
      const Bytes data = codesMember({clean, stretch, clean});
      SCOPED_TRACE("code " + std::to_string(at) + (beyond ? ", beyond the next free" : ", the next free"));
      const Plan wide = planOf(data, 9, false);
      EXPECT_EQ(wide.split, beyond == 0);
      EXPECT_TRUE(wide == planOf(data, 9, true));
    }
  }

  std::mt19937 rng(23);
  unsigned split = 0, refused = 0;
  for (const int method : {8, 9}) {
    for (const unsigned clearEvery : {0u, 255u, 767u, 1792u, 3840u, 9000u}) {
      const Bytes data = member(method, randomBytes(30000, clearEvery + 1, 200), clearEvery);
      for (int round = 0; round < 60; ++round) {
        Bytes damaged = data;
        if (round != 0) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        SCOPED_TRACE(std::to_string(method) + ", clear every " + std::to_string(clearEvery) + ", round " +
                     std::to_string(round));
        const Plan wide = planOf(damaged, method, false);
        ASSERT_TRUE(wide == planOf(damaged, method, true));
        (wide.split ? split : refused) += 1;
      }
    }
  }
  EXPECT_GT(split, 12u);
  EXPECT_GT(refused, 100u);
}

// The fuzz seeds and random mutations of them through the fuzz target's body.
TEST(LzwSplit, FuzzSeedsAndTheirMutations) {
  const auto dir = std::filesystem::path(LAMPO_SOURCE_DIR) / "fuzz" / "corpus" / "lzw_split";
  std::mt19937 rng(7);
  unsigned seeds = 0, split = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ++seeds;
    bool wasSplit = false;
    EXPECT_TRUE(fuzz::checkSplit(seed.data(), seed.size(), &wasSplit)) << entry.path();
    EXPECT_TRUE(wasSplit) << entry.path();
    for (int round = 0; round < 40; ++round) {
      Bytes mutated = seed;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < changes && mutated.size() > 1; ++i) {
        const std::size_t at = 1 + rng() % (mutated.size() - 1);
        switch (rng() % 3) {
          case 0: mutated[at] = static_cast<std::uint8_t>(rng()); break;
          case 1: mutated.resize(at); break;
          default: mutated[0] = static_cast<std::uint8_t>(rng()); break;
        }
      }
      bool s = false;
      EXPECT_TRUE(fuzz::checkSplit(mutated.data(), mutated.size(), &s)) << entry.path() << " round " << round;
      split += s;
    }
  }
  EXPECT_GE(seeds, 8u);
  EXPECT_GT(split, 0u);
}

}  // namespace
}  // namespace lampo::decompress::test
