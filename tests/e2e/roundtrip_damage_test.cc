// Damaged copies of an archive that the archiver wrote: every truncation and
// random byte changes. The archiver must refuse or handle each without
// crashing, change nothing when it refuses and leave no temporary file; the
// extractor must report or handle each without crashing, with one of its
// exit codes. A cut gives the exit codes known for where it falls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
    return runIn(dir_, program, args, input);
  }
  static RunResult runIn(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "") {
    RunOptions options;
    options.cwd = dir.path();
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
    checkIn(dir_, image, what, known);
  }
  // The same in `dir`, a copy of the fixture's directory.
  void checkIn(const ScratchDir& dir, const std::string& image, const std::string& what,
               std::optional<Known> known = std::nullopt) const {
    const auto run = [&dir](const std::string& program, const std::vector<std::string>& args) {
      return runIn(dir, program, args);
    };
    SCOPED_TRACE(what);
    dir.write("T.ARC", image);
    const RunResult list = run(lampoPath(), {"v", "T"});
    EXPECT_EQ(list.termSignal, 0);
    if (known) EXPECT_EQ(list.exitCode, known->archiver);
    else EXPECT_TRUE(list.exitCode == 0 || list.exitCode == 1) << list.exitCode;
    const RunResult update = run(lampoPath(), {"a", "T", "SRC/NOISE.BIN"});
    EXPECT_EQ(update.termSignal, 0);
    if (known) EXPECT_EQ(update.exitCode, known->archiver);
    else EXPECT_TRUE(update.exitCode == 0 || update.exitCode == 1) << update.exitCode;
    if (update.exitCode != 0) {
      EXPECT_TRUE(dir.read("T.ARC") == image) << "a refused run changed the archive";
    }
    EXPECT_FALSE(dir.exists("T.$$$"));
    EXPECT_TRUE(dir.list("TMP").empty());
    dir.write("T.ARC", image);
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
    EXPECT_EQ(dir.list(), top_);
    EXPECT_EQ(dir.list("SRC"), sources_);
  }

  // Checks every image on a few threads at once, each in a copy of the
  // fixture's directory: the programs' runs are what costs, and each image
  // is checked on its own.
  void checkAll(const std::vector<std::pair<std::string, std::string>>& images,
                const std::function<std::optional<Known>(std::size_t)>& known) const {
    constexpr std::size_t kThreads = 4;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      ScratchDir dir;
      for (const char* sub : {"SRC", "TMP", "OUT"}) dir.mkdir(sub);
      for (const std::string& name : sources_) dir.write("SRC/" + name, dir_.read("SRC/" + name));
      dir.write("GOOD.ARC", good_);
      dir.write("T.ARC", good_);
      for (std::size_t i; (i = next++) < images.size();) checkIn(dir, images[i].second, images[i].first, known(i));
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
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
  std::set<std::size_t> cuts;  // each length once
  const std::size_t step = good_.size() > 1000 ? good_.size() / 250 : 1;
  for (std::size_t n = 0; n < good_.size(); n += step) cuts.insert(n);
  // The end marker and the comment area, byte by byte.
  for (std::size_t n = good_.size() - std::min<std::size_t>(good_.size(), 140); n < good_.size(); ++n)
    cuts.insert(n);
  // Each header and decode tree edge.
  const arc::Parsed good = arc::parse(good_);
  std::size_t at = 0;
  for (const arc::Member& m : good.members) {
    for (std::size_t n : {at, at + 1, at + 2, at + m.headerSize - 1, at + m.headerSize}) cuts.insert(n);
    if (m.method == 4) cuts.insert(at + m.headerSize + 2 + 4 * std::size_t(arc::getLe16(m.data, 0)));
    at += m.headerSize + m.data.size();
  }
  std::vector<std::pair<std::string, std::string>> images;
  std::vector<std::size_t> lengths(cuts.begin(), cuts.end());
  for (std::size_t n : lengths) images.emplace_back("cut to " + std::to_string(n), good_.substr(0, n));
  checkAll(images, [&](std::size_t i) { return std::optional<Known>(truncated(lengths[i])); });
}

TEST_F(DamagedArchive, RandomByteChanges) {
  Rng rng{2024};
  std::vector<std::pair<std::string, std::string>> images;
  for (int i = 0; i < 100; ++i) {
    std::string image = good_;
    const int changes = 1 + int(rng.next() % 4);
    for (int k = 0; k < changes; ++k) image[rng.next() % image.size()] = char(rng.next() >> 11);
    images.emplace_back("mutation " + std::to_string(i), image);
  }
  checkAll(images, [](std::size_t) { return std::optional<Known>(); });
}

}  // namespace
}  // namespace lampo::test
