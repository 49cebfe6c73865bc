// Both programs under the limits of a shared host: threads that cannot be
// made, too little address space or too few descriptors for the workers,
// a file-size limit, break signals ignored from the start; and the order in
// which the new archive reaches the disk and takes the archive's name.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// Text that every method but storing shrinks, in lines of numbers.
std::string textData(std::size_t size, std::uint64_t seed) {
  const std::string noise = randomData(size, seed);
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) {
    out += std::to_string(static_cast<unsigned char>(noise[i % noise.size()]) % 100);
    out += i % 12 == 11 ? "\r\n" : " ";
  }
  out.resize(size);
  return out;
}

// Files of every kind and size class, enough for many jobs.
std::vector<std::pair<std::string, std::string>> fixtureFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 14; ++i) {
    const std::size_t size = 3000 + std::size_t(i) * 17000;
    const std::string name = "F" + std::to_string(10 + i) + ".DAT";
    files.emplace_back(name, i % 2 == 0 ? textData(size, std::uint64_t(i) + 1) : randomData(size, std::uint64_t(i) + 1));
  }
  files.emplace_back("RUNS.DAT", std::string(90000, 'r') + textData(9000, 99));
  files.emplace_back("EMPTY.DAT", "");
  return files;
}

struct Scene {
  const char* label;
  std::string threads;  // LAMPO_THREADS
  long threadsMade;     // threads the shim lets be made; -1: no shim
  std::vector<std::pair<int, long>> limits;
};

// Where threads fail to start or run short of memory or descriptors. The
// address-space limits are ones under which one thread works.
std::vector<Scene> scenes() {
  std::vector<Scene> list = {
      {"no thread can be made", "8", 0, {}},
      {"two threads, then none", "8", 2, {}},
      {"one thread for 256", "256", 1, {}},
      {"descriptors for the main thread alone", "8", -1, {{RLIMIT_NOFILE, 20}}},
      {"descriptors for a few workers", "8", -1, {{RLIMIT_NOFILE, 36}}},
  };
  if (!kSanitized) {
    for (const long megabytes : {30, 60, 200}) {
      list.push_back({"address space", "8", -1, {{RLIMIT_AS, megabytes << 20}}});
      list.push_back({"address space, every core", "", -1, {{RLIMIT_AS, megabytes << 20}}});
    }
  }
  if (geteuid() != 0) list.push_back({"process limit", "8", -1, {{RLIMIT_NPROC, 1}}});
  return list;
}

RunOptions sceneOptions(const Scene& scene) {
  RunOptions options;
  if (!scene.threads.empty()) options.env.push_back("LAMPO_THREADS=" + scene.threads);
  if (scene.threadsMade >= 0) {
    options.env.push_back("LD_PRELOAD=" + testShimPath());
    options.env.push_back("SHIM_THREADS=" + std::to_string(scene.threadsMade));
    options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  }
  options.limits = scene.limits;
  return options;
}

std::string describe(const Scene& scene) {
  std::string text = scene.label;
  for (const auto& [resource, value] : scene.limits) text += " " + std::to_string(resource) + "=" + std::to_string(value);
  return text;
}

// The calls the shim noted, each file numbered in the order it first comes.
std::vector<std::string> numberedCalls(const std::string& text) {
  std::vector<std::string> calls;
  std::vector<std::string> files;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string call = text.substr(at, end - at);
    const std::size_t mark = call.rfind('#');
    const std::string inode = call.substr(mark + 1);
    auto known = std::find(files.begin(), files.end(), inode);
    if (known == files.end()) known = files.insert(files.end(), inode);
    calls.push_back(call.substr(0, mark + 1) + std::to_string(known - files.begin() + 1));
    at = end + 1;
  }
  return calls;
}

// The ranges of the new archive's early writing out, taken from the calls
// (which then hold the others alone), and checked to follow each other
// from the start, each of one step (the archive sink's) or more.
std::vector<std::pair<long long, long long>> takeWrittenOut(std::vector<std::string>& calls) {
  constexpr long long kStep = 2 << 20;
  std::vector<std::pair<long long, long long>> ranges;
  std::vector<std::string> others;
  for (const std::string& call : calls) {
    long long from = 0;
    long long count = 0;
    char file[16] = {};
    if (std::sscanf(call.c_str(), "sync_file_range %lld %lld #%15s", &from, &count, file) != 3) {
      others.push_back(call);
      continue;
    }
    EXPECT_EQ(std::string(file), "1") << "another file than the new archive";
    EXPECT_EQ(from, ranges.empty() ? 0 : ranges.back().first + ranges.back().second) << call;
    EXPECT_GE(count, kStep) << call;
    ranges.emplace_back(from, count);
  }
  calls = others;
  return ranges;
}

class ThreadLimits : public LampoRunTest {
 protected:
  // A run that failed may have left no file to read.
  std::string readOrNone(const std::string& name) const { return dir_.exists(name) ? dir_.read(name) : "(none)"; }
  void writeFixture() const {
    for (const auto& [name, data] : fixtureFiles()) dir_.write(name, data);
  }
  std::vector<std::string> fixtureNames() const {
    std::vector<std::string> names;
    for (const auto& file : fixtureFiles()) names.push_back(file.first);
    return names;
  }
};

// A thread that cannot be made, or a worker short of memory or
// descriptors, never ends the run: it goes on with the threads it has, and
// the archive, the output and the exit code are those of one thread.
TEST_P(ThreadLimits, ArchiverGivesTheOneThreadArchive) {
  writeFixture();
  RunOptions one;
  one.env.push_back("LAMPO_THREADS=1");
  const RunResult reference = run({"a", "T", "*.*"}, "", one);
  ASSERT_EQ(reference.exitCode, 0) << reference.out;
  const std::string archive = dir_.read("T.ARC");
  std::vector<std::string> names = fixtureNames();
  names.push_back("T.ARC");
  for (const Scene& scene : scenes()) {
    SCOPED_TRACE(describe(scene));
    unlink(dir_.file("T.ARC").c_str());
    const RunResult r = run({"a", "T", "*.*"}, "", sceneOptions(scene));
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(readOrNone("T.ARC"), archive);
    expectFiles(names);
  }
}

TEST_P(ThreadLimits, ExtractorGivesTheOneThreadOutputAndFiles) {
  writeFixture();
  ASSERT_EQ(run({"-Q", "a", "T", "*.*"}).exitCode, 0);
  const auto lampox = [this](const std::vector<std::string>& args, RunOptions options) {
    options.cwd = dir_.path();
    return runProgram(lampoxPath(), args, options);
  };
  RunOptions one;
  one.env.push_back("LAMPO_THREADS=1");
  const RunResult tested = lampox({"-t", "T"}, one);
  ASSERT_EQ(tested.exitCode, 0) << tested.out;
  dir_.mkdir("out");
  const RunResult extracted = lampox({"-e", "T", "out/"}, one);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.out;
  const auto takeOut = [this] {
    for (const std::string& name : dir_.list("out")) unlink(dir_.file("out/" + name).c_str());
  };
  takeOut();
  for (const Scene& scene : scenes()) {
    SCOPED_TRACE(describe(scene));
    const RunResult t = lampox({"-t", "T"}, sceneOptions(scene));
    EXPECT_EQ(t.termSignal, 0);
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.out, tested.out);
    const RunResult e = lampox({"-e", "T", "out/"}, sceneOptions(scene));
    EXPECT_EQ(e.termSignal, 0);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_EQ(e.out, extracted.out);
    for (const auto& [name, data] : fixtureFiles()) EXPECT_EQ(readOrNone("out/" + name), data) << name;
    takeOut();
  }
}

// What all workers hold together has one bound, whatever their number:
// files near 1 MiB each, the largest a worker takes, at 256 threads.
TEST_P(ThreadLimits, MemoryHasOneBoundAtAnyThreadCount) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  for (int i = 0; i < 40; ++i) {
    const std::size_t size = 1000000 + std::size_t(i) * 1200;
    const std::string name = "N" + std::to_string(10 + i) + ".DAT";
    dir_.write(name, i % 3 == 0 ? textData(size, std::uint64_t(i)) : randomData(size, std::uint64_t(i)));
  }
  constexpr long kBoundKiB = 64 * 1024;
  RunOptions options;
  options.env.push_back("LAMPO_THREADS=256");
  const RunResult a = run({"-Q", "a", "T", "*.*"}, "", options);
  ASSERT_EQ(a.exitCode, 0);
  EXPECT_LT(a.peakKiB, kBoundKiB);
  dir_.mkdir("out");
  options.cwd = dir_.path();
  for (const char* action : {"-t", "-e"}) {
    SCOPED_TRACE(action);
    const RunResult x = runProgram(lampoxPath(), {"-Q", action, "T", "out/"}, options);
    ASSERT_EQ(x.exitCode, 0);
    EXPECT_LT(x.peakKiB, kBoundKiB);
  }
}

// Files of several MiB, which workers take too, holding what the budget
// does not in unnamed files: the bound still holds at 256 threads, and
// nothing is left in the temporary directory.
TEST_P(ThreadLimits, MemoryHasOneBoundWithLargeFiles) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  for (int i = 0; i < 12; ++i) {
    const std::size_t size = (std::size_t{3} << 20) + std::size_t(i) * 170000;
    const std::string name = "L" + std::to_string(10 + i) + ".DAT";
    dir_.write(name, i % 3 == 0 ? randomData(size, std::uint64_t(i)) : textData(size, std::uint64_t(i)));
  }
  RunOptions options;
  options.env.push_back("LAMPO_THREADS=256");
  const RunResult a = run({"-Q", "a", "T", "*.*"}, "", options);
  ASSERT_EQ(a.exitCode, 0);
  EXPECT_LT(a.peakKiB, 64 * 1024);
  EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
}

// Past the file-size limit a write fails as on a full disk, on one thread
// and on several: the message, the exit code, no file left behind.
TEST_P(ThreadLimits, FileSizeLimitIsAFullDisk) {
  writeFixture();
  std::vector<std::string> names = fixtureNames();
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    RunOptions options;
    options.env.push_back(std::string("LAMPO_THREADS=") + threads);
    options.fileSizeLimit = 50000;
    const RunResult a = run({"a", "T", "*.*"}, "", options);
    EXPECT_EQ(a.termSignal, 0);
    EXPECT_EQ(a.exitCode, 1);
    // The new archive or, where the member is crunched at its turn, the
    // crunch overflow file in tmp.
    const std::regex message("\r\nLAMPO: Disk full file: C:(T\\.\\$\\$\\$|" + dir_.file("tmp") +
                             "/[0-9A-F]{8})\r\n$");
    EXPECT_TRUE(std::regex_search(a.out, message)) << a.out;
    expectFiles(names);
  }
  ASSERT_EQ(run({"-Q", "a", "T", "*.*"}).exitCode, 0);
  names.push_back("T.ARC");
  dir_.mkdir("out");
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("lampox, threads ") + threads);
    RunOptions options;
    options.cwd = dir_.path();
    options.env.push_back(std::string("LAMPO_THREADS=") + threads);
    options.fileSizeLimit = 50000;
    const RunResult e = runProgram(lampoxPath(), {"-e", "T", "out/"}, options);
    EXPECT_EQ(e.termSignal, 0);
    EXPECT_EQ(e.exitCode, 7);
    const std::string tail = "\r\n\r\nLAMPOX: Disk full file: out/F13.DAT\r\n";
    ASSERT_GE(e.out.size(), tail.size());
    EXPECT_EQ(e.out.substr(e.out.size() - tail.size()), tail);
    // The files before the one that did not fit are whole; that one is gone.
    EXPECT_EQ(dir_.list("out"), (std::vector<std::string>{"EMPTY.DAT", "F10.DAT", "F11.DAT", "F12.DAT"}));
  }
}

// Started with SIGHUP or SIGINT ignored (nohup, a background job), the
// archiver keeps it ignored: a signal that comes while it asks for a
// comment changes nothing, and the run ends as it would have.
TEST_P(ThreadLimits, BreaksIgnoredAtTheStartStayIgnored) {
  dir_.write("A.TXT", "first");
  dir_.write("B.TXT", "second");
  RunOptions plain;
  const RunResult reference = run({"ac", "T", "*.TXT"}, "one\r\ntwo\r\n", plain);
  ASSERT_EQ(reference.exitCode, 0) << reference.out;
  const std::string archive = dir_.read("T.ARC");
  for (const int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    unlink(dir_.file("T.ARC").c_str());
    RunOptions options;
    options.ignoredSignals = {signal};
    options.signalWhen = "Comment ? ";
    options.signal = signal;
    options.inputAfterSignal = true;
    const RunResult r = run({"ac", "T", "*.TXT"}, "one\r\ntwo\r\n", options);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(readOrNone("T.ARC"), archive);
    expectFiles({"A.TXT", "B.TXT", "T.ARC"});
  }
}

// The new archive is on disk before it takes the archive's name, and with
// the prefix B so is the copy made beside the archive.
TEST_P(ThreadLimits, NewArchiveIsSyncedBeforeItTakesTheName) {
  dir_.write("A.TXT", "first");
  dir_.mkdir("build");
  const std::string log = dir_.file("tmp/log");
  const std::string d = dir_.path();
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"a", "T", "A.TXT"}, {"fsync #1", "rename T.$$$ T.ARC #1"}},
      // The build directory's archive, then the copy beside the archive.
      {{"b" + d + "/build", "a", "T", "A.TXT"}, {"fsync #1", "fsync #2", "rename T.$$$ T.ARC #2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (const bool existing : {false, true}) {
      if (!existing) unlink(dir_.file("T.ARC").c_str());
      RunOptions options;
      options.env = {"LD_PRELOAD=" + testShimPath(), "SHIM_LOG=" + log,
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
      const RunResult r = run(c.args, "", options);
      ASSERT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(numberedCalls(dir_.read("tmp/log")), c.calls) << (existing ? "over an archive" : "a new archive");
      ASSERT_EQ(unlink(log.c_str()), 0);
    }
  }
}

// A new archive of several megabytes is sent on to the disk as it grows,
// on a thread made for it when the run has threads, in turn on one thread:
// each range once, in order, before the same sync and rename as ever, and
// the archive and the output are as without the shim. Past the file-size
// limit the run still fails as on a full disk and leaves nothing behind.
TEST_P(ThreadLimits, NewArchiveIsWrittenOutAsItGrows) {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("R" + std::to_string(10 + i) + ".DAT");
    dir_.write(names.back(), randomData(700000, std::uint64_t(i) + 7));
  }
  const std::string log = dir_.file("tmp/log");
  const std::string threadLog = dir_.file("tmp/threads");
  const auto shimmed = [&](const char* threads, long sizeLimit) {
    RunOptions options;
    options.env = {std::string("LAMPO_THREADS=") + threads, "LD_PRELOAD=" + testShimPath(), "SHIM_LOG=" + log,
                   "SHIM_THREAD_LOG=" + threadLog, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    options.fileSizeLimit = sizeLimit;
    return options;
  };
  // What the shim noted, taken out of tmp.
  const auto taken = [&](const std::string& name) {
    const std::string text = dir_.exists("tmp/" + name) ? dir_.read("tmp/" + name) : "";
    unlink(dir_.file("tmp/" + name).c_str());
    return text;
  };
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    const bool behind = std::string(threads) != "1";  // else no thread is made
    unlink(dir_.file("T.ARC").c_str());
    RunOptions plain;
    plain.env.push_back(std::string("LAMPO_THREADS=") + threads);
    const RunResult reference = run({"a", "T", "*.DAT"}, "", plain);
    ASSERT_EQ(reference.exitCode, 0) << reference.out;
    const std::string archive = dir_.read("T.ARC");
    ASSERT_GT(archive.size(), std::size_t{5} << 20);

    unlink(dir_.file("T.ARC").c_str());
    const RunResult r = run({"a", "T", "*.DAT"}, "", shimmed(threads, 0));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(dir_.read("T.ARC"), archive);
    std::vector<std::string> calls = numberedCalls(taken("log"));
    const auto ranges = takeWrittenOut(calls);
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync #1", "rename T.$$$ T.ARC #1"}));
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_LE(ranges.back().first + ranges.back().second, static_cast<long long>(archive.size()));
    if (!behind) {
      EXPECT_EQ(taken("threads"), "");
    }
    taken("threads");

    // Full past 3 MiB: a range was asked for before the write that failed
    // (behind, the run may end before the thread meets it).
    unlink(dir_.file("T.ARC").c_str());
    const RunResult full = run({"a", "T", "*.DAT"}, "", shimmed(threads, 3 << 20));
    EXPECT_EQ(full.termSignal, 0);
    EXPECT_EQ(full.exitCode, 1);
    const std::string tail = "\r\nLAMPO: Disk full file: C:T.$$$\r\n";
    ASSERT_GE(full.out.size(), tail.size());
    EXPECT_EQ(full.out.substr(full.out.size() - tail.size()), tail);
    calls = numberedCalls(taken("log"));
    const std::size_t met = takeWrittenOut(calls).size();
    if (behind) {
      EXPECT_LE(met, 1u);
    } else {
      EXPECT_EQ(met, 1u);
    }
    EXPECT_EQ(calls, std::vector<std::string>{});
    if (!behind) {
      EXPECT_EQ(taken("threads"), "");
    }
    taken("threads");
    expectFiles(names);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ThreadLimits, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
