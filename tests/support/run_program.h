// Runs a program of this project in a scratch directory with a fixed
// environment and captures what it writes, for end-to-end tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lampo::test {

struct RunOptions {
  // Extra environment ("NAME=value"); the base is TZ=UTC, PATH and the
  // suite's sanitizer settings (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS),
  // and LAMPO_THREADS=N when the suite runs with SUITE_THREADS=N and the
  // test sets no LAMPO_THREADS of its own.
  std::vector<std::string> env;
  // Bytes fed to standard input; standard input is at its end after them.
  std::string input;
  // Working directory of the program.
  std::string cwd;
  // When > 0: the file size limit in bytes. SIGXFSZ keeps its default
  // action: the programs themselves make writes beyond it come up short.
  long fileSizeLimit = 0;
  // More resource limits of the program (RLIMIT_..., soft and hard value).
  std::vector<std::pair<int, long>> limits;
  // Signals the program starts with ignored, as under nohup.
  std::vector<int> ignoredSignals;
  // When not empty: send `signal` as soon as standard output holds this text.
  std::string signalWhen;
  int signal = 0;
  // A dialogue instead of `input`: each step waits until standard output
  // holds its text (after the previous step's), runs `act` while the program
  // waits for its answer, and writes `answer`; after the last step standard
  // input is at its end.
  struct Step {
    std::string when;
    std::function<void()> act;
    std::string answer;
  };
  std::vector<Step> steps;
  // With signalWhen: standard input is fed only after the signal was sent.
  bool inputAfterSignal = false;
  // Seconds before the program is killed as hung.
  int timeoutSeconds = 60;
};

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int exitCode = -1;
  int termSignal = 0;  // the signal that ended the program, or 0
  bool timedOut = false;
  long peakKiB = 0;  // the program's peak resident memory
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names in the directory (not recursive), sorted.
  std::vector<std::string> list(const std::string& sub = "") const;
  void mkdir(const std::string& name) const;
  // Sets a file's modification time (seconds since the epoch).
  void setTime(const std::string& name, long seconds) const;

 private:
  std::string path_;
};

// Paths of the programs under test (set by the build).
std::string lampoPath();
std::string lampoSmallPath();
std::string lampoxPath();
// The library to preload for thread failures and the fsync and rename log.
std::string testShimPath();

}  // namespace lampo::test
