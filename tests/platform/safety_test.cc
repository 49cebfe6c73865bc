// The layer's services for safe updates on a shared Linux host: regular
// files only, "missing" told from "cannot open", read errors, locked
// exclusive temporary files, read-only files kept, replacement keeping
// metadata and following links, 64-bit sizes, and breaks held back.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::ScratchDir;

class Safety : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  mode_t modeOf(const std::string& name) const {
    struct stat st{};
    EXPECT_EQ(lstat(path(name).c_str(), &st), 0) << name;
    return st.st_mode;
  }
  ScratchDir dir;
};

TEST_F(Safety, OnlyRegularFilesAreOpenedAndMissingIsToldApart) {
  dir.write("FILE", "x");
  dir.mkdir("DIR");
  ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = path("SOCK");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string name;
    bool opens;
    bool missing;
  } cases[] = {
      {path("FILE"), true, false},       {path("MISSING"), false, true},
      {path("NODIR/FILE"), false, true}, {path("DIR"), false, false},
      {path("FIFO"), false, false},      {path("SOCK"), false, false},
      {"/dev/zero", false, false},       {"NUL", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [h, error] = dos::openRead(c.name.c_str());  // never blocks on the FIFO
    EXPECT_EQ(h != dos::kNoHandle, c.opens);
    if (h != dos::kNoHandle) {
      EXPECT_EQ(error, dos::OpenError::None);
      dos::close(h);
    } else {
      EXPECT_EQ(error, c.missing ? dos::OpenError::Missing : dos::OpenError::Refused);
    }
  }
  close(sock);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(path("FILE").c_str(), 0), 0);
    const dos::OpenResult denied = dos::openRead(path("FILE").c_str());
    EXPECT_EQ(denied.handle, dos::kNoHandle);
    EXPECT_EQ(denied.error, dos::OpenError::Refused) << "permission denied is no missing file";
  }
}

TEST_F(Safety, ReadErrorIsToldFromTheEnd) {
  dir.write("FILE", "abc");
  const dos::Handle h = dos::openRead(path("FILE").c_str()).handle;
  char buffer[8];
  dos::ReadResult got = dos::read(h, buffer, sizeof buffer);
  EXPECT_EQ(got.count, 3u);
  EXPECT_FALSE(got.failed);
  got = dos::read(h, buffer, sizeof buffer);
  EXPECT_EQ(got.count, 0u);
  EXPECT_FALSE(got.failed) << "the end is no error";
  dos::close(h);
  // Reading a directory's descriptor fails (EISDIR), as a bad sector would.
  const int directory = open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(directory, 0);
  got = dos::read(directory, buffer, sizeof buffer);
  EXPECT_EQ(got.count, 0u);
  EXPECT_TRUE(got.failed);
  close(directory);
}

// Each call gives its own failure: a failed read or open on one thread is
// never seen by a call on another, however the two interleave.
TEST_F(Safety, FailuresStayWithTheirCallOnAnyThread) {
  dir.write("FILE", "abc");
  dir.mkdir("DIR");
  // Names found as they are, so that no lookup needs the directory cache,
  // which is the main thread's: a dangling link opens as a missing file.
  ASSERT_EQ(symlink("GONE", path("LINK").c_str()), 0);
  const std::string good = path("FILE"), missing = path("LINK"), refused = path("DIR");
  const int directory = open(dir.path().c_str(), O_RDONLY);
  ASSERT_GE(directory, 0);
  std::uint16_t fileDate = 0, fileTime = 0;
  {
    const dos::Handle h = dos::openRead(good.c_str()).handle;
    ASSERT_TRUE(dos::getFileTime(h, fileDate, fileTime));
    dos::close(h);
  }
  constexpr int kRounds = 5000;
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  // Each thread meets its own outcome, round after round: a good read and
  // a missing file on one, a failing read and a refused open on the other.
  auto rounds = [&](bool failing) {
    while (!go.load()) {
    }
    char buffer[8];
    for (int i = 0; i < kRounds; ++i) {
      const dos::OpenResult opened = dos::openRead((failing ? refused : missing).c_str());
      const dos::OpenError expected = failing ? dos::OpenError::Refused : dos::OpenError::Missing;
      if (opened.handle != dos::kNoHandle || opened.error != expected) ++wrong;
      const dos::Handle h = failing ? directory : dos::openRead(good.c_str()).handle;
      std::uint16_t date = 0, time = 0;
      if (!failing && (!dos::getFileTime(h, date, time) || date != fileDate || time != fileTime)) ++wrong;
      const dos::ReadResult got = dos::read(h, buffer, sizeof buffer);
      if (got.failed != failing || got.count != (failing ? 0u : 3u)) ++wrong;
      if (!failing) dos::close(h);
    }
  };
  std::thread reader(rounds, false), failer(rounds, true);
  go = true;
  reader.join();
  failer.join();
  close(directory);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Safety, LockedTemporaryFilesAreExclusive) {
  dos::Handle h = dos::kNoHandle;
  std::string host;
  ASSERT_EQ(dos::createLockedTemp(path("T.$$$").c_str(), h, host), dos::TempResult::Created);
  EXPECT_EQ(host, path("T.$$$"));
  EXPECT_EQ(modeOf("T.$$$") & 0777, 0600u);

  // While it is held, a second creation, here or in another process, is
  // refused and leaves the file alone.
  dos::Handle second = dos::kNoHandle;
  EXPECT_EQ(dos::createLockedTemp(path("T.$$$").c_str(), second, host), dos::TempResult::Busy);
  const pid_t child = fork();
  if (child == 0) {
    dos::Handle other = dos::kNoHandle;
    std::string otherHost;
    _exit(dos::createLockedTemp(path("T.$$$").c_str(), other, otherHost) == dos::TempResult::Busy ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(dos::write(h, "mine", 4) == 4);
  dos::close(h);

  // Once its run has ended, the file is stale: replaced by a new one.
  ASSERT_EQ(dos::createLockedTemp(path("T.$$$").c_str(), h, host), dos::TempResult::Created);
  EXPECT_EQ(dir.read("T.$$$"), "");
  dos::close(h);

  // Never through a link, never a directory or FIFO.
  dir.write("TARGET", "someone's");
  ASSERT_EQ(symlink(path("TARGET").c_str(), path("L.$$$").c_str()), 0);
  dir.mkdir("D.$$$");
  ASSERT_EQ(mkfifo(path("F.$$$").c_str(), 0600), 0);
  for (const char* name : {"L.$$$", "D.$$$", "F.$$$"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dos::createLockedTemp(path(name).c_str(), h, host), dos::TempResult::NotOurs);
  }
  EXPECT_EQ(dir.read("TARGET"), "someone's");
  EXPECT_TRUE(S_ISLNK(modeOf("L.$$$")));

  if (geteuid() == 0) {
    dir.write("O.$$$", "another user's");
    ASSERT_EQ(chown(path("O.$$$").c_str(), 65534, 65534), 0);
    EXPECT_EQ(dos::createLockedTemp(path("O.$$$").c_str(), h, host), dos::TempResult::NotOurs);
    EXPECT_EQ(dir.read("O.$$$"), "another user's");
  }
}

// Runs that start together over the same name: each finds the file its
// own or held by another, never one it takes for stale while its creator
// is still about to lock it.
TEST_F(Safety, LockedTemporaryFilesRaceCleanly) {
  constexpr int kRounds = 100;
  constexpr int kRuns = 8;
  for (int round = 0; round < kRounds; ++round) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[kRuns];
    for (pid_t& child : children) {
      child = fork();
      if (child == 0) {
        close(go[1]);
        char byte;
        (void)!read(go[0], &byte, 1);
        dos::Handle h = dos::kNoHandle;
        std::string host;
        const dos::TempResult result = dos::createLockedTemp(path("R.$$$").c_str(), h, host);
        if (result == dos::TempResult::Created) {
          usleep(static_cast<useconds_t>(getpid() % 300));
          unlink(host.c_str());
          close(h);
        }
        _exit(static_cast<int>(result));
      }
    }
    close(go[0]);
    close(go[1]);  // all start at once
    int created = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      const auto result = static_cast<dos::TempResult>(WEXITSTATUS(status));
      EXPECT_TRUE(result == dos::TempResult::Created || result == dos::TempResult::Busy)
          << "round " << round << ": " << WEXITSTATUS(status);
      created += result == dos::TempResult::Created;
    }
    EXPECT_GE(created, 1) << "round " << round;
  }
}

// Another run that takes a stale file while this one has it open, not yet
// locked, removes it and puts its own file under the name: this run then
// finds its stale file no longer the name's and leaves the new one alone.
TEST_F(Safety, AStaleFileIsRemovedOnlyWhileItHoldsTheName) {
  dir.write("S.$$$", "left by a run that ended");
  static std::string name;
  static dos::Handle other;
  static dos::TempResult otherResult;
  name = path("S.$$$");
  other = dos::kNoHandle;
  otherResult = dos::TempResult::Failed;
  dos::setStaleTempHook([] {
    dos::setStaleTempHook(nullptr);
    std::string host;
    otherResult = dos::createLockedTemp(name.c_str(), other, host);
  });
  dos::Handle h = dos::kNoHandle;
  std::string host;
  const dos::TempResult result = dos::createLockedTemp(name.c_str(), h, host);
  dos::setStaleTempHook(nullptr);
  ASSERT_EQ(otherResult, dos::TempResult::Created);
  EXPECT_EQ(result, dos::TempResult::Busy);
  struct stat named{}, held{};
  ASSERT_EQ(lstat(name.c_str(), &named), 0) << "the other run's file is gone";
  ASSERT_EQ(fstat(other, &held), 0);
  EXPECT_EQ(named.st_ino, held.st_ino);
  dos::close(other);
  if (h != dos::kNoHandle) dos::close(h);
}

TEST_F(Safety, UniqueNamesAreOnlyForTheOwner) {
  std::string directory = dir.path() + "/";
  const dos::Handle h = dos::createUnique(directory);
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  struct stat st{};
  ASSERT_EQ(stat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Safety, ReadOnlyFilesAreNotDeleted) {
  dir.write("RO", "r");
  dir.write("RW", "w");
  ASSERT_EQ(chmod(path("RO").c_str(), 0444), 0);
  EXPECT_FALSE(dos::remove(path("RO").c_str()));
  EXPECT_TRUE(dir.exists("RO"));
  EXPECT_TRUE(dos::remove(path("RW").c_str()));
  EXPECT_FALSE(dir.exists("RW"));
}

TEST_F(Safety, ReplacementKeepsModeAndFollowsTheLink) {
  dir.write("OLD", "old");
  ASSERT_EQ(chmod(path("OLD").c_str(), 0640), 0);
  dir.write("NEW", "new");
  ASSERT_EQ(chmod(path("NEW").c_str(), 0600), 0);
  ASSERT_TRUE(dos::replaceKeepingMetadata(path("NEW").c_str(), path("OLD").c_str()));
  EXPECT_EQ(dir.read("OLD"), "new");
  EXPECT_EQ(modeOf("OLD") & 07777, 0640u);
  // With nothing to replace, the mode of a created file.
  dir.write("NEWER", "newer");
  ASSERT_EQ(chmod(path("NEWER").c_str(), 0600), 0);
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_TRUE(dos::replaceKeepingMetadata(path("NEWER").c_str(), path("FRESH").c_str()));
  EXPECT_EQ(modeOf("FRESH") & 07777, 0666 & ~mask);

  dir.mkdir("real");
  dir.write("real/A.ARC", "a");
  ASSERT_EQ(symlink("real/A.ARC", path("L.ARC").c_str()), 0);
  std::string target;
  ASSERT_TRUE(dos::linkTarget(path("L.ARC").c_str(), target));
  EXPECT_EQ(target, path("real/A.ARC"));
  // Link by link, relative links from their own directory.
  ASSERT_EQ(symlink("../L.ARC", path("real/M.ARC").c_str()), 0);
  ASSERT_TRUE(dos::linkTarget(path("real/M.ARC").c_str(), target));
  struct stat reached{}, real{};
  ASSERT_EQ(lstat(target.c_str(), &reached), 0) << target;
  ASSERT_EQ(lstat(path("real/A.ARC").c_str(), &real), 0);
  EXPECT_TRUE(reached.st_dev == real.st_dev && reached.st_ino == real.st_ino) << target;
  EXPECT_FALSE(dos::linkTarget(path("OLD").c_str(), target)) << "no link";
  EXPECT_FALSE(dos::linkTarget(path("NONE").c_str(), target));
}

// A replacement by a user who cannot give the old owner or group: the
// set-user bit goes with another owner, the set-group bit with another
// group, so that neither is handed to the replacing user's own. The user
// is played by a child that gives up root; without root the case cannot be
// made.
TEST_F(Safety, ReplacementKeepsSetIdBitsOnlyWithTheirOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  constexpr uid_t kUser = 65534;
  constexpr gid_t kGroup = 65534;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  struct Case {
    const char* old;
    uid_t owner;
    gid_t group;
    mode_t expected;
  };
  const Case cases[] = {
      {"ROOTS", 0, 0, 0755},       // neither owner nor group can be kept
      {"USERS", kUser, 0, 04755},  // the owner stays, the group cannot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old);
    dir.write(c.old, "old");
    ASSERT_EQ(chown(path(c.old).c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path(c.old).c_str(), 06755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kGroup) != 0 || setuid(kUser) != 0) _exit(2);
      const std::string fresh = path(c.old) + ".NEW";
      const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || ::write(fd, "new", 3) != 3) _exit(3);
      ::close(fd);
      _exit(dos::replaceKeepingMetadata(fresh.c_str(), path(c.old).c_str()) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.read(c.old), "new");
    EXPECT_EQ(modeOf(c.old) & 07777, c.expected);
  }
}

TEST_F(Safety, TruncateCutsAnOpenFile) {
  dir.write("F", "0123456789");
  const dos::Handle h = dos::openReadWrite(path("F").c_str());
  ASSERT_TRUE(dos::truncateFile(h, 4));
  dos::close(h);
  EXPECT_EQ(dir.read("F"), "0123");
}

TEST_F(Safety, SearchReportsTheWholeSize) {
  dir.write("BIG", "");
  ASSERT_EQ(truncate(path("BIG").c_str(), (off_t(5) << 30) + 7), 0);  // sparse
  dir.write("SMALL", "12345");
  dos::FindData found;
  ASSERT_TRUE(dos::findFirst((dir.path() + "/*").c_str(), 0, found));
  EXPECT_STREQ(found.name, "BIG");
  EXPECT_EQ(found.size, 0xFFFFFFFFu);
  EXPECT_EQ(found.fullSize, (std::uint64_t(5) << 30) + 7);
  ASSERT_TRUE(dos::findNext(found));
  EXPECT_EQ(found.size, 5u);
  EXPECT_EQ(found.fullSize, 5u);
}

// A break that comes while breaks are held is delivered when the hold ends,
// and SIGPIPE is a break like the others.
TEST_F(Safety, HeldBreaksArriveAfterTheHold) {
  for (const int signal : {SIGINT, SIGPIPE}) {
    SCOPED_TRACE(signal);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(pipeEnds[0]);
      static int report;
      report = pipeEnds[1];
      dos::installBreakHandler([] { (void)!write(report, "b", 1); });
      dos::holdBreaks(true);
      raise(signal);
      (void)!write(report, "h", 1);  // still running while held
      dos::holdBreaks(false);
      _exit(0);  // never reached: the break ends the process
    }
    close(pipeEnds[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string seen;
    char c;
    while (read(pipeEnds[0], &c, 1) == 1) seen += c;
    close(pipeEnds[0]);
    EXPECT_EQ(seen, "hb");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
  }
}

}  // namespace
