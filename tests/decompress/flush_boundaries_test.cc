// Every decoder hands its output to the flush in the same pieces as the
// plain decoders do for the same bytes: the disk-call scan looks across
// flush boundaries, so where they fall is part of what the program reports.
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

Bytes withRunsAcrossThresholds(std::size_t n, unsigned seed) {
  Bytes b = mixedBytes(n, seed);
  // Long runs that end just past each threshold, so that a run appended
  // whole passes it.
  for (std::size_t at = 8192 - 40; at + 300 < b.size(); at += 8192 + 77)
    std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 250, 0x41);
  return b;
}

TEST(FlushBoundaries, ExpandingDecodersFlushWherePackedDecodingDoes) {
  for (unsigned seed : {1u, 2u}) {
    const Bytes plain = withRunsAcrossThresholds(1 << 20, seed);
    const Bytes packed = packRuns(plain);
    const Decoded reference = runMember(3, packed);
    ASSERT_EQ(reference.bytes, plain);
    // A run appended whole passes the threshold before the flush.
    ASSERT_GT(*std::max_element(reference.flushes.begin(), reference.flushes.end()), OutputBuffer::kSize);
    const struct {
      int method;
      Bytes data;
    } cases[] = {
        {8, lzwEncode(packed, 12)},
        {6, oldCrunch(packed)},
        {4, squeeze(plain)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      const Decoded d = runMember(c.method, c.data);
      EXPECT_EQ(d.bytes, plain);
      EXPECT_EQ(d.flushes, reference.flushes);
    }
  }
}

TEST(FlushBoundaries, CopyingDecodersFlushWhereStoredDecodingDoes) {
  const Bytes plain = mixedBytes(1 << 20, 9);
  const Decoded reference = runMember(2, plain);
  const struct {
    int method;
    Bytes data;
  } cases[] = {
      {9, lzwEncode(plain, 13)},
      {5, oldCrunch(plain)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const Decoded d = runMember(c.method, c.data);
    EXPECT_EQ(d.bytes, plain);
    EXPECT_EQ(d.flushes, reference.flushes);
  }
}

}  // namespace
}  // namespace lampo::decompress::test
