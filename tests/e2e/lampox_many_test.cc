// LAMPOX over many archives of one wildcard: tested, listed and extracted
// with workers, each run gives the output bytes, exit code and files of the
// run on one thread, with damaged, empty, missing, large and non-archive
// files among the archives, questions at their turn, and threads that
// cannot be made. One set of workers serves the whole run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/decompress/decode_fixture.h"
#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"

namespace lampo::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' own memory would be measured
#else
constexpr bool kSanitized = false;
#endif

using decompress::test::Bytes;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

MemberSpec crunched(const std::string& name, const std::string& plain) {
  namespace d = decompress::test;
  return {8, name, text(d::lzwEncode(d::packRuns(bytes(plain)), 12)), std::uint32_t(plain.size()), crcOf(plain)};
}

// A small archive of one to four members of several methods; every fifth
// holds DUP.TXT, which extracting them asks about.
std::string smallArchive(int k) {
  namespace d = decompress::test;
  const std::string plain = text(d::mixedBytes(700 + std::size_t(k) * 97, unsigned(k)));
  ArcBuilder b;
  b.member(crunched("C" + std::to_string(k) + ".DAT", plain));
  if (k % 2 == 0) b.packed("P" + std::to_string(k) + ".TXT", std::string(300 + std::size_t(k), char('a' + k % 26)));
  if (k % 3 == 0) b.squeezed("S" + std::to_string(k) + ".TXT", plain.substr(0, 400));
  if (k % 5 == 0) b.stored("DUP.TXT", "from archive " + std::to_string(k) + "\r\n");
  b.end();
  if (k % 4 == 1) b.comment("archive number " + std::to_string(k));
  return b.bytes();
}

// Members of one byte of junk and a header each: listed, they give more than
// four times the archive's size in messages.
std::string chattyArchive() {
  ArcBuilder b;
  for (int i = 0; i < 700; ++i) b.raw("j").stored("E" + std::to_string(i), "");
  return b.end().bytes();
}

std::string bigArchive() {
  namespace d = decompress::test;
  return ArcBuilder()
      .stored("HUGE.DAT", text(d::mixedBytes((std::size_t{1} << 20) + 3000, 5)))
      .member(crunched("AFTER.DAT", text(d::mixedBytes(5000, 6))))
      .end()
      .bytes();
}

std::string diskCallArchive() {
  const std::string program = std::string("code\xCD\x13\x90\xCD\x26", 9);
  return ArcBuilder().stored("DISK.COM", program).end().bytes();
}

// Every archive of the scenes, by name. *.ARC runs to its end; *.BAD stops
// at a header cut short in the middle; among *.GON is a link to nothing,
// which the wildcard passes over; M.MIS is missing once the wildcard has
// found it (the test shim fails its open).
const std::vector<std::pair<std::string, std::string>>& archives() {
  static const std::vector<std::pair<std::string, std::string>> all = [] {
    std::vector<std::pair<std::string, std::string>> list;
    for (int k = 0; k < 30; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "A%02d.ARC", k);
      list.emplace_back(name, smallArchive(k));
    }
    MemberSpec wrong = crunched("WRONG.DAT", "text whose check value is wrong\r\n");
    wrong.crc ^= 0x0F0F;
    list.emplace_back("B1CRC.ARC", ArcBuilder().stored("OK.TXT", "ok\r\n").member(wrong).end().bytes());
    // Damage between members, and no end marker.
    list.emplace_back("B2DAMAGE.ARC", ArcBuilder().stored("ONE.TXT", "one").raw("noise").stored("TWO.TXT", "two").bytes());
    list.emplace_back("B3EMPTY.ARC", "");
    list.emplace_back("B4TEXT.ARC", "This is no archive at all.\r\n");
    list.emplace_back("B5CHAT.ARC", chattyArchive());
    list.emplace_back("B6BIG.ARC", bigArchive());
    list.emplace_back("B7DISK.ARC", diskCallArchive());
    list.emplace_back("B8UNK.ARC", ArcBuilder().member({7, "UNK.7", "xyz", 3, 0}).stored("K.TXT", "k").end().bytes());
    for (const char* name :
         {"G1.BAD", "G2.BAD", "Z1.BAD", "Z2.BAD", "G1.GON", "G2.GON", "Z1.GON", "G1.MIS", "M.MIS", "Z1.MIS"})
      list.emplace_back(name, smallArchive(int(name[1] - '0') + 3));
    list.emplace_back("M.BAD", ArcBuilder().stored("A.TXT", "a").stored("B.TXT", "b").truncated(29 + 1 + 10));
    // Host names: two that differ in case alone, one in lower case, a
    // hidden one.
    for (const auto& [name, k] : std::vector<std::pair<std::string, int>>{
             {"t1.cas", 11}, {"T1.CAS", 12}, {"t2.cas", 13}, {".t3.cas", 14}})
      list.emplace_back(name, smallArchive(k));
    return list;
  }();
  return all;
}

struct Outcome {
  std::string out;
  int exitCode = -1;
  std::map<std::string, std::string> files;  // in out/: modification time and content
};

struct Scene {
  const char* title;
  std::vector<std::string> args;
  std::string input;
  std::vector<std::string> env = {};
};

const std::vector<std::string> kMissing = {"LD_PRELOAD=" + testShimPath(), "SHIM_MISSING=M.MIS",
                                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};

void writeArchives(const ScratchDir& dir) {
  for (const auto& [name, data] : archives()) dir.write(name, data);
  for (const auto& [name, data] : archives()) dir.setTime(name, 600000000);
  ASSERT_EQ(::symlink("NOWHERE.ARC", dir.file("M.GON").c_str()), 0);
  dir.mkdir("out");
}

Outcome play(const Scene& scene, const std::vector<std::string>& env) {
  ScratchDir dir;
  writeArchives(dir);
  RunOptions options;
  options.cwd = dir.path();
  options.env = env;
  options.env.insert(options.env.end(), scene.env.begin(), scene.env.end());
  options.input = scene.input;
  const std::time_t started = std::time(nullptr);
  const RunResult r = runProgram(lampoxPath(), scene.args, options);
  Outcome outcome{r.out, r.exitCode, {}};
  for (const std::string& name : dir.list("out")) {
    struct stat st {};
    ::stat(dir.file("out/" + name).c_str(), &st);
    outcome.files[name] = (st.st_mtime >= started ? "now" : std::to_string(st.st_mtime)) + ":" + dir.read("out/" + name);
  }
  return outcome;
}

const std::string kAnswers = "ynyyn";

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> all = {
      {"test", {"-t", "*.ARC"}, ""},
      {"test with the disk-call scan", {"-bt", "*.ARC"}, ""},
      {"list", {"-v", "*.ARC"}, ""},
      {"list with the makers", {"-vv", "*.ARC"}, ""},
      {"quiet test", {"-Q", "-t", "*.ARC"}, ""},
      {"quiet list", {"-Q", "-v", "*.ARC"}, ""},
      {"selected members tested", {"-t", "*.ARC", "DUP.TXT", "S*.*"}, ""},
      {"nothing selected", {"-t", "*.ARC", "NONE.XYZ"}, ""},
      {"nothing selected for extraction", {"-e", "*.ARC", "NONE.XYZ", "out/"}, ""},
      {"extract, a question for each DUP.TXT after the first", {"-e", "*.ARC", "out/"}, kAnswers},
      {"quiet extract, the questions read all the same", {"-Q", "-e", "*.ARC", "out/"}, kAnswers},
      {"extract newer only", {"-n", "*.ARC", "out/"}, ""},
      {"a header cut short ends the test", {"-t", "*.BAD"}, ""},
      {"a header cut short ends the listing", {"-v", "*.BAD"}, ""},
      {"a header cut short ends the extraction", {"-r", "*.BAD", "out/"}, ""},
      {"a link to nothing is passed over", {"-t", "*.GON"}, ""},
      {"an archive missing ends the test", {"-t", "*.MIS"}, "", kMissing},
      {"an archive missing ends the listing", {"-v", "*.MIS"}, "", kMissing},
      {"an archive missing ends the extraction", {"-e", "*.MIS", "out/"}, "", kMissing},
      {"names of archives in any case tested", {"-t", "*.CAS"}, ""},
      {"names of archives in any case listed", {"-v", "*.CAS"}, ""},
  };
  return all;
}

class LampoxManyScene : public ::testing::TestWithParam<std::size_t> {};

// Every scene at 2, 4 and 16 threads gives what it gives on one.
TEST_P(LampoxManyScene, SameOutputExitCodeAndFilesAsOneThread) {
  const Scene& scene = scenes()[GetParam()];
  SCOPED_TRACE(scene.title);
  const Outcome alone = play(scene, {"LAMPO_THREADS=1"});
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(threads);
    const Outcome shared = play(scene, {std::string("LAMPO_THREADS=") + threads});
    EXPECT_EQ(shared.exitCode, alone.exitCode);
    EXPECT_EQ(shared.out, alone.out);
    EXPECT_TRUE(shared.files == alone.files);
  }
}

// Each scene a test of its own: a run under a sanitizer costs a second.
INSTANTIATE_TEST_SUITE_P(Scenes, LampoxManyScene, ::testing::Range(std::size_t{0}, scenes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name;
                           for (const char c : std::string(scenes()[info.param].title))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A thread that cannot be made leaves its archives to the others, or to
// the main thread.
TEST(LampoxMany, ThreadsThatCannotStartChangeNothing) {
  const Scene tried[] = {scenes()[0], scenes()[2], scenes()[9], scenes()[12]};
  for (const Scene& scene : tried) {
    SCOPED_TRACE(scene.title);
    const Outcome alone = play(scene, {"LAMPO_THREADS=1"});
    for (const char* made : {"0", "1", "3"}) {
      SCOPED_TRACE(made);
      const Outcome limited = play(scene, {"LAMPO_THREADS=8", "LD_PRELOAD=" + testShimPath(),
                                           std::string("SHIM_THREADS=") + made,
                                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
      EXPECT_EQ(limited.exitCode, alone.exitCode);
      EXPECT_EQ(limited.out, alone.out);
      EXPECT_TRUE(limited.files == alone.files);
    }
  }
}

// The scenes reach what they are meant to compare.
TEST(LampoxMany, TheScenesReachTheirOutcomes) {
  const Outcome tested = play(scenes()[1], {"LAMPO_THREADS=1"});
  EXPECT_EQ(tested.exitCode, 1);
  for (const char* piece :
       {"A29.ARC has no errors.", "WRONG.DAT fails CRC check", "B1CRC.ARC has errors.",
        "B2DAMAGE.ARC - damaged bytes skipped.", "B2DAMAGE.ARC - error in archive.", "B3EMPTY.ARC - error in archive.",
        "B4TEXT.ARC - error in archive.", "Testing: AFTER.DAT     Ok", "DISK.COM appears to use BIOS direct disk calls",
        "Unknown compression method for: UNK.7", "Searching: A01.ARC - archive number 1 "})
    EXPECT_NE(tested.out.find(piece), std::string::npos) << piece;
  const Outcome listed = play(scenes()[2], {"LAMPO_THREADS=1"});
  const std::size_t chat = listed.out.find("Searching: B5CHAT.ARC");
  const std::size_t after = listed.out.find("Searching: B6BIG.ARC");
  ASSERT_NE(after, std::string::npos);
  // More than four times the archive in messages: it is walked at its turn.
  EXPECT_GT(after - chat, 4 * chattyArchive().size());
  const Outcome extracted = play(scenes()[9], {"LAMPO_THREADS=1"});
  EXPECT_NE(extracted.out.find("DUP.TXT already exists!  overwrite (y/n)? y\r\n"), std::string::npos);
  EXPECT_NE(extracted.out.find("DUP.TXT already exists!  overwrite (y/n)? n\r\nout/DUP.TXT not extracted."),
            std::string::npos);
  const std::string& dup = extracted.files.at("DUP.TXT");
  EXPECT_EQ(dup.substr(dup.find(':') + 1), "from archive 20\r\n");
  const Outcome cut = play(scenes()[12], {"LAMPO_THREADS=1"});
  EXPECT_EQ(cut.exitCode, 5);
  EXPECT_NE(cut.out.find("Searching: G2.BAD"), std::string::npos);
  EXPECT_EQ(cut.out.find("Z1.BAD"), std::string::npos);
  const Outcome gone = play(scenes()[15], {"LAMPO_THREADS=1"});
  EXPECT_EQ(gone.exitCode, 0);
  EXPECT_EQ(gone.out.find("M.GON"), std::string::npos);
  EXPECT_NE(gone.out.find("Z1.GON has no errors."), std::string::npos);
  const Outcome missing = play(scenes()[16], {"LAMPO_THREADS=1"});
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_NE(missing.out.find("G1.MIS has no errors.\r\n\r\nSearching: M.MIS\r\nLAMPOX: Can't open archive: M.MIS\r\n"),
            std::string::npos)
      << missing.out;
  EXPECT_EQ(missing.out.find("Z1.MIS"), std::string::npos);
  EXPECT_EQ(play(scenes()[7], {"LAMPO_THREADS=1"}).exitCode, 1);
}

// The workers are made once for the run, at most as many as asked for,
// however many archives it reads; testing and listing use them.
TEST(LampoxMany, OneSetOfWorkersForTheWholeRun) {
  for (const Scene& scene : {scenes()[0], scenes()[2], scenes()[9]}) {
    SCOPED_TRACE(scene.title);
    ScratchDir logs;
    const Outcome run = play(scene, {"LAMPO_THREADS=4", "LD_PRELOAD=" + testShimPath(),
                                     "SHIM_THREAD_LOG=" + logs.file("threads"),
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
    ASSERT_NE(run.exitCode, -1);
    const std::string made = logs.exists("threads") ? logs.read("threads") : "";
    const auto count = std::count(made.begin(), made.end(), '\n');
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 4);
  }
}

// What is read ahead has one bound however many archives there are and
// however many threads: archives just under the size walked ahead, at 256
// threads, more of them than the bound holds.
TEST(LampoxMany, MemoryHasOneBound) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  namespace d = decompress::test;
  ScratchDir dir;
  const std::string data = text(d::randomBytes(1000000, 11));
  for (int k = 0; k < 90; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "L%02d.ARC", k);
    dir.write(name, ArcBuilder().stored("DATA.BIN", data).end().bytes());
  }
  RunOptions options;
  options.cwd = dir.path();
  options.env = {"LAMPO_THREADS=256"};
  const RunResult r = runProgram(lampoxPath(), {"-Q", "-t", "*.ARC"}, options);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.peakKiB, 64 * 1024);
}

}  // namespace
}  // namespace lampo::test
