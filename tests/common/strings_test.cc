// String, memory, path and wildcard routines.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/runtime.h"
#include "tests/support/string_routines.h"

namespace lampo {
namespace {

using test::copyName12;
using test::memCopy;
using test::strFindChar;

TEST(Strings, CopyAndAppend) {
  char buffer[32];
  // The copying and appending routines return their destination, so calls can be nested.
  EXPECT_EQ(strCopy(buffer, "C:/TMP/"), buffer);
  EXPECT_STREQ(buffer, "C:/TMP/");
  EXPECT_EQ(strAppend(buffer, "NAME.$$$"), buffer);
  EXPECT_STREQ(buffer, "C:/TMP/NAME.$$$");
  // The length leaves out the terminator: 7 characters of directory and 8 of name.
  EXPECT_EQ(strLength(buffer), 15u);
  strAppend(buffer, "");
  EXPECT_STREQ(buffer, "C:/TMP/NAME.$$$");
  strCopy(buffer, "");
  EXPECT_EQ(strLength(buffer), 0u);
}

// The result is 1 whichever string sorts first, as ABC/ABD and B/A show, so it cannot be used for
// ordering. Case counts as a difference.
TEST(Strings, DifferTellsEqualityOnly) {
  const struct {
    const char *a, *b;
    int expected;
  } cases[] = {{"FOO.C", "FOO.C", 0}, {"", "", 0},      {"FOO", "FOO.C", 1},
               {"FOO.C", "FOO", 1},   {"ABC", "ABD", 1}, {"B", "A", 1},
               {"foo", "FOO", 1}};
  for (const auto& c : cases) EXPECT_EQ(strDiffer(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(Strings, FindChar) {
  char text[] = "A.B.C";
  EXPECT_EQ(strFindChar(text, '.'), text + 1);
  EXPECT_EQ(strFindChar(text, 'C'), text + 4);
  // The terminator belongs to the searched range, so looking for a zero byte finds the end of the
  // string and not null.
  EXPECT_EQ(strFindChar(text, '\0'), text + 5);
  EXPECT_EQ(strFindChar(text, '/'), nullptr);
  // A pointer to const text must be accepted as well as a writable one.
  const char* constant = text;
  EXPECT_EQ(strFindChar(constant, 'B'), text + 2);
}

TEST(Strings, UpperChangesOnlyAsciiLetters) {
  // The characters {, `, @ and [ are the direct neighbours of the two letter ranges and catch a
  // bound that is off by one. The bytes 0x81 and 0xE1 are letters in some character sets but must
  // stay as they are.
  char text[] = "abz{`@[AZ09\x81\xE1-x";
  EXPECT_EQ(strUpper(text), text);
  EXPECT_STREQ(text, "ABZ{`@[AZ09\x81\xE1-X");
}

TEST(Memory, CopyFrontToBack) {
  char buffer[] = "abcdefgh";
  EXPECT_EQ(memCopy(buffer, "XYZ", 3), buffer);
  EXPECT_STREQ(buffer, "XYZdefgh");
  // Source and destination overlap here: the five bytes defgh move down by three, and the old tail
  // fgh stays behind them.
  memCopy(buffer, buffer + 3, 5);  // shifting down, as callers compact buffers
  EXPECT_STREQ(buffer, "defghfgh");
  // Each byte written is read again as the next source byte, so d spreads over five places. A copy
  // that handled overlap as memmove does would give ddefgfgh instead.
  memCopy(buffer + 1, buffer, 4);  // forward overlap repeats the first byte
  EXPECT_STREQ(buffer, "dddddfgh");
  memCopy(buffer, "Q", 0);
  EXPECT_EQ(buffer[0], 'd');
}

// The search compares each text byte once. After a mismatch it goes on with the next byte and does
// not try the failed one as a new start, so some occurrences are missed: for AAB in AAAB the third
// A fails against B and is used up, and the B left over starts nothing.
TEST(Memory, FindScansWithoutSteppingBack) {
  const struct {
    const char* pattern;
    const char* text;
    long expected;  // offset just behind the match, or -1
  } cases[] = {
      {"AB", "AAB", -1},     // the second A is spent on the failed comparison
      {"AB", "XAB", 3},
      {"AB", "AB", 2},
      {"AB", "ABAB", 2},     // the first occurrence
      {"AAB", "AAAB", -1},
      {"ABC", "AB", -1},
      {"B", "AAAB", 4},
      {"LM", "xxLM", 4},
      {"A", "", -1},
  };
  for (const auto& c : cases) {
    const auto* text = reinterpret_cast<const std::uint8_t*>(c.text);
    const auto* found = memFind(reinterpret_cast<const std::uint8_t*>(c.pattern),
                                std::strlen(c.pattern), text, std::strlen(c.text));
    // memFind returns the address behind the match, not its start, so the difference is match
    // offset plus pattern length: AB in XAB gives 1 + 2 = 3.
    EXPECT_EQ(found == nullptr ? -1 : found - text, c.expected) << c.pattern << " in " << c.text;
  }
}

TEST(Memory, FindEmptyPatternAndRepeatedSearch) {
  const std::uint8_t text[] = {'x', 'A', 'B', 'y', 'A', 'B', 'z'};
  // An empty pattern matches at once where the search begins, even when there is no text at all.
  EXPECT_EQ(memFind(text, 0, text, 0), text);
  EXPECT_EQ(memFind(text, 0, text + 3, 4), text + 3);
  // The last occurrence: search again from each result with what is left.
  const std::uint8_t pattern[] = {'A', 'B'};
  const std::uint8_t* last = nullptr;
  // The remaining length shrinks with each hit: 7 bytes at first, 4 after the hit that ends at
  // offset 3, and 1 after the one that ends at 6. The single z left cannot match, so the loop ends
  // with the last hit kept.
  for (const std::uint8_t* from = text; const auto* hit = memFind(pattern, 2, from, sizeof text - (from - text));
       from = hit)
    last = hit;
  EXPECT_EQ(last, text + 6);
}

// The copy goes by count and not by terminator: the zero at index 2 does not stop it.
TEST(Memory, CopyName12TakesTwelveBytesWhateverTheyHold) {
  const char source[16] = {'A', 'B', 0, '^', '^', 'x', 'y', 'z', 1, 2, 3, 'L', 'M', 'N'};
  char destination[14];
  // The fill makes untouched bytes visible. Thirteen bytes may change, twelve of name and one
  // terminator, so index 13 must still hold the fill.
  std::memset(destination, '#', sizeof destination);
  EXPECT_EQ(copyName12(destination, source), destination);
  EXPECT_EQ(0, std::memcmp(destination, source, 12));
  EXPECT_EQ(destination[12], 0);
  EXPECT_EQ(destination[13], '#');
}

TEST(Strings, RepeatPasswordKeepsWholeCopiesBelowTheSize) {
  const struct {
    // The key is as many whole copies as fit in 63 characters, since the 64th byte is for the
    // terminator. Length 16 gives 3 copies, 48 characters, because a fourth would need 65 bytes;
    // length 40 fits once. Length 64 does not fit even once, and an empty password has nothing to
    // repeat.
    std::size_t length;
    std::size_t keyLength;  // 0: refused
  } cases[] = {{1, 63}, {16, 48}, {21, 63}, {40, 40}, {63, 63}, {64, 0}, {0, 0}};
  for (const auto& c : cases) {
    std::string password;
    for (std::size_t i = 0; i < c.length; ++i) password += char('A' + i % 26);
    char key[64];
    // The fill shows whether a refused call wrote into the key.
    std::memset(key, 'x', sizeof key);
    const bool made = repeatPassword(key, sizeof key, password.c_str());
    EXPECT_EQ(made, c.keyLength != 0) << c.length;
    if (!made) {
      EXPECT_EQ(key[0], 'x') << "a refused password writes nothing";
      continue;
    }
    ASSERT_EQ(std::strlen(key), c.keyLength) << c.length;
    // The modulus checks that every copy starts again at the password's first character.
    for (std::size_t i = 0; i < c.keyLength; ++i) ASSERT_EQ(key[i], password[i % c.length]) << c.length;
  }
}

TEST(Strings, KeyCycleRunsOnAcrossCallsAndStartsAgainPerMember) {
  KeyCycle key("ABC");
  EXPECT_TRUE(key.active());
  // The key is combined by exclusive or, so zero bytes turn into the key letters themselves. The
  // final 0x20 meets B, 0x42, and gives 0x62, a lower-case b.
  std::uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0x20};
  key.apply(bytes, 2);
  // The first call used A and B, so this one must begin with C; the position in the key is kept
  // between calls.
  key.apply(bytes + 2, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), std::string("ABCABCAb"));
  // After eight bytes the cycle stands at C; restart() takes it back to A.
  key.restart();
  std::uint8_t next[2] = {0, 0};
  key.apply(next, 2);
  EXPECT_EQ(next[0], 'A');
  EXPECT_EQ(next[1], 'B');
  // The same cycle again gives the bytes back.
  KeyCycle again("ABC");
  // Applying exclusive or twice with the same key restores the input, provided both passes start
  // at the same key position; a new KeyCycle starts at the first letter.
  again.apply(bytes, 8);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[7], 0x20);

  KeyCycle none("");
  EXPECT_FALSE(none.active());
  // With an empty key apply() must leave the bytes alone, so next still holds the A from above.
  none.apply(next, 2);
  EXPECT_EQ(next[0], 'A');
}

TEST(Paths, ToSlashes) {
  char path[] = "C:\\DIR\\SUB/X.C";
  EXPECT_EQ(toSlashes(path), path);
  EXPECT_STREQ(path, "C:/DIR/SUB/X.C");
}

// A separator is added only after a name: a path that is empty or ends in a colon or a separator
// gets none, because adding one would change which directory it means. Backslashes become slashes
// on the way.
TEST(Paths, AddSeparator) {
  const struct {
    const char *in, *out;
  } cases[] = {{"A:", "A:"},          {"C:/TMP/", "C:/TMP/"}, {"C:\\TMP", "C:/TMP/"},
               {"TMP", "TMP/"},       {"C:\\TMP\\", "C:/TMP/"}, {"/", "/"},
               {"", ""}};
  for (const auto& c : cases) {
    // A heap block of exactly the room needed, so a read before the path or
    // a write past the separator shows under the sanitizers.
    const std::size_t n = std::strlen(c.in);
    // Room for the path, one added separator and the terminator, which is what addSeparator needs
    // of its callers.
    auto path = std::make_unique<char[]>(n + 2);
    std::memcpy(path.get(), c.in, n + 1);
    EXPECT_EQ(addSeparator(path.get()), path.get());
    EXPECT_STREQ(path.get(), c.out) << c.in;
  }
}

TEST(Paths, SetExtension) {
  const struct {
    const char* in;
    const char* extension;
    const char* out;
    // Offset of the returned pointer, which is where the new extension begins. Only a dot in the
    // last path component counts: DIR.X/FOO is extended at 9, not cut at 3. Of several dots the
    // last one counts, and a leading dot makes the whole name an extension.
    std::size_t at;
  } cases[] = {
      {"DIR.X/FOO", ".$$$", "DIR.X/FOO.$$$", 9},
      {"FOO.ARC", ".$$$", "FOO.$$$", 3},
      {"FOO", ".ARC", "FOO.ARC", 3},
      {"A.B.C", ".D", "A.B.D", 3},
      {"FOO.", ".ARC", "FOO.ARC", 3},
      {"DIR/", ".ARC", "DIR/.ARC", 4},
      {"C:FOO", ".ARC", "C:FOO.ARC", 5},
      {".PROFILE", ".BAK", ".BAK", 0},
      {"", ".$$$", ".$$$", 0},
      {"LONG.NAME", "", "LONG", 4},
  };
  for (const auto& c : cases) {
    char path[32];
    strCopy(path, c.in);
    EXPECT_EQ(setExtension(path, c.extension), path + c.at) << c.in;
    EXPECT_STREQ(path, c.out) << c.in;
  }
}

// Name and pattern are compared in two parts, before and after the dot, and a name without a dot
// has an empty extension, so FOO matches FOO. and *.*. A star takes the rest of its part and
// ignores what follows it there: *.*C matches FOO.C, while * alone does not, as it stops at the
// dot. A question mark may also match nothing at the end of a part. Case must agree.
TEST(Wildcard, Table) {
  const struct {
    const char *name, *pattern;
    int expected;
  } cases[] = {
      {"FOO", "*.*", 1},       {"FOO", "FOO.*", 1},     {"FOO", "FOO.?", 1},
      {"FOO", "FOO.", 1},      {"FOO", "*.", 1},        {"FOO.", "FOO", 1},
      {"FOO.C", "*", 0},       {"FOO.C", "FOO", 0},     {"FOO.C", "F*O", 0},
      {"X.TXT", "*.???", 1},   {".X", "*.X", 1},        {".X", ".*", 1},
      {"AXB.C", "A*B.C", 0},   {"AB", "AB?", 1},        {"FOO.C", "*.*", 1},
      {"FOO.C", "*.C", 1},     {"FOO.C", "F??.C", 1},   {"FOO.C", "FOO.C", 1},
      {"FOO", "FOO", 1},       {"FOO", "*", 1},         {"FOO.C", "*.", 0},
      {"FOO.C", "*.H", 0},     {"FOO", "BAR", 0},       {"FOO", "FO", 0},
      {"FO", "FOO", 0},        {"FOO.C", "FOO.CC", 0},  {"FOO.CC", "FOO.C", 0},
      {"FOO.C", "FOO.C??", 1}, {"FOO", "FOO.??", 1},    {"FOO", "FOO.?X", 0},
      {"FOO", "?", 0},         {"F", "???", 1},         {"FOO.C", "*.?", 1},
      {"FOO.CPP", "*.C*", 1},  {"FOO.C", "*.*C", 1},    {"FOO", "*.C", 0},
      {"FOO.C", "*C.C", 0},    {"FOO.C", "foo.c", 0},   {"", "*.*", 1},
      {"AB.C", "AB?.C", 1},    {"FOO", "FOO?.*", 1},    {"AB.C", "AB??.C", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchWildcard(c.name, c.pattern), c.expected) << c.name << " vs " << c.pattern;
}

}  // namespace
}  // namespace lampo
