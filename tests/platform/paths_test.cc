/*
 * Checks how DOS-style paths become host paths, and the letter folding of the ASCII case
 * functions. The path tests share a fixture that builds a small scratch tree, then ask for its
 * files in other spellings and compare the resulting host string with the names on disk. Drive
 * tests first enter the tree or map a drive letter to it through the environment. Those changes
 * are undone when the test's scope ends, before the tree itself goes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ascii.h"
#include "platform/dos.h"
#include "tests/platform/test_util.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::EnvVar;
using lampo::test::InDirectory;
using lampo::test::ScratchDir;

// The letters' neighbours and the bytes above 0x7F (accented letters of code
// page 437 and Latin-1 alike) keep their case.
TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  const struct {
    char c, upper, lower;
  } cases[] = {{'a', 'A', 'a'}, {'z', 'Z', 'z'}, {'A', 'A', 'a'}, {'Z', 'Z', 'z'}, {'@', '@', '@'},
               {'[', '[', '['}, {'`', '`', '`'}, {'{', '{', '{'}, {'0', '0', '0'}, {'\x84', '\x84', '\x84'},
               {'\x8E', '\x8E', '\x8E'}, {'\xE4', '\xE4', '\xE4'}, {'\xC4', '\xC4', '\xC4'}, {'\0', '\0', '\0'}};
  for (const auto& c : cases) {
    // The cast makes a failure print the byte as 0 to 255: where char is signed, '\x84' would
    // otherwise show as -124 instead of 132.
    EXPECT_EQ(dos::upperAscii(c.c), c.upper) << int(static_cast<unsigned char>(c.c));
    EXPECT_EQ(dos::lowerAscii(c.c), c.lower) << int(static_cast<unsigned char>(c.c));
  }
  static_assert(dos::upperAscii('q') == 'Q' && dos::lowerAscii('Q') == 'q');
}

class ResolvePath : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("readme.txt", "r");
    dir.mkdir("Src");
    dir.write("Src/main.c", "m");
    // Two names that differ only in case: the first in byte order wins.
    dir.write("aB", "1");
    // 'A' (0x41) sorts before 'a' (0x61), so "Ab" wins although it is made second. The pair needs
    // a host file system that tells case apart.
    dir.write("Ab", "2");
  }
  ScratchDir dir;
};

TEST_F(ResolvePath, MatchesExactlyThenIgnoringCase) {
  struct Case {
    const char* dosPath;
    const char* hostRelative;  // nullptr: the path cannot exist
  };
  const Case cases[] = {
      {"/readme.txt", "/readme.txt"},
      {"/README.TXT", "/readme.txt"},
      {"/SRC/MAIN.C", "/Src/main.c"},
      {"/src/Main.C", "/Src/main.c"},
      {"/SRC/NEW.TXT", "/Src/NEW.TXT"},  // a new name is kept as given
      {"/SRC/", "/Src/"},
      {"/aB", "/aB"},                    // exact match first
      {"/AB", "/Ab"},                    // else the first in byte order
      {"/ab", "/Ab"},
      {"/MISSING/X.C", nullptr},         // a missing directory on the way
      {"/README.TXT/X", nullptr},
  };
  for (const Case& c : cases) {
    // A fresh string for each row, so that a path left by the row before cannot pass for this
    // one's answer.
    std::string host;
    bool ok = dos::resolvePath(dir.path() + c.dosPath, host);
    if (c.hostRelative == nullptr) {
      EXPECT_FALSE(ok) << c.dosPath;
    } else {
      EXPECT_TRUE(ok) << c.dosPath;
      EXPECT_EQ(host, dir.path() + c.hostRelative) << c.dosPath;
    }
  }
}

TEST_F(ResolvePath, DriveC) {
  // Without a leading slash, C: is relative to the working directory, so the results below carry
  // no directory prefix.
  InDirectory in(dir.path());
  std::string host;
  ASSERT_TRUE(dos::resolvePath("C:README.TXT", host));
  EXPECT_EQ(host, "readme.txt");
  ASSERT_TRUE(dos::resolvePath("c:src/MAIN.C", host));
  EXPECT_EQ(host, "Src/main.c");
  ASSERT_TRUE(dos::resolvePath("C:", host));
  EXPECT_EQ(host, ".");
  // "C:/..." starts at the host root.
  ASSERT_TRUE(dos::resolvePath("C:" + dir.path() + "/SRC/MAIN.C", host));
  EXPECT_EQ(host, dir.path() + "/Src/main.c");
}

TEST_F(ResolvePath, OtherDrivesComeFromTheEnvironment) {
  // The variable's directory acts as the root of B:, with or without a slash after the colon. On
  // C: a slash means the host's own root.
  EnvVar drive("LAMPO_DRIVE_B", dir.path().c_str());
  EnvVar unmapped("LAMPO_DRIVE_Q", nullptr);
  std::string host;
  ASSERT_TRUE(dos::resolvePath("B:README.TXT", host));
  EXPECT_EQ(host, dir.path() + "/readme.txt");
  ASSERT_TRUE(dos::resolvePath("b:/SRC/MAIN.C", host));
  EXPECT_EQ(host, dir.path() + "/Src/main.c");
  ASSERT_TRUE(dos::resolvePath("B:", host));
  EXPECT_EQ(host, dir.path());
  EXPECT_FALSE(dos::resolvePath("Q:README.TXT", host));
  EXPECT_EQ(dos::openRead("Q:README.TXT").handle, dos::kNoHandle);
  EXPECT_EQ(dos::create("Q:NEW.TXT"), dos::kNoHandle);
}

TEST_F(ResolvePath, NulIsTheNullDeviceAsLastComponentOnly) {
  std::string host;
  for (const char* name : {"NUL", "nul", "Nul"}) {
    ASSERT_TRUE(dos::resolvePath(name, host)) << name;
    EXPECT_EQ(host, "/dev/null") << name;
  }
  ASSERT_TRUE(dos::resolvePath(dir.path() + "/SRC/NUL", host));
  EXPECT_EQ(host, "/dev/null");
  // As a middle component NUL counts as a missing directory, and with an extension it is an
  // ordinary new name.
  EXPECT_FALSE(dos::resolvePath(dir.path() + "/NUL/X", host));
  ASSERT_TRUE(dos::resolvePath(dir.path() + "/NUL.TXT", host));
  EXPECT_EQ(host, dir.path() + "/NUL.TXT");
}

}  // namespace
