// LAMPOX with an output directory that does not exist: made once, one level,
// before the first member; or, where it cannot be made, one fatal line
// before any member instead of a "Can't create" for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

class LampoxOutputDirectory : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("T.ARC", ArcBuilder().stored("A.TXT", "a").stored("B.TXT", "b").end().bytes());
  }
  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    return runProgram(lampoxPath(), args, options);
  }
  ScratchDir dir;
  const std::string head = storedText("extractor/texts.txt", "SignOn");
};

TEST_F(LampoxOutputDirectory, AMissingDirectoryIsMadeOneLevelDeep) {
  const RunResult r = run({"T", "new/"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: new/A.TXT\r\n Extracting: new/B.TXT\r\n");
  EXPECT_EQ(dir.list("new"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  // Under a directory that exists, with its case as given.
  const RunResult nested = run({"T", "A.TXT", "NEW/Sub/"});
  EXPECT_EQ(nested.exitCode, 0);
  EXPECT_EQ(nested.out, head + "\r\nSearching: T.ARC\r\n Extracting: NEW/Sub/A.TXT\r\n");
  EXPECT_EQ(dir.list("new"), (std::vector<std::string>{"A.TXT", "B.TXT", "Sub"}));
  EXPECT_EQ(dir.list("new/Sub"), std::vector<std::string>{"A.TXT"});
}

// Made once for a run over several archives, before the first.
TEST_F(LampoxOutputDirectory, OneDirectoryForEveryArchiveOfTheRun) {
  dir.write("U.ARC", ArcBuilder().stored("C.TXT", "c").end().bytes());
  const RunResult r = run({"*.ARC", "out/"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: out/A.TXT\r\n Extracting: out/B.TXT\r\n" +
                       "\r\nUnarcing: U.ARC\r\n Extracting: out/C.TXT\r\n");
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

TEST_F(LampoxOutputDirectory, ADirectoryThatCannotBeMadeStopsTheRunOnce) {
  dir.write("FILE.TXT", "a file stands here");
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the directory as the message names it
  } cases[] = {
      {{"T", "missing/sub/"}, "missing/sub/"},
      {{"T", "FILE.TXT/"}, "FILE.TXT/"},
      {{"T", "B:"}, "B:"},  // a drive no variable maps
      {{"T", "missing\\sub"}, "missing/sub/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, head + "\r\nLAMPOX: Can't create output directory: " + c.shown + "\r\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"FILE.TXT", "T.ARC"}));
  }
  std::vector<std::string> quiet = {"-Q"};
  quiet.insert(quiet.end(), cases[0].args.begin(), cases[0].args.end());
  const RunResult q = run(quiet);
  EXPECT_EQ(q.exitCode, 1);
  EXPECT_EQ(q.out, "");
}

// Nothing is made where nothing would be written, nor before a missing
// archive.
TEST_F(LampoxOutputDirectory, OnlyAnExtractionMakesTheDirectory) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string tail;
  } cases[] = {
      {{"-t", "T", "new/"}, 0,
       "\r\nSearching: T.ARC\r\nTesting: A.TXT         Ok\r\nTesting: B.TXT         Ok\r\n\r\nT.ARC has no errors.\r\n"},
      {{"-c", "T", "A.TXT", "new/"}, 0, "\r\nSearching: T.ARC\r\n Extracting: <to console> A.TXT\r\n\r\na\r\n"},
      {{"NONE", "new/"}, 3, "\r\nLAMPOX: Can't find: NONE.ARC\r\n"},
      {{"NONE", "missing/sub/"}, 3, "\r\nLAMPOX: Can't find: NONE.ARC\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, head + c.tail);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"T.ARC"});
  }
}

}  // namespace
}  // namespace lampo::test
