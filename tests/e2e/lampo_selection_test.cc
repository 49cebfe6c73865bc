// File selection end to end: duplicates, list files, limits, exclusions,
// the archive attribute, non-DOS names and a table large enough to spill.
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

// Each test fills a scratch directory, runs the archiver in it and compares the exit code and the
// console output as one whole string, so an extra, missing or reordered line fails. The member
// names read back from the archive, or the files left on disk, then show what was really selected.
// Where a test makes several runs in one directory, the state left by the run before matters: it
// is either cleared first or is the very thing under test.
class SelectionRunTest : public LampoRunTest {
 protected:
  std::string signOn() const { return banner(); }
};

// MAIN.C matches both *.C and its own name. A second "Adding:" line, or a move that trips over a
// file already taken, would show in the output or the exit code.
TEST_P(SelectionRunTest, OverlappingSpecificationsStoreAndMoveAFileOnce) {
  for (const char* command : {"a", "m"}) {
    SCOPED_TRACE(command);
    dir_.write("MAIN.C", "main");
    dir_.write("UTIL.C", "util");
    // The archive of the "a" pass must go, or the "m" pass would not report "Creating Archive". On
    // the first pass there is nothing to remove, and the result is ignored.
    std::remove(dir_.file("T.ARC").c_str());
    const RunResult r = run({command, "T", "*.C", "MAIN.C"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "MAIN.C", 4) +
                         storedLine("Adding:   ", "UTIL.C", 4));
    EXPECT_EQ(names(archive()), (std::vector<std::string>{"MAIN.C", "UTIL.C"}));
    if (command[0] == 'm') {
      expectFiles({"T.ARC"});
    } else {
      expectFiles({"MAIN.C", "T.ARC", "UTIL.C"});
    }
  }
}

// More files than the window holds: the table goes through the spill file,
// and the move's post-pass reads it back.
TEST_P(SelectionRunTest, LargeTableIsMovedCompletely) {
  std::vector<std::string> expected;
  std::string out = signOn() + "Creating Archive: T.ARC\r\n";
  for (int i = 0; i < 130; ++i) {
    // Numbers from 1000 to 1129 all have four digits, so the order of creation is also name order
    // and `expected` needs no sorting.
    const std::string name = "F" + std::to_string(1000 + i) + ".DAT";
    dir_.write(name, "");
    expected.push_back(name);
    out += storedLine("Adding:   ", name, 0);
  }
  const RunResult r = run({"m", "T", "F*.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(names(archive()), expected);
  expectFiles({"T.ARC"});
}

TEST_P(SelectionRunTest, ListFileWithDirectoryLines) {
  dir_.mkdir("src");
  dir_.write("src/A.C", "a");
  dir_.write("src/B.H", "b");
  // The line starting with @ gives the directory for the names after it. It says SRC while the
  // directory is src, so the lookup must also ignore case.
  dir_.write("LIST", "@C:" + dir_.file("SRC") + "\r\nA.C\r\n*.H\r\n");
  const RunResult r = run({"a", "T", "@LIST"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.C", 1) +
                       storedLine("Adding:   ", "B.H", 1));
  EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.C", "B.H"}));
}

TEST_P(SelectionRunTest, SelectionFailures) {
  dir_.write("A.DAT", "a");
  dir_.write("BAD.LST", "A.DAT\r\nSUB/A.C\r\n");
  const std::vector<std::string> fits(24, "A.DAT");
  // 24 directories take every path slot.
  std::vector<std::string> tooMany;
  // d0 to d23 use up the 24 slots. The 25th specification names a directory that does not exist,
  // yet the run must end with the path limit and not with "Can't find".
  for (int d = 0; d < 24; ++d) {
    dir_.mkdir("d" + std::to_string(d));
    // A name of its own in each: one name from two directories is a duplicate.
    const std::string name = "d" + std::to_string(d) + "/A" + std::to_string(d) + ".DAT";
    dir_.write(name, "a");
    tooMany.push_back(name);
  }
  tooMany.push_back("d24/NOTHING.X");
  struct Case {
    std::vector<std::string> specs;
    const char* config;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"@BAD.LST"}, "", 1, "\r\nLAMPO: SUB/A.C - drive/path not allowed in list file name!\r\n"},
      {{"@NO.LST"}, "", 1, "\r\nLAMPO: Can't open list file: NO.LST\r\n"},
      {{"@NO.LST", "A.DAT"}, "FILECHECK RELAXED\r\n", 0,
       "LAMPO:  Warning!  Can't find: NO.LST\r\nCreating Archive: T.ARC\r\n" +
           storedLine("Adding:   ", "A.DAT", 1)},
      {{"NONE.*"}, "FILECHECK RELAXED\r\n", 1,
       "LAMPO:  Warning!  Can't find: NONE.*\r\n\r\nLAMPO: No file(s) found.\r\n"},
      {fits, "", 0, "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1)},
      {tooMany, "", 1, "\r\nLAMPO: Too Many Paths.\r\n"},
  };
  for (const Case& c : cases) {
    // The count tells apart cases with the same first specification: "@NO.LST 1" is the fatal one,
    // "@NO.LST 2" the relaxed one.
    SCOPED_TRACE(c.specs[0] + " " + std::to_string(c.specs.size()));
    std::remove(dir_.file("T.ARC").c_str());
    // Written for every case, even when empty, so that FILECHECK RELAXED does not carry over into
    // the next one.
    dir_.write("LAMPO.CFG", c.config);
    std::vector<std::string> args = {"a", "T"};
    args.insert(args.end(), c.specs.begin(), c.specs.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, signOn() + c.out);
    // A failed run must leave no archive, even for BAD.LST, where the valid A.DAT comes before the
    // refused line.
    EXPECT_EQ(dir_.exists("T.ARC"), c.exitCode == 0);
  }
}

TEST_P(SelectionRunTest, TheArchiveAndItsTemporaryNameAreNeverSelected) {
  dir_.mkdir("floppy");
  dir_.mkdir("other");
  // An empty archive at the target makes the run an update, and whatever it holds afterwards was
  // selected by this run.
  dir_.write("floppy/SAVE.ARC", arc::build({}));
  dir_.write("SAVE.ARC", "not this one either");
  dir_.write("SAVE.$$$", "left from a crash");
  dir_.write("other/SAVE.ARC", "x");
  dir_.write("KEEP.DAT", "k");
  RunOptions options;
  options.env.push_back("LAMPO_DRIVE_B=" + dir_.file("floppy"));
  const RunResult r = run({"a", "B:SAVE", "*.*", "OTHER/*.*"}, "", options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, signOn() + "Updating Archive: B:SAVE.ARC\r\n" + storedLine("Adding:   ", "KEEP.DAT", 1));
  EXPECT_EQ(names(archive("floppy/SAVE.ARC")), std::vector<std::string>{"KEEP.DAT"});
}

TEST_P(SelectionRunTest, ArchiveBitModeWithEveryBitClearFindsNothing) {
  dir_.write("A.DAT", "a");
  // Probes whether the file system takes user attributes; without them the test is skipped.
  if (setxattr(dir_.file("A.DAT").c_str(), "user.lampo.probe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  removexattr(dir_.file("A.DAT").c_str(), "user.lampo.probe");
  const RunResult first = run({"i", "T", "*.DAT"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1));
  // The same command again: the first run cleared the archive bit of A.DAT, so nothing is left to
  // select.
  const RunResult second = run({"i", "T", "*.DAT"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out, signOn() + "\r\nLAMPO: No file(s) found.\r\n");
}

TEST_P(SelectionRunTest, NonDosNamesAreReportedAndPassedOver) {
  dir_.write("A.DAT", "a");
  dir_.write("long-name.text", "l");
  dir_.write("two.dots.c", "t");
  dir_.write("E\x1b[31mX.TXT", "e");  // its name shown safely
  const RunResult r = run({"a", "T"});
  EXPECT_EQ(r.exitCode, 0) << "found by a wildcard, they are no files left out";
  // The escape byte comes out as "?" and the letters in upper case. The reports come in name
  // order, before the archive is created.
  EXPECT_EQ(r.out, signOn() + "LAMPO: Skipping non-DOS name: E?[31MX.TXT\r\n" +
                       "LAMPO: Skipping non-DOS name: LONG-NAME.TEXT\r\n" +
                       "LAMPO: Skipping non-DOS name: TWO.DOTS.C\r\n" + "Creating Archive: T.ARC\r\n" +
                       storedLine("Adding:   ", "A.DAT", 1));
  EXPECT_EQ(names(archive()), std::vector<std::string>{"A.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Builds, SelectionRunTest, ::testing::Values(&lampoPath, &lampoSmallPath),
                         binaryName);

}  // namespace
}  // namespace lampo::test
