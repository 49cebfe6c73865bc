// The archiver's driver end to end: first arguments, the command line, the
// configuration file, the stored texts, memory, the replacement of the
// archive and breaks.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

// A section of the archiver's stored texts, each line ended by CR LF.
std::string storedText(const std::string& section) {
  // The qualified name is needed: inside the unnamed namespace this one-argument function hides
  // the two-argument one of the enclosing namespace.
  std::string text = lampo::test::storedText("archiver/texts.txt", section);
  // An EXPECT and not an ASSERT, because the fatal macros return without a value and this function
  // returns a string. The check matters because an empty section would quietly weaken each
  // comparison built from it.
  EXPECT_FALSE(text.empty()) << section;
  return text;
}

// Each test runs once for each build: the parameter is a pointer to a function that gives the path
// of a program, so the path itself is GetParam()().
class DriverTest : public LampoRunTest {
 protected:
  // Expected outputs start with this text, since the tests compare the whole output byte for byte
  // and do not search in it.
  std::string signOn() const { return storedText("SignOn"); }
};

// One command line with its exit code and output. "-" is a mark of its own because an empty text
// already means something else: the sign-on with nothing after it.
struct ArgumentCase {
  std::vector<std::string> args;
  int exitCode;
  std::string out;  // after the sign-on; "-" for no output at all
};

// With -Q the exit code stays 1 while both the sign-on and the message are held back; the same "d
// SAVE" without it shows both.
TEST_P(DriverTest, FirstArgumentsUsageHelpAndEarlyErrors) {
  const std::string usage = storedText("Usage");
  const ArgumentCase cases[] = {
      {{"-zz"}, 36, "-"},
      {{"-zz", "a", "T", "A.DAT"}, 36, "-"},
      {{"-Q"}, 1, "-"},
      {{"-Q", "d", "SAVE"}, 1, "-"},
      {{"-Q", "v", "NOSUCH"}, 1, "-"},
      {{"-Q", "a", "T", "NONE.DAT"}, 1, "-"},
      {{}, 1, usage},
      {{"d", "SAVE"}, 1, "\r\nLAMPO: No files specified for deletion.\r\n"},
      {{"a"}, 1, "\r\nLAMPO: No archive specified.\r\n"},
      {{"-ot", "-b"}, 1, usage},
      {{"-z", "T"}, 1, usage},
      {{"-aG", "T", "A.DAT"}, 1, usage},
      {{"-aQ", "T", "A.DAT"}, 1, usage},
      {{"-l"}, 1, storedText("Help")},
      {{"L", "T"}, 1, storedText("Help")},
      {{"a", "T", "NONE.DAT"}, 1, "\r\nLAMPO: Can't find: NONE.DAT\r\n"},
      {{"-ag" + std::string(64, 'p'), "T", "A.DAT"}, 1,
       "\r\nLAMPO: Password too long: 63 characters at most.\r\n"},
      {{"a", std::string(60, 'N'), "A.DAT"}, 1,
       "\r\nLAMPO: Path too long: " + std::string(60, 'N') + ".ARC\r\n"},
  };
  // A.DAT has to exist before the loop, so that the cases naming it fail for their options,
  // password or path length and not for a missing file.
  dir_.write("A.DAT", "a");
  for (const ArgumentCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out == "-" ? "" : signOn() + c.out);
    // These runs all end before any archive is made, so A.DAT must still be the one file there.
    expectFiles({"A.DAT"});
  }
}

TEST_P(DriverTest, QuietRunWorksSilently) {
  dir_.write("A.DAT", "abc");
  const RunResult r = run({"-Q", "a", "T", "A.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // A silent run gives no other sign of its work, so the archive is read back to show that the
  // member was stored.
  EXPECT_EQ(names(archive()), std::vector<std::string>{"A.DAT"});
}

TEST_P(DriverTest, CommandLettersWithAndWithoutDash) {
  dir_.write("A.DAT", "abc");
  for (const char* command : {"a", "-a", "A", "-A"}) {
    SCOPED_TRACE(command);
    // Without this the second pass would find the archive of the first and print "Updating
    // Archive" in place of "Creating Archive".
    std::remove(dir_.file("T.ARC").c_str());
    const RunResult r = run({command, "T", "A.DAT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 3));
    EXPECT_EQ(names(archive()), std::vector<std::string>{"A.DAT"});
  }
}

// An argument is put in upper case and gets .ARC only if it has no dot: "b:save" becomes
// B:SAVE.ARC, while "SAVE." and "other.pak" keep their endings.
TEST_P(DriverTest, ArchiveNames) {
  dir_.mkdir("floppy");
  dir_.write("A.DAT", "abc");
  struct Case {
    const char* argument;
    const char* shown;
    const char* file;  // in the scratch directory
  } cases[] = {
      {"b:save", "B:SAVE.ARC", "floppy/SAVE.ARC"},
      {"SAVE.", "SAVE.", "SAVE."},
      {"other.pak", "OTHER.PAK", "OTHER.PAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    RunOptions options;
    // This ties drive B to a directory, so B:SAVE.ARC in the output is floppy/SAVE.ARC on the
    // disk.
    options.env.push_back("LAMPO_DRIVE_B=" + dir_.file("floppy"));
    const RunResult r = run({"a", c.argument, "A.DAT"}, "", options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, signOn() + "Creating Archive: " + c.shown + "\r\n" +
                         storedLine("Adding:   ", "A.DAT", 3));
    EXPECT_EQ(names(archive(c.file)), std::vector<std::string>{"A.DAT"});
  }
  // Checked after the loop: the two arguments without a drive letter must have left nothing on
  // drive B.
  EXPECT_EQ(dir_.list("floppy"), std::vector<std::string>{"SAVE.ARC"});
}

TEST_P(DriverTest, NoFileArgumentsTakeEverythingHere) {
  // Written in the reverse of the expected order, so that A.TXT before B.DAT in the output cannot
  // come from the order of creation.
  dir_.write("B.DAT", "b");
  dir_.write("A.TXT", "a");
  const RunResult r = run({"a", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.TXT", 1) +
                       storedLine("Adding:   ", "B.DAT", 1));
}

TEST_P(DriverTest, SubOptionsCommentsAndIgnoredLetters) {
  const std::string data = randomData(300, 7);
  dir_.write("A.DAT", data);
  // The prompt is followed by 50 blanks and a carriage return, which put the cursor back at the
  // start of the line. It is printed twice, once after "Archive " and once after the member's
  // line.
  const std::string prompt = "Comment ? " + std::string(50, ' ') + "\r";
  // M is no listing pager here; in -aCXMG the G is a fourth letter and ignored.
  for (const char* command : {"-aCXM", "-aCXMG", "-aCXMGPASSWORD"}) {
    SCOPED_TRACE(command);
    std::remove(dir_.file("T.ARC").c_str());
    // The two input lines are used in the order of the prompts: the archive's comment is asked for
    // before the first member is added, the member's after it is stored.
    const RunResult r = run({command, "T", "A.DAT"}, "archive words\nmember words\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\nArchive " + prompt +
                         storedLine("Adding:   ", "A.DAT", data.size()) + prompt);
    const arc::Parsed p = archive();
    ASSERT_EQ(p.members.size(), 1u);
    EXPECT_EQ(p.members[0].data, data);  // not garbled
    EXPECT_EQ(p.members[0].comment, arc::padComment("member words"));
    EXPECT_EQ(p.archiveComment, arc::padComment("archive words"));
  }
}

TEST_P(DriverTest, BuildDirectoryPrefix) {
  dir_.mkdir("build");
  dir_.write("ARC.ARC", arc::build({member("A.DAT", "old")}));
  dir_.write("N.DAT", "new");
  // The directory follows the letter b directly, here with a drive prefix, and the command comes
  // as an argument of its own.
  const std::string build = "-bc:" + dir_.file("build");
  const RunResult r = run({build, "-u", "ARC", "N.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, signOn() + "Updating Archive: ARC.ARC\r\n" + storedLine("Adding:   ", "N.DAT", 3));
  EXPECT_EQ(names(archive("ARC.ARC")), (std::vector<std::string>{"A.DAT", "N.DAT"}));
  // The new archive has left the build directory once it has replaced the old one.
  EXPECT_EQ(dir_.list("build"), std::vector<std::string>{});

  // The new archive is made in the build directory, under the archive's name.
  std::string missing = "C:" + dir_.file("nodir");
  // The upper-case path serves both as the argument and in the expected message, so the comparison
  // does not depend on whether the program changes its case. The cast is needed because toupper is
  // undefined for negative char values.
  for (char& c : missing) c = char(std::toupper(static_cast<unsigned char>(c)));
  const RunResult noDirectory = run({"-b" + missing, "-u", "ARC", "N.DAT"});
  EXPECT_EQ(noDirectory.exitCode, 1);
  EXPECT_EQ(noDirectory.out, signOn() + "Updating Archive: ARC.ARC\r\n\r\nLAMPO: Can't create: " +
                                 missing + "/ARC.$$$\r\n");
}

TEST_P(DriverTest, BuildElsewhereChecksTheDiskSpace) {
  dir_.mkdir("build");
  const std::string old = arc::build({member("A.DAT", std::string(1000, 'o'))});
  dir_.write("T.ARC", old);
  dir_.write("N.DAT", randomData(5000, 3));
  // With ARCCOPY naming the directory, B alone builds there.
  dir_.write("LAMPO.CFG", "ARCCOPY=build\r\n");
  RunOptions tight;
  // Two clusters of 1024 bytes are free, but the 5000 bytes of N.DAT alone need five, as four hold
  // only 4096. The member's line still comes before the error, so the space is checked after the
  // member has been added.
  tight.env = {"LAMPO_DISK_FREE=2048", "LAMPO_CLUSTER_SIZE=1024"};
  const RunResult r = run({"b", "a", "T", "N.DAT"}, "", tight);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "Updating Archive: T.ARC\r\n" + storedLine("Adding:   ", "N.DAT", 5000) +
                       "\r\nLAMPO: Insufficient disk space for updated archive C:T.ARC\r\n");
  // The refusal must come before the old archive is touched, and the finished new one must not
  // stay in the build directory.
  EXPECT_EQ(dir_.read("T.ARC"), old);
  EXPECT_EQ(dir_.list("build"), std::vector<std::string>{});
}

TEST_P(DriverTest, TimeTogglesOverrideTheConfigurationFile) {
  dir_.write("X.DAT", "x");
  dir_.setTime("X.DAT", 1500000000);
  // The archive is made from X.DAT as it stands, so the later "u" runs find nothing newer and only
  // the archive's date can change.
  ASSERT_EQ(run({"a", "T", "X.DAT"}).exitCode, 0);
  dir_.setTime("T.ARC", 1600000000);
  std::uint16_t date, time;
  // The expected date goes to a DOS stamp and back through unixTime, because a member's date is
  // kept in that form, which counts seconds in steps of two.
  dosStamp(1500000000, date, time);
  struct Case {
    const char* config;
    std::vector<std::string> toggles;
    long archiveTime;
  } cases[] = {
      // Nothing newer: the archive is left alone unless its date must be set.
      {"ARCTIME LATEST\r\n", {"-nt"}, 1600000000},
      {"ARCTIME LATEST\r\n", {"-nt", "-ot", "-nt"}, 1600000000},
      {"", {"-ot"}, unixTime(date, time)},
      {"ARCTIME NEWEST\r\n", {"-ot"}, unixTime(date, time)},
      {"ARCTIME LATEST\r\n", {}, unixTime(date, time)},
  };
  for (const Case& c : cases) {
    // The configuration text alone would not tell the cases apart: ARCTIME LATEST occurs with one,
    // three and no toggles.
    SCOPED_TRACE(c.config + std::to_string(c.toggles.size()));
    // Each case starts from the same date, or one that sets it would decide what the next one
    // sees.
    dir_.setTime("T.ARC", 1600000000);
    dir_.write("LAMPO.CFG", c.config);
    std::vector<std::string> args = c.toggles;
    for (const char* a : {"u", "T", "X.DAT"}) args.push_back(a);
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, signOn() + "Updating Archive: T.ARC\r\n");
    EXPECT_EQ(modificationTime(dir_.file("T.ARC")), c.archiveTime);
  }
}

TEST_P(DriverTest, SquashSettingFromTheConfigurationFile) {
  std::string text;
  // The lines repeat after 977, which is about 17 KB, so the 100000 bytes hold the same text more
  // than five times and compress well.
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i % 977) + " of text\r\n";
  dir_.write("BIG.TXT", text);
  struct Case {
    const char* config;
    bool squashed;
  } cases[] = {
      {"", true},
      {"squash = disable\r\n", false},
      {"squash = disable\r\nSQUASH ON\r\n", true},
      // The last line has no line end and is not read.
      {"squash = disable\r\nSQUASH ON", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::remove(dir_.file("T.ARC").c_str());
    // The first case writes an empty file, which must leave squashing at its default, on.
    dir_.write("LAMPO.CFG", c.config);
    ASSERT_EQ(run({"a", "T", "BIG.TXT"}).exitCode, 0);
    const arc::Parsed p = archive();
    ASSERT_EQ(p.members.size(), 1u);
    // Method 9 is the squashed one; the number actually used is printed if the check fails.
    EXPECT_EQ(p.members[0].method == 9, c.squashed) << int(p.members[0].method);
  }
  // -nc and -oc override the file.
  std::remove(dir_.file("T.ARC").c_str());
  dir_.write("LAMPO.CFG", "SQUASH DISABLE\r\n");
  ASSERT_EQ(run({"-nc", "a", "T", "BIG.TXT"}).exitCode, 0);
  EXPECT_EQ(archive().members.at(0).method, 9);
  std::remove(dir_.file("T.ARC").c_str());
  // The file has to go as well: its SQUASH DISABLE would give the same result, and -oc would not
  // be what is tested.
  std::remove(dir_.file("LAMPO.CFG").c_str());
  ASSERT_EQ(run({"-oc", "a", "T", "BIG.TXT"}).exitCode, 0);
  EXPECT_NE(archive().members.at(0).method, 9);
}

// The example of the README and the manual page: a file is measured with
// one LZW method, so 64 KiB of zeros are squashed by default and crunched,
// much smaller, with oc.
TEST_P(DriverTest, TheDocumentedMethodChoiceExample) {
  dir_.write("ZEROS.BIN", std::string(65536, '\0'));
  ASSERT_EQ(run({"a", "D", "ZEROS.BIN"}).exitCode, 0);
  ASSERT_EQ(run({"oc", "a", "O", "ZEROS.BIN"}).exitCode, 0);
  // These are the exact sizes of whole archives, headers included, so a change in the encoding or
  // in the choice of method shows here. They must agree with the documented example.
  EXPECT_EQ(dir_.read("D.ARC").size(), 452u);
  EXPECT_EQ(dir_.read("O.ARC").size(), 108u);
}

TEST_P(DriverTest, ConfigurationFileNamedByTheEnvironment) {
  dir_.mkdir("cfg");
  dir_.write("A.DAT", "a");
  RunOptions options;
  // The variable names a directory, and LAMPO.CFG is looked for in it. Given without a final slash
  // here, one is added, as the message shows; below it is given with one. A file missing from a
  // named directory is an error, while the other tests run without any configuration file.
  options.env.push_back("LAMPO.CFG=" + dir_.file("nocfg"));
  const RunResult r = run({"a", "T", "A.DAT"}, "", options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "\r\nLAMPO: Can't open config file: " + dir_.file("nocfg") + "/LAMPO.CFG\r\n");

  // FILECHECK RELAXED from there turns a missing file into a warning.
  dir_.write("cfg/LAMPO.CFG", "FILECHECK RELAXED\r\n");
  options.env = {"LAMPO.CFG=" + dir_.file("cfg") + "/"};
  const RunResult relaxed = run({"a", "T", "NONE.DAT", "A.DAT"}, "", options);
  EXPECT_EQ(relaxed.exitCode, 0);
  EXPECT_EQ(relaxed.out, signOn() + "LAMPO:  Warning!  Can't find: NONE.DAT\r\n" +
                             "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1));
}

TEST_P(DriverTest, TooLittleMemoryLeavesNothingBehind) {
  dir_.write("A.DAT", "a");
  dir_.write("T.ARC", arc::build({member("OLD.DAT", "old")}));
  const std::string old = dir_.read("T.ARC");
  // The two builds need different amounts of memory, so the limit depends on the parameter: 1164 +
  // 642 = 1806 paragraphs of 16 bytes for the small build, 2048 + 642 = 2690 for the other.
  const bool small = GetParam() == &lampoSmallPath;
  RunOptions options;
  // The LZW block fits, the three buffers need 640 paragraphs more.
  options.env.push_back("LAMPO_FREE_PARAGRAPHS=" + std::to_string((small ? 1164 : 2048) + 642));
  const RunResult r = run({"a", "T", "A.DAT"}, "", options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "Updating Archive: T.ARC\r\n\r\nLAMPO: Insufficient Memory\r\n");
  EXPECT_EQ(dir_.read("T.ARC"), old);
  expectFiles({"A.DAT", "T.ARC"});
}

TEST_P(DriverTest, ConfigurationFileWithoutMemoryForIt) {
  dir_.write("A.DAT", "a");
  dir_.write("LAMPO.CFG", "SQUASH DISABLE\r\n");
  RunOptions options;
  // The configuration file is read before the archive is dealt with, so the run ends without an
  // "Updating" or "Creating" line.
  options.env.push_back("LAMPO_FREE_PARAGRAPHS=0");
  const RunResult r = run({"a", "T", "A.DAT"}, "", options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "\r\nLAMPO: Insufficent memory for list file: LAMPO.CFG\r\n");
  expectFiles({"A.DAT", "LAMPO.CFG"});
}

// An archive that is there but cannot be opened is never taken for a new
// one: every command stops with "Can't open: ", and nothing is created.
TEST_P(DriverTest, ArchiveThatCannotBeOpenedIsFatalForEveryCommand) {
  dir_.write("A.DAT", "a");
  const std::vector<std::vector<std::string>> commands = {
      {"a", "T", "A.DAT"}, {"u", "T", "A.DAT"}, {"m", "T", "A.DAT"}, {"f", "T", "A.DAT"},
      {"d", "T", "A.DAT"}, {"c", "T", "A.DAT"}, {"v", "T"},          {"b", "a", "T", "A.DAT"}};
  const struct {
    const char* label;
    bool fifo;
  } kinds[] = {{"a directory", false}, {"a FIFO", true}};
  for (const auto& kind : kinds) {
    for (const auto& args : commands) {
      SCOPED_TRACE(std::string(kind.label) + " " + args[0]);
      if (kind.fifo) {
        // Opening a FIFO to read normally waits until something opens it to write, and nothing
        // here does.
        ASSERT_EQ(mkfifo(dir_.file("T.ARC").c_str(), 0600), 0);
      } else {
        dir_.mkdir("T.ARC");
      }
      RunOptions options;
      // The limit turns such a wait into a failed check instead of a test that hangs.
      options.timeoutSeconds = 10;
      const RunResult r = run(args, "", options);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, signOn() + "\r\nLAMPO: Can't open: T.ARC\r\n");
      expectFiles({"A.DAT", "T.ARC"});
      EXPECT_TRUE(dir_.exists("A.DAT"));
      // One of the two calls does the work and the other fails harmlessly: rmdir takes the
      // directory, unlink the FIFO. The name must be free for the next command.
      rmdir(dir_.file("T.ARC").c_str());
      unlink(dir_.file("T.ARC").c_str());
    }
  }
}

// The new archive is built under the archive's name with the ending $$$. For X.$$$ that is the old
// archive itself, which would be overwritten while still being read, so the run has to stop first.
TEST_P(DriverTest, ArchiveNamedLikeItsTemporaryFileIsLeftAlone) {
  dir_.write("A.DAT", "a");
  dir_.write("X.$$$", arc::build({member("OLD.DAT", "old")}));
  const std::string old = dir_.read("X.$$$");
  const RunResult r = run({"a", "X.$$$", "A.DAT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "Updating Archive: X.$$$\r\n\r\n"
                              "LAMPO: Archive and temporary file have the same name: X.$$$\r\n");
  EXPECT_EQ(dir_.read("X.$$$"), old);
  // Listing it is fine.
  EXPECT_EQ(run({"v", "X.$$$"}).exitCode, 0);
}

TEST_P(DriverTest, BreakDuringAnUpdateRemovesTheTemporaryFiles) {
  // 16 MiB of random data keep the program busy long enough for the signal to arrive while the
  // member is being added.
  dir_.write("BIG.DAT", randomData(16 << 20, 11));
  dir_.write("T.ARC", arc::build({member("OLD.DAT", "old")}, std::nullopt, true));
  const std::string old = dir_.read("T.ARC");
  RunOptions options;
  options.signalWhen = "Adding:";
  options.signal = SIGINT;
  const RunResult r = run({"a", "T", "BIG.DAT"}, "", options);
  // The program must end by the signal itself and not with an exit code, so that its caller can
  // tell a break from an error.
  EXPECT_EQ(r.termSignal, SIGINT);
  EXPECT_EQ(dir_.read("T.ARC"), old);
  expectFiles({"BIG.DAT", "T.ARC"});
}

TEST_P(DriverTest, AlteredSignOnStopsTheProgram) {
  std::ifstream in(GetParam()(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The local variable hides the method of the same name, hence this->.
  const std::string signOn = this->signOn();
  std::size_t at = program.find(signOn);
  ASSERT_NE(at, std::string::npos);
  // Every copy of the text is altered, as there may be more than one in the program. Flipping one
  // bit changes the first byte and keeps the length, so nothing else in the file moves.
  for (; at != std::string::npos; at = program.find(signOn, at + 1)) program[at] ^= 0x20;
  const std::string copy = dir_.file("altered");
  {
    // The block closes the stream before the copy is run: the data must be written out, and Linux
    // refuses to execute a file that is open for writing.
    std::ofstream out(copy, std::ios::binary);
    out << program;
  }
  chmod(copy.c_str(), 0755);
  RunOptions options;
  // The copy is started through runProgram, as run takes no program path, so the working directory
  // is set here.
  options.cwd = dir_.path();
  const RunResult r = runProgram(copy, {"a", "T"}, options);
  EXPECT_EQ(r.exitCode, 1);
  // The altered sign-on is not shown: the message is the whole output.
  EXPECT_EQ(r.out, "\r\nLAMPO: The program is damaged: its sign-on text has been altered.\r\n");
  EXPECT_FALSE(dir_.exists("T.ARC"));
}

// Both builds go through the same tests, and binaryName makes the part of the test's name that
// tells them apart.
INSTANTIATE_TEST_SUITE_P(Builds, DriverTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
