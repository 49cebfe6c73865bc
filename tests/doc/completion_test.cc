// The bash completion script: what it offers at each place of the command
// lines of both programs, in a directory of archives, other files and a
// directory, run in bash without bash-completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"

namespace lampo::test {
namespace {

struct CompletionCase {
  std::vector<std::string> words;  // the command line, the word being completed last
  const char* offered;             // the candidates, sorted, one a line
};

class Completion : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(LAMPO_BASH).empty()) GTEST_SKIP() << "bash not found";
    ArcBuilder a;
    a.stored("README.TXT", "r").stored("RUN.BAT", "b").stored("MAKE.C", "c").end();
    dir.write("SAVE.ARC", a.bytes());
    dir.write("old.arc", std::string("\x1A\x00", 2));
    dir.write("notes.txt", "n");
    dir.mkdir("out");
  }
  // The candidates for the last of `words`, sorted.
  RunResult complete(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) line += " '" + w + "'";
    const std::string lampox = lampoxPath();
    const std::string script = "PATH='" + lampox.substr(0, lampox.rfind('/')) + "':$PATH\n" +
                               "source '" LAMPO_SOURCE_DIR "/tools/completion/lampo.bash'\n"
                               "COMP_WORDS=(" + line + ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "complete -p \"${COMP_WORDS[0]}\" >/dev/null || exit 9\n"
                               "func=$(complete -p \"${COMP_WORDS[0]}\" | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
                               "$func\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort\n";
    RunOptions options;
    options.cwd = dir.path();
    return runProgram(LAMPO_BASH, {"--norc", "-c", script}, options);
  }
  ScratchDir dir;
};

TEST_F(Completion, CommandsSubOptionsArchivesMembersAndFiles) {
  const CompletionCase cases[] = {
      // lampo: commands and prefixes, sub-options after a command, the
      // archive, then files and list files.
      {{"lampo", ""}, "a\nb\nc\nd\nf\ni\nl\nm\nma\nmf\nmu\nnc\nnt\noc\not\nu\nv\nx\n"},
      {{"lampo", "m"}, "m\nma\nmc\nmf\nmg\nmu\nmx\n"},
      {{"lampo", "V"}, "V\nVC\nVM\n"},
      {{"lampo", "-"},
       "--help\n--version\n-Q\n-a\n-b\n-c\n-d\n-f\n-i\n-l\n-m\n-ma\n-mf\n-mu\n-nc\n-nt\n-oc\n-ot\n-u\n-v\n-x\n"},
      {{"lampo", "-Q", "oc", "a", ""}, "SAVE.ARC\nold.arc\nout\n"},
      {{"lampo-small", "u", "S"}, "SAVE.ARC\n"},
      {{"lampo", "a", "SAVE", "n"}, "notes.txt\n"},
      {{"lampo", "a", "SAVE", "@n"}, "@notes.txt\n"},
      // lampox: options, the archive (after an option or without one),
      // then the archive's members and directories.
      {{"lampox", "-c"}, "-c\n-cm\n"},
      {{"lampox", "-Q", "--"}, "--json\n--lower-case\n"},
      {{"lampox", ""}, "SAVE.ARC\nold.arc\nout\n"},
      {{"lampox", "--json", ""}, "SAVE.ARC\nold.arc\nout\n"},
      {{"lampox", "-t", "SAVE", ""}, "MAKE.C\nREADME.TXT\nRUN.BAT\nout\n"},
      {{"lampox", "SAVE", "r"}, "README.TXT\nRUN.BAT\n"},
      {{"lampox", "-e", "save.arc", "o"}, "out\n"},
      {{"lampox", "SAVE", "@no"}, "@notes.txt\n"},
      // After -zz nothing is run.
      {{"lampox", "-zz", ""}, "\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += "[" + w + "]";
    SCOPED_TRACE(line);
    const RunResult r = complete(c.words);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.offered);
  }
}

}  // namespace
}  // namespace lampo::test
