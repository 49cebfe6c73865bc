// Method 4: tree reading and checking, short and long codes, and trees that
// no squeezer writes.
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

Bytes treeBytes(const Tree& tree, unsigned count) {
  Bytes b;
  writeTree(b, tree, count);
  return b;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Unsqueeze, EmptyTreeDecodesNothing) {
  for (const Bytes& codes : {Bytes{}, Bytes{0xFF, 0x12}}) {
    const Decoded d = runMember(4, concat({0, 0}, codes));
    EXPECT_EQ(d.status, MemberStatus::Ok);
    EXPECT_TRUE(d.bytes.empty());
  }
}

TEST(Unsqueeze, OneNodeTree) {
  // Bits 0, 1: the byte 41h, then the end.
  const Bytes data = concat(treeBytes({{leaf(0x41), leaf(256)}}, 1), {0x02});
  EXPECT_EQ(decode(4, data), Bytes{0x41});
}

TEST(Unsqueeze, RunLengthExpansion) {
  // 41h, 90h, 05h with codes 0, 10, 110 and the end 111.
  const Tree tree{{leaf(0x41), 1}, {leaf(0x90), 2}, {leaf(0x05), leaf(256)}};
  EXPECT_EQ(decode(4, squeezeWith(tree, {0x41, 0x90, 0x05, 256})), Bytes(5, 0x41));
}

// Codes of up to 20 bits split over bytes and refills decode as short ones.
TEST(Unsqueeze, LongCodesAcrossRefills) {
  std::vector<int> symbols;
  for (int s = 0; s < 20; ++s) symbols.push_back(s * 3);
  symbols.push_back(256);
  const Tree tree = chainTree(symbols);
  std::vector<int> message;
  Bytes expected;
  for (int i = 0; i < 200; ++i) {
    const int s = symbols[(i * 7) % 20];
    message.push_back(s);
    expected.push_back(static_cast<std::uint8_t>(s));
  }
  message.push_back(256);
  const Bytes data = squeezeWith(tree, message);
  for (std::size_t limit : {0u, 1u, 2u, 3u, 85u, 86u, 87u})
    EXPECT_EQ(decode(4, data, limit), expected) << "read limit " << limit;
}

TEST(Unsqueeze, NodeCountLimit) {
  Tree full(256, {leaf(1), leaf(256)});
  full[0] = {leaf(0x41), leaf(256)};
  const Decoded ok = runMember(4, concat(treeBytes(full, 256), {0x02}));
  EXPECT_EQ(ok.status, MemberStatus::Ok);
  EXPECT_EQ(ok.bytes, Bytes{0x41});

  Bytes refused = treeBytes(full, 257);
  refused.resize(2 + 4 * 257, 0);
  MemoryByteSource source(refused);
  InputStream in;
  in.attach(&source);
  OutputBuffer out;
  EXPECT_EQ(decodeMemberData(in, out, 4, static_cast<std::uint32_t>(refused.size())),
            MemberStatus::InvalidTree);
  // What the caller has left to skip: all but the count.
  EXPECT_EQ(in.remainingBytes, refused.size() - 2);
}

TEST(Unsqueeze, TreeCutByEndOfArchive) {
  const Bytes data = treeBytes({{leaf(1), leaf(256)}, {leaf(2), leaf(3)}}, 2);
  for (std::size_t n = 1; n < data.size(); ++n)
    EXPECT_EQ(runMember(4, Bytes(data.begin(), data.begin() + n)).status, MemberStatus::EndOfArchive) << n;
}

TEST(Unsqueeze, TreeOnlyDecodesNothing) {
  const Decoded d = runMember(4, treeBytes({{leaf(0x41), leaf(256)}}, 1), RunOptions().behind({0x41, 0x41}));
  EXPECT_TRUE(d.bytes.empty());
}

// Trees no squeezer writes: children outside the tree end the data where
// they are reached, leaf symbols above 256 too, and a cycle runs until the
// input ends.
TEST(Unsqueeze, DamagedTrees) {
  struct Case {
    const char* name;
    Tree tree;
    Bytes codes;
    Bytes expected;
  } cases[] = {
      {"child at the node count", {{leaf(0x41), 1}}, {0x02}, {0x41}},
      {"child beyond 255", {{leaf(0x41), 0x7FFF}}, {0xF0, 0x00}, {0x41, 0x41, 0x41, 0x41}},
      {"child reached past eight bits", {{leaf(7), 1}, {5, 1}}, {0xFE, 0xFF, 0x7F}, {7}},
      {"symbol above 256", {{leaf(0x41), leaf(600)}}, {0x04, 0x00}, {0x41, 0x41}},
      {"cycle", {{1, 1}, {0, 0}}, Bytes(100, 0x55), {}},
      {"cycle with a leaf", {{1, leaf(0x33)}, {0, 0}}, {0x00, 0x00, 0x00, 0x01}, {0x33}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(4, concat(treeBytes(c.tree, static_cast<unsigned>(c.tree.size())), c.codes)), c.expected);
  }
}

TEST(Unsqueeze, RoundTrip) {
  for (unsigned seed = 0; seed < 6; ++seed) {
    const Bytes plain = seed % 3 == 0 ? randomBytes(30000, seed) : mixedBytes(30000, seed);
    EXPECT_EQ(decode(4, squeeze(plain), seed * 97), plain) << seed;
  }
}

// No code is read from beyond the member: cut short by one to three bytes
// (as another archiver cuts the end code), a member gives a prefix of its
// data, and the stream goes on right behind it either way.
TEST(Unsqueeze, NothingIsTakenFromBehindTheMember) {
  std::vector<int> alphabet;
  for (int s = 'A'; s < 'A' + 12; ++s) alphabet.push_back(s);
  alphabet.push_back(256);
  const Bytes plain = randomBytes(200, 5, 12);
  std::vector<int> symbols;
  for (std::uint8_t b : plain) symbols.push_back('A' + b);
  symbols.push_back(256);
  Bytes expected;
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) expected.push_back(static_cast<std::uint8_t>(symbols[i]));
  const Bytes trailing{0x1A, 0x08, 0x00};
  for (const Tree& tree : {chainTree(alphabet), huffmanTree(symbols)}) {
    const Bytes whole = squeezeWith(tree, symbols);
    for (std::size_t cut = 0; cut <= 3; ++cut) {
      SCOPED_TRACE(cut);
      const Bytes member(whole.begin(), whole.end() - static_cast<long>(cut));
      for (std::size_t limit : {0u, 1u, 5u}) {
        const Decoded d = runMember(4, member, RunOptions().limit(limit).behind(trailing));
        EXPECT_EQ(d.after, trailing);
        ASSERT_LE(d.bytes.size(), expected.size());
        EXPECT_TRUE(std::equal(d.bytes.begin(), d.bytes.end(), expected.begin()));
        if (cut == 0) {
          EXPECT_EQ(d.bytes, expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace lampo::decompress::test
