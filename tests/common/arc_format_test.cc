/*
 * Checks the archive format's fixed layouts byte by byte: method names, member headers and the
 * trailer of the comment area. Headers go through encodeHeader and decodeHeaderBody, together and
 * apart, so an error made alike in both still meets the literal bytes. The cases share no state
 * and can run in any order.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/arc_format.h"

namespace lampo {
namespace {

TEST(MethodName, EveryMethodByte) {
  const struct {
    int method;
    const char* name;
  } cases[] = {{0, "Unknown "}, {1, " Stored "}, {2, " Stored "}, {3, " Packed "},
               {4, "Squeezed"}, {5, "crunched"}, {6, "crunched"}, {7, "Unknown "},
               {8, "Crunched"}, {9, "Squashed"}, {10, "Unknown "}, {255, "Unknown "}};
  for (const auto& c : cases) {
    EXPECT_EQ(methodName(std::uint8_t(c.method)), c.name) << c.method;
    // The width is fixed at eight, so shorter names carry blanks.
    EXPECT_EQ(methodName(std::uint8_t(c.method)).size(), 8u);
  }
}

ArcHeader sampleHeader(std::uint8_t method, const char* name) {
  ArcHeader h;
  h.method = method;
  // The fill comes first and the name with its terminator goes over it, so the bytes behind the
  // terminator stay defined. A name may have up to 12 characters in the 13-byte field.
  h.name.fill(char(kNameFill));
  std::memcpy(h.name.data(), name, std::strlen(name) + 1);
  h.compressedSize = 0x04030201;
  h.date = 0x5E21;
  h.time = 0x7BCA;
  h.crc = 0xBEEF;
  h.length = 0x0A0B0C0D;
  return h;
}

TEST(Header, EncodesFieldsLittleEndianInOrder) {
  // One byte less than the full header: the encoder starts with the method, not with the mark
  // before it.
  std::uint8_t out[kHeaderSize - 1];
  encodeHeader(sampleHeader(8, "A.C"), out);
  const std::uint8_t expected[kHeaderSize - 1] = {
      8,    'A',  '.',  'C',  0,    0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E, 0x5E,
      0x01, 0x02, 0x03, 0x04, 0x21, 0x5E, 0xCA, 0x7B, 0xEF, 0xBE, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
}

TEST(Header, RoundTripKeepsEveryField) {
  for (const char* name : {"A.C", "ABCDEFGH.TXT", ""}) {
    const ArcHeader in = sampleHeader(9, name);
    std::uint8_t out[kHeaderSize - 1];
    encodeHeader(in, out);
    ArcHeader back;
    // The method is passed apart from the body because it decides how long the body is.
    decodeHeaderBody(out[0], out + 1, back);
    EXPECT_EQ(back.method, 9);
    EXPECT_EQ(back.name, in.name) << name;
    EXPECT_EQ(back.compressedSize, in.compressedSize);
    EXPECT_EQ(back.date, in.date);
    EXPECT_EQ(back.time, in.time);
    EXPECT_EQ(back.crc, in.crc);
    EXPECT_EQ(back.length, in.length);
    EXPECT_EQ(back.timeStamp(), (std::uint32_t(in.date) << 16) | in.time);
  }
}

TEST(Header, ShortMethodOneHeaderReadsAsStored) {
  // 23 bytes: name, compressed size, date, time, crc; nothing more may be read.
  std::vector<std::uint8_t> body = {'O', 'L', 'D', '.', 'B', 'A', 'S', 0, 0, 0, 0, 0, 0,
                                    0x10, 0x27, 0, 0, 0x21, 0x5E, 0xCA, 0x7B, 0x34, 0x12};
  // The vector ends where the short body ends, so a decoder that looked for a length field would
  // read past it.
  ASSERT_EQ(body.size(), headerBodySize(1));
  ArcHeader h;
  // Junk that must be overwritten. The bytes 10 27 00 00 give 0x2710 = 10000 for the compressed
  // size, and the length is taken from it.
  h.length = 0xDEADBEEF;
  decodeHeaderBody(1, body.data(), h);
  EXPECT_EQ(h.method, 2);
  EXPECT_STREQ(h.name.data(), "OLD.BAS");
  EXPECT_EQ(h.compressedSize, 10000u);
  EXPECT_EQ(h.length, 10000u);
  EXPECT_EQ(h.crc, 0x1234);
  EXPECT_EQ(methodName(1), methodName(h.method));
}

TEST(Header, MethodOneIsWrittenInTheFullForm) {
  std::uint8_t out[kHeaderSize - 1];
  ArcHeader h = sampleHeader(1, "OLD.BAS");
  h.length = h.compressedSize;
  encodeHeader(h, out);
  EXPECT_EQ(out[0], 2);
  // The length begins at 1 + 13 + 4 + 2 + 2 + 2 = 24.
  EXPECT_EQ(getLe32(out + 24), h.compressedSize);
}

TEST(Header, NameWithoutTerminatorIsCutToTwelve) {
  std::uint8_t body[27] = {};
  // Thirteen characters fill the field and leave no room for a terminator. The last one, M, gives
  // way to it.
  std::memcpy(body, "ABCDEFGHIJKLM", 13);
  ArcHeader h;
  decodeHeaderBody(2, body, h);
  EXPECT_STREQ(h.name.data(), "ABCDEFGHIJKL");
}

TEST(Header, ShortNameKeepsItsFillBytes) {
  std::uint8_t body[27] = {};
  std::memcpy(body, "AB\0xyzxyzxyz!", 13);
  ArcHeader h;
  decodeHeaderBody(3, body, h);
  EXPECT_STREQ(h.name.data(), "AB");
  EXPECT_EQ(h.name[3], 'x');
  // A terminator comes earlier, so the last byte is kept although it is not zero.
  EXPECT_EQ(h.name[12], '!');
}

TEST(CommentArea, CheckBytes) {
  const struct {
    std::uint32_t x;
    std::uint8_t check1, check2;
  } cases[] = {
      // K = 4C 41 4D 50 folds to 0x10; the four NOTs cancel in pairs.
      {0x00000000, 0x00, 0x10},
      {0x04030201, 0x04, 0x14},
      {0x0000004A, 0x4A, 0x5A},
      {0xFF000000, 0xFF, 0xEF},
  };
  // The first check is the XOR of the four bytes: 01 ^ 02 ^ 03 ^ 04 = 04. The second adds the
  // folded K: 04 ^ 10 = 14.
  for (const auto& c : cases) {
    EXPECT_EQ(commentCheck1(c.x), c.check1) << std::hex << c.x;
    EXPECT_EQ(commentCheck2(c.x), c.check2) << std::hex << c.x;
  }
}

// Takes std::string parts, so zero bytes inside them are kept.
std::vector<std::uint8_t> bytes(std::initializer_list<std::string> parts) {
  std::vector<std::uint8_t> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST(CommentArea, FindTrailer) {
  using namespace std::string_literals;
  const std::string magic = "LM\xAA\x55";
  const struct {
    const char* what;
    std::vector<std::uint8_t> window;
    long expected;
  } cases[] = {
      {"nothing", bytes({"no trailer in here at all"}), -1},
      {"too short", bytes({magic, "123"}), -1},
      {"exactly fits", bytes({magic, "1234"}), 0},
      {"at the end of a longer window", bytes({"xyz", magic, "\x4A\0\0\0"s}), 3},
      {"last match wins", bytes({"ab", magic, "1234", "cd", magic, "5678"}), 12},
      {"a late match without room is ignored", bytes({"ab", magic, "1234", magic, "12"}), 2},
      {"a partial magic is no match", bytes({"LM\xAA", "\x56", "1234"}), -1},
      {"empty", {}, -1},
  };
  // A match needs the four magic bytes and four more behind them. In the case without room the
  // later magic is at 10 of 16 bytes, two short, so the one at 2 is the answer.
  for (const auto& c : cases) EXPECT_EQ(findTrailer(c.window.data(), c.window.size()), c.expected) << c.what;
}

}  // namespace
}  // namespace lampo
