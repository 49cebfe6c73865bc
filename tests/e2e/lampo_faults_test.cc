// Failures during an update: a disk that fills, a damaged old archive, a
// file that cannot be read, a break signal. After each, the old archive is
// byte for byte as it was and no temporary file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

const std::string kArchiveError = "\r\nLAMPO: T.ARC - error in archive.\r\n";

class FaultTest : public LampoRunTest {
 protected:
  // The message of a full disk, naming the new archive or a file in tmp.
  void expectDiskFull(const RunResult& r) const {
    EXPECT_EQ(r.exitCode, 1);
    const std::regex message("\r\nLAMPO: Disk full file: C:(T\\.\\$\\$\\$|" + dir_.file("tmp") +
                             "/[0-9A-Fa-f]{8})\r\n$");
    EXPECT_TRUE(std::regex_search(r.out, message)) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  }
};

TEST_P(FaultTest, DiskFillingAnywhereLeavesTheOldArchive) {
  const std::string old = arc::build(
      {member("A.DAT", randomData(2000, 1), "first"), member("C.DAT", randomData(3000, 2), "third")},
      "archive comment", true);
  const std::string big = randomData(300000, 3);

  // The size of the complete new archive, from a run with room enough.
  long full = 0;
  {
    ScratchDir reference;
    reference.write("T.ARC", old);
    reference.write("BIG.DAT", big);
    RunOptions options;
    options.cwd = reference.path();
    const RunResult r = runProgram(GetParam()(), {"a", "T", "BIG.DAT"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    full = long(reference.read("T.ARC").size());
    ASSERT_GT(full, 305000);
  }

  const long limits[] = {1, 100, 6000, 40000, 100000, 200000, full - 100, full - 40, full - 1};
  for (const char* command : {"a", "m"}) {
    for (const long limit : limits) {
      SCOPED_TRACE(std::string(command) + " limit " + std::to_string(limit));
      dir_.write("T.ARC", old);
      dir_.write("BIG.DAT", big);
      RunOptions options;
      options.fileSizeLimit = limit;
      const RunResult r = run({command, "T", "BIG.DAT"}, "", options);
      expectDiskFull(r);
      EXPECT_EQ(dir_.read("T.ARC"), old);
      expectFiles({"BIG.DAT", "T.ARC"});
    }
  }
}

TEST_P(FaultTest, DiskFillingInTheCommentFile) {
  std::vector<arc::Member> list;
  for (int i = 0; i < 40; ++i) list.push_back(member("M" + std::to_string(100 + i), "", "note " + std::to_string(i)));
  const std::string old = arc::build(list, {}, true);
  dir_.write("T.ARC", old);
  dir_.write("Z.DAT", "new");
  RunOptions options;
  options.fileSizeLimit = 600;  // the members fit; a block of 32 comments does not
  const RunResult r = run({"a", "T", "Z.DAT"}, "", options);
  EXPECT_EQ(r.exitCode, 1);
  const std::regex message("\r\nLAMPO: Disk full file: C:" + dir_.file("tmp") + "/[0-9A-Fa-f]{8}\r\n$");
  EXPECT_TRUE(std::regex_search(r.out, message)) << r.out;
  EXPECT_EQ(dir_.read("T.ARC"), old);
  expectFiles({"T.ARC", "Z.DAT"});
}

// A member whose LZW stream outgrows its buffer at its turn needs the
// crunch overflow file (a worker's buffer holds any stream it encodes);
// where that file cannot be made, the run ends with the reason, and the old
// archive stays.
TEST_P(FaultTest, CrunchOverflowThatCannotBeMadeEndsTheRun) {
  const std::string old = arc::build({member("A.DAT", "kept")});
  dir_.write("T.ARC", old);
  dir_.write("BIG.DAT", randomData(300000, 5));
  RunOptions options;
  options.env = {"LAMPO_THREADS=1", "LAMPOTMP=" + dir_.file("none")};
  options.cwd = dir_.path();
  const RunResult r = runProgram(GetParam()(), {"a", "T", "BIG.DAT"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\nAdding:   BIG.DAT       squashing \r\n"
                              "LAMPO: Can't create: C:" + dir_.file("none") + "/\r\n");
  EXPECT_EQ(dir_.read("T.ARC"), old);
  expectFiles({"BIG.DAT", "T.ARC"});
}

TEST_P(FaultTest, DamagedOldArchiveIsAnErrorAndStaysAsItWas) {
  const auto a = member("A.DAT", "first member");
  const auto b = member("B.DAT", randomData(400, 9));
  const std::string whole = arc::members({a, b});
  const std::string bHeader = arc::header(b);
  const std::string aBytes = arc::header(a) + a.data;
  auto longer = b;
  const struct {
    const char* label;
    std::string bytes;
    bool damaged;
  } cases[] = {
      {"cut in a header", aBytes + bHeader.substr(0, 20), true},
      {"cut after the method byte", aBytes + bHeader.substr(0, 2), true},
      {"no end marker", whole, true},
      {"end marker cut", whole + "\x1A", true},
      {"member runs past the end", aBytes + bHeader + b.data.substr(0, 399) + std::string("\x1A\x00", 2), true},
      {"129 stray bytes", aBytes + std::string(129, 'j') + bHeader + b.data + std::string("\x1A\x00", 2), true},
      {"128 stray bytes", aBytes + std::string(128, 'j') + bHeader + b.data + std::string("\x1A\x00", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir_.write("Z.DAT", "new");
    const std::string banner = this->banner();
    const struct {
      std::vector<std::string> args;
      std::string before;  // what is printed before the error
    } commands[] = {
        {{"a", "T", "Z.DAT"}, "Updating Archive: T.ARC\r\n"},
        {{"d", "T", "A.DAT"}, "Updating Archive: T.ARC\r\nDeleting: A.DAT\r\n"},
        {{"c", "T", "Q.*"}, "Updating Archive: T.ARC\r\n"},
    };
    for (const auto& command : commands) {
      SCOPED_TRACE(command.args[0]);
      dir_.write("T.ARC", c.bytes);
      const RunResult r = run(command.args);
      if (c.damaged) {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, banner + command.before + kArchiveError);
        EXPECT_EQ(dir_.read("T.ARC"), c.bytes);
      } else {
        EXPECT_EQ(r.exitCode, 0);
        const arc::Parsed p = archive();
        EXPECT_EQ(names(p).size(), command.args[0] == "d" ? 1u : command.args[0] == "a" ? 3u : 2u);
      }
      expectFiles({"T.ARC", "Z.DAT"});
    }
    dir_.write("T.ARC", c.bytes);
    const RunResult r = run({"v", "T"});
    EXPECT_EQ(r.exitCode, c.damaged ? 1 : 0);
    EXPECT_EQ(r.out.size() >= kArchiveError.size() &&
                  r.out.compare(r.out.size() - kArchiveError.size(), kArchiveError.size(), kArchiveError) == 0,
              c.damaged);
  }
}

TEST_P(FaultTest, UnreadableFileIsPassedOverAndItsMemberStays) {
  std::string program = GetParam()();
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    // Permissions do not stop root: run as nobody.
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root without setpriv";
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    program = "/usr/bin/setpriv";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir_.file("tmp").c_str(), 0777), 0);
  }
  const std::string old = arc::build({member("X.DAT", "the old x")});
  const std::string y = randomData(100, 4);
  for (const char* command : {"a", "m"}) {
    SCOPED_TRACE(command);
    dir_.write("T.ARC", old);
    ASSERT_EQ(chmod(dir_.file("T.ARC").c_str(), 0666), 0);
    dir_.write("X.DAT", "new x that cannot be read");
    ASSERT_EQ(chmod(dir_.file("X.DAT").c_str(), 0), 0);
    dir_.write("Y.DAT", y);
    ASSERT_EQ(chmod(dir_.file("Y.DAT").c_str(), 0666), 0);

    std::vector<std::string> args = prefix;
    for (const char* a : {command, "T", "*.DAT"}) args.push_back(a);
    RunOptions options;
    options.cwd = dir_.path();
    options.env = {"LAMPOTMP=" + dir_.file("tmp")};
    const RunResult r = runProgram(program, args, options);
    EXPECT_EQ(r.exitCode, 1) << "a file was left out: " << r.err;
    EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\nLAMPO: Can't open: X.DAT\r\n" +
                         storedLine("Adding:   ", "Y.DAT", y.size()));
    const arc::Parsed p = archive();
    ASSERT_EQ(names(p), (std::vector<std::string>{"X.DAT", "Y.DAT"}));
    EXPECT_EQ(p.members[0].data, "the old x");
    EXPECT_TRUE(dir_.exists("X.DAT")) << "a file that was not stored is never deleted";
    EXPECT_EQ(dir_.exists("Y.DAT"), command[0] != 'm');
    chmod(dir_.file("X.DAT").c_str(), 0600);
  }
}

TEST_P(FaultTest, BreakWhileAddingRemovesTheTemporaryFiles) {
  const std::string old = arc::build({member("A.DAT", "kept"), member("Z.DAT", "after")}, "note", true);
  dir_.write("BIG.DAT", randomData(6 << 20, 5));
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(std::to_string(signal) + (exists ? " update" : " create"));
      if (exists) dir_.write("T.ARC", old);
      RunOptions options;
      // The name is a write of its own: wait for it, so the break comes while
      // the member is being encoded.
      options.signalWhen = "Adding:   BIG.DAT";
      options.signal = signal;
      const RunResult r = run({"a", "T", "BIG.DAT"}, "", options);
      EXPECT_EQ(r.termSignal, signal) << r.out;
      EXPECT_NE(r.out.find("Adding:   BIG.DAT"), std::string::npos);
      EXPECT_EQ(r.out.find("done."), std::string::npos) << "the member was not finished";
      if (exists) {
        EXPECT_EQ(dir_.read("T.ARC"), old);
        expectFiles({"BIG.DAT", "T.ARC"});
        std::remove(dir_.file("T.ARC").c_str());
      } else {
        expectFiles({"BIG.DAT"});
      }
    }
  }
}

// A kill cannot be caught: the uniquely named temporary files are already
// off their directory, so none is left to become a member of the next run.
TEST_P(FaultTest, KillLeavesNoUniqueTemporaryFile) {
  dir_.write("BIG.DAT", randomData(6 << 20, 5));
  RunOptions options;
  options.signalWhen = "Adding:   BIG.DAT";
  options.signal = SIGKILL;
  const RunResult r = run({"a", "T", "BIG.DAT"}, "", options);
  EXPECT_EQ(r.termSignal, SIGKILL) << r.out;
  for (const std::string& name : dir_.list()) {
    EXPECT_TRUE(name == "BIG.DAT" || name == "T.$$$" || name == "tmp") << "left behind: " << name;
  }
  EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
  const RunResult next = run({"a", "T"});
  EXPECT_EQ(next.exitCode, 0) << next.out;
  EXPECT_EQ(names(archive()), std::vector<std::string>{"BIG.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Builds, FaultTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
