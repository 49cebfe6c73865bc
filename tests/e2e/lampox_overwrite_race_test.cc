// LAMPOX while another program works in its output directory: a file made
// there while the program waits at an overwrite question is asked about in
// its turn, never overwritten unasked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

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

}  // namespace
}  // namespace lampo::test
