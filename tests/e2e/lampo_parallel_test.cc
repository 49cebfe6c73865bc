// LAMPO with worker threads against LAMPO alone (LAMPO_THREADS=1): over a
// mixed set of files of every method, the archive and the console output
// must be the same bytes, with the same exit code and files left, with a
// password, with M, and where a member's width ratio comes from the member
// before it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"
#include "tests/support/method_data.h"

namespace lampo::test {
namespace {

struct File {
  std::string name;
  std::string data;
};

// Name order is archive order: binary members that write the width ratio
// are followed by text members that read it once their table is full.
const std::vector<File>& mixedFiles() {
  // Made once: each scene plays them four times.
  static const std::vector<File> files = {
      {"A0.DAT", ""},
      {"A1.TXT", "hi\r\n"},
      {"A2.BIN", pattern(70000, 1)},
      {"A3.TXT", words(9000, 2)},
      {"A4.TXT", words(50000, 3)},
      {"A5.TXT", words(120000, 4)},
      {"B1.BIN", randomData(30000, 5)},
      {"B2.TXT", words(70000, 6)},
      {"B3.DAT", runs(5000, 7)},
      {"B4.DAT", skewed(30000, 8)},
      {"B5.TXT", words(40000, 9)},
      {"C1.BIN", records(200000, 10)},
      {"C2.TXT", words(30000, 11)},
      {"C3.BIG", words((std::size_t{1} << 20) + 4000, 12)},
      {"C4.TXT", words(60000, 13)},
      {"C5.BIN", pattern(9000, 14)},
      {"C6.TXT", words(50000, 15)},
      {"C7.BIN", records(3000, 16)},
      {"C8.TXT", words(20000, 17)},
  };
  return files;
}

struct Outcome {
  std::string out;
  int exitCode = -1;
  std::map<std::string, std::string> files;
};

struct Scene {
  const char* title;
  std::vector<std::string> args;
  // Run before the scene on one thread, in its directory.
  std::vector<std::string> before;
  // Then changes to what `before` left.
  std::function<void(const ScratchDir&)> touch;
};

Outcome play(BinaryPath program, const Scene& scene, const std::string& threads) {
  ScratchDir dir;
  for (const File& f : mixedFiles()) {
    dir.write(f.name, f.data);
    dir.setTime(f.name, 600000000);
  }
  RunOptions options;
  options.cwd = dir.path();
  if (!scene.before.empty()) {
    options.env = {"LAMPO_THREADS=1"};
    runProgram(program(), scene.before, options);
  }
  if (scene.touch) scene.touch(dir);
  options.env = {"LAMPO_THREADS=" + threads};
  const RunResult r = runProgram(program(), scene.args, options);
  Outcome o{r.out, r.exitCode, {}};
  for (const std::string& name : dir.list()) o.files[name] = dir.read(name);
  return o;
}

// Over an archive of A*.* and B*.*: files newer than their members, one
// older with other bytes (kept), and the C files not in the archive.
void touchSome(const ScratchDir& d) {
  d.write("A3.TXT", words(9000, 99));
  d.setTime("A3.TXT", 700000000);
  d.setTime("A5.TXT", 700000000);
  d.write("B1.BIN", randomData(30000, 55));
  d.setTime("B1.BIN", 700000000);
  d.write("B2.TXT", words(70000, 66));
  d.setTime("B2.TXT", 500000000);
}

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> list = {
      {"add", {"a", "T"}, {}, {}},
      {"add with a password", {"agSECRET", "T"}, {}, {}},
      {"move", {"m", "T", "*.TXT", "*.BIN"}, {}, {}},
      {"update over an old archive", {"u", "T"}, {"a", "T", "A*.*", "C1.BIN"}, [](const ScratchDir& d) {
         d.write("A3.TXT", words(9000, 99));
         d.setTime("A3.TXT", 700000000);
       }},
      // A2.BIN and C1.BIN stay as they are in the archive: the text after
      // each is read ahead after a member that writes the width ratio, but
      // must be encoded after the one that is kept.
      {"freshen, older files kept", {"f", "T"}, {"a", "T", "*.BIN"}, [](const ScratchDir& d) {
         d.setTime("A2.BIN", 500000000);
         d.setTime("C1.BIN", 500000000);
         for (const char* name : {"A2.BIN", "C1.BIN"}) d.write(name, records(40000, 77));
         d.setTime("A2.BIN", 500000000);
         d.setTime("C1.BIN", 500000000);
       }},
      {"update, older files kept", {"u", "T"}, {"a", "T", "*.BIN"}, [](const ScratchDir& d) {
         d.setTime("A2.BIN", 500000000);
         d.setTime("C1.BIN", 500000000);
       }},
      {"update, newer, older and new files", {"u", "T"}, {"a", "T", "A*.*", "B*.*"}, touchSome},
      {"freshen, newer, older and new files", {"f", "T"}, {"a", "T", "A*.*", "B*.*"}, touchSome},
      {"update, nothing changed", {"u", "T"}, {"a", "T"}, {}},
      // The run fails at the end of the old members; what was read ahead
      // past them changes nothing.
      {"update over an archive without its end marker", {"u", "T"}, {"a", "T", "A*.*", "B*.*"},
       [](const ScratchDir& d) {
         touchSome(d);
         const std::string old = d.read("T.ARC");
         d.write("T.ARC", old.substr(0, old.size() - 2));
       }},
  };
  return list;
}

// The fixture holds what it is for: a text member whose bytes depend on the
// binary member before it.
TEST(ParallelFixture, TextAfterBinaryDependsOnIt) {
  const auto textMember = [](const std::vector<File>& files) {
    ScratchDir dir;
    for (const File& f : files) dir.write(f.name, f.data);
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LAMPO_THREADS=1"};
    EXPECT_EQ(runProgram(lampoPath(), {"a", "T"}, options).exitCode, 0);
    const arc::Parsed p = arc::parse(dir.read("T.ARC"));
    EXPECT_TRUE(p.ok) << p.error;
    return p.ok ? p.members.back().data : std::string();
  };
  const std::vector<File> all = mixedFiles();
  const auto find = [&all](const std::string& name) {
    for (const File& f : all)
      if (f.name == name) return f;
    return File{};
  };
  for (const auto& [binary, text] : {std::pair{"A2.BIN", "A4.TXT"}, std::pair{"C5.BIN", "C6.TXT"}}) {
    SCOPED_TRACE(text);
    EXPECT_NE(textMember({find(binary), find(text)}), textMember({find(text)}));
  }
}

class ParallelTest : public ::testing::TestWithParam<BinaryPath> {};

TEST_P(ParallelTest, WorkersGiveTheArchiveAndOutputOfOneThread) {
  for (const Scene& scene : scenes()) {
    SCOPED_TRACE(scene.title);
    const Outcome one = play(GetParam(), scene, "1");
    ASSERT_FALSE(one.files.empty());
    for (const std::string threads : {"2", "4", "16"}) {
      SCOPED_TRACE(threads + " threads");
      const Outcome many = play(GetParam(), scene, threads);
      EXPECT_EQ(many.exitCode, one.exitCode);
      EXPECT_EQ(many.out, one.out);
      EXPECT_TRUE(many.files == one.files);
    }
  }
}

// Files around the most a job holds in memory whole (1 MiB), of every
// method, and larger ones, garbled: the archive and output of one thread.
TEST_P(ParallelTest, LargeFilesGiveTheArchiveAndOutputOfOneThread) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::vector<File> files = {
      {"L0.TXT", words(kMiB - 1, 20)},   {"L1.BIN", randomData(kMiB, 21)},
      {"L2.DAT", runs(kMiB + 1, 22)},    {"L3.TXT", words(2 * kMiB + 5000, 23)},
      {"L4.DAT", skewed(100000, 24)},    {"L5.TXT", "hi\r\n"},
  };
  const auto playLarge = [&](const std::string& threads) {
    ScratchDir dir;
    for (const File& f : files) {
      dir.write(f.name, f.data);
      dir.setTime(f.name, 600000000);
    }
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LAMPO_THREADS=" + threads};
    const RunResult r = runProgram(GetParam()(), {"agSECRET", "T"}, options);
    return Outcome{r.out, r.exitCode, {{"T.ARC", dir.exists("T.ARC") ? dir.read("T.ARC") : ""}}};
  };
  const Outcome one = playLarge("1");
  ASSERT_EQ(one.exitCode, 0) << one.out;
  for (const std::string threads : {"2", "4", "16"}) {
    SCOPED_TRACE(threads + " threads");
    const Outcome many = playLarge(threads);
    EXPECT_EQ(many.exitCode, one.exitCode);
    EXPECT_EQ(many.out, one.out);
    EXPECT_TRUE(many.files == one.files);
  }
}

// Many files, spilled past the file table's window: the members read ahead
// across the window's blocks are the ones one thread writes.
TEST_P(ParallelTest, FilesPastTheTableWindowGiveTheArchiveOfOneThread) {
  ScratchDir dir;
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.%s", i, i % 3 == 0 ? "BIN" : "TXT");
    dir.write(name, i % 3 == 0 ? pattern(1000 + 40 * i, i) : words(500 + 30 * i, i));
    dir.setTime(name, 600000000 + i);
  }
  RunOptions options;
  options.cwd = dir.path();
  const auto run = [&](const std::string& threads) {
    options.env = {"LAMPO_THREADS=" + threads};
    const RunResult r = runProgram(GetParam()(), {"a", "T", "F*.*"}, options);
    const std::string archive = dir.read("T.ARC");
    std::remove(dir.file("T.ARC").c_str());
    return std::pair{r, archive};
  };
  const auto [one, oneArchive] = run("1");
  ASSERT_EQ(one.exitCode, 0);
  for (const std::string threads : {"4", "16"}) {
    SCOPED_TRACE(threads + " threads");
    const auto [many, manyArchive] = run(threads);
    EXPECT_EQ(many.exitCode, 0);
    EXPECT_EQ(many.out, one.out);
    EXPECT_TRUE(manyArchive == oneArchive);
  }
}

// A break while workers encode ends the run by the signal, with the old
// archive as it was and no temporary file left, at whatever member it comes.
TEST_P(ParallelTest, BreakWhileWorkersEncodeLeavesTheOldArchive) {
  ScratchDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.%s", i, i % 5 == 0 ? "BIN" : "TXT");
    dir.write(name, i % 5 == 0 ? pattern(9000, i) : words(6000 + 100 * i, i));
    inputs.push_back(name);
  }
  arc::Member kept;
  kept.name = "A.DAT";
  kept.data = "kept";
  const std::string old = arc::build({kept}, "", false);
  int broken = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    for (const char* at : {"F0003", "F0040", "F0150", "F0290"}) {
      SCOPED_TRACE(std::to_string(signal) + " at " + at);
      dir.write("T.ARC", old);
      RunOptions options;
      options.cwd = dir.path();
      options.env = {"LAMPO_THREADS=4"};
      options.signalWhen = std::string("Adding:   ") + at;
      options.signal = signal;
      const RunResult r = runProgram(GetParam()(), {"a", "T", "F*.*"}, options);
      if (r.exitCode == 0) continue;  // done before the signal came
      ++broken;
      EXPECT_EQ(r.termSignal, signal) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
      EXPECT_EQ(dir.read("T.ARC"), old);
      std::vector<std::string> expected = inputs;
      expected.push_back("T.ARC");
      EXPECT_EQ(dir.list(), expected);
    }
  }
  EXPECT_GT(broken, 8);
}

// With -ot the archive takes the date of its newest member, also when that
// member is one a worker encoded.
TEST_P(ParallelTest, ArchiveTakesTheDateOfItsNewestMemberFromAWorker) {
  const File files[] = {{"A.TXT", words(20000, 1)}, {"B.BIN", pattern(30000, 2)}, {"C.TXT", words(5000, 3)}};
  const long times[] = {600000000, 700000000, 650000000};
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads + " threads");
    ScratchDir dir;
    for (std::size_t i = 0; i < std::size(files); ++i) {
      dir.write(files[i].name, files[i].data);
      dir.setTime(files[i].name, times[i]);
    }
    RunOptions options;
    options.cwd = dir.path();
    options.env = {"LAMPO_THREADS=" + threads};
    const RunResult r = runProgram(GetParam()(), {"-ot", "a", "T"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(modificationTime(dir.file("T.ARC")), 700000000);
  }
}

// One large member at a time (larger than the workers take), read ahead by
// a thread of its own while the main thread encodes it: every method, a
// password, a table cleared many times, a read error in the middle of the
// file and at its start, a full disk in the middle of the member. The
// overflow file's name is made at random; it stands for the same file in
// every run here.
struct LargeScene {
  const char* title;
  std::vector<File> files;
  std::vector<std::string> args;
  std::string readFail = {};  // SHIM_READ_FAIL
  long fileSizeLimit = 0;
};

Outcome playLarge(BinaryPath program, const LargeScene& scene, const std::string& threads) {
  ScratchDir dir;
  for (const File& f : scene.files) {
    dir.write(f.name, f.data);
    dir.setTime(f.name, 600000000);
  }
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LAMPO_THREADS=" + threads};
  if (!scene.readFail.empty()) {
    options.env.push_back("LD_PRELOAD=" + testShimPath());
    options.env.push_back("SHIM_READ_FAIL=" + scene.readFail);
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  }
  options.fileSizeLimit = scene.fileSizeLimit;
  const RunResult r = runProgram(program(), scene.args, options);
  Outcome o{std::regex_replace(r.out, std::regex("/[0-9A-F]{8}\r\n"), "/OVERFLOW\r\n"), r.exitCode, {}};
  for (const std::string& name : dir.list()) o.files[name] = dir.read(name);
  return o;
}

void expectLargeAsOneThread(BinaryPath program, const std::vector<LargeScene>& scenes, int exitCode) {
  for (const LargeScene& scene : scenes) {
    SCOPED_TRACE(scene.title);
    const Outcome one = playLarge(program, scene, "1");
    EXPECT_EQ(one.exitCode, exitCode) << one.out;
    for (const std::string threads : {"2", "4", "16"}) {
      SCOPED_TRACE(threads + " threads");
      const Outcome many = playLarge(program, scene, threads);
      EXPECT_EQ(many.exitCode, one.exitCode);
      EXPECT_EQ(many.out, one.out);
      EXPECT_TRUE(many.files == one.files);
    }
  }
}

constexpr std::size_t kMainThreadFrom = (std::size_t{1} << 20) + 1;

// Random bytes with a run of 170 now and then: packing saves, and neither
// LZW nor squeezing finds more.
std::string sparseRuns(std::size_t size, std::uint64_t seed) {
  const std::string noise = randomData(size, seed);
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    out += noise[i];
    if (i % 300 == 299) out += std::string(170, noise[i]);
  }
  out.resize(size);
  return out;
}

// Random bytes of a few values above 127: squeezing saves, LZW hardly.
std::string fewValues(std::size_t size, unsigned values, std::uint64_t seed) {
  lampo::test::DataRng rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = char(0xA0 + rng.next() % values);
  return out;
}

// In two halves, the LZW methods and the others, so that each stays short
// under the sanitizers.
TEST_P(ParallelTest, LargeMemberReadAheadGivesTheLzwMembersOfOneThread) {
  const std::vector<LargeScene> scenes = {
      {"text, between small files",
       {{"A.TXT", "hi\r\n"}, {"B.TXT", words(kMainThreadFrom, 23)}, {"C.BIN", records(70000, 24)}},
       {"a", "T"}},
      {"text cleared many times, with a password",
       {{"A.TXT", words(kMainThreadFrom + 300000, 31) + records(200000, 33)}}, {"agSECRET", "T"}},
      {"binary after binary", {{"A.BIN", pattern(70000, 25)}, {"B.BIN", records(kMainThreadFrom, 26)}}, {"a", "T"}},
      {"crunched", {{"A.TXT", words(kMainThreadFrom, 29)}}, {"oc", "a", "T"}},
  };
  expectLargeAsOneThread(GetParam(), scenes, 0);
}

TEST_P(ParallelTest, LargeMemberReadAheadGivesTheOtherMembersOfOneThread) {
  const std::vector<LargeScene> scenes = {
      {"random: stored", {{"A.BIN", randomData(kMainThreadFrom, 27)}}, {"agKEY", "T"}},
      {"runs: packed", {{"A.DAT", sparseRuns(kMainThreadFrom, 28)}}, {"oc", "agKEY", "T"}},
      {"squeezed after squashing", {{"A.DAT", fewValues(kMainThreadFrom, 100, 30)}}, {"agKEY", "T"}},
      {"squeezed after crunching", {{"A.DAT", skewed(kMainThreadFrom, 32)}}, {"oc", "a", "T"}},
  };
  expectLargeAsOneThread(GetParam(), scenes, 0);
}

TEST_P(ParallelTest, LargeMemberReadAheadFailsAsOneThread) {
  const std::string big = words(kMainThreadFrom + 100000, 34);
  const std::string size = std::to_string(big.size());
  const std::vector<LargeScene> scenes = {
      {"read error in the middle", {{"A.TXT", "hi\r\n"}, {"B.TXT", big}}, {"a", "T"}, size + ":500000"},
      {"read error at the first byte", {{"B.TXT", big}}, {"a", "T"}, size + ":0"},
      // Alone, the large file is at its turn at once and read ahead on this
      // thread: a worker would keep its LZW stream in memory, where the disk
      // cannot fill.
      {"full disk in the middle", {{"B.TXT", big}}, {"a", "T"}, "", 150000},
  };
  for (const LargeScene& scene : scenes) {
    SCOPED_TRACE(scene.title);
    const Outcome one = playLarge(GetParam(), scene, "1");
    EXPECT_NE(one.out.find(scene.readFail.empty() ? "Disk full file: C:./OVERFLOW" : "Can't read: B.TXT"),
              std::string::npos)
        << one.out;
  }
  expectLargeAsOneThread(GetParam(), scenes, 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, ParallelTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
