// LAMPOX --lower-case end to end: the names of the files written, the
// question for an existing file, -n and -r on the lower-case name, where the
// option may stand, and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

const std::string kRead = "read me\r\n";
const std::string kMain = "int main;\r\n";

class LampoxLowerCase : public testing::Test {
 protected:
  void SetUp() override {
    dir.write("T.ARC", ArcBuilder().stored("README.TXT", kRead).packed("Main1.C", kMain).end().bytes());
  }
  RunResult run(const std::vector<std::string>& args, const std::string& keys = "") {
    RunOptions options;
    options.cwd = dir.path();
    options.input = keys;
    options.timeoutSeconds = 20;
    return runProgram(lampoxPath(), args, options);
  }
  ScratchDir dir;
  const std::string head = storedText("extractor/texts.txt", "SignOn") + "\r\nUnarcing: T.ARC\r\n";
  // The member's time (ArcBuilder's default date and time), in UTC.
  const long memberTime = [] {
    std::tm tm{};
    tm.tm_year = 90;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_min = 30;
    tm.tm_sec = 44;
    return long(timegm(&tm));
  }();
};

TEST_F(LampoxLowerCase, FilesGetTheMembersNamesInLowerCase) {
  const RunResult r = run({"--lower-case", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + " Extracting: readme.txt\r\n un-Packing: main1.c\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.ARC", "main1.c", "readme.txt"}));
  EXPECT_EQ(dir.read("readme.txt"), kRead);
  EXPECT_EQ(dir.read("main1.c"), kMain);

  // Only the member's name: the output directory stays as given.
  dir.mkdir("Out");
  const RunResult into = run({"-x", "T", "*.TXT", "Out/", "--lower-case"});
  EXPECT_EQ(into.exitCode, 0);
  EXPECT_EQ(into.out, storedText("extractor/texts.txt", "SignOn") + "\r\nSearching: T.ARC\r\n" +
                          " Extracting: Out/readme.txt\r\n");
  EXPECT_EQ(dir.list("Out"), std::vector<std::string>{"readme.txt"});

  // Without the option the names are the members' own.
  const RunResult plain = run({"-r", "T", "Out/"});
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.out, head + " Extracting: Out/README.TXT\r\n un-Packing: Out/Main1.C\r\n");
}

// The question, its answers and -r go by the lower-case name; an existing
// file of the name in another case is the one asked about and replaced.
TEST_F(LampoxLowerCase, TheOverwriteQuestionAsksForTheLowerCaseName) {
  const std::string ask = "Warning!  file readme.txt already exists!  overwrite (y/n)? ";
  struct Case {
    const char* title;
    const char* existing;
    std::vector<std::string> args;
    std::string keys;
    std::string dialogue;
    bool replaced;
  } cases[] = {
      {"yes", "readme.txt", {"--lower-case", "T", "README.TXT"}, "y", ask + "y\r\n Extracting: readme.txt\r\n", true},
      {"no", "readme.txt", {"--lower-case", "T", "README.TXT"}, "n", ask + "n\r\nreadme.txt not extracted.\r\n",
       false},
      {"input at its end", "readme.txt", {"--lower-case", "T", "README.TXT"}, "",
       ask + "n\r\nreadme.txt not extracted.\r\n", false},
      {"another case, yes", "README.TXT", {"T", "README.TXT", "--lower-case"}, "Y",
       ask + "y\r\n Extracting: readme.txt\r\n", true},
      {"-r", "readme.txt", {"-r", "--lower-case", "T", "README.TXT"}, "", " Extracting: readme.txt\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::remove(dir.file("readme.txt").c_str());
    std::remove(dir.file("README.TXT").c_str());
    dir.write(c.existing, "old");
    const RunResult r = run(c.args, c.keys);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, storedText("extractor/texts.txt", "SignOn") + "\r\nSearching: T.ARC\r\n" + c.dialogue);
    std::vector<std::string> files = {"T.ARC", c.existing};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.list(), files);
    EXPECT_EQ(dir.read(c.existing), c.replaced ? kRead : "old");
  }
}

TEST_F(LampoxLowerCase, NewerOnlyComparesWithTheLowerCaseFile) {
  struct Case {
    long fileTime;
    bool extracted;
  } cases[] = {{memberTime, false}, {memberTime + 2, false}, {memberTime - 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime - memberTime);
    dir.write("readme.txt", "old");
    dir.setTime("readme.txt", c.fileTime);
    // The other member has no file yet: -n extracts it.
    std::remove(dir.file("main1.c").c_str());
    const RunResult r = run({"-n", "T", "--lower-case"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, head + (c.extracted ? " Extracting: readme.txt\r\n" : "") + " un-Packing: main1.c\r\n");
    EXPECT_EQ(dir.read("readme.txt"), c.extracted ? kRead : "old");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.ARC", "main1.c", "readme.txt"}));
  }
}

// The option is taken out wherever it stands, so -Q after it is still the
// first of the program's own arguments; nothing but extracted files change.
TEST_F(LampoxLowerCase, WhereTheOptionStandsAndWhatItLeavesAlone) {
  const RunResult quiet = run({"--lower-case", "-Q", "T"});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.ARC", "main1.c", "readme.txt"}));

  const std::string signOn = storedText("extractor/texts.txt", "SignOn");
  const RunResult test = run({"-t", "--lower-case", "T"});
  EXPECT_EQ(test.exitCode, 0);
  EXPECT_EQ(test.out, signOn + "\r\nSearching: T.ARC\r\nTesting: README.TXT    Ok\r\nTesting: Main1.C       Ok\r\n" +
                          "\r\nT.ARC has no errors.\r\n");
  const RunResult console = run({"-c", "T", "README.TXT", "--lower-case"});
  EXPECT_EQ(console.exitCode, 0);
  EXPECT_EQ(console.out, signOn + "\r\nSearching: T.ARC\r\n Extracting: <to console> README.TXT\r\n\r\n" + kRead +
                             "\r\n");
  // Any other word with two dashes is what it always was: here an option
  // argument with an unknown letter.
  const RunResult other = run({"--lower", "T"});
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.out.find("--lower-case"), std::string::npos) << "the usage text names the option";
}

}  // namespace
}  // namespace lampo::test
