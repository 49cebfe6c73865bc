#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "tests/platform/test_util.h"

namespace {

using lampo::test::Redirect;
using lampo::test::StdinFrom;

// A key read that blocks fails the test instead of hanging it.
class Console : public ::testing::Test {
 protected:
  void SetUp() override { ::alarm(20); }
  void TearDown() override { ::alarm(0); }
};

TEST_F(Console, ReadLineSplitsLinesAndDropsWhatDoesNotFit) {
  struct Case {
    const char* input;
    int maxLength;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"abc\r\ndef\n", 32, {"abc", "def"}},
      {"abc\rdef\r", 32, {"abc", "def"}},
      {"one\n\ntwo", 32, {"one", "", "two"}},
      {"\r\n\r\nx\n", 32, {"", "", "x"}},     // CR LF is one line end
      {"\n\r", 32, {"", ""}},                 // LF CR is two
      {"a long comment line\nnext\n", 6, {"a long", "next"}},
      {"exactly\n", 7, {"exactly"}},
  };
  for (const Case& c : cases) {
    StdinFrom input(c.input);
    for (const std::string& expected : c.lines) {
      char buffer[64];
      std::memset(buffer, '#', sizeof buffer);
      int n = dos::readLine(buffer, c.maxLength);
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)), expected) << c.input;
      EXPECT_EQ(buffer[c.maxLength], '#') << c.input;  // nothing written beyond maxLength
    }
    char buffer[64];
    EXPECT_EQ(dos::readLine(buffer, c.maxLength), 0) << c.input;  // at the end: an empty line
    EXPECT_EQ(dos::readKey(), -1) << c.input;
  }
}

TEST_F(Console, ReadLineLeavesTheRestForKeyReads) {
  StdinFrom input("name\r\nyn\n");
  char buffer[33];
  ASSERT_EQ(dos::readLine(buffer, 32), 4);
  EXPECT_EQ(std::string(buffer, 4), "name");
  EXPECT_EQ(dos::readKey(), 'y');  // the LF after the CR went with the line
  EXPECT_EQ(dos::readKey(), 'n');
  EXPECT_EQ(dos::readKey(), '\n');
  EXPECT_EQ(dos::readKey(), -1);
  EXPECT_EQ(dos::readKey(), -1);  // and again, at once
}

TEST_F(Console, PipedAnswersSurviveFlushingTypeAhead) {
  StdinFrom input("yn");
  dos::flushTypeAhead();
  EXPECT_EQ(dos::readKey(), 'y');
  dos::flushTypeAhead();
  EXPECT_EQ(dos::readKey(), 'n');
  EXPECT_EQ(dos::readKey(), -1);
}

// What is available on a non-blocking pipe right now.
std::string drain(int fd) {
  std::string got;
  char chunk[8192];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, std::size_t(n));
  return got;
}

// Standard output goes out in blocks of 4 KiB, and whatever is pending goes
// out before a key is read, before another handle is written, and on a read
// once it has waited.
TEST_F(Console, StandardOutputIsWrittenInBlocksAndBeforeEveryRead) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
  {
    Redirect out(1, pipeFds[1]);
    for (int i = 0; i < 1000; ++i) dos::displayChar(char('a' + i % 26));
    EXPECT_EQ(drain(pipeFds[0]), "");
    std::string more(4000, 'x');
    EXPECT_EQ(dos::write(dos::kStdOut, more.data(), more.size()), more.size());
    EXPECT_EQ(drain(pipeFds[0]).size(), 1000u);  // the first block, whole
    StdinFrom input("k");
    EXPECT_EQ(dos::readKey(), 'k');
    EXPECT_EQ(drain(pipeFds[0]), more);
    dos::displayChar('p');
    int nul = ::open("/dev/null", O_RDWR);
    EXPECT_EQ(dos::write(nul, "n", 1), 1u);
    EXPECT_EQ(drain(pipeFds[0]), "p");
    // A read is part of long work once the block has waited.
    dos::displayChar('r');
    char byte;
    dos::read(nul, &byte, 1);
    EXPECT_EQ(drain(pipeFds[0]), "");
    ::usleep(150000);
    dos::read(nul, &byte, 1);
    EXPECT_EQ(drain(pipeFds[0]), "r");
    ::close(nul);
    dos::displayChar('q');
    EXPECT_TRUE(dos::flushConsole());
    EXPECT_EQ(drain(pipeFds[0]), "q");
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// The null device and a file the layer made new reach no terminal: a write
// to either leaves the block waiting as a read does, and takes no look at
// the file's type to set its time. Once closed, the descriptor's number is
// any file's again.
TEST_F(Console, WritesToNewFilesAndTheNullDeviceLeaveTheBlockWaiting) {
  char directory[] = "/tmp/lampo-console-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string base = std::string(directory) + "/";
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
  {
    Redirect out(1, pipeFds[1]);
    const dos::Handle nul = dos::openReadWrite("NUL");
    ASSERT_NE(nul, dos::kNoHandle);
    dos::Handle made = dos::kNoHandle;
    ASSERT_EQ(dos::createNew((base + "NEW.TXT").c_str(), made), dos::CreateResult::Created);
    const dos::Handle quick = dos::createWhereAbsent((base + "QUICK.TXT").c_str());
    ASSERT_NE(quick, dos::kNoHandle);
    dos::displayChar('a');
    EXPECT_EQ(dos::write(made, "new", 3), 3u);
    EXPECT_EQ(dos::write(quick, "quick", 5), 5u);
    EXPECT_EQ(dos::write(nul, "nul", 3), 3u);
    EXPECT_EQ(drain(pipeFds[0]), "");
    ::usleep(150000);
    EXPECT_EQ(dos::write(made, "!", 1), 1u);
    EXPECT_EQ(drain(pipeFds[0]), "a");
    const std::uint16_t date = (20 << 9) | (5 << 5) | 17, time = (13 << 11) | (14 << 5) | 8;
    EXPECT_TRUE(dos::setFileTime(quick, date, time));
    struct stat st;
    ASSERT_EQ(::fstat(quick, &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, dos::fromDosTime(date, time));
    dos::close(quick);
    dos::close(made);
    // The lowest free number comes again, now for a file that was there.
    const dos::Handle old = dos::openReadWrite((base + "NEW.TXT").c_str());
    ASSERT_EQ(old, std::min(made, quick)) << "the number is reused";
    dos::displayChar('b');
    EXPECT_EQ(dos::write(old, "old", 3), 3u);
    EXPECT_EQ(drain(pipeFds[0]), "b");
    dos::close(old);
    dos::close(nul);
    // The null device stays open for the next open of it.
    EXPECT_EQ(dos::create("nul"), nul);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  for (const char* name : {"NEW.TXT", "QUICK.TXT"}) ::unlink((base + name).c_str());
  ::rmdir(directory);
}

// The block is the main thread's: a read on another thread, however long
// the block has waited, leaves it for the main thread's next read.
TEST_F(Console, AReadOnAnyThreadLeavesTheBlockToTheMainThread) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_NONBLOCK), 0);
  {
    Redirect out(1, pipeFds[1]);
    const int nul = ::open("/dev/null", O_RDWR);
    dos::displayChar('w');
    ::usleep(150000);
    std::thread([nul] {
      char byte;
      EXPECT_EQ(dos::read(nul, &byte, 1).count, 0u);
    }).join();
    EXPECT_EQ(drain(pipeFds[0]), "");
    char byte;
    dos::read(nul, &byte, 1);
    EXPECT_EQ(drain(pipeFds[0]), "w");
    ::close(nul);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A block that could not be written is remembered, whatever is written
// after it: the run still ends as a failed write when every later block
// and the final flush go out. A full non-blocking pipe fails the write
// once; drained, it takes the rest.
TEST(ConsoleFailure, AnEarlyFailedBlockOutlivesLaterSuccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK) != 0) ::_exit(2);
        const std::string fill(65536, 'f');
        while (::write(pipeFds[1], fill.data(), fill.size()) > 0) {
        }
        Redirect out(1, pipeFds[1]);
        for (int i = 0; i < 5000; ++i) dos::displayChar('a');  // the first block fails
        const bool failedAtOnce = dos::consoleWriteFailed();
        drain(pipeFds[0]);
        for (int i = 0; i < 9000; ++i) dos::displayChar('b');  // two blocks go out
        const bool flushed = dos::flushConsole();
        const std::string got = drain(pipeFds[0]);
        const bool laterBytesArrived =
            got.size() >= 9000 && got.compare(got.size() - 9000, 9000, std::string(9000, 'b')) == 0;
        ::_exit(failedAtOnce && flushed && laterBytesArrived && dos::consoleWriteFailed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Console, ClosedInputEndsAtOnce) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  Redirect in(0, fd);
  ::close(fd);
  char buffer[8];
  EXPECT_EQ(dos::readKey(), -1);
  EXPECT_EQ(dos::readLine(buffer, 8), 0);
  ::close(0);
  EXPECT_EQ(dos::readKey(), -1);
  EXPECT_EQ(dos::readLine(buffer, 8), 0);
}

// A pseudo-terminal whose slave side can stand in for standard input.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  tcflag_t localFlags() const {
    struct termios t;
    return ::tcgetattr(slave_, &t) == 0 ? t.c_lflag : 0;
  }
  // True when the terminal echoed something within a short while.
  bool echoed() const {
    struct pollfd p = {master_, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Types `keys` on the terminal once a key read has taken it out of
// canonical mode, as a user would while the prompt waits.
std::thread typeWhenWaiting(const Terminal& tty, std::string keys) {
  return std::thread([&tty, keys] {
    for (int i = 0; i < 500 && (tty.localFlags() & ICANON); ++i) ::usleep(10000);
    (void)!::write(tty.master(), keys.data(), keys.size());
  });
}

TEST_F(Console, KeysOnATerminalComeAloneWithoutEcho) {
  Terminal tty;
  ASSERT_TRUE(tty.ok());
  tcflag_t before = tty.localFlags();
  ASSERT_TRUE(before & ICANON);
  ASSERT_TRUE(before & ECHO);
  Redirect in(0, tty.slave());
  std::thread typist = typeWhenWaiting(tty, "k");  // no line end follows
  EXPECT_EQ(dos::readKey(), 'k');
  typist.join();
  EXPECT_FALSE(tty.echoed());
  EXPECT_EQ(tty.localFlags(), before);
  typist = typeWhenWaiting(tty, "\r");  // Enter, as the pager waits for it
  EXPECT_EQ(dos::readKey(), '\r');
  typist.join();
  // Type-ahead on a terminal is thrown away.
  ASSERT_EQ(::write(tty.master(), "zz\n", 3), 3);
  ::usleep(50000);
  dos::flushTypeAhead();
  typist = typeWhenWaiting(tty, "q");
  EXPECT_EQ(dos::readKey(), 'q');
  typist.join();
}

// A break while a key is awaited on a terminal: the routine runs, the
// terminal gets its settings back, and the process ends by the signal.
TEST_F(Console, BreakDuringAKeyReadRestoresTheTerminal) {
  for (bool withRoutine : {true, false}) {
    Terminal tty;
    ASSERT_TRUE(tty.ok());
    tcflag_t before = tty.localFlags();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static int reportFd;
      reportFd = report[1];
      ::dup2(tty.slave(), 0);
      if (withRoutine) dos::installBreakHandler([] { (void)!::write(reportFd, "R", 1); });
      dos::readKey();
      ::_exit(0);
    }
    ::close(report[1]);
    // Wait until the child has the terminal in non-canonical mode.
    for (int i = 0; i < 500 && (tty.localFlags() & ICANON); ++i) ::usleep(10000);
    EXPECT_FALSE(tty.localFlags() & ICANON);
    ::kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(tty.localFlags(), before) << withRoutine;
    char c = 0;
    EXPECT_EQ(::read(report[0], &c, 1), withRoutine ? 1 : 0);
    ::close(report[0]);
  }
}

void breakRoutine() { (void)!::write(2, "break routine", 13); }

TEST(BreakHandler, RunsTheRoutineAndEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          dos::installBreakHandler(breakRoutine);
          ::raise(signal);
          ::_exit(0);
        },
        ::testing::KilledBySignal(signal), "break routine")
        << signal;
  }
}

TEST(BreakHandler, IgnoredBreaksAreDropped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dos::installBreakHandler(breakRoutine);
        dos::ignoreBreak(true);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        dos::ignoreBreak(false);
        ::_exit(7);
      },
      ::testing::ExitedWithCode(7), "^$");
  EXPECT_EXIT(
      {
        dos::installBreakHandler(breakRoutine);
        dos::ignoreBreak(true);
        dos::ignoreBreak(false);
        ::raise(SIGINT);
        ::_exit(7);
      },
      ::testing::KilledBySignal(SIGINT), "break routine");
}

TEST(Printer, OnlyTheRawBitIsRecorded) {
  std::uint8_t start = dos::getPrinterInfo();
  dos::setPrinterInfo(static_cast<std::uint8_t>(start | 0x20 | 0x01));
  EXPECT_EQ(dos::getPrinterInfo(), start | 0x20);
  dos::setPrinterInfo(static_cast<std::uint8_t>(start & ~0x20));
  EXPECT_EQ(dos::getPrinterInfo(), start & ~0x20);
  dos::setPrinterInfo(start);
}

}  // namespace
