#include "tests/support/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lampo::test {

namespace {

// The program starts as from an interactive shell, whatever the test
// process was started with: a test run as a background job of a script
// inherits SIGINT and SIGQUIT ignored, and the parent ignores SIGPIPE
// after its first run. Tests that want a signal ignored say so.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void removeTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        removeTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Starts the program without copying this process: a fork of a large test
// process (under a sanitizer above all) costs more than the program's whole
// run. Pipes become standard input, output and error; the program starts
// as from a shell, with the default action for SIGPIPE (ignored here after
// the first run).
pid_t spawnChild(std::vector<char*>& argv, std::vector<char*>& envp, const std::string& cwd, int in, int out,
                 int err) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : kDefaultSignals) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Nor a signal mask of the thread that starts it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start " + std::string(argv[0]) + ": " + std::strerror(failed));
  return pid;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  // Everything the child needs is made before the fork: tests start programs
  // from several threads, and a child of a threaded process must not
  // allocate before it execs (another thread may hold the allocator's lock).
  std::vector<std::string> envStrings = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  // The sanitizers' settings of the suite hold for its programs too, unless
  // the test gives its own.
  const auto givenByTest = [&options](const std::string& name) {
    return std::any_of(options.env.begin(), options.env.end(),
                       [&name](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name); value != nullptr && !givenByTest(name))
      envStrings.push_back(std::string(name) + "=" + value);
  for (const auto& e : options.env) envStrings.push_back(e);
  const char* suiteThreads = std::getenv("SUITE_THREADS");
  const bool ownThreads = std::any_of(options.env.begin(), options.env.end(), [](const std::string& e) {
    return e.rfind("LAMPO_THREADS=", 0) == 0;
  });
  if (suiteThreads != nullptr && !ownThreads) envStrings.push_back(std::string("LAMPO_THREADS=") + suiteThreads);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Close-on-exec, so that a program started meanwhile by another thread
  // does not hold this one's pipes open.
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe");
  pid_t pid = -1;
  // Limits and ignored signals are set in the child, between fork and exec.
  if (options.fileSizeLimit <= 0 && options.limits.empty() && options.ignoredSignals.empty()) {
    pid = spawnChild(argv, envp, options.cwd, inPipe[0], outPipe[1], errPipe[1]);
  } else {
    pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
  }
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    for (const int s : kDefaultSignals) signal(s, SIG_DFL);
    // Nor a signal mask of the thread that starts it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit > 0) {
      struct rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const auto& [resource, value] : options.limits) {
      struct rlimit limit = {rlim_t(value), rlim_t(value)};
      if (setrlimit(resource, &limit) != 0) _exit(125);
    }
    for (int s : options.ignoredSignals) signal(s, SIG_IGN);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  signal(SIGPIPE, SIG_IGN);

  RunResult result;
  std::size_t inputDone = 0;
  int inFd = inPipe[1];
  std::size_t step = 0;
  std::size_t stepFrom = 0;  // where the current step's text is looked for
  if (!options.steps.empty()) {
    // Answers are a few bytes: written at once, they never fill the pipe.
  } else if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  bool signalled = false;
  bool outOpen = true, errOpen = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
    if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
    if (inFd >= 0 && options.steps.empty() && (signalled || !options.inputAfterSignal)) fds[n++] = {inFd, POLLOUT, 0};
    int r = poll(fds, n, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (r <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = ::write(inFd, options.input.data() + inputDone, options.input.size() - inputDone);
        if (w > 0) inputDone += std::size_t(w);
        if (w < 0 && errno != EAGAIN) inputDone = options.input.size();
        if (inputDone >= options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        if (fds[i].fd == outPipe[0]) outOpen = false;
        else errOpen = false;
        continue;
      }
      if (fds[i].fd == outPipe[0]) {
        result.out.append(buf, std::size_t(got));
        while (step < options.steps.size() && inFd >= 0) {
          const RunOptions::Step& s = options.steps[step];
          const std::size_t at = result.out.find(s.when, stepFrom);
          if (at == std::string::npos) break;
          stepFrom = at + s.when.size();
          if (s.act) s.act();
          if (!s.answer.empty() && ::write(inFd, s.answer.data(), s.answer.size()) < 0) break;
          if (++step == options.steps.size()) {
            close(inFd);
            inFd = -1;
          }
        }
        if (!signalled && !options.signalWhen.empty() &&
            result.out.find(options.signalWhen) != std::string::npos) {
          kill(pid, options.signal);
          signalled = true;
        }
      } else {
        result.err.append(buf, std::size_t(got));
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/lampo-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

ScratchDir::~ScratchDir() { removeTree(path_); }

void ScratchDir::write(const std::string& name, const std::string& content) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(file(name), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + file(name));
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st;
  return lstat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::list(const std::string& sub) const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(sub.empty() ? path_.c_str() : file(sub).c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDir::mkdir(const std::string& name) const { ::mkdir(file(name).c_str(), 0755); }

void ScratchDir::setTime(const std::string& name, long seconds) const {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  utimes(file(name).c_str(), times);
}

std::string lampoPath() { return LAMPO_BIN; }
std::string lampoSmallPath() { return LAMPO_SMALL_BIN; }
std::string lampoxPath() { return LAMPOX_BIN; }
std::string testShimPath() { return LAMPO_TEST_SHIM; }

}  // namespace lampo::test
