// The encoder against the reference copy of the encoder with its original
// string table, in the configuration this test is built in: the same
// bytes, the same lzwSize and the same carried widthRatio, over random
// inputs of every alphabet size, the generated corpus, very long runs that
// fill the table without a clear, and members in a row.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_support.h"
#include "reference_lzw_encoder.h"
#include "tests/support/rng.h"

namespace lampo::compress::test {
namespace {

using lampo::test::Rng;

struct Member {
  Bytes input;
  unsigned maxBits;
  bool text;
};

// Feeds the member in chunks of random sizes and sets nearEnd at random
// between them; `seed` makes both encoders see the same.
template <typename Encoder>
LzwResult encode(Encoder& e, const Member& m, std::uint64_t seed) {
  CaptureSink capture(2048);
  Rng rng{seed | 1};
  e.nearEnd = false;
  startLzw(e, capture.sink, m.maxBits, m.text, m.input[0]);
  for (std::size_t at = 1; at < m.input.size();) {
    const std::size_t n = std::min<std::size_t>(1 + rng.below(7000), m.input.size() - at);
    lzwEncodeChunk(e, m.input.data() + at, n);
    at += n;
    e.nearEnd = rng.below(3) == 0;
  }
  finishLzw(e);
  return {capture.all(), e.lzwSize, e.widthRatio};
}

// Encodes the members one after another on one encoder of each kind, so
// that widthRatio is carried as in a run of the archiver.
void expectSameAsReference(const std::vector<Member>& members, std::uint64_t seed) {
  auto encoder = std::make_unique<LzwEncoder>();
  auto reference = std::make_unique<reference::LzwEncoder>();
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE("member " + std::to_string(i) + ", " + std::to_string(members[i].maxBits) +
                 " bits" + (members[i].text ? ", text" : ""));
    const LzwResult got = encode(*encoder, members[i], seed + i);
    const LzwResult want = encode(*reference, members[i], seed + i);
    ASSERT_EQ(got.lzwSize, want.lzwSize);
    ASSERT_TRUE(got.stream == want.stream) << "streams differ";
    ASSERT_EQ(got.widthRatio, want.widthRatio);
  }
}

Bytes randomBytes(std::size_t size, unsigned alphabet, std::uint64_t seed) {
  Rng rng{seed * 2654435761u + 1};
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng.below(alphabet) * (256 / alphabet));
  return b;
}

// Runs of random lengths over a small alphabet: long strings, few codes.
Bytes runsOf(std::size_t size, unsigned alphabet, unsigned longest, std::uint64_t seed) {
  Rng rng{seed * 40503 + 7};
  Bytes b;
  while (b.size() < size) b.insert(b.end(), 1 + rng.below(longest), std::uint8_t(rng.below(alphabet)));
  b.resize(size);
  return b;
}

TEST(LzwDifferential, RandomInputsOfEveryAlphabet) {
  std::uint64_t seed = 1;
  for (unsigned alphabet : {1u, 2u, 3u, 4u, 16u, 64u, 256u}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{700}, std::size_t{9000},
                             std::size_t{120000}}) {
      SCOPED_TRACE("alphabet " + std::to_string(alphabet) + ", " + std::to_string(size) + " bytes");
      const Bytes input = randomBytes(size, alphabet, seed);
      expectSameAsReference({{input, 12, false}, {input, 13, false}, {input, 13, true},
                             {input, 12, true}},
                            seed);
      ++seed;
    }
  }
}

TEST(LzwDifferential, GeneratedCorpusRawAndPacked) {
  std::uint32_t seed = 20;
  for (Kind kind : {Kind::Text, Kind::Binary, Kind::Runs, Kind::Random, Kind::Mixed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Bytes input = generate(kind, 400000, seed++);
    const Bytes packed = pack(input);
    expectSameAsReference({{packed, 12, false}, {input, 13, false}, {packed, 12, true},
                           {input, 13, true}},
                          seed);
  }
}

// One byte over and over makes every string one longer than the last, so
// the table fills (3839 strings for 12 bits, 7935 for 13) with no clear
// before it; a small alphabet in long runs does the same with more
// branching, and ratio checks follow with a full table.
TEST(LzwDifferential, VeryLongRunsFillTheTable) {
  const DecodedLzw full = lzwDecode(lzwEncode(Bytes(7500000, 0x00), {.maxBits = 12}).stream, 12);
  ASSERT_EQ(*std::max_element(full.codes.begin(), full.codes.end()), 4095u) << "table not filled";
  ASSERT_EQ(std::count(full.codes.begin(), full.codes.end(), kClearCode), 0);
  expectSameAsReference({{Bytes(7500000, 0x00), 12, false},
                         {Bytes(7500000, 0x41), 12, true},
                         {Bytes(3000000, 0xFF), 13, false}},
                        3);
  for (unsigned alphabet : {2u, 5u}) {
    SCOPED_TRACE("alphabet " + std::to_string(alphabet));
    const Bytes input = runsOf(3000000, alphabet, 300, alphabet);
    expectSameAsReference({{input, 12, false}, {input, 13, false}, {input, 13, true}}, alphabet);
  }
}

// Text with random bytes between: clears at the width growths and by the
// ratio checks, with widthRatio carried from member to member.
TEST(LzwDifferential, MembersInARowWithClears) {
  std::vector<Member> members;
  Rng rng{77};
  for (int i = 0; i < 24; ++i) {
    Bytes input = generate(Kind::Text, 20000 + rng.below(200000), 100 + i);
    const Bytes noise = randomBytes(1000 + rng.below(40000), 256, 200 + i);
    input.insert(input.begin() + static_cast<long>(rng.below(std::uint32_t(input.size()))),
                 noise.begin(), noise.end());
    members.push_back({input, rng.below(2) ? 12u : 13u, rng.below(2) == 0});
  }
  expectSameAsReference(members, 9);
}

}  // namespace
}  // namespace lampo::compress::test
