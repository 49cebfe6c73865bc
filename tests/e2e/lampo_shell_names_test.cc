// What a Linux shell hands the archiver: the names of one directory
// expanded by the shell, directories and dotfiles named as arguments, and
// the exit status of runs in directories that hold long names.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

class ShellNamesTest : public LampoRunTest {
 protected:
  // Runs, keeps the archive's bytes and removes it, for the next run.
  RunResult runAndTake(const std::vector<std::string>& args, std::string& bytes) {
    const RunResult r = run(args);
    bytes = dir_.exists("T.ARC") ? dir_.read("T.ARC") : "";
    std::remove(dir_.file("T.ARC").c_str());
    return r;
  }
};

// The shell's expansion of docs/* is 400 specifications of one directory:
// they share one path slot and give what the program's own docs/*.* gives.
TEST_P(ShellNamesTest, FourHundredShellExpandedNamesOfOneDirectory) {
  dir_.mkdir("docs");
  std::vector<std::string> expanded = {"a", "T"};
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    dir_.write(std::string("docs/") + name, std::string(std::size_t(i % 7), char('a' + i % 26)));
    expanded.push_back(std::string("docs/") + name);
  }
  std::string byShell, byProgram;
  const RunResult shell = runAndTake(expanded, byShell);
  const RunResult program = runAndTake({"a", "T", "docs/*.*"}, byProgram);
  EXPECT_EQ(shell.exitCode, 0);
  EXPECT_EQ(program.exitCode, 0);
  EXPECT_EQ(shell.out, program.out);
  EXPECT_EQ(shell.out.rfind(banner() + "Creating Archive: T.ARC\r\nAdding:   F000.TXT", 0), 0u);
  ASSERT_FALSE(byShell.empty());
  EXPECT_EQ(byShell, byProgram);
  EXPECT_EQ(arc::parse(byShell).members.size(), 400u);
}

// Slots are counted by directory: 24 directories, named any number of
// times and in any order, fit; a 25th is fatal before anything is written,
// even when it would find nothing.
TEST_P(ShellNamesTest, TwentyFourDirectoriesFitAndATwentyFifthIsTooMany) {
  std::vector<std::string> specs;
  for (const char* name : {"A", "B"}) {
    for (int d = 0; d < 24; ++d) {
      const std::string directory = "d" + std::to_string(d);
      if (name[0] == 'A') dir_.mkdir(directory);
      const std::string file = std::string(name) + std::to_string(d) + ".DAT";
      dir_.write(directory + "/" + file, "x");
      specs.push_back(directory + "/" + file);
    }
  }
  std::vector<std::string> args = {"a", "T"};
  args.insert(args.end(), specs.begin(), specs.end());
  args.push_back("d0/*.DAT");  // a wildcard in a directory already named
  std::string bytes;
  const RunResult fits = runAndTake(args, bytes);
  EXPECT_EQ(fits.exitCode, 0);
  EXPECT_EQ(names(arc::parse(bytes)).size(), 48u);

  args.push_back("d24/NOTHING.X");
  const RunResult tooMany = runAndTake(args, bytes);
  EXPECT_EQ(tooMany.exitCode, 1);
  EXPECT_EQ(tooMany.out, banner() + "\r\nLAMPO: Too Many Paths.\r\n");
  EXPECT_EQ(bytes, "");
}

// Which directory a file comes from follows its own specification, also
// when specifications of two directories alternate.
TEST_P(ShellNamesTest, AlternatingDirectoriesKeepEachFilesOwnDirectory) {
  dir_.mkdir("one");
  dir_.mkdir("two");
  dir_.write("one/A.TXT", "from one");
  dir_.write("two/B.TXT", "from two");
  dir_.write("one/C.TXT", "one again");
  dir_.write("B.TXT", "not this one");
  std::string bytes;
  const RunResult r = runAndTake({"a", "T", "one/A.TXT", "two/B.TXT", "one/C.TXT"}, bytes);
  EXPECT_EQ(r.exitCode, 0);
  const arc::Parsed p = arc::parse(bytes);
  ASSERT_EQ(p.members.size(), 3u);
  EXPECT_EQ(p.members[0].data, "from one");
  EXPECT_EQ(p.members[1].data, "from two");
  EXPECT_EQ(p.members[2].data, "one again");
}

// A non-DOS name that a wildcard finds is reported and no more; one named
// on its own is a file left out.
TEST_P(ShellNamesTest, NonDosNamesChangeTheExitStatusOnlyWhenNamed) {
  dir_.write("A.DAT", "a");
  dir_.write("changelog.markdown", "c");
  dir_.mkdir("lists");  // names in a list file are looked for here all the same
  dir_.write("lists/WILD.LST", "*.*\r\n");
  dir_.write("lists/NAMED.LST", "A.DAT\r\nchangelog.markdown\r\n");
  const std::string skipped = "LAMPO: Skipping non-DOS name: CHANGELOG.MARKDOWN\r\n";
  const std::string stored = "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1);
  struct Case {
    std::vector<std::string> specs;
    int exitCode;
  } cases[] = {
      {{}, 0},
      {{"*.*"}, 0},
      {{"@lists/WILD.LST"}, 0},
      {{"A.DAT", "changelog.markdown"}, 1},
      {{"@lists/NAMED.LST"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs.empty() ? "none" : c.specs.back());
    std::vector<std::string> args = {"a", "T"};
    args.insert(args.end(), c.specs.begin(), c.specs.end());
    std::string bytes;
    const RunResult r = runAndTake(args, bytes);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, banner() + skipped + stored);
    EXPECT_EQ(names(arc::parse(bytes)), std::vector<std::string>{"A.DAT"});
  }
}

// The manual's example for scripts, in a directory of long names: the
// first run creates the archive, the second has nothing to change; the
// shell prints "failed" only when a named file is left out.
TEST_P(ShellNamesTest, QuietUpdateInADirectoryOfLongNamesSucceeds) {
  dir_.write("MAIN.C", "int main;");
  dir_.write("configure.ac", "AC_INIT");
  dir_.write("README.markdown", "# read me");
  dir_.write(".gitignore", "*.o");
  const std::string script = "\"$0\" -Q u SAVE \"$@\" || echo failed";
  RunOptions options;
  options.cwd = dir_.path();
  options.env.push_back("LAMPOTMP=" + dir_.file("tmp"));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const RunResult r = runProgram("/bin/sh", {"-c", script, GetParam()()}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names(archive("SAVE.ARC")), std::vector<std::string>{"MAIN.C"});
  }
  const RunResult named = runProgram("/bin/sh", {"-c", script, GetParam()(), "MAIN.C", "README.markdown"}, options);
  EXPECT_EQ(named.out, "failed\n");
  const RunResult direct = run({"-Q", "u", "SAVE"});
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_EQ(direct.out, "");
}

// A directory named as a specification means every file in it.
TEST_P(ShellNamesTest, ADirectoryArgumentMeansItsFiles) {
  dir_.mkdir("docs");
  dir_.mkdir("docs/sub");
  dir_.write("docs/A.TXT", "a");
  dir_.write("docs/B", "b");
  dir_.write("docs/long-name.text", "l");
  dir_.write("docs/sub/DEEP.TXT", "not taken");
  std::string expected;
  const RunResult wildcard = runAndTake({"a", "T", "docs/*.*"}, expected);
  ASSERT_EQ(wildcard.exitCode, 0);
  ASSERT_EQ(names(arc::parse(expected)), (std::vector<std::string>{"A.TXT", "B"}));
  for (const char* argument : {"docs", "docs/", "DOCS"}) {
    SCOPED_TRACE(argument);
    std::string bytes;
    const RunResult r = runAndTake({"a", "T", argument}, bytes);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(bytes, expected);
    const std::string prefix = std::string(argument).back() == '/' ? argument : std::string(argument) + "/";
    EXPECT_EQ(r.out, banner() + "LAMPO: Skipping non-DOS name: " + prefix + "LONG-NAME.TEXT\r\n" +
                         "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.TXT", 1) +
                         storedLine("Adding:   ", "B", 1));
  }
  dir_.mkdir("empty");
  std::string bytes;
  const RunResult empty = runAndTake({"a", "T", "empty"}, bytes);
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, banner() + "\r\nLAMPO: Can't find: empty/*.*\r\n");
}

// A file that is there but cannot be stored is reported with the reason,
// counts as left out, and is never "Can't find"; the run stores the rest.
TEST_P(ShellNamesTest, NamedFilesThatCannotBeStoredSayWhy) {
  dir_.write("A.DAT", "a");
  dir_.write(".hidden", "h");
  dir_.mkdir("sub");
  dir_.write("sub/.profile", "p");
  dir_.mkdir("DIR.LST");  // a list file's line names this directory
  dir_.write("DIRS.LST", "DIR.LST\r\n");
  ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
  const std::string stored = "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1);
  struct Case {
    std::string spec;
    std::string message;
  } cases[] = {
      {".hidden", "LAMPO: Skipping non-DOS name: .HIDDEN\r\n"},
      {"sub/.profile", "LAMPO: Skipping non-DOS name: sub/.PROFILE\r\n"},
      {"pipe", "LAMPO: Skipping special file: PIPE\r\n"},
      {"@DIRS.LST", "LAMPO: Skipping directory: DIR.LST\r\n"},
  };
  for (const char* config : {"", "FILECHECK RELAXED\r\n"}) {
    dir_.write("LAMPO.CFG", config);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.spec + (config[0] ? " relaxed" : ""));
      std::string bytes;
      const RunResult alone = runAndTake({"a", "T", c.spec}, bytes);
      EXPECT_EQ(alone.exitCode, 1);
      EXPECT_EQ(alone.out, banner() + c.message + "\r\nLAMPO: No file(s) found.\r\n");
      EXPECT_EQ(bytes, "");
      const RunResult withOthers = runAndTake({"a", "T", c.spec, "A.DAT"}, bytes);
      EXPECT_EQ(withOthers.exitCode, 1);
      EXPECT_EQ(withOthers.out, banner() + c.message + stored);
      EXPECT_EQ(names(arc::parse(bytes)), std::vector<std::string>{"A.DAT"});
    }
  }
  // What is not there at all is still not found.
  dir_.write("LAMPO.CFG", "");
  std::string bytes;
  const RunResult missing = runAndTake({"a", "T", ".nothing"}, bytes);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, banner() + "\r\nLAMPO: Can't find: .nothing\r\n");
}

// A DOS name with the hidden or the system attribute is never selected;
// named, it says so.
TEST_P(ShellNamesTest, NamedHiddenAndSystemFilesSayWhy) {
  dir_.write("A.DAT", "a");
  dir_.write("SECRET.TXT", "s");
  dir_.write("KERNEL.SYS", "k");
  if (setxattr(dir_.file("SECRET.TXT").c_str(), "user.lampo.dos", "2", 1, 0) != 0 ||
      setxattr(dir_.file("KERNEL.SYS").c_str(), "user.lampo.dos", "4", 1, 0) != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  std::string bytes;
  const RunResult r = runAndTake({"a", "T", "SECRET.TXT", "KERNEL.SYS", "A.DAT"}, bytes);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, banner() + "LAMPO: Skipping hidden file: SECRET.TXT\r\n" +
                       "LAMPO: Skipping system file: KERNEL.SYS\r\n" + "Creating Archive: T.ARC\r\n" +
                       storedLine("Adding:   ", "A.DAT", 1));
  // Found by a wildcard, they are passed over without a word, as ever.
  const RunResult wild = runAndTake({"a", "T"}, bytes);
  EXPECT_EQ(wild.exitCode, 0);
  EXPECT_EQ(wild.out, banner() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1));
}

INSTANTIATE_TEST_SUITE_P(Builds, ShellNamesTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
