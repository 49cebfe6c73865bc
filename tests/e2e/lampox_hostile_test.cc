// LAMPOX with archives from other tools and hostile output paths: a squeezed
// member whose end code is cut off, archives beyond 4 GiB, the archive as a
// member's output, FIFOs, directories and links at output paths, control
// characters in names, and standard output or the printer failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

std::string signOn() { return storedText("extractor/texts.txt", "SignOn"); }

class Hostile : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    if (options.timeoutSeconds == 60) options.timeoutSeconds = 20;
    return runProgram(lampoxPath(), args, options);
  }
  void archive(const std::string& name, const ArcBuilder& b) { dir.write(name, b.bytes()); }
  RunOptions cwdOptions() const {
    RunOptions options;
    options.cwd = dir.path();
    return options;
  }
  // The leak check of a sanitized build cannot run under strace.
  RunOptions tracedOptions() const {
    RunOptions options = cwdOptions();
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    return options;
  }
  ScratchDir dir;
  const std::string head = signOn();
};

// Symbols D C B A (in that order of first use) and the end code get the
// codes 00 01 10 110 111: 32 times "DCBA" and "DDD" take 294 bits, so two bits of the end code close one byte
// and its last bit is alone in the next: that byte is left out, as another
// archiver does.
TEST_F(Hostile, SqueezedMemberWithItsEndCodeCutOffEndsAtItsSize) {
  std::string content;
  for (int i = 0; i < 32; ++i) content += "DCBA";
  content += "DDD";
  std::string data = squeezeBalanced(content);
  ASSERT_EQ(data.size(), 2 + 4 * 4 + 38u);  // four nodes, 297 bits
  data.pop_back();
  ArcBuilder b;
  b.member({4, "CUT.TXT", data, std::uint32_t(content.size()), crcOf(content)})
      .stored("NEXT.TXT", "after the cut member\r\n")
      .squeezed("LAST.TXT", "squeezed as usual")
      .end();
  archive("T.ARC", b);
  const RunResult r = run({"T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\nunSqueezing: CUT.TXT\r\n Extracting: NEXT.TXT\r\n"
                          "unSqueezing: LAST.TXT\r\n");
  EXPECT_EQ(dir.read("CUT.TXT"), content);
  EXPECT_EQ(dir.read("NEXT.TXT"), "after the cut member\r\n");
  EXPECT_EQ(dir.read("LAST.TXT"), "squeezed as usual");
}

// Members one after another past 4 GiB, the data left as holes.
TEST_F(Hostile, ArchiveBeyondFourGigabytesIsWalkedToItsEnd) {
  const std::uint32_t kHuge = 0xFFFFFF00u;
  const std::uint32_t kLarge = 0x10000000u;
  ArcBuilder front;
  front.stored("A.TXT", "a").member({2, "HUGE.DAT", "", kHuge, 0, dosDate(1990, 6, 15), dosTime(12, 30, 44),
                                     kNameFill, true, kHuge});
  ArcBuilder middle;
  middle.member({2, "LARGE.DAT", "", kLarge, 0, dosDate(1990, 6, 15), dosTime(12, 30, 44), kNameFill, true, kLarge});
  ArcBuilder back;
  back.stored("C.TXT", "beyond four gigabytes").end();
  const int fd = ::open(dir.file("BIG.ARC").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string parts[] = {front.bytes(), middle.bytes(), back.bytes()};
  const off_t offsets[] = {0, off_t(front.bytes().size()) + kHuge,
                           off_t(front.bytes().size()) + kHuge + off_t(middle.bytes().size()) + kLarge};
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(::pwrite(fd, parts[i].data(), parts[i].size(), offsets[i]), ssize_t(parts[i].size()));
  // Inside LARGE.DAT's data, where a walk whose positions stop at 32 bits
  // would land again and again.
  const std::string decoy = ArcBuilder().stored("DECOY", std::string(64, 'd')).bytes();
  ASSERT_EQ(::pwrite(fd, decoy.data(), decoy.size(), 0xFFFFFFFFll), ssize_t(decoy.size()));
  ::close(fd);

  const RunResult listed = run({"-v", "BIG"});
  EXPECT_FALSE(listed.timedOut);
  EXPECT_EQ(listed.exitCode, 0);
  std::size_t at = 0;
  for (const char* name : {"\r\nA.TXT ", "\r\nHUGE.DAT ", "\r\nLARGE.DAT ", "\r\nC.TXT "}) {
    const std::size_t found = listed.out.find(name, at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found + 1;
  }
  EXPECT_EQ(listed.out.find("error in archive"), std::string::npos);
  EXPECT_EQ(listed.out.find("DECOY"), std::string::npos);

  const RunResult extracted = run({"BIG", "C.TXT"});
  EXPECT_FALSE(extracted.timedOut);
  EXPECT_EQ(extracted.exitCode, 0);
  EXPECT_EQ(extracted.out, head + "\r\nSearching: BIG.ARC\r\n Extracting: C.TXT\r\n");
  EXPECT_EQ(dir.read("C.TXT"), "beyond four gigabytes");
}

TEST_F(Hostile, TheArchivesOfTheRunAreNeverOutputs) {
  ArcBuilder self;
  self.stored("SELF.ARC", "would destroy the archive").stored("OTHER.ARC", "and this one").stored("OK.TXT", "ok").end();
  archive("SELF.ARC", self);
  archive("OTHER.ARC", ArcBuilder().stored("X.TXT", "x").end());
  const std::string before = dir.read("SELF.ARC");
  const RunResult r = run({"-r", "*"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: OTHER.ARC\r\n Extracting: X.TXT\r\n"
                          "\r\nUnarcing: SELF.ARC\r\n Extracting: SELF.ARC\r\nLAMPOX: Can't create: SELF.ARC\r\n"
                          " Extracting: OTHER.ARC\r\nLAMPOX: Can't create: OTHER.ARC\r\n Extracting: OK.TXT\r\n");
  EXPECT_EQ(dir.read("SELF.ARC"), before);
  EXPECT_EQ(dir.read("OK.TXT"), "ok");
  // Under another case and through a hard link it is the same file.
  ASSERT_EQ(::link(dir.file("SELF.ARC").c_str(), dir.file("HARD.ARC").c_str()), 0);
  archive("LINKS.ARC", ArcBuilder().stored("hard.arc", "through the link").stored("links.arc", "lower case").end());
  const std::string links = dir.read("LINKS.ARC");
  const RunResult linked = run({"-r", "?????.ARC", "*.ARC"});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_EQ(linked.out, head + "\r\nSearching: HARD.ARC\r\n"
                               " Extracting: SELF.ARC\r\nLAMPOX: Can't create: SELF.ARC\r\n"
                               " Extracting: OTHER.ARC\r\nLAMPOX: Can't create: OTHER.ARC\r\n"
                               "\r\nSearching: LINKS.ARC\r\n Extracting: hard.arc\r\nLAMPOX: Can't create: hard.arc\r\n"
                               " Extracting: links.arc\r\nLAMPOX: Can't create: links.arc\r\n"
                               "\r\nSearching: OTHER.ARC\r\n\r\nSearching: SELF.ARC\r\n"
                               " Extracting: SELF.ARC\r\nLAMPOX: Can't create: SELF.ARC\r\n"
                               " Extracting: OTHER.ARC\r\nLAMPOX: Can't create: OTHER.ARC\r\n");
  EXPECT_EQ(dir.read("SELF.ARC"), before);
  EXPECT_EQ(dir.read("LINKS.ARC"), links);
  // Read through a symbolic link, the archive is the file the link leads to.
  ASSERT_EQ(::symlink("SELF.ARC", dir.file("LNK.ARC").c_str()), 0);
  const RunResult through = run({"-r", "LNK"});
  EXPECT_EQ(through.exitCode, 1);
  EXPECT_EQ(through.out, head + "\r\nUnarcing: LNK.ARC\r\n Extracting: SELF.ARC\r\nLAMPOX: Can't create: SELF.ARC\r\n"
                                " Extracting: OTHER.ARC\r\n Extracting: OK.TXT\r\n");
  EXPECT_EQ(dir.read("SELF.ARC"), before);
}

TEST_F(Hostile, FifosDevicesAndDirectoriesAtOutputPathsCannotBeCreated) {
  const std::string big(70000, 'f');
  archive("T.ARC", ArcBuilder().stored("SMALL.FIF", "small").stored("BIG.FIF", big).stored("SUB", "dir").end());
  ASSERT_EQ(::mkfifo(dir.file("SMALL.FIF").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(dir.file("big.fif").c_str(), 0644), 0);
  dir.mkdir("sub");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "T"}, {"T"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = run(args);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: SMALL.FIF\r\nLAMPOX: Can't create: SMALL.FIF\r\n"
                            " Extracting: BIG.FIF\r\nLAMPOX: Can't create: BIG.FIF\r\n"
                            " Extracting: SUB\r\nLAMPOX: Can't create: SUB\r\n");
  }
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("big.fif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"SMALL.FIF", "T.ARC", "big.fif", "sub"}));
}

TEST_F(Hostile, LinkAtOutputPathIsAnExistingFileReplacedNeverFollowed) {
  archive("T.ARC", ArcBuilder().stored("L.TXT", "member").stored("D.TXT", "dangling").end());
  dir.write("target", "outside");
  ASSERT_EQ(::symlink("target", dir.file("L.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.file("D.TXT").c_str()), 0);
  const std::string ask = "Warning!  file L.TXT already exists!  overwrite (y/n)? ";
  const std::string askD = "Warning!  file D.TXT already exists!  overwrite (y/n)? ";
  RunOptions no;
  no.input = "nn";
  const RunResult kept = run({"T"}, no);
  EXPECT_EQ(kept.exitCode, 0);
  EXPECT_EQ(kept.out, head + "\r\nUnarcing: T.ARC\r\n" + ask + "n\r\nL.TXT not extracted.\r\n" + askD +
                          "n\r\nD.TXT not extracted.\r\n");
  char target[64] = {};
  ASSERT_GT(::readlink(dir.file("D.TXT").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), "missing");

  // -n: a link carries no date of its own that could be newer.
  const RunResult newer = run({"-n", "T", "D.TXT"});
  EXPECT_EQ(newer.out, head + "\r\nSearching: T.ARC\r\n Extracting: D.TXT\r\n");

  RunOptions yes;
  yes.input = "y";
  const RunResult replaced = run({"T", "L.TXT"}, yes);
  EXPECT_EQ(replaced.exitCode, 0);
  EXPECT_EQ(replaced.out, head + "\r\nSearching: T.ARC\r\n" + ask + "y\r\n Extracting: L.TXT\r\n");
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("L.TXT").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("L.TXT"), "member");
  EXPECT_EQ(dir.read("D.TXT"), "dangling");
  EXPECT_EQ(dir.read("target"), "outside");
  EXPECT_FALSE(dir.exists("missing"));
}

TEST_F(Hostile, ControlCharactersInNamesAreShownAsQuestionMarks) {
  const std::string name = "\x1b[31mR\x07.\x7f";
  archive("T.ARC", ArcBuilder().stored(name, "red").member({2, "BAD\x1b", "x", 1, 0x4242}).end());
  for (const char* option : {"-v", "-t"}) {
    SCOPED_TRACE(option);
    const RunResult r = run({option, "T"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    EXPECT_NE(r.out.find("?[31mR?.?"), std::string::npos);
  }
  const RunResult tested = run({"-t", "T"});
  EXPECT_EQ(tested.out, head + "\r\nSearching: T.ARC\r\nTesting: ?[31mR?.?     Ok\r\n"
                               "Testing: BAD?          LAMPOX:  Warning!  file BAD? fails CRC check.\r\n"
                               "\r\nT.ARC has errors.\r\n");
  const RunResult archiver = runProgram(lampoPath(), {"v", "T"}, cwdOptions());
  EXPECT_EQ(archiver.exitCode, 0);
  EXPECT_EQ(archiver.out.find('\x1b'), std::string::npos);
  EXPECT_NE(archiver.out.find("\r\n?[31mR?.?  "), std::string::npos);
}

// The script form: a member to a full standard output or a failing printer
// is a full disk, never a cut file with exit 0.
TEST_F(Hostile, FailedWritesToStandardOutputAndThePrinterEndTheRun) {
  const std::string data(200000, 's');
  archive("T.ARC", ArcBuilder().packed("SQ.TXT", data).end());
  const std::string command = "cd '" + dir.path() + "' && env -i TZ=UTC '" + lampoxPath() +
                              "' -Q -c T SQ.TXT > /dev/full; echo $? > rc";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.read("rc"), "7\n");
  // A listing or a test that cannot be shown fails too; quiet, nothing is
  // written and nothing fails.
  const struct {
    std::string program, args, rc;
  } shown[] = {{lampoxPath(), "-v T", "7\n"}, {lampoxPath(), "-t T", "7\n"},
               {lampoxPath(), "-Q -t T", "0\n"}, {lampoPath(), "v T", "1\n"}, {lampoPath(), "-Q v T", "0\n"}};
  for (const auto& c : shown) {
    SCOPED_TRACE(c.args);
    const std::string line = "cd '" + dir.path() + "' && env -i TZ=UTC '" + c.program + "' " + c.args +
                             " > /dev/full; echo $? > rc";
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(dir.read("rc"), c.rc);
  }

  RunOptions printer;
  printer.env = {"LAMPO_PRINTER=/dev/full"};
  const RunResult printed = run({"-p", "T"}, printer);
  EXPECT_EQ(printed.exitCode, 7);
  EXPECT_EQ(printed.out, head + "\r\nUnarcing: T.ARC\r\n un-Packing: <to printer> SQ.TXT\r\n"
                                "\r\nLAMPOX: Disk full file: <to printer> SQ.TXT\r\n");
  // An empty member writes only the form feed after it: that fails too.
  archive("E.ARC", ArcBuilder().stored("E.TXT", "").end());
  const RunResult feed = run({"-p", "E"}, printer);
  EXPECT_EQ(feed.exitCode, 7);
  EXPECT_EQ(feed.out, head + "\r\nUnarcing: E.ARC\r\n Extracting: <to printer> E.TXT\r\n"
                             "\r\nLAMPOX: Disk full file: <to printer> E.TXT\r\n");
}

// ---- Scale: system calls counted with strace, when it is installed.

// A program whose standard output is a non-blocking pipe, full when
// `fullUntilAsked` says so until the program waits for its answer: the
// messages before the question fail to go out, everything after it goes
// out whole. Returns the exit code, -1 when the run could not be made.
int runWithOutputFailingOnce(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& answer, bool fullUntilAsked) {
  int out[2], in[2];
  if (::pipe2(out, O_NONBLOCK | O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return -1;
  const std::string fill(4096, 'f');
  if (fullUntilAsked) {
    while (::write(out[1], fill.data(), fill.size()) > 0) {
    }
    while (::write(out[1], "f", 1) > 0) {
    }
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TZ=UTC"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The main thread waits in read(0): the question has been written (or
  // has failed to be).
  const std::string syscallFile = "/proc/" + std::to_string(pid) + "/syscall";
  for (int wait = 0; wait < 2000; ++wait) {
    std::FILE* f = std::fopen(syscallFile.c_str(), "r");
    char line[64] = {};
    const bool read = f != nullptr && std::fgets(line, sizeof line, f) != nullptr;
    if (f != nullptr) std::fclose(f);
    if (read && std::string(line).rfind("0 0x0 ", 0) == 0) break;
    ::usleep(10000);
  }
  char chunk[65536];
  while (::read(out[0], chunk, sizeof chunk) > 0) {
  }
  (void)!::write(in[1], answer.data(), answer.size());
  ::close(in[1]);
  int status = 0;
  for (;;) {
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno != EAGAIN) break;
      ::usleep(1000);
    }
  }
  ::close(out[0]);
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Messages that could not be written before a question, with everything
// after it written out: the run still ends as a failed write (lampox 7,
// lampo 1) and does its work; with the pipe drained from the start it ends
// as a success.
TEST_F(Hostile, AnEarlyFailedConsoleWriteEndsTheRunAsAFailedWrite) {
  const struct {
    const char* title;
    std::string program;
    std::vector<std::string> args;
    int failedWrite;
  } runs[] = {
      {"lampox at the overwrite question", lampoxPath(), {"T"}, 7},
      {"lampo at the comment prompt", lampoPath(), {"ac", "NEW", "B.TXT"}, 1},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.title);
    for (const bool full : {true, false}) {
      archive("T.ARC", ArcBuilder().stored("A.TXT", "new\r\n").end());
      dir.write("A.TXT", "old\r\n");
      dir.write("B.TXT", "to add\r\n");
      if (dir.exists("NEW.ARC")) ::unlink(dir.file("NEW.ARC").c_str());
      EXPECT_EQ(runWithOutputFailingOnce(r.program, r.args, dir.path(), "y\n", full), full ? r.failedWrite : 0)
          << (full ? "failed once" : "never failed");
      if (r.program == lampoxPath())
        EXPECT_EQ(dir.read("A.TXT"), "new\r\n");
      else
        EXPECT_TRUE(dir.exists("NEW.ARC"));
    }
  }
}

const char* const kStrace = "/usr/bin/strace";

ArcBuilder manyMembers(int count) {
  ArcBuilder b;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.TXT", i);
    b.stored(name, "one line\r\n");
  }
  return b.end();
}

// Lines of an strace log that record `call` (a name and its opening
// parenthesis, with the first argument if it matters).
std::size_t callsIn(const std::string& log, const std::string& call) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = log.find(call, at)) != std::string::npos; ++at) ++count;
  return count;
}

TEST_F(Hostile, ExtractingThousandsOfMembersReadsTheDirectoryOnlyAFewTimes) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  archive("MANY.ARC", manyMembers(8000));
  dir.mkdir("out");
  // Only the traced calls stop the program (a filter in the kernel), so the
  // run costs about what it costs untraced, also on a busy machine.
  const RunResult r = runProgram(kStrace, {"-f", "--seccomp-bpf", "-o", dir.file("trace"), "-e", "trace=getdents64",
                                           lampoxPath(), "-Q", "-r", "MANY", "out/"},
                                 tracedOptions());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dir.list("out").size(), 8000u);
  EXPECT_EQ(dir.read("out/F07999.TXT"), "one line\r\n");
  // Each read of the full directory takes several calls; one scan per member
  // would take tens of thousands.
  EXPECT_LT(callsIn(dir.read("trace"), "getdents64("), 200u);
}

TEST_F(Hostile, ListingThousandsOfMembersWritesInBlocks) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  archive("MANY.ARC", manyMembers(8000));
  const RunResult plain = run({"-v", "MANY"});
  const RunResult r = runProgram(kStrace, {"-f", "--seccomp-bpf", "-o", dir.file("trace"), "-e", "trace=write",
                                           lampoxPath(), "-v", "MANY"},
                                 tracedOptions());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_GT(r.out.size(), 400000u);
  EXPECT_LE(callsIn(dir.read("trace"), "write(1,"), r.out.size() / 4096 + 2);
}

}  // namespace
}  // namespace lampo::test
