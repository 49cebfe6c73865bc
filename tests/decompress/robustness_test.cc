// Damaged members: every truncation and random byte changes of valid ones.
// The decoders must stay inside their buffers (run under the sanitizers),
// keep the output's carry byte right and flush no more than the spare room
// allows; a truncated stored, packed or squashed member decodes to a prefix
// of the original.
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

struct Member {
  int method;
  Bytes data;
  Bytes plain;
};

std::vector<Member> validMembers() {
  const Bytes plain = mixedBytes(3000, 11);
  return {{2, plain, plain},
          {3, packRuns(plain), plain},
          {4, squeeze(plain), plain},
          {5, oldCrunch(plain), plain},
          {6, oldCrunch(packRuns(plain)), plain},
          {8, lzwEncode(packRuns(plain), 12), plain},
          {9, lzwEncode(plain, 13, 300), plain}};
}

void expectSane(const Decoded& d) {
  EXPECT_FALSE(d.carryMismatch);
  for (std::size_t n : d.flushes) EXPECT_LE(n, OutputBuffer::kSize + OutputBuffer::kSpare);
}

bool isPrefix(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(Robustness, EveryTruncation) {
  for (const Member& m : validMembers()) {
    SCOPED_TRACE(m.method);
    for (std::size_t n = 0; n <= m.data.size(); ++n) {
      const Decoded d = runMember(m.method, Bytes(m.data.begin(), m.data.begin() + n), RunOptions().limit(n % 5 * 61));
      expectSane(d);
      if (m.method == 4 && n == 1) {
        EXPECT_EQ(d.status, MemberStatus::EndOfArchive);
      }
      if (m.method == 2 || m.method == 3 || m.method == 9) {
        EXPECT_TRUE(isPrefix(d.bytes, m.plain)) << n;
      }
      if (n == m.data.size()) {
        EXPECT_EQ(d.bytes, m.plain);
      }
    }
  }
}

TEST(Robustness, RandomChanges) {
  std::mt19937 rng(1234);
  for (const Member& m : validMembers()) {
    SCOPED_TRACE(m.method);
    for (int round = 0; round < 300; ++round) {
      Bytes data = m.data;
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < changes; ++i) data[rng() % data.size()] = static_cast<std::uint8_t>(rng());
      // Squeezed trees get children anywhere now and then.
      if (m.method == 4 && round % 3 == 0) data[2 + rng() % 8] = static_cast<std::uint8_t>(rng() % 4);
      const Decoded d = runMember(m.method, data, RunOptions().limit(round % 4 * 100).key(round % 2 ? "pw" : nullptr));
      expectSane(d);
    }
  }
}

}  // namespace
}  // namespace lampo::decompress::test
