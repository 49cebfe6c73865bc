// Members of any size encoded by workers ahead of their turn, held in
// memory or set aside in files, against one thread: the archive, the output
// and the exit code are the same at 1, 2, 4 and 16 threads, within tight
// bounds, with no room to set bytes aside, on a full disk, and with a large
// file changed at its turn. The largest files of a long table are begun
// first, wherever they sort.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archiver/parallel_encoding.h"
#include "platform/dos.h"
#include "tests/archiver/driver_support.h"
#include "tests/support/arc_builder.h"
#include "tests/support/method_data.h"

namespace lampo::archiver::test {
namespace {

using lampo::test::ScratchDir;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr long kFileTime = 600000000;

struct File {
  const char* name;
  std::string data;
};

// Around the most a job holds in memory whole (1 MiB), every method, and
// B1.TXT, whose copy and record outgrow a tight budget.
const std::vector<File>& largeFiles() {
  static const std::vector<File> files = {
      {"A0.TXT", "hi\r\n"},
      {"B1.TXT", lampo::test::words(2 * kMiB + 600 * 1024, 1)},
      {"C2.BIN", lampo::test::randomData(kMiB, 2)},
      {"C3.TXT", lampo::test::words(kMiB - 1, 3)},
      {"C4.DAT", lampo::test::runs(kMiB + 1, 4)},
      {"C5.DAT", lampo::test::skewed(200000, 5)},
      {"D6.BIN", lampo::test::randomData(kMiB + kMiB / 2, 6)},
      {"E7.TXT", lampo::test::words(5000, 7)},
  };
  return files;
}

// A large file whose member is small: a disk too small for its copy still
// takes the archive.
const std::vector<File>& repetitiveFiles() {
  static const std::vector<File> files = [] {
    std::string same;
    while (same.size() < 2 * kMiB + 600 * 1024) same += "the same line again and again\r\n";
    return std::vector<File>{{"A0.TXT", "hi\r\n"}, {"B1.TXT", same}};
  }();
  return files;
}

void writeFiles(const ScratchDir& dir, const std::vector<File>& files) {
  for (const File& f : files) {
    dir.write(f.name, f.data);
    dir.setTime(f.name, kFileTime);
  }
}

struct Bounds {
  std::size_t memory;
  std::uint64_t setAside;
};
constexpr Bounds kProgramBounds{48 * kMiB, std::uint64_t{512} * kMiB};
// One large job at a time, and little left for B1.TXT's copy beyond its
// share: the rest of it is set aside.
constexpr Bounds kTight{4 * kMiB + kMiB / 2, 64 * kMiB};
constexpr Bounds kTightNoRoom{4 * kMiB + kMiB / 2, 0};

struct Setting {
  const char* threads;
  Bounds bounds;
  std::vector<std::string> args;
  void (*hook)(std::size_t, ReadAhead*) = nullptr;
  rlim_t fileLimit = RLIM_INFINITY;
};

// Of a pass's members, those written from a worker's record, and those of
// them with bytes set aside in a file.
struct WorkerShare {
  std::size_t fromWorkers = 0;
  std::size_t setAside = 0;
  // The jobs queued, those of the largest files queued before the reading
  // ahead came to them, and how many of those were queued by the second
  // member's turn.
  std::size_t jobsQueued = 0;
  std::size_t queuedLargest = 0;
  std::size_t largestBySecondTurn = 0;
  // The workers waiting for a ratio at the first member's turn.
  std::size_t waitingAtFirstTurn = 0;
};

// The probe of the run in this child, for hooks that look at it.
const PassProbe* liveProbe = nullptr;
std::size_t largestBySecondTurn = 0;
std::size_t waitingAtFirstTurn = 0;

struct LampoRun {
  int exitCode = -1;
  std::string out;
  std::string archive;
  WorkerShare share;
};

// lampo in a child, in `dir`.
LampoRun runLampo(const ScratchDir& dir, const Setting& s) {
  const ScratchDir report;
  const std::string shareFile = report.file("share");
  const Outcome o = runIsolated([&] {
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    if (s.fileLimit != RLIM_INFINITY) {
      const struct rlimit limit = {s.fileLimit, s.fileLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    }
    dos::ignoreFileSizeSignal();
    ::setenv("LAMPO_THREADS", s.threads, 1);
    dos::resetMemoryPool();
    PassProbe probe;
    probe.atTurn = s.hook;
    probe.memoryBound = s.bounds.memory;
    probe.setAsideBound = s.bounds.setAside;
    liveProbe = &probe;
    std::vector<std::string> args = s.args;
    std::vector<char*> argv;
    std::string program = "lampo";
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int code = runArchiver(int(argv.size() - 1), argv.data(), &probe);
    dos::flushConsole();
    std::FILE* f = std::fopen(shareFile.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "%zu %zu %zu %zu %zu %zu", probe.fromWorkers, probe.setAside, probe.jobsQueued, probe.queuedLargest,
                 largestBySecondTurn, waitingAtFirstTurn);
    std::fclose(f);
    ::_exit(code);
  });
  LampoRun r{o.exitCode, o.out, dir.exists("T.ARC") ? dir.read("T.ARC") : "", {}};
  const std::string counts = report.exists("share") ? report.read("share") : "";
  WorkerShare& w = r.share;
  EXPECT_EQ(std::sscanf(counts.c_str(), "%zu %zu %zu %zu %zu %zu", &w.fromWorkers, &w.setAside, &w.jobsQueued,
                        &w.queuedLargest, &w.largestBySecondTurn, &w.waitingAtFirstTurn),
            6);
  return r;
}

LampoRun runOnFiles(const std::vector<File>& files, const Setting& s) {
  const ScratchDir dir;
  writeFiles(dir, files);
  return runLampo(dir, s);
}

void expectSame(const LampoRun& many, const LampoRun& one) {
  EXPECT_EQ(many.exitCode, one.exitCode);
  EXPECT_EQ(many.out, one.out);
  EXPECT_TRUE(many.archive == one.archive);
}

struct ThreadCase {
  const char* name;
  Bounds bounds;
  std::vector<std::string> args;
};

class LargeMembers : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(LargeMembers, EveryThreadCountGivesTheArchiveOfOneThread) {
  const ThreadCase& c = GetParam();
  const LampoRun one = runOnFiles(largeFiles(), {"1", c.bounds, c.args});
  ASSERT_EQ(one.exitCode, 0) << one.out;
  ASSERT_EQ(lampo::test::arc::parse(one.archive).members.size(), largeFiles().size());
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    expectSame(runOnFiles(largeFiles(), {threads, c.bounds, c.args}), one);
  }
}

const ThreadCase kThreadCases[] = {
    {"ProgramBounds", kProgramBounds, {"a", "T"}},
    {"Tight", kTight, {"a", "T"}},
    {"TightWithAPassword", kTight, {"agSECRET", "T"}},
    {"TightNoRoomToSetAside", kTightNoRoom, {"a", "T"}},
};
INSTANTIATE_TEST_SUITE_P(Bounds, LargeMembers, ::testing::ValuesIn(kThreadCases),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) { return info.param.name; });

// With a turn hook the main thread waits for every job read ahead, so what
// the workers did is what the counts say.
void noHook(std::size_t, ReadAhead*) {}

struct ShareCase {
  const char* label;
  const std::vector<File>& (*files)();
  Bounds bounds;
  rlim_t fileLimit;
  std::size_t fromWorkers;  // SIZE_MAX: some
  std::size_t setAside;     // at least; exactly, unless kSome
  bool exactly = true;
};
constexpr bool kSome = false;

TEST(LargeMembersRead, FilesOfAnySizeAreEncodedByWorkersInMemoryOrSetAside) {
  const ShareCase cases[] = {
      // Every file: the large ones too, all in memory.
      {"the program's bounds", largeFiles, kProgramBounds, RLIM_INFINITY, 8, 0},
      // B1.TXT is set aside; a file that finds no budget left when the
      // reading ahead comes to it is encoded at its turn.
      {"tight", largeFiles, kTight, RLIM_INFINITY, SIZE_MAX, 1, kSome},
      {"tight, nowhere to set aside", largeFiles, kTightNoRoom, RLIM_INFINITY, SIZE_MAX, 0},
      {"a large file whose member is small", repetitiveFiles, kTight, RLIM_INFINITY, 2, 1},
      // The disk takes the archive but not B1.TXT's copy: it is encoded at
      // its turn, and the run goes on.
      {"a full disk", repetitiveFiles, kTight, 300000, 1, 0},
  };
  // One thread's archive does not depend on the bounds.
  std::map<const std::vector<File>*, LampoRun> oneThread;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.label);
    if (oneThread.count(&c.files()) == 0) oneThread[&c.files()] = runOnFiles(c.files(), {"1", c.bounds, {"a", "T"}});
    const LampoRun& one = oneThread[&c.files()];
    ASSERT_EQ(one.exitCode, 0) << one.out;
    const LampoRun many = runOnFiles(c.files(), {"4", c.bounds, {"a", "T"}, noHook, c.fileLimit});
    expectSame(many, one);
    if (c.fromWorkers == SIZE_MAX) {
      EXPECT_GT(many.share.fromWorkers, 0u);
    } else {
      EXPECT_EQ(many.share.fromWorkers, c.fromWorkers);
    }
    if (c.exactly) {
      EXPECT_EQ(many.share.setAside, c.setAside);
    } else {
      EXPECT_GE(many.share.setAside, c.setAside);
    }
  }
}

// Files small and very large in turn, around the largest file whose crunch
// output a worker keeps from job to job: each job writes over what a job
// before it left there, or has a crunch output of its own.
const std::vector<File>& crunchRoomFiles() {
  static const std::vector<File> files = {
      {"A0.BIN", lampo::test::randomData(60415, 10)},  {"A1.TXT", lampo::test::words(300, 11)},
      {"A2.BIN", lampo::test::randomData(60416, 12)},  {"A3.TXT", lampo::test::words(12799, 13)},
      {"A4.DAT", lampo::test::runs(12800, 14)},        {"A5.BIN", lampo::test::randomData(60415, 15)},
      {"A6.TXT", lampo::test::words(60416, 16)},       {"A7.DAT", lampo::test::skewed(5000, 17)},
      {"A8.TXT", "x"},                                 {"A9.BIN", lampo::test::randomData(3 * kMiB / 2, 18)},
      {"B0.TXT", lampo::test::words(20000, 19)},
  };
  return files;
}

TEST(LargeMembersRead, JobsInTurnOnAWorkersCrunchOutputGiveTheArchiveOfOneThread) {
  const LampoRun one = runOnFiles(crunchRoomFiles(), {"1", kProgramBounds, {"a", "T"}});
  ASSERT_EQ(one.exitCode, 0) << one.out;
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const LampoRun many = runOnFiles(crunchRoomFiles(), {threads, kProgramBounds, {"a", "T"}, noHook});
    expectSame(many, one);
    EXPECT_EQ(many.share.fromWorkers, crunchRoomFiles().size());
  }
}

// ---- A large file changed at its turn ----

// Where B1.TXT changes at its turn: its size and time stay.
std::size_t changedAt = 0;

void changeB1AtItsTurn(std::size_t slot, ReadAhead*) {
  if (slot != 1) return;
  const int fd = ::open("B1.TXT", O_WRONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  const std::string other = "OTHER BYTES";
  if (::pwrite(fd, other.data(), other.size(), off_t(changedAt)) != ssize_t(other.size())) std::abort();
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(fd, times) != 0) std::abort();
  ::close(fd);
}

// A change in the part of the copy held in memory, or in the part set aside
// in a file, is seen at the turn: the file is encoded again, as one thread
// encodes it after the same change.
TEST(LargeMembersRead, ALargeFileChangedAtItsTurnIsEncodedAgain) {
  const std::string& b1 = largeFiles()[1].data;
  for (const std::size_t at : {std::size_t{10}, b1.size() - 100}) {
    SCOPED_TRACE(at);
    changedAt = at;
    const std::vector<File> files(largeFiles().begin(), largeFiles().begin() + 2);
    const LampoRun one = runOnFiles(files, {"1", kTight, {"a", "T"}, changeB1AtItsTurn});
    ASSERT_EQ(one.exitCode, 0) << one.out;
    const LampoRun many = runOnFiles(files, {"4", kTight, {"a", "T"}, changeB1AtItsTurn});
    expectSame(many, one);
    EXPECT_EQ(many.share.fromWorkers, 1u);  // A0.TXT alone
    std::string changed = b1;
    changed.replace(at, 11, "OTHER BYTES");
    const lampo::test::arc::Parsed p = lampo::test::arc::parse(many.archive);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.members.size(), 2u);
    EXPECT_EQ(p.members[1].crc, lampo::test::crcOf(changed));
  }
}

// ---- The largest files first ----

// A long table of small text files M000.TXT, M001.TXT, ..., and the large
// files given, which sort where their names put them.
std::vector<File> longTable(std::size_t small, std::vector<File> large) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int i = 0; i < 1000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "M%03d.TXT", i);
      all.emplace_back(name);
    }
    return all;
  }();
  std::vector<File> files = std::move(large);
  for (std::size_t i = 0; i < small; ++i) files.push_back({names[i].c_str(), lampo::test::words(200 + i % 7 * 90, 100 + i)});
  return files;
}

std::string randomOf(std::size_t size, std::uint64_t seed) { return lampo::test::randomData(size, seed); }
std::string wordsOf(std::size_t size, std::uint64_t seed) { return lampo::test::words(size, seed); }
std::string runsOf(std::size_t size, std::uint64_t seed) { return lampo::test::runs(size, seed); }

struct TableCase {
  const char* name;
  std::vector<File> files;
  Bounds bounds;
};

// The text ones read the ratio of the member before theirs, so a worker
// that begins them early waits for it.
const std::vector<TableCase>& tableCases() {
  static const std::vector<TableCase> cases = {
      {"AtTheEnd",
       longTable(300, {{"Z1.BIN", randomOf(kMiB + 200000, 11)},
                       {"Z2.TXT", wordsOf(kMiB + 100000, 12)},
                       {"Z3.DAT", runsOf(kMiB + 300000, 13)}}),
       kProgramBounds},
      {"AtTheStart",
       longTable(200, {{"A1.BIN", randomOf(kMiB + 50000, 21)}, {"A2.TXT", wordsOf(kMiB + 70000, 22)}}),
       kProgramBounds},
      {"InTheMiddle",
       longTable(250, {{"M120X.BIN", randomOf(kMiB + 10, 31)}, {"M121X.TXT", wordsOf(kMiB + 20, 32)}}),
       kProgramBounds},
      // More than the early jobs of any thread count and more than the
      // files noted, in a budget that holds one large job at a time.
      {"MoreThanTheEarlyJobs",
       longTable(100, {{"A1.BIN", randomOf(kMiB + 1, 41)},   {"M010X.DAT", runsOf(kMiB + 2, 42)},
                       {"M020X.DAT", runsOf(kMiB + 3, 43)},   {"M030X.TXT", wordsOf(kMiB + 4, 44)},
                       {"M040X.DAT", runsOf(kMiB + 5, 45)},   {"M050X.BIN", randomOf(kMiB + 6, 46)},
                       {"M060X.DAT", runsOf(kMiB + 7, 47)},   {"M070X.DAT", runsOf(kMiB + 8, 48)},
                       {"Z1.TXT", wordsOf(kMiB + 9, 49)}}),
       kTight},
  };
  return cases;
}

class LargestFirst : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LargestFirst, EveryThreadCountGivesTheArchiveOfOneThread) {
  const TableCase& c = tableCases()[GetParam()];
  const LampoRun one = runOnFiles(c.files, {"1", c.bounds, {"a", "T"}});
  ASSERT_EQ(one.exitCode, 0) << one.out;
  ASSERT_EQ(lampo::test::arc::parse(one.archive).members.size(), c.files.size());
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const LampoRun many = runOnFiles(c.files, {threads, c.bounds, {"a", "T"}});
    expectSame(many, one);
    // Only past four workers: those are left to the rest.
    EXPECT_EQ(many.share.queuedLargest > 0, std::string(threads) == "16");
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, LargestFirst, ::testing::Range(std::size_t{0}, tableCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(tableCases()[info.param].name);
                         });

// What the hook does to Z1.BIN, the large file at the end, at the second
// member's turn, once the workers have done all they were given.
enum class AtSecondTurn { Nothing, Change, Remove };
AtSecondTurn atSecondTurn = AtSecondTurn::Nothing;

void touchZ1AtSecondTurn(std::size_t slot, ReadAhead* ahead) {
  if (slot != 1) return;
  if (ahead != nullptr) ahead->idle();
  largestBySecondTurn = liveProbe->queuedLargest;
  if (atSecondTurn == AtSecondTurn::Remove && ::unlink("Z1.BIN") != 0) std::abort();
  if (atSecondTurn != AtSecondTurn::Change) return;
  const int fd = ::open("Z1.BIN", O_WRONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  if (::pwrite(fd, "OTHER", 5, 1000) != 5) std::abort();
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(fd, times) != 0) std::abort();
  ::close(fd);
}

// Z1.BIN sorts after 300 small files, far beyond what is read ahead at the
// second turn; with workers to spare it is encoded by then, so a change after is seen at its
// turn, and a file gone then is one that cannot be opened.
TEST(LargestFirstRead, ALargeFileAtTheEndIsEncodedBeforeTheTurnComesNearIt) {
  const std::vector<File> files = longTable(300, {{"Z1.BIN", randomOf(kMiB + 200000, 61)}});
  for (const AtSecondTurn action : {AtSecondTurn::Nothing, AtSecondTurn::Change, AtSecondTurn::Remove}) {
    SCOPED_TRACE(int(action));
    atSecondTurn = action;
    const LampoRun one = runOnFiles(files, {"1", kProgramBounds, {"a", "T"}, touchZ1AtSecondTurn});
    ASSERT_EQ(one.exitCode, action == AtSecondTurn::Remove ? 1 : 0) << one.out;
    for (const char* threads : {"2", "4", "16"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const LampoRun many = runOnFiles(files, {threads, kProgramBounds, {"a", "T"}, touchZ1AtSecondTurn});
      expectSame(many, one);
      if (std::string(threads) != "16") continue;
      EXPECT_EQ(many.share.largestBySecondTurn, 1u);
      // Under the hook every job is waited for: each small file's is used,
      // Z1.BIN's only when the file is as it was.
      const std::size_t z1 = action == AtSecondTurn::Nothing ? 1 : 0;
      EXPECT_EQ(many.share.fromWorkers, files.size() - 1 + z1);
      EXPECT_EQ(many.share.jobsQueued, files.size());
    }
  }
  atSecondTurn = AtSecondTurn::Nothing;
}

// The first member, a large text, is the main thread's at its turn; the
// texts after it look for the ratio it leaves once their tables fill. Its
// start says it leaves the ratio as it found it, so their workers end
// without waiting for its end (the hook would wait ten seconds for them).
void waitForTheWorkersAtFirstTurn(std::size_t slot, ReadAhead* ahead) {
  if (slot != 0 || ahead == nullptr) return;
  ahead->idle();
  waitingAtFirstTurn = ahead->waitingForRatio();
}

TEST(LargestFirstRead, TextsAfterALargeTextAtItsTurnAreEncodedWhileItIs) {
  std::vector<File> files = {{"A0.TXT", wordsOf(2 * kMiB, 81)}};
  for (const char* name : {"B1.TXT", "B2.TXT", "B3.TXT"}) files.push_back({name, wordsOf(150000, files.size() + 81)});
  const LampoRun one = runOnFiles(files, {"1", kProgramBounds, {"a", "T"}, waitForTheWorkersAtFirstTurn});
  ASSERT_EQ(one.exitCode, 0) << one.out;
  for (const char* threads : {"2", "4", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const LampoRun many = runOnFiles(files, {threads, kProgramBounds, {"a", "T"}, waitForTheWorkersAtFirstTurn});
    expectSame(many, one);
    EXPECT_EQ(many.share.waitingAtFirstTurn, 0u);
    EXPECT_EQ(many.share.fromWorkers, files.size() - 1);
  }
}

// An update of an archive made of some of the files, with some files newer
// since and some added: what a newer-only run keeps, adds and replaces is
// as with one thread.
TEST(LargestFirstRead, NewerOnlyRunsGiveTheArchiveOfOneThread) {
  const std::vector<File> files = longTable(150, {{"A1.BIN", randomOf(kMiB + 1000, 71)},
                                                  {"M100X.BIN", randomOf(kMiB + 2000, 72)},
                                                  {"Z1.DAT", runsOf(kMiB + 3000, 73)},
                                                  {"Z2.TXT", wordsOf(kMiB + 4000, 74)}});
  // Z2.TXT and M120.TXT come after the archive is made; A1.BIN, Z1.DAT and
  // M010.TXT are newer than their members.
  std::string archive;
  {
    const ScratchDir dir;
    for (const File& f : files) {
      if (std::string(f.name) != "Z2.TXT" && std::string(f.name) != "M120.TXT") writeFiles(dir, {f});
    }
    const LampoRun made = runLampo(dir, {"1", kProgramBounds, {"a", "T"}});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    archive = made.archive;
  }
  const auto prepared = [&files, &archive](const ScratchDir& dir) {
    writeFiles(dir, files);
    for (const char* newer : {"A1.BIN", "Z1.DAT", "M010.TXT"}) dir.setTime(newer, kFileTime + 3600);
    dir.write("T.ARC", archive);
  };
  for (const char* command : {"u", "f"}) {
    SCOPED_TRACE(command);
    const ScratchDir oneDir;
    prepared(oneDir);
    const LampoRun one = runLampo(oneDir, {"1", kProgramBounds, {command, "T"}});
    ASSERT_EQ(one.exitCode, 0) << one.out;
    // A freshen adds nothing.
    const std::size_t members = files.size() - (std::string(command) == "f" ? 2 : 0);
    ASSERT_EQ(lampo::test::arc::parse(one.archive).members.size(), members);
    for (const char* threads : {"2", "4", "16"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const ScratchDir dir;
      prepared(dir);
      const LampoRun many = runLampo(dir, {threads, kProgramBounds, {command, "T"}});
      expectSame(many, one);
      if (std::string(threads) == "16") {
        EXPECT_GT(many.share.queuedLargest, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace lampo::archiver::test

