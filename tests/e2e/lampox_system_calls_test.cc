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
#include <optional>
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

// What each archive of a wildcard costs `lampox -t`: the search gives each
// archive with one look and no attribute read (every archive is taken,
// hidden or not); on one thread the open and its look (the name found as it
// is needs no resolution, and no flag is changed), the walk's moves, two
// reads (the second finds the end) and the close; with workers a look at
// the name for the worker, which opens, looks, reads and closes it, and
// needs no second look at its name.
std::string archiveName(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "S%04d.ARC", i);
  return text;
}

struct WildcardCase {
  const char* label;
  bool quiet;
  const char* threads;
  int fewer, more;  // archives of the two runs
  int members;      // of each archive
  // Bounds per archive; where none is given the kind is not bounded.
  std::optional<double> calls, stats, reads, others;
};

const WildcardCase kWildcardCases[] = {
    {"quiet, one thread", true, "1", kFewer, kMore, 3, 11.0, 2.0, 2.0, 5.0},
    {"quiet, four threads", true, "4", kFewer, kMore, 3, 7.0, 3.0, 1.0, 1.0},
    {"shown, one thread", false, "1", 10, 60, 2, {}, 3.0, {}, {}},
    {"shown, four threads", false, "4", 10, 60, 2, {}, 2.0, {}, {}},
};

// Runs the case over `archives` archives with the shim counting; checks the
// exact output and returns the counts.
Counts runWildcard(const WildcardCase& c, int archives) {
  ScratchDir dir;
  std::string expected = c.quiet ? "" : storedText("extractor/texts.txt", "SignOn");
  for (int i = 0; i < archives; ++i) {
    ArcBuilder b;
    for (int k = 0; k < c.members; ++k) b.stored(name(c.members * i + k), kLine);
    dir.write(archiveName(i), b.end().bytes());
    if (c.quiet) continue;
    expected += "\r\nSearching: " + archiveName(i) + "\r\n";
    for (int k = 0; k < c.members; ++k) expected += "Testing: " + name(c.members * i + k) + "    Ok\r\n";
    expected += "\r\n" + archiveName(i) + " has no errors.\r\n";
  }
  RunOptions options;
  options.cwd = dir.path();
  options.env = {std::string("LAMPO_THREADS=") + c.threads, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                 "LD_PRELOAD=" + testShimPath(), "SHIM_COUNTS=" + dir.file("counts")};
  std::vector<std::string> args = {"-t", "*.ARC"};
  if (c.quiet) args.insert(args.begin(), "-Q");
  const RunResult r = runProgram(lampoxPath(), args, options);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, expected);
  return readCounts(dir.exists("counts") ? dir.read("counts") : std::string());
}

TEST(SystemCalls, AnArchiveOfAWildcardCostsOneLookAndAFewCalls) {
  for (const WildcardCase& c : kWildcardCases) {
    SCOPED_TRACE(c.label);
    Counts counts[2];
    for (int k = 0; k < 2; ++k) {
      counts[k] = runWildcard(c, k == 0 ? c.fewer : c.more);
      ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
    }
    const auto each = [&](const char* kind) { return perItem(counts[0], counts[1], c.more - c.fewer, kind); };
    EXPECT_DOUBLE_EQ(each("attribute"), 0.0);
    EXPECT_DOUBLE_EQ(each("open"), 1.0);
    if (c.calls) {
      EXPECT_LE(perItem(counts[0], counts[1], c.more - c.fewer), *c.calls);
    }
    if (c.stats) {
      EXPECT_LE(each("stat"), *c.stats);
    }
    if (c.reads) {
      EXPECT_LE(each("read"), *c.reads);
    }
    if (c.others) {
      EXPECT_LE(each("other"), *c.others);
    }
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
