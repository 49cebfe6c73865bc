// The input stream (member limit, refills, de-garbling, hand-back) and the
// output buffer (flushes, carry byte, run-length expansion).
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

TEST(InputStream, MemberLimitAndStreamBytes) {
  const Bytes data{1, 2, 3, 4, 5};
  MemoryByteSource source(data, 2);
  InputStream in;
  in.attach(&source);
  in.startMember(3);
  EXPECT_EQ(in.readMemberByte(), 1);
  EXPECT_EQ(in.readMemberByte(), 2);
  EXPECT_EQ(in.readMemberByte(), 3);  // after a refill
  EXPECT_EQ(in.readMemberByte(), kEnd);
  EXPECT_EQ(in.remainingBytes, 0u);
  in.endMember();
  EXPECT_EQ(in.readStreamByte(), 4);
  EXPECT_EQ(in.readStreamByte(), 5);
  EXPECT_EQ(in.readStreamByte(), kEnd);
  EXPECT_EQ(in.buffered, -1);
}

TEST(InputStream, SourceEndingInsideMemberKeepsRemainingBytes) {
  const Bytes data{7, 8};
  MemoryByteSource source(data);
  InputStream in;
  in.attach(&source);
  in.startMember(5);
  EXPECT_EQ(in.readMemberByte(), 7);
  EXPECT_EQ(in.readMemberByte(), 8);
  EXPECT_EQ(in.readMemberByte(), kEnd);
  EXPECT_EQ(in.remainingBytes, 3u);
}

TEST(InputStream, HandBackAndSkipBuffered) {
  const Bytes data{1, 2, 3, 4, 5, 6};
  MemoryByteSource source(data);
  InputStream in;
  in.attach(&source);
  EXPECT_EQ(in.readStreamByte(), 1);
  EXPECT_EQ(in.readStreamByte(), 2);
  in.handBack();
  EXPECT_EQ(in.readStreamByte(), 2);
  EXPECT_TRUE(in.skipBuffered(2));
  EXPECT_EQ(in.readStreamByte(), 5);
  EXPECT_FALSE(in.skipBuffered(2));  // only one byte is buffered
  EXPECT_EQ(in.readStreamByte(), 6);
  // At the buffer's start there is nothing to give back.
  EXPECT_EQ(in.readStreamByte(), kEnd);
  in.handBack();
  EXPECT_EQ(in.readStreamByte(), kEnd);
}

// Data byte i is XORed with password byte i mod 3 whatever the refills, for
// every method's way of reading; the bytes behind the member stay as they
// are and the next member starts again at the password's first byte.
TEST(Garbling, KeyFollowsMemberBytesAcrossRefills) {
  const std::string password = "K?z";
  const Bytes plain = mixedBytes(700, 3);
  const Bytes trailing{0x1A, 0x02, 'N', 'E', 'X', 'T'};
  struct Case {
    int method;
    Bytes data;
  };
  const Case cases[] = {{2, plain},
                        {3, packRuns(plain)},
                        {4, squeeze(plain)},
                        {5, oldCrunch(plain)},
                        {8, [&] {
                           Bytes d = lzwEncode(packRuns(plain), 12);
                           return d;
                         }()},
                        {9, lzwEncode(plain, 13)}};
  for (const Case& c : cases) {
    for (std::size_t limit : {0u, 1u, 2u, 3u, 5u, 64u, 301u}) {
      SCOPED_TRACE(::testing::Message() << "method " << c.method << " read limit " << limit);
      const Decoded d = runMember(c.method, garble(c.data, password),
                                  RunOptions().limit(limit).key(password.c_str()).behind(trailing));
      ASSERT_EQ(d.status, MemberStatus::Ok);
      EXPECT_EQ(d.bytes, plain);
      // The unsqueezer hands back the byte it read ahead: the header's first,
      // or the member's last when it read none too many, de-garbled.
      Bytes after = d.after;
      if (c.method == 4 && after.size() == trailing.size() + 1) {
        EXPECT_EQ(after.front(), c.data.back());
        after.erase(after.begin());
      }
      EXPECT_EQ(after, trailing);
    }
  }
}

TEST(Garbling, NextMemberRestartsKey) {
  const std::string password = "abc";
  const Bytes first{1, 2, 3, 4}, second{5, 6, 7, 8, 9};
  Bytes stream = garble(first, password);
  const Bytes g2 = garble(second, password);
  stream.insert(stream.end(), g2.begin(), g2.end());
  MemoryByteSource source(stream, 3);
  InputStream in;
  in.attach(&source);
  in.setPassword(password.c_str());
  RecordingHandler handler;
  OutputBuffer out;
  out.setHandler(&handler);
  ASSERT_EQ(decodeMemberData(in, out, 2, 4), MemberStatus::Ok);
  ASSERT_EQ(decodeMemberData(in, out, 2, 5), MemberStatus::Ok);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(handler.bytes, both);
}

// A squeezed member's tree is member data: with the tree straddling a
// refill, every tree and code byte is de-garbled and nothing after it; the
// stream stops right behind the member.
TEST(Garbling, SqueezedTreeAcrossRefill) {
  const std::string password = "XYZ";
  const Bytes plain = randomBytes(300, 9, 40);
  const Bytes data = squeeze(plain);
  ASSERT_GT(data.size(), 40u);
  const Bytes trailing{0x1A, 0x00};
  for (std::size_t limit : {7u, 13u, 37u}) {
    SCOPED_TRACE(limit);
    const Decoded d = runMember(4, garble(data, password),
                                RunOptions().limit(limit).key(password.c_str()).behind(trailing));
    EXPECT_EQ(d.bytes, plain);
    EXPECT_EQ(d.after, trailing);
  }
}

TEST(Garbling, EmptyPasswordGarblesNothing) {
  const Bytes data{1, 2, 3};
  EXPECT_EQ(runMember(2, data, RunOptions().key("")).bytes, data);
}

// ---- Output buffer and run-length expansion.

struct PackedCase {
  const char* name;
  Bytes in;
  Bytes out;
};

TEST(PackedDecoding, Vectors) {
  const PackedCase cases[] = {
      {"run of five", {0x41, 0x90, 0x05}, Bytes(5, 0x41)},
      {"escaped marker", {0x90, 0x00}, {0x90}},
      {"run of the marker", {0x90, 0x00, 0x90, 0x03}, Bytes(3, 0x90)},
      {"count one", {0x41, 0x90, 0x01}, {0x41}},
      {"count two, which our packer never writes", {0x41, 0x90, 0x02}, {0x41, 0x41}},
      {"run at the start repeats the carry byte", {0x90, 0x04}, Bytes(3, 0x00)},
      {"marker as last byte is dropped", {0x41, 0x42, 0x90}, {0x41, 0x42}},
      {"plain bytes", {1, 2, 3}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t limit : {0u, 1u}) EXPECT_EQ(decode(3, c.in, limit), c.out);
  }
}

TEST(PackedDecoding, RoundTrip) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const Bytes plain = seed % 2 ? mixedBytes(20000, seed) : randomBytes(20000, seed, 3);
    EXPECT_EQ(decode(3, packRuns(plain), seed * 100), plain);
  }
}

// A run starting two bytes before the threshold is written whole and
// flushed; the run after the flush repeats the carry byte.
TEST(OutputBuffer, RunAcrossThresholdAndCarry) {
  // 42h is the last byte before the threshold but two.
  Bytes in(OutputBuffer::kSize - 3, 0x11);
  const Bytes runs{0x42, 0x90, 0xFF, 0x90, 0x05};
  in.insert(in.end(), runs.begin(), runs.end());
  const Decoded d = runMember(3, in);
  ASSERT_EQ(d.flushes.size(), 2u);
  EXPECT_EQ(d.flushes[0], OutputBuffer::kSize - 2 + 254);
  EXPECT_EQ(d.flushes[1], 4u);
  Bytes expected(OutputBuffer::kSize - 3 + 255 + 4, 0x42);
  std::fill_n(expected.begin(), OutputBuffer::kSize - 3, 0x11);
  EXPECT_EQ(d.bytes, expected);
  EXPECT_FALSE(d.carryMismatch);
}

TEST(OutputBuffer, StoredFullBufferFlushesOnceThenEmpty) {
  const Bytes data = randomBytes(OutputBuffer::kSize, 1);
  const Decoded d = runMember(2, data);
  EXPECT_EQ(d.flushes, (std::vector<std::size_t>{OutputBuffer::kSize, 0}));
  EXPECT_EQ(d.bytes, data);
}

TEST(OutputBuffer, StoredMemberCutShortKeepsWhatArrived) {
  const Bytes data = randomBytes(5000, 2);
  Bytes shorter(data.begin(), data.begin() + 3000);
  // The header says 5000, the source holds 3000.
  MemoryByteSource source(shorter);
  InputStream in;
  in.attach(&source);
  RecordingHandler handler;
  OutputBuffer out;
  out.setHandler(&handler);
  EXPECT_EQ(decodeMemberData(in, out, 2, 5000), MemberStatus::Ok);
  EXPECT_EQ(handler.bytes, shorter);
}

TEST(OutputBuffer, ZeroSizeMemberDecodesNothing) {
  const Decoded d = runMember(2, {});
  EXPECT_EQ(d.status, MemberStatus::Ok);
  EXPECT_TRUE(d.flushes.empty());
}

TEST(OutputBuffer, UnknownMethods) {
  for (int method : {0, 1, 7, 10, 11}) EXPECT_EQ(runMember(method, {1, 2}).status, MemberStatus::UnknownMethod);
}

}  // namespace
}  // namespace lampo::decompress::test

namespace lampo::decompress::test {
namespace {

// The position counts what every kind of read took, from where the stream
// was last placed.
TEST(InputStream, PositionFollowsEveryRead) {
  const Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  MemoryByteSource source(data, 3);
  InputStream in;
  in.attach(&source);
  EXPECT_EQ(in.position(), 0u);
  in.readStreamByte();
  EXPECT_EQ(in.position(), 1u);
  in.startMember(4);
  in.readMemberByte();
  in.readMemberByte();
  EXPECT_EQ(in.position(), 3u);
  in.handBack();
  EXPECT_EQ(in.position(), 2u);
  std::uint8_t two[2];
  EXPECT_EQ(in.readBytes(two, 2), 2u);
  EXPECT_EQ(in.position(), 4u);
  EXPECT_TRUE(in.skipBuffered(2));
  EXPECT_EQ(in.position(), 6u);
  source.seekTo(8);
  in.empty(8);
  EXPECT_EQ(in.readStreamByte(), 9);
  EXPECT_EQ(in.position(), 9u);
  in.readStreamByte();
  EXPECT_EQ(in.readStreamByte(), kEnd);
  EXPECT_EQ(in.position(), 10u);
}

// A member that takes nothing leaves its whole size to pass over, whatever
// the member before it left untaken.
TEST(MemberData, NothingTakenLeavesTheWholeMember) {
  // One node: bit 0 is 'A', bit 1 the end code.
  Bytes squeezed = {0x01, 0x00, 0xBE, 0xFF, 0xFF, 0xFE, 0x02};
  squeezed.push_back('x');
  squeezed.push_back('y');  // behind the end code
  Bytes data = squeezed;
  data.insert(data.end(), {'r', 'e', 's', 't'});
  MemoryByteSource source(data);
  InputStream in;
  in.attach(&source);
  OutputBuffer out;
  ASSERT_EQ(decodeMemberData(in, out, 4, std::uint32_t(squeezed.size())), MemberStatus::Ok);
  EXPECT_EQ(in.remainingBytes, 1u);  // the window took one byte ahead
  EXPECT_EQ(decodeMemberData(in, out, 2, 0), MemberStatus::Ok);
  EXPECT_EQ(in.remainingBytes, 0u);
  EXPECT_EQ(decodeMemberData(in, out, 7, 3), MemberStatus::UnknownMethod);
  EXPECT_EQ(in.remainingBytes, 3u);
}

}  // namespace
}  // namespace lampo::decompress::test
