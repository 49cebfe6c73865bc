// What LAMPOX asks of the system for each member, and for each archive of a
// wildcard, counted by the preloaded shim: two runs over archives of
// different lengths (or numbers), the difference divided by the members (or
// archives) between them, so that the start and the end of a run count for
// nothing. A member costs a few calls at most, a test opens nothing,
// and with -Q nothing at all is written to the console.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/call_counts.h"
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
  std::string out = storedText("extractor/texts.txt", "SignOn");
  out += c.test ? "\r\nSearching: T.ARC\r\n" : "\r\nUnarcing: T.ARC\r\n";
  for (int i = 0; i < members; ++i) {
    out += c.test ? "Testing: " + name(i) + "    Ok\r\n"
                  : " Extracting: " + std::string(c.outputDirectory) + name(i) + "\r\n";
  }
  if (c.test) out += "\r\nT.ARC has no errors.\r\n";
  return out;
}

const Case kCases[] = {
    {"extract", {}, false, false, ""},
    {"extract quietly", {"-Q"}, true, false, ""},
    {"extract into a directory", {}, false, false, "out/"},
    {"extract quietly into a directory", {"-Q"}, true, false, "out/"},
    {"test", {"-t"}, false, true, ""},
    {"test quietly", {"-Q", "-t"}, true, true, ""},
};

// Runs lampox over an archive of `members` in a fresh directory, with the
// shim counting its calls, or under strace (`strace` its path) counting
// them; checks what it shows and extracts, and returns the file of counts.
std::string runCase(const Case& c, int members, const char* threads, const char* strace = nullptr) {
  ScratchDir dir;
  dir.write("T.ARC", archiveOf(members));
  if (*c.outputDirectory != '\0') dir.mkdir("out");
  RunOptions options;
  options.cwd = dir.path();
  options.env = {std::string("LAMPO_THREADS=") + threads, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  std::vector<std::string> args;
  if (strace != nullptr) {
    args = {"-f", "-c", "-o", dir.file("counts"), lampoxPath()};
  } else {
    options.env.push_back("LD_PRELOAD=" + testShimPath());
    options.env.push_back("SHIM_COUNTS=" + dir.file("counts"));
  }
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("T");
  if (*c.outputDirectory != '\0') args.push_back(c.outputDirectory);
  const RunResult r = runProgram(strace != nullptr ? strace : lampoxPath(), args, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, expectedOutput(c, members));
  if (!c.test) {
    for (int i = 0; i < members; ++i) EXPECT_EQ(dir.read(c.outputDirectory + name(i)), kLine) << name(i);
  }
  return dir.exists("counts") ? dir.read("counts") : std::string();
}

TEST(SystemCalls, AMemberCostsAFewCallsAndQuietWritesNothing) {
  for (const Case& c : kCases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.label) + ", threads " + threads);
      Counts counts[2];
      for (int k = 0; k < 2; ++k) {
        counts[k] = readCounts(runCase(c, k == 0 ? kFewer : kMore, threads));
        ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
      }
      const double calls = perItem(counts[0], counts[1], kMore - kFewer);
      const auto each = [&](const char* kind) { return perItem(counts[0], counts[1], kMore - kFewer, kind); };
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

// What each archive of a wildcard costs `lampox -Q -t`: the search's look
// and attribute; on one thread the open and its look (the name found as it
// is needs no resolution, and no flag is changed), the walk's moves, two
// reads (the second finds the end) and the close; with workers a look at
// the name for the worker, which opens, looks, reads and closes it.
TEST(SystemCalls, AnArchiveOfAWildcardCostsAFewCalls) {
  const struct {
    const char* threads;
    double calls, stats, reads, others;
  } cases[] = {{"1", 11.0, 2.0, 2.0, 5.0}, {"4", 7.0, 3.0, 1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("threads ") + c.threads);
    Counts counts[2];
    for (int k = 0; k < 2; ++k) {
      const int archives = k == 0 ? kFewer : kMore;
      ScratchDir dir;
      for (int i = 0; i < archives; ++i) dir.write("A" + name(i).substr(1, 5) + ".ARC", archiveOf(3));
      RunOptions options;
      options.cwd = dir.path();
      options.env = {std::string("LAMPO_THREADS=") + c.threads, "LD_PRELOAD=" + testShimPath(),
                     "SHIM_COUNTS=" + dir.file("counts"), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
      const RunResult r = runProgram(lampoxPath(), {"-Q", "-t", "*.ARC"}, options);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, "");
      counts[k] = readCounts(dir.exists("counts") ? dir.read("counts") : std::string());
      ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
    }
    const double calls = perItem(counts[0], counts[1], kMore - kFewer);
    const auto each = [&](const char* kind) { return perItem(counts[0], counts[1], kMore - kFewer, kind); };
    EXPECT_LE(calls, c.calls);
    EXPECT_DOUBLE_EQ(each("open"), 1.0);
    EXPECT_LE(each("stat"), c.stats);
    EXPECT_LE(each("read"), c.reads);
    EXPECT_LE(each("other"), c.others);
  }
}

// A wildcard over many small archives, tested: the search gives each
// archive with one look and no attribute read (every archive is taken,
// hidden or not), and a worker's walk needs no second look at its name.
std::string archiveName(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "S%04d.ARC", i);
  return text;
}

std::string runArchives(int archives, const char* threads) {
  ScratchDir dir;
  std::string expected = storedText("extractor/texts.txt", "SignOn");
  for (int i = 0; i < archives; ++i) {
    ArcBuilder b;
    b.stored(name(2 * i), kLine).stored(name(2 * i + 1), kLine);
    dir.write(archiveName(i), b.end().bytes());
    expected += "\r\nSearching: " + archiveName(i) + "\r\n";
    for (int k = 0; k < 2; ++k) expected += "Testing: " + name(2 * i + k) + "    Ok\r\n";
    expected += "\r\n" + archiveName(i) + " has no errors.\r\n";
  }
  RunOptions options;
  options.cwd = dir.path();
  options.env = {std::string("LAMPO_THREADS=") + threads, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                 "LD_PRELOAD=" + testShimPath(), "SHIM_COUNTS=" + dir.file("counts")};
  const RunResult r = runProgram(lampoxPath(), {"-t", "*.ARC"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, expected);
  return dir.exists("counts") ? dir.read("counts") : std::string();
}

TEST(SystemCalls, AnArchiveOfAWildcardCostsOneLookAndNoAttributeRead) {
  constexpr int kFewerArchives = 10;
  constexpr int kMoreArchives = 60;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    Counts counts[2];
    for (int k = 0; k < 2; ++k) {
      counts[k] = readCounts(runArchives(k == 0 ? kFewerArchives : kMoreArchives, threads));
      ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
    }
    const auto each = [&](const char* kind) {
      return double(counts[1][kind] - counts[0][kind]) / (kMoreArchives - kFewerArchives);
    };
    EXPECT_DOUBLE_EQ(each("attribute"), 0.0);
    EXPECT_DOUBLE_EQ(each("open"), 1.0);
    // The search's look and the open file's; on one thread the open looks
    // the name up too.
    EXPECT_LE(each("stat"), threads == std::string("1") ? 3.0 : 2.0);
  }
}

// The total of an strace summary: every call, also those the shim does not
// see; -1 when there is none.
long straceTotal(const std::string& summary) {
  std::istringstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    if (fields.size() >= 5 && fields.back() == "total") return std::stol(fields[3]);
  }
  return -1;
}

// Every system call, on one thread, where strace is installed.
TEST(SystemCalls, EveryCallOfAMemberCountedByStrace) {
  const char* const strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const long fewer = straceTotal(runCase(c, kFewer, "1", strace));
    const long more = straceTotal(runCase(c, kMore, "1", strace));
    ASSERT_GT(fewer, 0);
    EXPECT_LE(double(more - fewer) / (kMore - kFewer), 8.0);
  }
}

}  // namespace
}  // namespace lampo::test
