// Methods 5 and 6: the hashed string table, 12-bit codes, and the decode
// stack's limit.
#include <gtest/gtest.h>

#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

TEST(OldCrunch, InitialSlots) {
  auto table = std::make_unique<OldCrunchTable>();
  table->initialise();
  const std::pair<unsigned, std::uint8_t> slots[] = {{2048, 0x00}, {0, 0x01}, {64, 0x02}, {165, 0x41}};
  for (auto [slot, byte] : slots) {
    const auto& e = table->entries[slot];
    EXPECT_TRUE(e.used) << slot;
    EXPECT_EQ(e.suffix, byte) << slot;
    EXPECT_EQ(e.predecessor, OldCrunchTable::kNoPredecessor) << slot;
  }
  // Byte 2's chain ends at once; byte 41h, hashed to 64 too, goes 101 on.
  EXPECT_EQ(OldCrunchTable::hash(0xFFFF, 0x41), 64u);
  EXPECT_EQ(table->entries[64].next, 165u);
  unsigned used = 0;
  for (const auto& e : table->entries) used += e.used;
  EXPECT_EQ(used, 256u);
}

TEST(OldCrunch, CodePacking) {
  // 04 10 00: codes 041h and 000h. Slot 41h is unused, so the first code
  // gives its suffix 0; slot 0 holds byte 1.
  EXPECT_EQ(decode(5, {0x04, 0x10, 0x00}), (Bytes{0x00, 0x01}));

  // Codes 0A5h (41h) and 040h (02h): 0A 50 40.
  struct Case {
    Bytes data;
    Bytes out;
  } cases[] = {
      {{0x0A}, {}},                           // no whole code
      {{0x0A, 0x50}, {0x41}},                 // one code, nibble held
      {{0x0A, 0x50, 0x40}, {0x41, 0x02}},     // two codes
      {{0x0A, 0x50, 0x40, 0xA5}, {0x41, 0x02}},  // a last nibble is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(decode(5, c.data), c.out) << c.data.size() << " bytes";
}

TEST(OldCrunch, CodeOfStringBeingDefined) {
  const Bytes plain{0x41, 0x41, 0x41};
  const auto codes = oldCrunchCodes(plain);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], 165u);
  EXPECT_EQ(decode(5, packCodes12(codes)), plain);
}

TEST(OldCrunch, RunLengthOnlyForMethodSix) {
  const Bytes data = oldCrunch({0x41, 0x90, 0x04});
  EXPECT_EQ(decode(6, data), Bytes(4, 0x41));
  EXPECT_EQ(decode(5, data), (Bytes{0x41, 0x90, 0x04}));
}

// Enough distinct strings to fill the table: the encoder and the decoder
// both stop adding after 3840 and go on with the frozen table.
TEST(OldCrunch, RoundTripThroughFullTable) {
  for (unsigned seed = 0; seed < 3; ++seed) {
    const Bytes plain = seed == 0 ? randomBytes(60000, 5) : mixedBytes(60000, seed);
    const auto codes = oldCrunchCodes(plain);
    ASSERT_GT(codes.size(), 3841u);
    EXPECT_EQ(decode(5, packCodes12(codes), seed * 41), plain) << seed;
  }
  const Bytes plain = mixedBytes(20000, 9);
  EXPECT_EQ(decode(6, oldCrunch(packRuns(plain))), plain);
}

// Codes naming unused slots make predecessors point at slots filled later,
// which can close a loop; the string walk then hits the stack's limit.
TEST(OldCrunch, LoopInTableOverflowsStack) {
  auto table = std::make_unique<OldCrunchTable>();
  table->initialise();
  const auto& e = table->entries;
  // Y unused; code Y then byte b put (Y, b) into X; X then byte d put (X, d)
  // into Y when its hash lands there.
  for (unsigned y = 1; y < 4096; ++y) {
    if (e[y].used) continue;
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned x = OldCrunchTable::hash(static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(b));
      if (e[x].used || x == y) continue;
      for (unsigned d = 0; d < 256; ++d) {
        if (OldCrunchTable::hash(static_cast<std::uint16_t>(x), static_cast<std::uint8_t>(d)) != y) continue;
        unsigned slotB = 0, slotD = 0;
        for (unsigned s = 0; s < 4096; ++s) {
          if (e[s].used && e[s].predecessor == 0xFFFF && e[s].suffix == b) slotB = s;
          if (e[s].used && e[s].predecessor == 0xFFFF && e[s].suffix == d) slotD = s;
        }
        const Decoded r = runMember(5, packCodes12({y, slotB, x, slotD, x}));
        if (r.status != MemberStatus::TableOverflow) continue;  // another string took the slot
        // The loop is only met by the last code; what came before is kept in
        // the buffer but not flushed.
        EXPECT_TRUE(r.flushes.empty());
        return;
      }
    }
  }
  FAIL() << "no loop found";
}

}  // namespace
}  // namespace lampo::decompress::test
