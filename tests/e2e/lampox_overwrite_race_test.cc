// LAMPOX while another program works in its output directory: a file made
// there while the program waits at an overwrite question is asked about in
// its turn, never overwritten unasked, and so is one made while it works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

std::string name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "F%05d.TXT", i);
  return text;
}

std::string question(const std::string& path) { return "Warning!  file " + path + " already exists!  overwrite (y/n)? "; }

TEST(OverwriteRace, FileMadeWhileTheQuestionWaitsIsAskedAbout) {
  struct Case {
    const char* label;
    const char* madeName;   // what the other program makes in out/
    const char* secondAnswer;  // "" leaves standard input at its end: "n"
    bool replaced;
  };
  const Case cases[] = {
      {"kept after n", "B.TXT", "n", false},
      {"replaced after y", "B.TXT", "y", true},
      {"kept at the end of the input", "B.TXT", "", false},
      {"another case is the same name", "b.txt", "n", false},
  };
  ArcBuilder archive;
  archive.stored("A.TXT", "member a\r\n").stored("B.TXT", "member b\r\n").stored("C.TXT", "member c\r\n").end();
  const std::string head = storedText("extractor/texts.txt", "SignOn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    dir.write("T.ARC", archive.bytes());
    dir.mkdir("out");
    dir.write("out/A.TXT", "old a\r\n");
    RunOptions options;
    options.cwd = dir.path();
    const std::string made = std::string("out/") + c.madeName;
    options.steps.push_back({question("out/A.TXT"), [&] { dir.write(made, "made meanwhile\r\n"); }, "y"});
    options.steps.push_back({question("out/B.TXT"), nullptr, c.secondAnswer});
    const RunResult r = runProgram(lampoxPath(), {"T", "out/"}, options);
    const std::string secondEcho = c.replaced ? "y" : "n";
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n" + question("out/A.TXT") + "y\r\n Extracting: out/A.TXT\r\n" +
                         question("out/B.TXT") + secondEcho + "\r\n" +
                         (c.replaced ? " Extracting: out/B.TXT\r\n" : "out/B.TXT not extracted.\r\n") +
                         " Extracting: out/C.TXT\r\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(dir.read("out/A.TXT"), "member a\r\n");
    EXPECT_EQ(dir.read(made), c.replaced ? "member b\r\n" : "made meanwhile\r\n");
    std::vector<std::string> names{"A.TXT", c.madeName, "C.TXT"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir.list("out"), names);
    EXPECT_EQ(dir.read("out/C.TXT"), "member c\r\n");
  }
}

// Another program makes the files at once, exclusively, from the last to
// the first, while lampox extracts from the first (each question answered n
// by the end of the input): every file the other program made keeps its
// bytes, and every other file holds its member.
TEST(OverwriteRace, FilesMadeDuringTheRunAreNeverOverwritten) {
  constexpr int kMembers = 1500;
  ArcBuilder archive;
  for (int i = 0; i < kMembers; ++i) archive.stored(name(i), "member\r\n");
  archive.end();
  int made = 0, asked = 0;  // over every round: the two sides met
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    dir.write("T.ARC", archive.bytes());
    dir.mkdir("out");
    std::vector<bool> theirs(kMembers, false);
    std::thread other([&] {
      for (int i = kMembers - 1; i >= 0; --i) {
        const int fd = ::open(dir.file("out/" + name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) continue;
        theirs[i] = ::write(fd, "theirs", 6) == 6;
        ::close(fd);
      }
    });
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = runProgram(lampoxPath(), {"T", "out/"}, options);
    other.join();
    EXPECT_EQ(r.exitCode, 0);
    for (int i = 0; i < kMembers; ++i) {
      made += theirs[i];
      const bool question = r.out.find("out/" + name(i) + " not extracted.") != std::string::npos;
      asked += question;
      EXPECT_TRUE(theirs[i] || !question) << name(i);
      ASSERT_EQ(dir.read("out/" + name(i)), theirs[i] ? "theirs" : "member\r\n") << name(i);
    }
  }
  EXPECT_GT(made, 0);
  EXPECT_GT(asked, 0);
}

}  // namespace
}  // namespace lampo::test
