// The archiver on a Linux host: sizes beyond the format, concurrent runs,
// planted temporary files, metadata of a replaced archive, special files,
// read-only files under M, names that differ only in case, broken pipes and
// breaks. Files left out always end the run with exit code 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

class HostTest : public LampoRunTest {
 protected:
  std::string signOn() const {
    const std::string b = banner();
    return b;
  }
  mode_t modeOf(const std::string& name) const {
    struct stat st{};
    EXPECT_EQ(lstat(dir_.file(name).c_str(), &st), 0) << name;
    return st.st_mode;
  }
};

// A file that is written to all the while M runs is never deleted: what was
// appended after it was read is in no archive.
TEST_P(HostTest, MoveKeepsAFileThatIsWrittenToMeanwhile) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  dir_.write("G.TXT", text);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(dir_.file("G.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (int i = 0; !stop; ++i) {
      const std::string line = "appended " + std::to_string(i) + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
      usleep(200);
    }
    ::close(fd);
  });
  const RunResult r = run({"m", "T", "G.TXT"});
  stop = true;
  writer.join();
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("LAMPO: File changed while being read: G.TXT\r\n"), std::string::npos) << r.out;
  ASSERT_TRUE(dir_.exists("G.TXT"));
  EXPECT_EQ(dir_.read("G.TXT").compare(0, text.size(), text), 0);
}

// A new archive takes its name only while nothing is there: a file another
// program made at the name during the run is kept, and so is the new
// archive, under its temporary name. The comment question holds the run.
TEST_P(HostTest, NewArchiveNeverReplacesAFileMadeAtItsNameMeanwhile) {
  const struct {
    const char* label;
    std::vector<std::string> args;
    const char* keptAs;
  } cases[] = {
      {"renamed", {"ac", "T", "A.TXT"}, "T.$$$"},
      {"copied from the build directory", {"bbuild", "ac", "T", "A.TXT"}, "build/T.$$$"},
  };
  const std::string prompt = "Comment ? " + std::string(50, ' ') + "\r";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir_.write("A.TXT", "hello\n");
    dir_.mkdir("build");
    RunOptions options;
    options.timeoutSeconds = 20;
    options.steps.push_back({"Comment ? ", [&] { dir_.write("T.ARC", "theirs"); }, "about a\n"});
    const RunResult r = run(c.args, "", options);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, banner() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.TXT", 6) + prompt +
                         "\r\nLAMPO: Can't replace: C:T.ARC - new archive kept as " + c.keptAs + "\r\n");
    EXPECT_EQ(dir_.read("T.ARC"), "theirs");
    const arc::Parsed kept = archive(c.keptAs);
    ASSERT_EQ(names(kept), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(kept.members[0].data, "hello\n");
    ASSERT_EQ(::unlink(dir_.file(c.keptAs).c_str()), 0);
    ASSERT_EQ(::unlink(dir_.file("T.ARC").c_str()), 0);
    expectFiles({"A.TXT", "build"});
    std::filesystem::remove_all(dir_.file("build"));
  }
}

TEST_P(HostTest, FilesOf4GiBOrMoreAreNeverReadNorDeleted) {
  const struct {
    const char* label;
    off_t size;
  } sizes[] = {{"4 GiB", off_t(1) << 32}, {"5 GiB", off_t(5) << 30}};
  for (const auto& size : sizes) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(size.label) + (quiet ? " quiet" : ""));
      dir_.write("A.DAT", "a");
      dir_.write("HUGE.DAT", "");
      ASSERT_EQ(truncate(dir_.file("HUGE.DAT").c_str(), size.size), 0);  // sparse: costs no disk
      std::vector<std::string> args = {"m", "T", "*.DAT"};
      if (quiet) args.insert(args.begin(), "-Q");
      const RunResult r = run(args);
      EXPECT_EQ(r.exitCode, 1);
      if (quiet) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_EQ(r.out, signOn() + "LAMPO: File too large for an archive: HUGE.DAT\r\n" +
                             "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 1));
      }
      EXPECT_EQ(names(archive()), std::vector<std::string>{"A.DAT"});
      struct stat st{};
      ASSERT_EQ(stat(dir_.file("HUGE.DAT").c_str(), &st), 0) << "never deleted";
      EXPECT_EQ(st.st_size, size.size);
      expectFiles({"HUGE.DAT", "T.ARC"});
      std::remove(dir_.file("T.ARC").c_str());
      std::remove(dir_.file("HUGE.DAT").c_str());
    }
  }
}

// The boundary is the size the directory search reports: 4 GiB - 1 is
// still selected (F passes it over without reading it, as it has no member
// yet), 4 GiB is not.
TEST_P(HostTest, SizeLimitIsExactly4GiB) {
  const std::string old = arc::build({member("A.DAT", "a")});
  for (const off_t size : {(off_t(1) << 32) - 1, off_t(1) << 32}) {
    SCOPED_TRACE(size);
    dir_.write("T.ARC", old);
    dir_.write("HUGE.DAT", "");
    ASSERT_EQ(truncate(dir_.file("HUGE.DAT").c_str(), size), 0);
    const RunResult r = run({"f", "T", "HUGE.DAT"});
    const bool fits = size < (off_t(1) << 32);
    EXPECT_EQ(r.exitCode, fits ? 0 : 1);
    EXPECT_EQ(r.out, signOn() + (fits ? "Freshening Archive: T.ARC\r\n"
                                      : "LAMPO: File too large for an archive: HUGE.DAT\r\n"
                                        "\r\nLAMPO: No file(s) found.\r\n"));
    EXPECT_EQ(dir_.read("T.ARC"), old);
    expectFiles({"HUGE.DAT", "T.ARC"});
  }
}

// Two updates of one archive started together: the second stops at once or
// runs after the first; no run that succeeds loses a file, the archive is
// never damaged, and M deletes only files that are in it.
TEST_P(HostTest, ConcurrentUpdatesNeverInterleave) {
  std::vector<std::string> all;
  for (char group : {'A', 'B'}) {
    for (int i = 0; i < 6; ++i) all.push_back(std::string(1, group) + std::to_string(i) + ".DAT");
  }
  const std::string busy = "\r\nLAMPO: Another run is updating the archive: X.ARC\r\n";
  int bothRan = 0, oneStopped = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const std::string command = trial % 2 == 0 ? "a" : "m";
    SCOPED_TRACE(command + " trial " + std::to_string(trial));
    for (std::size_t i = 0; i < all.size(); ++i) dir_.write(all[i], randomData(40000, 100 + i));
    RunResult a, b;
    std::thread first([&] { a = run({command, "X", "A*.DAT"}); });
    std::thread second([&] { b = run({command, "X", "B*.DAT"}); });
    first.join();
    second.join();
    ASSERT_TRUE(a.exitCode == 0 || a.exitCode == 1) << a.out;
    ASSERT_TRUE(b.exitCode == 0 || b.exitCode == 1) << b.out;
    EXPECT_FALSE(a.exitCode == 1 && b.exitCode == 1) << "one of them always runs";
    for (const RunResult* r : {&a, &b}) {
      if (r->exitCode == 1) {
        ASSERT_GE(r->out.size(), busy.size());
        EXPECT_EQ(r->out.substr(r->out.size() - busy.size()), busy);
      }
    }
    (a.exitCode == 0 && b.exitCode == 0) ? ++bothRan : ++oneStopped;
    const arc::Parsed p = archive("X.ARC");
    const std::vector<std::string> stored = names(p);
    const std::set<std::string> inArchive(stored.begin(), stored.end());
    for (const auto& [r, group] : {std::pair{&a, 'A'}, std::pair{&b, 'B'}}) {
      for (const auto& name : all) {
        if (name[0] != group) continue;
        if (r->exitCode == 0) {
          EXPECT_EQ(inArchive.count(name), 1u) << name;
        }
        if (!dir_.exists(name)) {
          EXPECT_EQ(inArchive.count(name), 1u) << name << " deleted but not stored";
        }
      }
    }
    for (const auto& m : p.members) {
      const std::size_t i = std::size_t(std::find(all.begin(), all.end(), m.name) - all.begin());
      ASSERT_LT(i, all.size());
      EXPECT_TRUE(m.data == randomData(40000, 100 + i)) << m.name;
    }
    std::vector<std::string> left;
    for (const auto& name : dir_.list())
      if (name != "tmp" && name != "X.ARC") left.push_back(name);
    for (const auto& name : left) EXPECT_EQ(name.find('$'), std::string::npos) << "temporary file left: " << name;
    EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
    std::remove(dir_.file("X.ARC").c_str());
  }
  RecordProperty("bothRan", bothRan);
  RecordProperty("oneStopped", oneStopped);
}

// A file at the temporary archive's name that a running update holds, that
// is no regular file, or that leads elsewhere is never written into.
TEST_P(HostTest, PlantedTemporaryFilesAreNeverUsed) {
  const std::string old = arc::build({member("A.DAT", "old a")});
  dir_.write("N.DAT", "new");
  dir_.mkdir("elsewhere");
  dir_.write("elsewhere/VICTIM", "attacker's file");

  // Held open and locked by a running update.
  {
    dir_.write("T.ARC", old);
    dir_.write("T.$$$", "held");
    const int fd = open(dir_.file("T.$$$").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = run({"a", "T", "N.DAT"});
    close(fd);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, signOn() + "Updating Archive: T.ARC\r\n" +
                         "\r\nLAMPO: Another run is updating the archive: T.ARC\r\n");
    EXPECT_EQ(dir_.read("T.$$$"), "held");
    EXPECT_EQ(dir_.read("T.ARC"), old);
    std::remove(dir_.file("T.$$$").c_str());
  }
  // A symbolic link, and a directory.
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "symbolic link" : "directory");
    dir_.write("T.ARC", old);
    if (link) {
      ASSERT_EQ(symlink(dir_.file("elsewhere/VICTIM").c_str(), dir_.file("T.$$$").c_str()), 0);
    } else {
      dir_.mkdir("T.$$$");
    }
    const RunResult r = run({"a", "T", "N.DAT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, signOn() + "Updating Archive: T.ARC\r\n" +
                         "\r\nLAMPO: Not a temporary file of this user: C:T.$$$\r\n");
    EXPECT_EQ(dir_.read("elsewhere/VICTIM"), "attacker's file");
    EXPECT_EQ(dir_.read("T.ARC"), old);
    if (link) {
      EXPECT_TRUE(S_ISLNK(modeOf("T.$$$")));
      unlink(dir_.file("T.$$$").c_str());
    } else {
      rmdir(dir_.file("T.$$$").c_str());
    }
  }
  // Left behind by a run that was killed: replaced, the run goes on.
  dir_.write("T.ARC", old);
  dir_.write("T.$$$", "left by a killed run");
  const RunResult r = run({"a", "T", "N.DAT"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "N.DAT"}));
  expectFiles({"N.DAT", "T.ARC", "elsewhere"});
}

TEST_P(HostTest, ReplacedArchiveKeepsModeAndItsSymbolicLink) {
  // A new archive has the mode of any created file.
  const mode_t mask = umask(0);
  umask(mask);
  dir_.write("N.DAT", "n");
  ASSERT_EQ(run({"a", "NEW", "N.DAT"}).exitCode, 0);
  EXPECT_EQ(modeOf("NEW.ARC") & 07777, 0666 & ~mask);
  std::remove(dir_.file("NEW.ARC").c_str());
  std::remove(dir_.file("N.DAT").c_str());

  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604)}) {
    SCOPED_TRACE(mode);
    dir_.write("P.ARC", arc::build({member("A.DAT", "a")}));
    ASSERT_EQ(chmod(dir_.file("P.ARC").c_str(), mode), 0);
    dir_.write("X.DAT", "x");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a", "P", "X.DAT"}, std::vector<std::string>{"b", "a", "P", "X.DAT"}}) {
      const RunResult r = run(args);
      EXPECT_EQ(r.exitCode, 0) << r.out;
      EXPECT_EQ(modeOf("P.ARC") & 07777, mode);
    }
    std::remove(dir_.file("P.ARC").c_str());
  }

  dir_.mkdir("store");
  dir_.mkdir("build");
  const std::string old = arc::build({member("A.DAT", "a")});
  dir_.write("store/REAL.ARC", old);
  ASSERT_EQ(chmod(dir_.file("store/REAL.ARC").c_str(), 0640), 0);
  ASSERT_EQ(symlink("store/REAL.ARC", dir_.file("L.ARC").c_str()), 0);
  dir_.write("X.DAT", "x");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "L", "X.DAT"}, std::vector<std::string>{"bbuild", "d", "L", "X.DAT"}}) {
    SCOPED_TRACE(args[0]);
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(S_ISLNK(modeOf("L.ARC"))) << "the link stays";
    EXPECT_EQ(modeOf("store/REAL.ARC") & 07777, 0640u);
    EXPECT_EQ(dir_.list("store"), std::vector<std::string>{"REAL.ARC"});
    EXPECT_EQ(dir_.list("build"), std::vector<std::string>{});
  }
  EXPECT_EQ(names(archive("store/REAL.ARC")), std::vector<std::string>{"A.DAT"});
  const RunResult r = run({"a", "L", "X.DAT"});
  EXPECT_EQ(names(archive("store/REAL.ARC")), (std::vector<std::string>{"A.DAT", "X.DAT"}));
  EXPECT_EQ(r.exitCode, 0);
  expectFiles({"L.ARC", "X.DAT", "build", "store"});
}

// A FIFO, where a configuration or list file is expected, is reported as
// one that cannot be opened, never waited on.
TEST_P(HostTest, FifosAreNotOpened) {
  dir_.write("A.DAT", "a");
  const std::string signOn = this->signOn();
  const struct {
    const char* fifo;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"LAMPO.CFG", {"a", "T", "A.DAT"}, "\r\nLAMPO: Can't open config file: LAMPO.CFG\r\n"},
      {"L.LST", {"a", "T", "@L.LST"}, "\r\nLAMPO: Can't open list file: L.LST\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo);
    ASSERT_EQ(mkfifo(dir_.file(c.fifo).c_str(), 0600), 0);
    RunOptions options;
    options.timeoutSeconds = 10;
    const RunResult r = run(c.args, "", options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, signOn + c.out);
    expectFiles({"A.DAT", c.fifo});
    unlink(dir_.file(c.fifo).c_str());
  }
}

TEST_P(HostTest, MoveKeepsReadOnlyFiles) {
  dir_.write("RO.TXT", "read only");
  dir_.write("W.TXT", "writable");
  ASSERT_EQ(chmod(dir_.file("RO.TXT").c_str(), 0444), 0);
  const RunResult r = run({"m", "T", "*.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, signOn() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "RO.TXT", 9) +
                       storedLine("Adding:   ", "W.TXT", 8) + "LAMPO: Can't delete: RO.TXT\r\n");
  EXPECT_EQ(names(archive()), (std::vector<std::string>{"RO.TXT", "W.TXT"}));
  EXPECT_EQ(dir_.read("RO.TXT"), "read only");
  expectFiles({"RO.TXT", "T.ARC"});
}

TEST_P(HostTest, NamesThatDifferOnlyInCaseAreReported) {
  dir_.write("README.TXT", "upper");
  dir_.write("readme.txt", "lower");
  dir_.write("ReadMe.Txt", "mixed");
  dir_.write("Z.TXT", "z");
  const RunResult r = run({"m", "T", "*.TXT"});
  EXPECT_EQ(r.exitCode, 1);
  const std::string twin = "LAMPO: Skipping name that differs only in case: README.TXT\r\n";
  EXPECT_EQ(r.out, signOn() + twin + twin + "Creating Archive: T.ARC\r\n" +
                       storedLine("Adding:   ", "README.TXT", 5) + storedLine("Adding:   ", "Z.TXT", 1));
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"README.TXT", "Z.TXT"}));
  EXPECT_EQ(p.members[0].data, "upper");  // the first in byte order
  expectFiles({"ReadMe.Txt", "T.ARC", "readme.txt"});
}

// A reader that goes away is a break: the temporary files go, and the next
// run does not take the spill file for a member.
TEST_P(HostTest, BrokenPipeRemovesTheTemporaryFiles) {
  for (int i = 0; i < 70; ++i) dir_.write("F" + std::to_string(100 + i) + ".DAT", randomData(100000, i));
  RunOptions options;
  options.cwd = dir_.path();
  options.env = {"LAMPOTMP=" + dir_.file("tmp")};
  const std::string script = "'" + GetParam()() + "' a SAVE | head -3 >/dev/null; exit 0";
  const RunResult r = runProgram("/bin/sh", {"-c", script}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(dir_.exists("SAVE.ARC"));
  EXPECT_FALSE(dir_.exists("SAVE.$$$"));
  EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
}

// Breaks at many moments of a short run never leave a temporary file.
TEST_P(HostTest, BreaksAtAnyMomentLeaveNoTemporaryFile) {
  const std::string old = arc::build({member("A.DAT", "a")});
  for (int i = 0; i < 70; ++i) dir_.write("F" + std::to_string(100 + i) + ".DAT", randomData(200, i));
  const char* moments[] = {"Updating Archive", "Adding:   F100", "Adding:   F130", "Adding:   F169"};
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    dir_.write("T.ARC", old);
    RunOptions options;
    options.signalWhen = moments[trial % 4];
    options.signal = trial % 3 == 0 ? SIGTERM : SIGINT;
    const RunResult r = run({"a", "T", "*.DAT"}, "", options);
    EXPECT_TRUE(r.termSignal == options.signal || r.exitCode == 0);
    // A break that came after the replacement leaves the complete new one.
    if (dir_.read("T.ARC") != old) {
      EXPECT_EQ(names(archive()).size(), 71u);
    }
    EXPECT_FALSE(dir_.exists("T.$$$"));
    EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
  }
}

// The archiver process running in `directory`, or 0.
pid_t archiverIn(const std::string& directory, const std::string& program) {
  std::error_code error;
  const auto wantedDir = std::filesystem::canonical(directory, error);
  const auto wantedExe = std::filesystem::canonical(program, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e1, e2;
    const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", e1);
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", e2);
    if (!e1 && !e2 && cwd == wantedDir && exe == wantedExe) return pid_t(std::stol(name));
  }
  return 0;
}

// A kill during the copy back (B) leaves either the old archive as it was
// or the complete new one; the run after it is never blocked. Half the
// kills come while the copy is being written (seen from outside: the file
// beside the archive grows, or the archive itself changes), at staggered
// moments.
TEST_P(HostTest, KillDuringCopyBackNeverLosesTheArchive) {
  const std::string old = arc::build({member("A.DAT", randomData(3 << 20, 7))});
  dir_.write("BIG.DAT", randomData(3 << 20, 8));
  dir_.mkdir("build");
  int oldKept = 0, newInPlace = 0;
  std::atomic<int> killedCopying{0};
  for (int trial = 0; trial < 16; ++trial) {
    SCOPED_TRACE(trial);
    dir_.write("T.ARC", old);
    RunOptions options;
    std::thread killer;
    std::atomic<bool> finished{false};
    if (trial % 2 == 0) {
      options.signalWhen = trial % 4 == 0 ? "Adding:   BIG.DAT" : "done.";
      options.signal = SIGKILL;
    } else {
      killer = std::thread([&, trial] {
        pid_t pid = 0;
        while (!finished) {
          if (pid == 0) pid = archiverIn(dir_.path(), GetParam()());
          struct stat copy{}, archive{};
          const bool copying = stat(dir_.file("T.$$$").c_str(), &copy) == 0 && copy.st_size > 0;
          const bool archiveChanged =
              stat(dir_.file("T.ARC").c_str(), &archive) != 0 || archive.st_size != off_t(old.size());
          if (pid != 0 && (copying || archiveChanged)) {
            usleep(useconds_t(trial * 300));
            if (kill(pid, SIGKILL) == 0) ++killedCopying;
            return;
          }
        }
      });
    }
    run({"bbuild", "a", "T", "BIG.DAT"}, "", options);
    finished = true;
    if (killer.joinable()) killer.join();
    // A kill leaves the uniquely named crunch overflow file; nothing reuses it.
    for (const auto& name : dir_.list("tmp")) std::filesystem::remove(dir_.file("tmp/" + name));
    const std::string now = dir_.read("T.ARC");
    if (now == old) {
      ++oldKept;
    } else {
      ++newInPlace;
      EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "BIG.DAT"}));
    }
    const RunResult again = run({"bbuild", "a", "T", "BIG.DAT"});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "BIG.DAT"}));
    expectFiles({"BIG.DAT", "T.ARC", "build"});
    EXPECT_EQ(dir_.list("build"), std::vector<std::string>{});
  }
  EXPECT_GT(oldKept, 0);
  RecordProperty("killedCopying", killedCopying.load());
  RecordProperty("newInPlace", newInPlace);
}

INSTANTIATE_TEST_SUITE_P(Builds, HostTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
