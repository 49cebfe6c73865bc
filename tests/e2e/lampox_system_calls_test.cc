// What LAMPOX asks of the system for each member, counted by the preloaded
// shim: two runs over archives of different lengths, the difference divided
// by the members between them, so that the start and the end of a run count
// for nothing. A member costs a few calls at most, a test opens nothing,
// and with -Q nothing at all is written to the console.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

constexpr int kFewer = 40;
constexpr int kMore = 240;
const std::string kLine = "one line of text\r\n";

std::string name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "F%05d.TXT", i);
  return text;
}

std::string archiveOf(int members) {
  ArcBuilder b;
  for (int i = 0; i < members; ++i) b.stored(name(i), kLine);
  return b.end().bytes();
}

using Counts = std::map<std::string, long>;

Counts readCounts(const std::string& text) {
  Counts counts;
  std::istringstream in(text);
  std::string kind;
  long n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

long total(const Counts& counts) {
  long sum = 0;
  for (const auto& [kind, n] : counts) sum += n;
  return sum;
}

struct Case {
  const char* label;
  std::vector<std::string> options;  // before the archive's name
  bool quiet;
  bool test;
  const char* outputDirectory;  // "" for the current one
};

// What the run shows, as one thread shows it.
std::string expectedOutput(const Case& c, int members) {
  if (c.quiet) return "";
  std::string out = storedText("extractor/texts.txt", "SignOn") + (c.test ? "\r\nSearching: T.ARC\r\n" : "\r\nUnarcing: T.ARC\r\n");
  for (int i = 0; i < members; ++i)
    out += c.test ? "Testing: " + name(i) + "    Ok\r\n" : " Extracting: " + std::string(c.outputDirectory) + name(i) + "\r\n";
  if (c.test) out += "\r\nT.ARC has no errors.\r\n";
  return out;
}

TEST(SystemCalls, AMemberCostsAFewCallsAndQuietWritesNothing) {
  const Case cases[] = {
      {"extract", {}, false, false, ""},
      {"extract quietly", {"-Q"}, true, false, ""},
      {"extract into a directory", {}, false, false, "out/"},
      {"extract quietly into a directory", {"-Q"}, true, false, "out/"},
      {"test", {"-t"}, false, true, ""},
      {"test quietly", {"-Q", "-t"}, true, true, ""},
  };
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.label) + ", threads " + threads);
      Counts counts[2];
      for (int k = 0; k < 2; ++k) {
        const int members = k == 0 ? kFewer : kMore;
        ScratchDir dir;
        dir.write("T.ARC", archiveOf(members));
        if (*c.outputDirectory != '\0') dir.mkdir("out");
        RunOptions options;
        options.cwd = dir.path();
        options.env = {"LD_PRELOAD=" + testShimPath(), "SHIM_COUNTS=" + dir.file("counts"),
                       std::string("LAMPO_THREADS=") + threads, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        std::vector<std::string> args = c.options;
        args.push_back("T");
        if (*c.outputDirectory != '\0') args.push_back(c.outputDirectory);
        const RunResult r = runProgram(lampoxPath(), args, options);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        ASSERT_EQ(r.out, expectedOutput(c, members));
        if (!c.test) {
          for (int i = 0; i < members; ++i) ASSERT_EQ(dir.read(c.outputDirectory + name(i)), kLine) << name(i);
        }
        counts[k] = readCounts(dir.read("counts"));
        ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
      }
      const double calls = double(total(counts[1]) - total(counts[0])) / (kMore - kFewer);
      const auto each = [&](const char* kind) { return double(counts[1][kind] - counts[0][kind]) / (kMore - kFewer); };
      // Two looks at the directory, the create, the write, the time and the
      // close; two more at most for the console's blocks and the archive's
      // reads.
      EXPECT_LE(calls, 8.0);
      EXPECT_DOUBLE_EQ(each("open"), c.test ? 0.0 : 1.0);
      EXPECT_LE(each("stat"), 2.0);
      if (c.quiet) {
        EXPECT_EQ(counts[0]["console-write"], 0);
        EXPECT_EQ(counts[1]["console-write"], 0);
      }
    }
  }
}

}  // namespace
}  // namespace lampo::test
