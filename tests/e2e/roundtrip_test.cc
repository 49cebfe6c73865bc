// Archives written by both archiver builds, with and without a password,
// must test clean and extract bit for bit; both builds must write the same
// bytes; the method choice must reach every method on suitable data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/rng.h"

namespace lampo::test {
namespace {

using lampo::test::Rng;

std::string text(Rng& rng, std::size_t size) {
  static const char* words[] = {"the", "archive", "member", "of", "a", "file", "is", "stored",
                                "and", "read", "back", "again", "with", "its", "date", "crc"};
  std::string out;
  while (out.size() < size) {
    out += words[rng.below(16)];
    // A zero from below(9) ends the line, so about one word in nine is followed by CR LF instead
    // of a space.
    out += rng.below(9) ? " " : "\r\n";
  }
  // The loop stops at or beyond the size, so this cut can fall inside a word or between CR and LF:
  // at size 2, "the " becomes "th".
  out.resize(size);
  return out;
}

std::string random(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = char(rng.next() >> 11);
  return out;
}

// Independent symbols, most from a small alphabet: little for a dictionary
// coder to find, much for a Huffman code.
std::string skewed(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  // About four symbols in five come from 0 to 63; the others are drawn from all 256 values and can
  // land below 64 too.
  for (auto& c : out) c = char(rng.below(5) ? rng.below(64) : rng.below(256));
  return out;
}

// Noise broken by runs: packing wins, a dictionary coder has nothing more.
std::string noisyRuns(Rng& rng, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    // Twenty noise bytes and a run of 30 make a block of 50, so a size of 20000 holds 400 whole
    // blocks.
    for (int i = 0; i < 20; ++i) out += char(rng.next() >> 13);
    out.append(30, char(rng.next() >> 5));
  }
  out.resize(size);
  return out;
}

std::string runs(Rng& rng, std::size_t size) {
  static const char values[] = {'\x00', '\xff', '\x90', 'A'};
  // About three runs in four are 1 to 8 bytes long, the others 1 to 400. Neighbours can draw the
  // same value and merge into a longer run.
  std::string out;
  while (out.size() < size) out.append(1 + rng.below(rng.below(4) ? 8 : 400), values[rng.below(4)]);
  out.resize(size);
  return out;
}

std::string binary(Rng& rng, std::size_t size) {
  std::string out;
  std::uint32_t v = 0;
  while (out.size() < size) {
    if (rng.below(3)) {
      // The counter grows by 0 to 299 and goes out low byte first, so the high bytes of successive
      // words mostly repeat while the low ones vary.
      v += rng.below(300);
      for (int b = 0; b < 4; ++b) out += char(v >> (8 * b));
    } else {
      // Adds 0 to 5 copies of a value from 0 to 3. A length other than 0 or 4 shifts the following
      // counters off their four-byte alignment.
      out.append(rng.below(6), char(rng.below(4)));
    }
  }
  out.resize(size);
  return out;
}

struct Sample {
  const char* name;
  std::string (*make)(Rng&, std::size_t);
  std::size_t size;
};

// One generator is passed down this table in order, so adding, moving or resizing a random entry
// changes the data of those after it. Names must differ, since they are both map keys and file
// names in SRC.
const Sample kSamples[] = {
    {"EMPTY.DAT", random, 0},        {"ONE.DAT", random, 1},         {"TWO.TXT", text, 2},
    {"T2047.TXT", text, 2047},       {"T4096.TXT", text, 4096},      {"T4097.TXT", text, 4097},
    {"T6144.TXT", text, 6144},       {"T12799.TXT", text, 12799},    {"T12800.TXT", text, 12800},
    {"TBIG.TXT", text, 3000000},     {"R100.RND", random, 100},      {"R6144.RND", random, 6144},
    {"R60416.RND", random, 60416},   {"RBIG.RND", random, 2000000},  {"S70000.SKW", skewed, 70000},
    {"S7000.SKW", skewed, 7000},     {"RUNS.IMG", runs, 50000},      {"RUNBIG.IMG", runs, 1500000},
    {"PACK.DAT", noisyRuns, 20000},  {"B9000.BIN", binary, 9000},     {"B70000.BIN", binary, 70000},  {"BBIG.BIN", binary, 4000000},
};

class RoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    dir_->mkdir("SRC");
    Rng rng{0x1234567};
    for (const Sample& s : kSamples) (*files_)[s.name] = s.make(rng, s.size);
    (*files_)["ALL90.DAT"] = std::string(20000, '\x90');
    (*files_)["SAME.DAT"] = std::string(70000, 'x');
    for (const auto& [name, data] : *files_) dir_->write("SRC/" + name, data);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static RunResult run(const std::string& program, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir_->path();
    // A run here can cover all the samples, more than 10 MB together.
    options.timeoutSeconds = 300;
    return runProgram(program, args, options);
  }

  // Archives SRC/*.* into `archive`, tests it and extracts it into `out`,
  // comparing every file.
  void roundTrip(const std::string& program, const std::string& archive, const std::string& key) {
    // The key is joined straight to the option letter: "K3Y" gives "-aGK3Y" here, then "-tGK3Y"
    // and "-eGK3Y" below.
    std::string add = key.empty() ? "a" : "-aG" + key;
    RunResult made = run(program, {add, archive, "SRC/*.*"});
    // A failed ASSERT returns from this function, so nothing is tested or extracted from an
    // archive that was not made.
    ASSERT_EQ(made.exitCode, 0) << made.out;
    std::string test = key.empty() ? "-t" : "-tG" + key;
    RunResult tested = run(lampoxPath(), {test, archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find(" has no errors."), std::string::npos) << tested.out;
    // "FULL.ARC" extracts into "FULL". The archive name needs an extension, or the directory would
    // have the archive's own name.
    std::string out = archive.substr(0, archive.find('.'));
    dir_->mkdir(out);
    std::string extract = key.empty() ? "-e" : "-eG" + key;
    RunResult extracted = run(lampoxPath(), {extract, archive, out + "/"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    for (const auto& [name, data] : *files_) {
      ASSERT_TRUE(dir_->exists(out + "/" + name)) << name;
      // EXPECT_TRUE on the comparison keeps megabytes of data out of a failure message.
      EXPECT_TRUE(dir_->read(out + "/" + name) == data) << name << " differs after " << archive;
    }
  }

  static ScratchDir* dir_;
  static std::map<std::string, std::string>* files_;
};

ScratchDir* RoundTrip::dir_ = nullptr;
// Exists before the suite's setup fills it and stays until the process ends. Filling by name
// replaces old contents if the setup runs again.
std::map<std::string, std::string>* RoundTrip::files_ = new std::map<std::string, std::string>;

TEST_F(RoundTrip, FullBuildPlain) { roundTrip(lampoPath(), "FULL.ARC", ""); }
TEST_F(RoundTrip, SmallBuildPlain) { roundTrip(lampoSmallPath(), "SMALL.ARC", ""); }
TEST_F(RoundTrip, FullBuildGarbled) { roundTrip(lampoPath(), "FULLG.ARC", "K3Y"); }
TEST_F(RoundTrip, SmallBuildGarbled) { roundTrip(lampoSmallPath(), "SMALLG.ARC", "PASSWORD"); }

TEST_F(RoundTrip, BothBuildsWriteTheSameBytes) {
  for (const char* key : {"", "K3Y"}) {
    std::string add = *key ? std::string("-aG") + key : "a";
    // Both builds read the same unchanged files in SRC, so names, dates and contents cannot
    // account for a difference.
    ASSERT_EQ(run(lampoPath(), {add, "SAME1.ARC", "SRC/*.*"}).exitCode, 0);
    ASSERT_EQ(run(lampoSmallPath(), {add, "SAME2.ARC", "SRC/*.*"}).exitCode, 0);
    std::string a = dir_->read("SAME1.ARC"), b = dir_->read("SAME2.ARC");
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "archives of the two builds differ (key '" << key << "')";
    // Both archives go before the next key, which reuses their names.
    std::remove(dir_->file("SAME1.ARC").c_str());
    std::remove(dir_->file("SAME2.ARC").c_str());
  }
}

TEST_F(RoundTrip, EveryMethodIsChosenSomewhere) {
  ASSERT_EQ(run(lampoPath(), {"a", "METHODS.ARC", "SRC/*.*"}).exitCode, 0);
  RunResult listing = run(lampoxPath(), {"-v", "METHODS.ARC"});
  ASSERT_EQ(listing.exitCode, 0) << listing.out;
  // The search is case-sensitive and the sample names are in capitals, so a name such as PACK.DAT
  // cannot pass for a method.
  for (const char* method : {" Stored ", " Packed ", "Squeezed", "Crunched", "Squashed"})
    EXPECT_NE(listing.out.find(method), std::string::npos) << method << " never chosen:\n" << listing.out;
  // Incompressible data is stored, an empty file too.
  auto line = [&](const std::string& name) {
    // The line break before the name and the space after it pin the match to a whole name at the
    // start of a row. A missing name gives an empty string, which fails the checks below.
    std::size_t at = listing.out.find("\n" + name + " ");
    return at == std::string::npos ? std::string() : listing.out.substr(at + 1, 70);
  };
  EXPECT_NE(line("RBIG.RND").find(" Stored "), std::string::npos) << line("RBIG.RND");
  EXPECT_NE(line("EMPTY.DAT").find(" Stored "), std::string::npos) << line("EMPTY.DAT");
}

}  // namespace
}  // namespace lampo::test
