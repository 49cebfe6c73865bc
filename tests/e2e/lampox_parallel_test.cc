// LAMPOX with worker threads against LAMPOX alone (LAMPO_THREADS=1): over
// archives of every method, garbled, damaged and large members, each run
// that decodes must give the same output bytes, exit code and files, with
// its questions, wildcards and faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/decompress/decode_fixture.h"
#include "tests/support/arc_builder.h"
#include "tests/support/damaged_members.h"
#include "tests/support/large_lzw.h"
#include "tests/support/run_program.h"

namespace lampo::test {
namespace {

using decompress::test::Bytes;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

MemberSpec spec(std::uint8_t method, const std::string& name, const Bytes& data, const Bytes& plain) {
  const std::string p = text(plain);
  return {method, name, text(data), std::uint32_t(p.size()), crcOf(p)};
}

// One member of every method, then damaged ones; garbled with `password`
// when it is not empty.
std::string mixedArchive(const std::string& password) {
  namespace d = decompress::test;
  const Bytes plain = d::mixedBytes(20000, 7);
  const Bytes runs = bytes(std::string(3000, 'r') + "end" + std::string(700, '\0'));
  const auto g = [&](const Bytes& data) { return password.empty() ? data : d::garble(data, password); };
  Bytes program = bytes("code");
  program.insert(program.end(), {0xCD, 0x13, 0x90, 0xCD, 0x26, 0x00});
  const Bytes cutLzw = [&] {
    Bytes b = d::lzwEncode(d::packRuns(plain), 12);
    b.resize(b.size() / 2);
    return b;
  }();
  MemberSpec wrongCrc = spec(2, "BADCRC.TXT", g(plain), plain);
  wrongCrc.crc ^= 0x5555;
  ArcBuilder b;
  b.member(spec(2, "TEXT.TXT", g(plain), plain))
      .member(spec(3, "RUNS.DAT", g(d::packRuns(runs)), runs))
      .member(spec(4, "SQ.TXT", g(d::squeeze(plain)), plain))
      .member(spec(5, "OLD5.DAT", g(d::oldCrunch(plain)), plain))
      .member(spec(6, "OLD6.DAT", g(d::oldCrunch(d::packRuns(runs))), runs))
      .member(spec(8, "LZW8.DAT", g(d::lzwEncode(d::packRuns(plain), 12)), plain))
      .member(spec(9, "LZW9.DAT", g(d::lzwEncode(plain, 13, 500)), plain))
      .member(spec(2, "EMPTY.DAT", {}, {}))
      .member(spec(2, "DUP.TXT", g(bytes("first\r\n")), bytes("first\r\n")))
      .member(wrongCrc)
      .member({4, "BADTREE.SQ", text(g(bytes(std::string("\x01\x01", 2) + std::string(40, 'z')))), 10, 0})
      .member({4, "LONG.SQ", text(g(bytes(std::string("\xC8\x00\x01\x02\x03\x04", 6)))), 10, 0x1234})
      .member({7, "UNK.7", "xyz", 3, 0})
      .member(spec(2, "DISK.COM", g(program), program))
      .member(spec(8, "CUTLZW.DAT", g(cutLzw), plain))
      .member({4, "SHORT.SQ", text(g(bytes("\x01"))), 1, 0})
      .member(spec(2, "DUP.TXT", g(bytes("second\r\n")), bytes("second\r\n")))
      .member(spec(2, "LAST.TXT", g(bytes("last\r\n")), bytes("last\r\n")))
      .end();
  return b.bytes();
}

// Members beyond what a worker takes: more than 1 MiB of data, more than
// 2 MiB of output, and a header that understates the output.
std::string bigArchive() {
  namespace d = decompress::test;
  const Bytes large = d::mixedBytes((std::size_t{1} << 20) + 5000, 3);
  const Bytes long_ = bytes(std::string((std::size_t{2} << 20) + 3000, 'x') + "tail");
  MemberSpec liar = spec(3, "LIAR.DAT", d::packRuns(long_), long_);
  liar.length = 10;
  ArcBuilder b;
  b.member(spec(2, "LARGE.DAT", large, large))
      .member(spec(3, "LONG.DAT", d::packRuns(long_), long_))
      .member(liar)
      .stored("AFTER.TXT", "after\r\n")
      .end();
  return b.bytes();
}

struct Outcome {
  std::string out;
  int exitCode = -1;
  std::map<std::string, std::string> files;  // name: modification time and content
};

// A file left with the clock's time (one cut off by a fatal end) counts as
// "now": the runs compared are not made in the same second.
std::map<std::string, std::string> snapshot(const ScratchDir& dir, std::time_t started) {
  std::map<std::string, std::string> files;
  for (const std::string& name : dir.list()) {
    struct stat st {};
    ::stat(dir.file(name).c_str(), &st);
    const std::string time = st.st_mtime >= started ? "now" : std::to_string(st.st_mtime);
    files[name] = time + ":" + dir.read(name);
  }
  return files;
}

struct Scene {
  const char* title;
  std::vector<std::string> args;
  std::string input;
  // Run before the scene, in its directory, on one thread.
  std::vector<std::string> before;
  // Then changes to what `before` left.
  std::function<void(const ScratchDir&)> touch;
  long fileSizeLimit = 0;
};

// The archives of every scene, encoded once: the encoders of the tests cost
// more than the runs themselves under a sanitizer.
const std::vector<std::pair<std::string, std::string>>& sceneArchives() {
  static const std::vector<std::pair<std::string, std::string>> archives = [] {
    const std::string mix = mixedArchive("");
    return std::vector<std::pair<std::string, std::string>>{
        {"MIX.ARC", mix},
        {"G.ARC", mixedArchive("PW")},
        {"BIG.ARC", bigArchive()},
        {"TRUNC.ARC", mix.substr(0, mix.size() * 2 / 3)},
        {"CUT.BAD", ArcBuilder().stored("A.TXT", "a").stored("B.TXT", "b").truncated(29 + 1 + 10)},
        {"OVER.BAD",
         ArcBuilder().stored("A.TXT", "a").member({5, "OVER.DAT", tableOverflowData(9000), 9004, 0}).end().bytes()},
    };
  }();
  return archives;
}

using Archives = std::vector<std::pair<std::string, std::string>>;

Outcome play(const Scene& scene, const std::string& threads, const Archives& archives = sceneArchives()) {
  ScratchDir dir;
  for (const auto& [name, bytes] : archives) dir.write(name, bytes);
  // Every file of the run has a time of its own making, not of the clock.
  for (const std::string& name : dir.list()) dir.setTime(name, 600000000);
  RunOptions options;
  options.cwd = dir.path();
  if (!scene.before.empty()) {
    options.env = {"LAMPO_THREADS=1"};
    runProgram(lampoxPath(), scene.before, options);
  }
  if (scene.touch) scene.touch(dir);
  options.env = {"LAMPO_THREADS=" + threads};
  options.input = scene.input;
  options.fileSizeLimit = scene.fileSizeLimit;
  const std::time_t started = std::time(nullptr);
  const RunResult r = runProgram(lampoxPath(), scene.args, options);
  return {r.out, r.exitCode, snapshot(dir, started)};
}

TEST(LampoxParallel, SameOutputExitCodeAndFilesAsOneThread) {
  const std::string answers = "ynyynnyynynnyyyn";
  const auto age = [](const ScratchDir& dir) {
    dir.setTime("TEXT.TXT", 100000);     // older than its member: replaced
    dir.setTime("LZW9.DAT", 2000000000);  // newer: kept
    dir.write("SQ.TXT", "changed");
    dir.setTime("SQ.TXT", 1500000000);
  };
  const Scene scenes[] = {
      {"test", {"-t", "MIX"}, "", {}, {}},
      {"test with the disk-call scan", {"-bt", "MIX"}, "", {}, {}},
      {"extract, one question for the second DUP.TXT", {"MIX"}, "y", {}, {}},
      {"extract over every file, answers in turn", {"-e", "MIX"}, answers, {"-r", "MIX"}, age},
      {"newer only", {"-n", "MIX"}, "", {"-r", "MIX"}, age},
      {"replace without asking", {"-r", "MIX"}, "", {"-r", "MIX"}, age},
      {"selected members", {"-e", "MIX", "*.DAT", "SQ.TXT"}, "", {}, {}},
      {"garbled, with the password", {"-tgPW", "G"}, "", {}, {}},
      {"garbled, extracted", {"-egPW", "G"}, "y", {}, {}},
      {"garbled, without the password", {"-t", "G"}, "", {}, {}},
      {"wildcard over archives", {"-t", "*.ARC"}, "", {}, {}},
      {"wildcard, extracted", {"-r", "*.ARC"}, "", {}, {}},
      {"large members, tested", {"-t", "BIG"}, "", {}, {}},
      {"large members, extracted", {"-e", "BIG"}, "", {}, {}},
      {"disk full in a large member", {"-e", "BIG"}, "", {}, {}, 1500000},
      {"disk full in a small member", {"-e", "MIX"}, "y", {}, {}, 15000},
      {"end inside a header", {"-e", "CUT.BAD"}, "", {}, {}},
      {"table overflow after output", {"-e", "OVER.BAD"}, "", {}, {}},
      {"table overflow, tested", {"-t", "OVER.BAD"}, "", {}, {}},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.title);
    const Outcome alone = play(scene, "1");
    EXPECT_NE(alone.out.find("\r\n"), std::string::npos);
    for (const char* threads : {"2", "7"}) {
      SCOPED_TRACE(threads);
      const Outcome shared = play(scene, threads);
      EXPECT_EQ(shared.exitCode, alone.exitCode);
      EXPECT_EQ(shared.out, alone.out);
      EXPECT_TRUE(shared.files == alone.files);
      if (shared.files != alone.files) {
        for (const auto& [name, content] : alone.files) {
          const auto it = shared.files.find(name);
          if (it == shared.files.end() || it->second != content) ADD_FAILURE() << "differs: " << name;
        }
      }
    }
  }
}

// The scenes above reach every outcome they are meant to compare.
TEST(LampoxParallel, TheScenesReachTheirOutcomes) {
  const Outcome tested = play({"", {"-bt", "MIX"}, "", {}, {}}, "1");
  EXPECT_EQ(tested.exitCode, 1);
  for (const char* text : {"BADCRC.TXT fails CRC check", "BADTREE.SQ has an invalid decode tree",
                           "LONG.SQ fails CRC check", "Unknown compression method for: UNK.7",
                           "DISK.COM appears to use BIOS direct disk calls", "CUTLZW.DAT fails CRC check",
                           "SHORT.SQ has an invalid decode tree", "Testing: LAST.TXT      Ok"})
    EXPECT_NE(tested.out.find(text), std::string::npos) << text;
  EXPECT_EQ(play({"", {"-t", "G"}, "", {}, {}}, "1").exitCode, 1);
  const Outcome garbled = play({"", {"-tgPW", "G"}, "", {}, {}}, "1");
  EXPECT_NE(garbled.out.find("Testing: LZW9.DAT      Ok"), std::string::npos);
  const Outcome big = play({"", {"-t", "BIG"}, "", {}, {}}, "1");
  // LIAR.DAT is checked over the length its header gives.
  EXPECT_EQ(big.exitCode, 1) << big.out;
  EXPECT_NE(big.out.find("LIAR.DAT fails CRC check"), std::string::npos) << big.out;
  EXPECT_NE(big.out.find("Testing: AFTER.TXT     Ok"), std::string::npos) << big.out;
  EXPECT_EQ(play({"", {"-e", "BIG"}, "", {}, {}, 1500000}, "1").exitCode, 7);
  EXPECT_EQ(play({"", {"-e", "MIX"}, "y", {}, {}, 15000}, "1").exitCode, 7);
  EXPECT_EQ(play({"", {"-e", "CUT.BAD"}, "", {}, {}}, "1").exitCode, 5);
  EXPECT_EQ(play({"", {"-e", "OVER.BAD"}, "", {}, {}}, "1").exitCode, 6);
  const Outcome asked = play({"", {"-e", "MIX"}, "ynyynnyynynnyyyn", {"-r", "MIX"}, {}}, "1");
  EXPECT_NE(asked.out.find("already exists!  overwrite (y/n)? n\r\n"), std::string::npos);
  EXPECT_NE(asked.out.find("already exists!  overwrite (y/n)? y\r\n"), std::string::npos);
}

// Large crunched and squashed members, decoded in pieces on the workers:
// output, exit code and files as on one thread, garbled too, damaged, and
// with a disk that fills inside one of them.
TEST(LampoxParallel, LargeLzwMembersInPiecesAsOneThread) {
  struct Case {
    const char* title;
    std::vector<std::string> args;
    Archives archives;
    long fileSizeLimit;
    int exitCode;  // on one thread
    const char* shown;
  };
  const LargeLzwArchives& large = largeLzwArchives("");
  const Case cases[] = {
      {"tested", {"-t", "LZW"}, {{"LZW.ARC", large.valid}}, 0, 0, "Testing: CR.BIG        Ok"},
      {"damaged, extracted", {"-e", "BAD"}, {{"BAD.ARC", large.damaged}}, 0, 1, "LATE.DAT fails CRC check"},
      {"disk full inside one", {"-e", "LZW"}, {{"LZW.ARC", large.valid}}, 1000000, 7, "Disk full file: SQ.BIG"},
      {"garbled", {"-tgPW", "G"}, {{"G.ARC", largeLzwArchives("PW").valid}}, 0, 0, "Testing: SQ.BIG        Ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Scene scene{c.title, c.args, "", {}, {}, c.fileSizeLimit};
    const Outcome alone = play(scene, "1", c.archives);
    EXPECT_EQ(alone.exitCode, c.exitCode) << alone.out;
    EXPECT_NE(alone.out.find(c.shown), std::string::npos) << alone.out;
    for (const char* threads : {"2", "4", "16"}) {
      SCOPED_TRACE(threads);
      const Outcome shared = play(scene, threads, c.archives);
      EXPECT_EQ(shared.exitCode, alone.exitCode);
      EXPECT_EQ(shared.out, alone.out);
      EXPECT_TRUE(shared.files == alone.files);
    }
  }
}

// A break ends the run as it does on one thread: killed by the signal, with
// every member reported before the last one shown written whole, and
// nothing but members' bytes on the disk.
TEST(LampoxParallel, BreakWhileExtracting) {
  namespace d = decompress::test;
  // Many members keep the run busy long after the first block of output;
  // small ones keep the run and the test's own encoding cheap.
  constexpr int kMembers = 2000;
  ArcBuilder b;
  std::vector<std::string> contents;
  for (int i = 0; i < kMembers; ++i) {
    contents.push_back(text(d::mixedBytes(2000, unsigned(i))));
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.DAT", i);
    b.member(spec(8, name, d::lzwEncode(d::packRuns(bytes(contents.back())), 12), bytes(contents.back())));
  }
  b.end();
  for (const char* threads : {"1", "7"}) {
    SCOPED_TRACE(threads);
    ScratchDir dir;
    dir.write("T.ARC", b.bytes());
    RunOptions options;
    options.cwd = dir.path();
    options.env = {std::string("LAMPO_THREADS=") + threads};
    // Standard output comes in blocks: the first one shows some members.
    options.signalWhen = "unCrunching: M0050.DAT";
    options.signal = SIGINT;
    const RunResult r = runProgram(lampoxPath(), {"T"}, options);
    ASSERT_EQ(r.termSignal, SIGINT) << "the run ended before the break";
    std::vector<int> shown;
    for (std::size_t at = r.out.find("unCrunching: M"); at != std::string::npos;
         at = r.out.find("unCrunching: M", at + 1))
      shown.push_back(std::stoi(r.out.substr(at + 14, 4)));
    ASSERT_GE(shown.size(), 51u);
    for (std::size_t k = 0; k + 1 < shown.size(); ++k) {
      ASSERT_EQ(shown[k], int(k));
      char name[16];
      std::snprintf(name, sizeof name, "M%04d.DAT", shown[k]);
      EXPECT_EQ(dir.read(name), contents[std::size_t(shown[k])]) << name;
    }
    for (const std::string& name : dir.list()) {
      if (name == "T.ARC") continue;
      ASSERT_EQ(name.size(), 9u) << name;
      const std::string& whole = contents[std::size_t(std::stoi(name.substr(1, 4)))];
      const std::string got = dir.read(name);
      EXPECT_EQ(got, whole.substr(0, got.size())) << name << " holds other bytes";
    }
  }
}

}  // namespace
}  // namespace lampo::test
