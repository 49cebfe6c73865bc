// Moves end to end: a moved file goes only when the new archive holds its
// bytes; files of different directories that would become one member; and
// symbolic links as the files named. Each case runs on one thread and on
// four.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

constexpr long kMemberTime = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr long kYear2020 = 1577836800;
const char* const kThreads[] = {"1", "4"};

class MoveRunTest : public LampoRunTest {
 protected:
  RunResult runOn(const char* threads, const std::vector<std::string>& args) const {
    RunOptions options;
    options.env.push_back(std::string("LAMPO_THREADS=") + threads);
    return run(args, "", options);
  }
};

// A member that is kept (not older than its file) stands for the file only
// when it holds the same bytes, by size and CRC: otherwise the file stays,
// with no word and exit 0, as a file that was not stored.
TEST_P(MoveRunTest, AMovedFileGoesOnlyWhenTheArchiveHoldsItsBytes) {
  const std::string archived = "archived\n";
  const struct Case {
    const char* label;
    const char* command;
    std::string bytes;
    long time;
    bool replaced;
    bool deleted;
  } cases[] = {
      {"mu, older file edited", "mu", "my edit\n", kYear2020, false, false},
      {"mf, older file edited", "mf", "my edit\n", kYear2020, false, false},
      {"mu, edited within the member's tick", "mu", "archived, then edited\n", kMemberTime + 1, false, false},
      {"mf, same size within the tick", "mf", "ARCHIVED\n", kMemberTime + 1, false, false},
      {"mu, older file, the member's bytes", "mu", archived, kYear2020, false, true},
      {"mf, the member's bytes and tick", "mf", archived, kMemberTime + 1, false, true},
      {"mu, newer file", "mu", "my edit\n", kMemberTime + 2, true, true},
      {"m, older file", "m", "my edit\n", kYear2020, true, true},
  };
  arc::Member old = member("A.TXT", archived);
  dosStamp(kMemberTime, old.date, old.time);
  const std::string oldArchive = arc::build({old, member("B.TXT", "other")});
  for (const Case& c : cases) {
    for (const char* threads : kThreads) {
      SCOPED_TRACE(std::string(c.label) + ", " + threads + " threads");
      dir_.write("T.ARC", oldArchive);
      dir_.write("A.TXT", c.bytes);
      dir_.setTime("A.TXT", c.time);
      const RunResult r = runOn(threads, {c.command, "T", "A.TXT"});
      EXPECT_EQ(r.exitCode, 0);
      const std::string status = c.command[1] == 'f' ? "Freshening" : "Updating";
      EXPECT_EQ(r.out, banner() + status + " Archive: T.ARC\r\n" +
                           (c.replaced ? storedLine("Updating: ", "A.TXT", c.bytes.size()) : ""));
      const arc::Parsed p = archive();
      ASSERT_EQ(names(p), (std::vector<std::string>{"A.TXT", "B.TXT"}));
      EXPECT_EQ(p.members[0].data, c.replaced ? c.bytes : archived);
      if (c.deleted) {
        expectFiles({"T.ARC"});
      } else {
        expectFiles({"A.TXT", "T.ARC"});
        if (dir_.exists("A.TXT")) {
          EXPECT_EQ(dir_.read("A.TXT"), c.bytes);
        }
      }
      std::remove(dir_.file("A.TXT").c_str());
    }
  }
}

// Files of different directories that would be one member: the first in the
// order of the specifications (then of the search) is stored, each other is
// reported and ends the run with 1, and a move keeps it. The same file
// reached twice is no duplicate.
TEST_P(MoveRunTest, DuplicateNamesAreReportedAndTheFirstIsStored) {
  const struct Case {
    const char* label;
    std::vector<std::string> specs;
    std::vector<std::pair<std::string, std::string>> files;
    std::string stored;  // A.TXT's member
    std::vector<std::string> skipped;
    std::vector<std::string> moved;  // deleted by m
  } cases[] = {
      {"two directories", {"d1/*.*", "d2/*.*"},
       {{"d1/A.TXT", "one"}, {"d2/A.TXT", "two"}, {"d2/B.TXT", "bee"}},
       "one", {"d2/A.TXT"}, {"d1/A.TXT", "d2/B.TXT"}},
      {"the other order", {"d2/*.*", "d1/*.*"},
       {{"d1/A.TXT", "one"}, {"d2/A.TXT", "two"}, {"d2/B.TXT", "bee"}},
       "two", {"d1/A.TXT"}, {"d2/A.TXT", "d2/B.TXT"}},
      {"names that differ in case", {"d1/*.*", "d2/*.*", "d3/A.TXT"},
       {{"d1/a.txt", "one"}, {"d2/A.TXT", "two"}, {"d3/A.txt", "three"}, {"d2/B.TXT", "bee"}},
       "one", {"d2/A.TXT", "d3/A.TXT"}, {"d1/a.txt", "d2/B.TXT"}},
      {"a list file", {"@LIST"},
       {{"LIST", "@d2\r\nA.TXT\r\n@d1\r\nA.TXT\r\nB.TXT\r\n"}, {"d1/A.TXT", "one"}, {"d2/A.TXT", "two"},
        {"d1/B.TXT", "bee"}},
       "two", {"d1/A.TXT"}, {"d2/A.TXT", "d1/B.TXT"}},
      {"one file twice", {"d1/*.*", "d1/A.TXT", "D1/a.txt"},
       {{"d1/A.TXT", "one"}, {"d1/B.TXT", "bee"}},
       "one", {}, {"d1/A.TXT", "d1/B.TXT"}},
  };
  for (const Case& c : cases) {
    for (const char* command : {"a", "m"}) {
      for (const char* threads : kThreads) {
        SCOPED_TRACE(std::string(c.label) + ", " + command + ", " + threads + " threads");
        ScratchDir& d = dir_;
        for (const char* sub : {"d1", "d2", "d3"}) d.mkdir(sub);
        for (const auto& [path, bytes] : c.files) d.write(path, bytes);
        std::vector<std::string> args = {command, "T"};
        args.insert(args.end(), c.specs.begin(), c.specs.end());
        const RunResult r = runOn(threads, args);
        EXPECT_EQ(r.exitCode, c.skipped.empty() ? 0 : 1);
        std::string out = banner();
        for (const std::string& path : c.skipped) out += "LAMPO: Skipping duplicate name: " + path + "\r\n";
        out += "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.TXT", c.stored.size()) +
               storedLine("Adding:   ", "B.TXT", 3);
        EXPECT_EQ(r.out, out);
        const arc::Parsed p = archive();
        ASSERT_EQ(names(p), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        EXPECT_EQ(p.members[0].data, c.stored);
        for (const auto& [path, bytes] : c.files) {
          bool moved = false;
          for (const std::string& m : c.moved) moved = moved || m == path;
          EXPECT_EQ(d.exists(path), command[0] == 'a' || !moved) << path;
          std::remove(d.file(path).c_str());
        }
        std::remove(d.file("T.ARC").c_str());
      }
    }
  }
}

// Many pairs: the order of the specifications decides every one of them.
TEST_P(MoveRunTest, EveryPairOfManyComesFromTheFirstDirectory) {
  dir_.mkdir("d1");
  dir_.mkdir("d2");
  std::vector<std::string> members;
  std::string skipped, added;
  for (int i = 0; i < 51; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    dir_.write(std::string("d1/") + name, std::string("first ") + name);
    dir_.write(std::string("d2/") + name, std::string("second ") + name);
    members.push_back(name);
    skipped += std::string("LAMPO: Skipping duplicate name: d2/") + name + "\r\n";
    added += storedLine("Adding:   ", name, 12);
  }
  for (const char* threads : kThreads) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const RunResult r = runOn(threads, {"a", "T", "d1/*.*", "d2/*.*"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, banner() + skipped + "Creating Archive: T.ARC\r\n" + added);
    const arc::Parsed p = archive();
    ASSERT_EQ(names(p), members);
    for (const auto& m : p.members) EXPECT_EQ(m.data, "first " + m.name);
    std::remove(dir_.file("T.ARC").c_str());
  }
}

// A symbolic link named as a file is its target's bytes: stored, and then
// the link, which the archive now stands for, is deleted; the target stays.
TEST_P(MoveRunTest, ALinkedFileIsStoredAndItsLinkDeleted) {
  dir_.mkdir("store");
  for (const char* threads : kThreads) {
    SCOPED_TRACE(std::string(threads) + " threads");
    dir_.write("store/REAL.TXT", "linked bytes");
    ASSERT_EQ(::symlink("store/REAL.TXT", dir_.file("LINK.TXT").c_str()), 0);
    const RunResult r = runOn(threads, {"m", "T", "LINK.TXT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, banner() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "LINK.TXT", 12));
    const arc::Parsed p = archive();
    ASSERT_EQ(names(p), std::vector<std::string>{"LINK.TXT"});
    EXPECT_EQ(p.members[0].data, "linked bytes");
    expectFiles({"T.ARC", "store"});
    EXPECT_EQ(dir_.read("store/REAL.TXT"), "linked bytes");
    std::remove(dir_.file("T.ARC").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, MoveRunTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
