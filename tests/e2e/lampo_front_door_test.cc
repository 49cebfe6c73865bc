// --help and --version of all three programs: exactly these words alone
// answer with exit code 0; any other command line is read as always.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

struct Program {
  const char* label;
  std::string (*path)();
  const char* name;   // as --version names it
  const char* texts;  // its stored texts
};
// Failure messages name the case, not its bytes.
inline void PrintTo(const Program& c, std::ostream* os) { *os << c.label; }

const Program kPrograms[] = {
    {"lampo", &lampoPath, "lampo", "archiver/texts.txt"},
    {"lampo_small", &lampoSmallPath, "lampo-small", "archiver/texts.txt"},
    {"lampox", &lampoxPath, "lampox", "extractor/texts.txt"},
};

class FrontDoorTest : public ::testing::TestWithParam<Program> {
 protected:
  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_.path();
    return runProgram(GetParam().path(), args, options);
  }
  std::string text(const char* section) const { return storedText(GetParam().texts, section); }
  // What a wrong command line prints: the sign-on and the usage text.
  std::string usageOutput() const {
    const std::string usage = text("Usage") + text("Closing");
    EXPECT_NE(usage.find("Usage:"), std::string::npos);
    return text("SignOn") + usage;
  }

  ScratchDir dir_;
};

TEST_P(FrontDoorTest, HelpPrintsTheUsageTextOfAWrongCommandLineAndSucceeds) {
  const RunResult wrong = run({"-?"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_EQ(wrong.out, usageOutput());

  const RunResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, wrong.out);
  EXPECT_EQ(help.err, "");
}

TEST_P(FrontDoorTest, VersionPrintsTheSignOnVersionOnOneLine) {
  const std::string signOn = text("SignOn");
  const auto at = signOn.find("Version ");
  ASSERT_NE(at, std::string::npos);
  const std::string version = signOn.substr(at + 8, signOn.find_first_of(" \r", at + 8) - at - 8);
  EXPECT_EQ(version, "1.0");
  // The version is the project's, not written into the texts.
  EXPECT_EQ(version, LAMPO_VERSION);
  std::ifstream raw(std::string(LAMPO_SOURCE_DIR) + "/" + GetParam().texts);
  const std::string rawText{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
  EXPECT_NE(rawText.find("Version @VERSION@"), std::string::npos);
  EXPECT_EQ(rawText.find("Version 1"), std::string::npos);

  const RunResult result = run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string(GetParam().name) + " " + version + "\r\n");
  EXPECT_EQ(result.err, "");
}

// Only the exact words alone are answered; everything else goes to the
// command line reader, which shows the usage text with exit code 1, or
// nothing at all after -Q.
TEST_P(FrontDoorTest, OtherCommandLinesAreReadAsBefore) {
  const std::vector<std::vector<std::string>> usageLines = {
      {"--HELP"}, {"--Version"}, {"--help", "SAVE"}, {"--version", "--help"},
      {"--helpx"}, {"--versio"}, {"-help"}, {"-version"},
  };
  for (const auto& args : usageLines) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult result = run(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, usageOutput());
  }
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    const RunResult quiet = run({"-Q", word});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(quiet.out, "");
    const RunResult check = run({"-zz", word});
    EXPECT_EQ(check.exitCode, 36);
    EXPECT_EQ(check.out, "");
  }
  EXPECT_TRUE(dir_.list().empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, FrontDoorTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lampo::test
