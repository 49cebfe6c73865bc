// Damaged copies of an archive that the archiver wrote: every truncation and
// random byte changes. The archiver must refuse or handle each without
// crashing, change nothing when it refuses and leave no temporary file; the
// extractor must report or handle each without crashing, with one of its
// exit codes. A cut gives the exit codes known for where it falls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/rng.h"

namespace lampo::test {
namespace {


class DamagedArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.mkdir("SRC");
    dir_.mkdir("TMP");
    dir_.mkdir("OUT");
    Rng rng{77};
    std::string text, noise, runs;
    for (int i = 0; i < 3000; ++i) text += "line of text " + std::to_string(i % 17) + "\r\n";
    for (int i = 0; i < 900; ++i) noise += char(rng.next() >> 7);
    for (int i = 0; i < 40; ++i) runs += std::string(1 + rng.next() % 60, char(rng.next() % 3 * 0x48));
    dir_.write("SRC/TEXT.TXT", text);  // squashed or crunched
    dir_.write("SRC/NOISE.BIN", noise);  // stored
    dir_.write("SRC/RUNS.IMG", runs);    // packed or crunched
    dir_.write("SRC/SKEW.DAT", skewed(rng, 70000));  // squeezed
    const RunResult made = run(lampoPath(), {"ac", "GOOD", "SRC/*.*"}, "one\ntwo\nthree\nfour\n");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const RunResult commented = run(lampoPath(), {"x", "GOOD"}, "archive note\n");
    ASSERT_EQ(commented.exitCode, 0) << commented.out;
    good_ = dir_.read("GOOD.ARC");
    dir_.write("T.ARC", good_);
    top_ = dir_.list();
    sources_ = dir_.list("SRC");
  }

  static std::string skewed(Rng& rng, std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = char(rng.next() % 5 ? rng.next() % 64 : rng.next() % 256);
    return out;
  }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = "") {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = input;
    options.env = {"LAMPOTMP=TMP"};
    return runProgram(program, args, options);
  }

  // The exit codes a damaged image is known to give.
  struct Known {
    int archiver;   // listing and update
    int extractor;  // test and extract
  };

  // What a copy of the good archive cut to `n` bytes gives. The archiver
  // refuses any cut before the end of the end marker; a cut comment area is
  // no error. The extractor reports the end of the file while it looks for a
  // marker or a method byte, and inside member data; the end inside a header
  // or a decode tree is fatal.
  Known truncated(std::size_t n) const {
    const arc::Parsed good = arc::parse(good_);
    EXPECT_TRUE(good.ok) << good.error;
    std::size_t at = 0;
    for (const arc::Member& m : good.members) {
      const std::size_t data = at + m.headerSize;
      std::size_t fatalEnd = data;
      if (m.method == 4 && m.data.size() >= 2)
        fatalEnd += 2 + 4 * std::size_t(arc::getLe16(m.data, 0));
      if (n < at + 2) return {1, 1};
      if (n < fatalEnd) return {1, 5};
      at = data + m.data.size();
      if (n < at) return {1, 1};
    }
    return n < at + 2 ? Known{1, 1} : Known{0, 0};
  }

  // Puts `image` in place as T.ARC and runs both programs over it.
  void check(const std::string& image, const std::string& what, std::optional<Known> known = std::nullopt) {
    SCOPED_TRACE(what);
    dir_.write("T.ARC", image);
    const RunResult list = run(lampoPath(), {"v", "T"});
    EXPECT_EQ(list.termSignal, 0);
    if (known) EXPECT_EQ(list.exitCode, known->archiver);
    else EXPECT_TRUE(list.exitCode == 0 || list.exitCode == 1) << list.exitCode;
    const RunResult update = run(lampoPath(), {"a", "T", "SRC/NOISE.BIN"});
    EXPECT_EQ(update.termSignal, 0);
    if (known) EXPECT_EQ(update.exitCode, known->archiver);
    else EXPECT_TRUE(update.exitCode == 0 || update.exitCode == 1) << update.exitCode;
    if (update.exitCode != 0) {
      EXPECT_TRUE(dir_.read("T.ARC") == image) << "a refused run changed the archive";
    }
    EXPECT_FALSE(dir_.exists("T.$$$"));
    EXPECT_TRUE(dir_.list("TMP").empty());
    dir_.write("T.ARC", image);
    const RunResult test = run(lampoxPath(), {"-t", "T"});
    EXPECT_EQ(test.termSignal, 0);
    if (known) EXPECT_EQ(test.exitCode, known->extractor);
    else EXPECT_TRUE(test.exitCode == 0 || test.exitCode == 1 || test.exitCode == 5 || test.exitCode == 6)
        << test.exitCode;
    const RunResult extract = run(lampoxPath(), {"-r", "T", "OUT/"});
    EXPECT_EQ(extract.termSignal, 0);
    if (known) EXPECT_EQ(extract.exitCode, known->extractor);
    else EXPECT_LE(extract.exitCode, 6);
    // Whatever the names say, nothing lands outside the output directory.
    EXPECT_EQ(dir_.list(), top_);
    EXPECT_EQ(dir_.list("SRC"), sources_);
  }

  ScratchDir dir_;
  std::string good_;
  std::vector<std::string> top_, sources_;
};

TEST_F(DamagedArchive, TheGoodArchiveHoldsEveryMethod) {
  dir_.write("T.ARC", good_);
  const RunResult list = run(lampoxPath(), {"-v", "T"});
  for (const char* method : {" Stored ", "Squeezed"})
    EXPECT_NE(list.out.find(method), std::string::npos) << list.out;
  const RunResult test = run(lampoxPath(), {"-t", "T"});
  EXPECT_EQ(test.exitCode, 0) << test.out;
}

TEST_F(DamagedArchive, EveryTruncation) {
  const std::size_t step = good_.size() > 1000 ? good_.size() / 250 : 1;
  for (std::size_t n = 0; n < good_.size(); n += step)
    check(good_.substr(0, n), "cut to " + std::to_string(n), truncated(n));
  // The end marker and the comment area, byte by byte.
  for (std::size_t n = good_.size() - std::min<std::size_t>(good_.size(), 140); n < good_.size(); ++n)
    check(good_.substr(0, n), "cut to " + std::to_string(n), truncated(n));
  // Each header and decode tree edge.
  const arc::Parsed good = arc::parse(good_);
  std::size_t at = 0;
  for (const arc::Member& m : good.members) {
    SCOPED_TRACE(m.name);
    std::vector<std::size_t> cuts = {at, at + 1, at + 2, at + m.headerSize - 1, at + m.headerSize};
    if (m.method == 4) cuts.push_back(at + m.headerSize + 2 + 4 * std::size_t(arc::getLe16(m.data, 0)));
    for (std::size_t n : cuts) check(good_.substr(0, n), "cut to " + std::to_string(n), truncated(n));
    at += m.headerSize + m.data.size();
  }
}

TEST_F(DamagedArchive, RandomByteChanges) {
  Rng rng{2024};
  for (int i = 0; i < 100; ++i) {
    std::string image = good_;
    const int changes = 1 + int(rng.next() % 4);
    for (int k = 0; k < changes; ++k) image[rng.next() % image.size()] = char(rng.next() >> 11);
    check(image, "mutation " + std::to_string(i));
  }
}

}  // namespace
}  // namespace lampo::test
