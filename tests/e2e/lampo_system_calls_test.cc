// What LAMPO asks of the system for each file it adds, counted by the
// preloaded shim over every thread: two runs over directories of different
// numbers of files, the difference divided by the files between them, so
// that the start and the end of a run count for nothing. Each counted run
// writes the archive and the console of an uncounted run on one thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/call_counts.h"
#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

constexpr int kFewer = 30;
constexpr int kMore = 180;
constexpr long kFileTime = 1700000000;

std::string name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "F%05d.DAT", i);
  return text;
}

// Text of a few kilobytes, another for each file: one read holds it whole.
std::string contentOf(int i) {
  std::string text;
  for (int line = 0; text.size() < 3000; ++line)
    text += "file " + std::to_string(i) + " line " + std::to_string(line * 7 + i) + "\r\n";
  return text;
}

struct Outcome {
  RunResult result;
  std::string archive;
  std::string counts;
};

// Adds `files` files to a new archive in a fresh directory, the shim
// counting the calls unless `counted` is false.
Outcome addFiles(const BinaryPath& binary, int files, const char* threads, bool counted) {
  ScratchDir dir;
  dir.mkdir("tmp");
  for (int i = 0; i < files; ++i) {
    dir.write(name(i), contentOf(i));
    dir.setTime(name(i), kFileTime);
  }
  RunOptions options;
  options.cwd = dir.path();
  options.env = {std::string("LAMPO_THREADS=") + threads, "LAMPOTMP=" + dir.file("tmp"),
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  if (counted) {
    options.env.push_back("LD_PRELOAD=" + testShimPath());
    options.env.push_back("SHIM_COUNTS=" + dir.file("tmp/counts"));
  }
  Outcome outcome;
  outcome.result = runProgram(binary.path(), {"a", "T", "*.DAT"}, options);
  outcome.archive = dir.exists("T.ARC") ? dir.read("T.ARC") : std::string();
  if (dir.exists("tmp/counts")) outcome.counts = dir.read("tmp/counts");
  return outcome;
}

class SystemCallsPerFile : public ::testing::TestWithParam<BinaryPath> {};

TEST_P(SystemCallsPerFile, AFileCostsAFewCallsOnAnyThreadCount) {
  Outcome reference[2];
  for (int k = 0; k < 2; ++k) {
    reference[k] = addFiles(GetParam(), k == 0 ? kFewer : kMore, "1", false);
    ASSERT_EQ(reference[k].result.exitCode, 0) << reference[k].result.out;
  }
  // On one thread: the search's look and attribute; the open and its look,
  // two reads (the second finds the end), the look at the size after the
  // encoding and the close. With workers each file is also copied (open,
  // look, read, close), under the name its search found with no lookup of
  // its own, and read once more at its turn to check that it still holds
  // what was copied: that read is short, the file's end, and none follows it. A little room is left for the
  // archive's writes and the console's. A job no worker has begun is
  // withdrawn: its file is not opened and closed for a copy, and is read as
  // often; the two runs may withdraw different shares of their files (on a
  // busy machine the shorter one all of them), which can add a fifth
  // (kFewer / (kMore - kFewer)) of each call it saves to the calls per file
  // between them.
  const struct {
    const char* threads;
    double calls, opens, stats, reads, others;
  } cases[] = {{"1", 8.5, 1.05, 3.2, 2.1, 1.1}, {"4", 11.2, 2.25, 3.4, 2.2, 1.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("threads ") + c.threads);
    Counts counts[2];
    for (int k = 0; k < 2; ++k) {
      const Outcome o = addFiles(GetParam(), k == 0 ? kFewer : kMore, c.threads, true);
      EXPECT_EQ(o.result.exitCode, 0) << o.result.out;
      EXPECT_EQ(o.result.out, reference[k].result.out);
      EXPECT_EQ(o.archive, reference[k].archive);
      counts[k] = readCounts(o.counts);
      ASSERT_FALSE(counts[k].empty()) << "the shim counted nothing";
    }
    const double calls = perItem(counts[0], counts[1], kMore - kFewer);
    const auto each = [&](const char* kind) { return perItem(counts[0], counts[1], kMore - kFewer, kind); };
    EXPECT_LE(calls, c.calls);
    EXPECT_LE(each("open"), c.opens);
    EXPECT_LE(each("stat"), c.stats);
    EXPECT_LE(each("read"), c.reads);
    // The attribute alone: no file pointer is asked, no flag is changed.
    EXPECT_LE(each("other"), c.others);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, SystemCallsPerFile, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
