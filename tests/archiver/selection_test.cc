// File selection: specifications, list files, exclusions, limits, the sort,
// the spill file and its window, and the files read ahead from the table.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "archiver/parallel_encoding.h"
#include "compress/build_config.h"
#include "platform/dos.h"
#include "tests/archiver/driver_support.h"
#include "tests/support/arc_builder.h"
#include "tests/support/rng.h"

namespace lampo::archiver::test {
namespace {

class SelectionTest : public ArchiverFixture {
 protected:
  void SetUp() override {
    ArchiverFixture::SetUp();
    setArchiveName(run_->names, "SAVE");
  }

  void makeFiles(const std::string& prefix, int count, const std::string& dir = "") {
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%03d.C", prefix.c_str(), i);
      scratch_.write(dir.empty() ? name : dir + "/" + name, "x");
    }
  }

  // A run of its own for the next selection, as the fixture makes one.
  void freshRun() {
    closeFileTable(run_->selection);
    run_ = std::make_unique<UpdateRun>();
    copyPath(run_->names.tempDirectory, "./");
    setArchiveName(run_->names, "SAVE");
  }

  void specs(std::vector<std::string> given) {
    stored_ = std::move(given);
    run_->names.fileSpecs.clear();
    for (const std::string& s : stored_) run_->names.fileSpecs.push_back(s.c_str());
  }

  // Every entry handed out, as its path; nothing and blanked entries as "-".
  std::vector<std::string> handOut() {
    std::vector<std::string> names;
    for (std::size_t i = fileCount(run_->selection); i > 0; --i) {
      FileEntry* entry = nextFileEntry(run_->selection);
      if (entry == nullptr || entry->name[0] == '\0') {
        names.push_back("-");
        continue;
      }
      char path[2 * kPathSize];
      entryPath(run_->selection, *entry, path);
      names.push_back(path);
    }
    return names;
  }

  std::vector<std::string> stored_;
};

TEST_F(SelectionTest, SortsByNameAndKeepsEachDirectory) {
  scratch_.mkdir("SRC");
  scratch_.write("ZED.C", "x");
  scratch_.write("MAIN.C", "x");
  scratch_.write("SRC/ALPHA.C", "x");
  scratch_.write("SRC/ALPHA.H", "x");
  specs({"*.C", "src\\*.*"});
  selectFiles(*run_);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"src/ALPHA.C", "src/ALPHA.H", "MAIN.C", "ZED.C"}));
}

// Two runs at once: each leaves out its own archive and its temporary
// name, and neither's options reach the other.
TEST_F(SelectionTest, RunsSideBySideKeepTheirOwnNamesAndOptions) {
  for (const char* name : {"ONE.ARC", "ONE.$$$", "TWO.ARC", "TWO.$$$", "X.C"}) scratch_.write(name, "x");
  auto other = std::make_unique<UpdateRun>();
  copyPath(other->names.tempDirectory, "./");
  setArchiveName(other->names, "TWO");
  other->names.fileSpecs = {"*.*"};
  setArchiveName(run_->names, "ONE");
  specs({"*.*"});
  run_->options.moveSources = true;
  selectFiles(*run_);
  selectFiles(*other);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"TWO.$$$", "TWO.ARC", "X.C"}));
  EXPECT_TRUE(run_->selection.writeBack);
  std::swap(run_, other);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"ONE.$$$", "ONE.ARC", "X.C"}));
  EXPECT_FALSE(run_->selection.writeBack) << "the other run's move";
  closeFileTable(other->selection);
}

TEST_F(SelectionTest, SizeFlagsFollowTheThresholds) {
  struct Case {
    const char* name;
    std::size_t size;
    bool large, veryLarge;
  } cases[] = {
      {"A.C", 12799, false, false},
      {"B.C", 12800, true, false},
      {"C.C", 60415, true, false},
      {"D.C", 60416, true, true},
  };
  for (const Case& c : cases) scratch_.write(c.name, std::string(c.size, 'x'));
  specs({"*.C"});
  selectFiles(*run_);
  for (const Case& c : cases) {
    FileEntry* entry = nextFileEntry(run_->selection);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, c.name);
    EXPECT_EQ(entry->large(), c.large) << c.name;
    EXPECT_EQ(entry->veryLarge(), c.veryLarge) << c.name;
  }
}

TEST_F(SelectionTest, SpillFileHoldsWholeBlocksBeyondSixtyFourEntries) {
  struct Case {
    int files;
    bool spilled;
    std::int64_t size;
  } cases[] = {{64, false, 0}, {65, true, 1792}, {129, true, 2688}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    lampo::test::ScratchDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (int i = 0; i < c.files; ++i) dir.write("F" + std::to_string(1000 + i) + ".C", "x");
    run_->options.fixedTempNames = true;
    setTempNames(run_->temps, run_->options, run_->names);
    specs({"*.C"});
    selectFiles(*run_);
    EXPECT_EQ(fileCount(run_->selection), std::size_t(c.files));
    EXPECT_EQ(run_->temps.spillFile.handle != dos::kNoHandle, c.spilled);
    EXPECT_EQ(dir.exists("$LAMPO.FIL"), c.spilled);
    if (c.spilled) {
      struct stat st;
      ASSERT_EQ(stat("$LAMPO.FIL", &st), 0);
      EXPECT_EQ(st.st_size, c.size);
    }
    // Every file comes out once, in order, across the window's blocks.
    std::vector<std::string> names = handOut();
    ASSERT_EQ(names.size(), std::size_t(c.files));
    for (int i = 0; i < c.files; ++i) EXPECT_EQ(names[i], "F" + std::to_string(1000 + i) + ".C");
    closeFileTable(run_->selection);
    EXPECT_FALSE(dir.exists("$LAMPO.FIL"));
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
}

// A look ahead sees the block after the window too, as the entries come
// later, a duplicate across the blocks' border included.
TEST_F(SelectionTest, PeekSeesTheNextBlockOfTheSpillFile) {
  for (int i = 0; i < 140; ++i) scratch_.write("F" + std::to_string(1000 + i) + ".C", "x");
  setTempNames(run_->temps, run_->options, run_->names);
  // F1063.C is the 64th entry and, named again, the 65th.
  specs({"*.C", "F1063.C"});
  selectFiles(*run_);
  ASSERT_EQ(fileCount(run_->selection), 141u);
  ASSERT_NE(run_->temps.spillFile.handle, dos::kNoHandle);
  const auto peekName = [this](std::size_t ahead) -> std::string {
    const FileEntry* entry = peekFileEntry(run_->selection, ahead);
    if (entry == nullptr) return "-";
    char path[2 * kPathSize];
    entryPath(run_->selection, *entry, path);
    return path;
  };
  // From the start of a window and from within one.
  std::vector<std::string> seen;
  EXPECT_EQ(peekableEntries(run_->selection), 128u);
  for (std::size_t ahead = 0; ahead < 128; ++ahead) seen.push_back(peekName(ahead));
  EXPECT_EQ(peekName(128), "-");
  const std::vector<std::string> names = handOut();
  ASSERT_EQ(names[64], "-");
  EXPECT_EQ(seen, std::vector<std::string>(names.begin(), names.begin() + 128));

  rewindFileTable(run_->selection);
  for (int i = 0; i < 70; ++i) nextFileEntry(run_->selection);
  EXPECT_EQ(peekableEntries(run_->selection), 58u + 64u);
  EXPECT_EQ(peekName(0), names[70]);
  EXPECT_EQ(peekName(57), names[127]);
  EXPECT_EQ(peekName(58), names[128]);
  EXPECT_EQ(peekName(70), names[140]);
  closeFileTable(run_->selection);
}

TEST_F(SelectionTest, SpillFileGetsAUniqueNameInTheTemporaryDirectory) {
  scratch_.mkdir("TMPDIR");
  copyPath(run_->names.tempDirectory, "TMPDIR/");
  setTempNames(run_->temps, run_->options, run_->names);
  makeFiles("U", 70);
  specs({"*.C"});
  selectFiles(*run_);
  // Named in the temporary directory, and gone from it while still in use.
  const std::string name = run_->temps.spillFile.name;
  ASSERT_EQ(name.size(), 15u);
  EXPECT_EQ(name.substr(0, 7), "TMPDIR/");
  EXPECT_NE(run_->temps.spillFile.handle, dos::kNoHandle);
  EXPECT_TRUE(scratch_.list("TMPDIR").empty());
  closeFileTable(run_->selection);
  EXPECT_TRUE(scratch_.list("TMPDIR").empty());
}

// Blanks made during the add pass reach the post-pass through the spill file.
TEST_F(SelectionTest, WriteBackCarriesBlanksToThePostPass) {
  makeFiles("W", 130);
  run_->options.moveSources = true;
  setTempNames(run_->temps, run_->options, run_->names);
  specs({"*.C"});
  selectFiles(*run_);
  std::vector<int> blanked = {0, 63, 64, 100, 129};
  for (std::size_t i = 0; i < fileCount(run_->selection); ++i) {
    FileEntry* entry = nextFileEntry(run_->selection);
    ASSERT_NE(entry, nullptr);
    for (int b : blanked)
      if (std::size_t(b) == i) entry->name[0] = '\0';
  }
  rewindFileTable(run_->selection);
  int handedOut = 0;
  for (std::size_t i = 0; i < fileCount(run_->selection); ++i) {
    FileEntry* entry = nextFileEntry(run_->selection);
    if (entry != nullptr && entry->name[0] != '\0') ++handedOut;
  }
  EXPECT_EQ(handedOut, 130 - int(blanked.size()));
}

TEST_F(SelectionTest, OverlappingSpecificationsStoreAFileOnce) {
  scratch_.write("MAIN.C", "x");
  scratch_.write("UTIL.C", "x");
  specs({"*.C", "MAIN.C"});
  selectFiles(*run_);
  EXPECT_EQ(fileCount(run_->selection), 3u);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"MAIN.C", "-", "UTIL.C"}));
  // The post-pass sees the duplicate blanked, so it is not deleted twice.
  rewindFileTable(run_->selection);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"MAIN.C", "-", "UTIL.C"}));
}

// A file reached by two specifications is handed out under the path of the
// first, however many names share the sort.
TEST_F(SelectionTest, FileReachedTwiceIsHandedOutByTheFirstSpecification) {
  makeFiles("S", 60);
  specs({"*.C", "./*.C"});
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d.C", i);
    expected.insert(expected.end(), {name, "-"});
  }
  EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }), "");
  EXPECT_EQ(handOut(), expected);
}

// The first given is handed out; the other is reported and left out.
TEST_F(SelectionTest, SameNameInTwoDirectoriesIsHandedOutOnce) {
  scratch_.mkdir("ONE");
  scratch_.mkdir("TWO");
  scratch_.write("ONE/UTIL.C", "1");
  scratch_.write("TWO/UTIL.C", "2");
  for (const auto& [given, first, other] :
       {std::tuple{std::vector<std::string>{"ONE/UTIL.C", "TWO/UTIL.C"}, "ONE/UTIL.C", "TWO/UTIL.C"},
        std::tuple{std::vector<std::string>{"TWO/*.C", "ONE/*.C"}, "TWO/UTIL.C", "ONE/UTIL.C"}}) {
    SCOPED_TRACE(first);
    freshRun();
    specs(given);
    EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }),
              std::string("LAMPO: Skipping duplicate name: ") + other + "\r\n");
    EXPECT_TRUE(run_->messages.filesLeftOut);
    EXPECT_EQ(handOut(), std::vector<std::string>{first});
  }
}

TEST_F(SelectionTest, ListFileDirectoryLinesNameTheDirectory) {
  scratch_.mkdir("src");
  scratch_.mkdir("inc");
  scratch_.write("src/A.C", "x");
  scratch_.write("src/B.C", "x");
  scratch_.write("inc/A.H", "x");
  std::string root = scratch_.path();
  // The first directory line overwrites the list file's own slot; a later
  // one takes a new slot, so earlier names keep their directory.
  scratch_.write("LIST", "@C:" + root + "/SRC\r\nA.C\r\nb.c\r\n@C:" + root + "/INC/\r\nA.H\r\n");
  specs({"@LIST"});
  selectFiles(*run_);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"C:" + root + "/SRC/A.C", "C:" + root + "/INC/A.H",
                                                 "C:" + root + "/SRC/B.C"}));
}

TEST_F(SelectionTest, ExcludesTheArchiveAndItsTemporaryNameEverywhere) {
  scratch_.mkdir("B");
  scratch_.write("SAVE.ARC", "old");
  scratch_.write("SAVE.$$$", "tmp");
  scratch_.write("B/SAVE.ARC", "other");
  scratch_.write("KEEP.TXT", "x");
  setArchiveName(run_->names, "b:save");
  specs({"*.*", "B/*.*"});
  selectFiles(*run_);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"KEEP.TXT"}));
}

TEST_F(SelectionTest, ArchiveBitModeTakesOnlyMarkedFiles) {
  scratch_.write("A.C", "x");
  scratch_.write("B.C", "x");
  ASSERT_TRUE(dos::setAttributes("A.C", 0));
  std::uint8_t attributes = 0;
  if (!dos::getAttributes("A.C", attributes) || (attributes & dos::kArchive) != 0) {
    GTEST_SKIP() << "the file system keeps no archive attribute";
  }
  run_->options.archiveBitMode = true;
  specs({"*.C"});
  selectFiles(*run_);
  EXPECT_EQ(handOut(), (std::vector<std::string>{"B.C"}));
}

TEST_F(SelectionTest, ArchiveBitModeWithAllBitsClearFindsNothing) {
  scratch_.write("A.C", "x");
  if (!dos::setAttributes("A.C", 0)) GTEST_SKIP() << "the file system keeps no archive attribute";
  run_->options.archiveBitMode = true;
  specs({"*.C"});
  Outcome result = runIsolated([this] { selectFiles(*run_); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: No file(s) found.\r\n");
}

TEST_F(SelectionTest, NonDosNamesArePassedOverWithAWarning) {
  scratch_.write("GOOD.C", "x");
  scratch_.write("much-too-long.c", "x");
  scratch_.write("two.dots.c", "x");
  specs({"*.C"});
  EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }),
            "LAMPO: Skipping non-DOS name: MUCH-TOO-LONG.C\r\n"
            "LAMPO: Skipping non-DOS name: TWO.DOTS.C\r\n");
  EXPECT_EQ(handOut(), std::vector<std::string>{"GOOD.C"});
}

TEST_F(SelectionTest, TwentyFourSpecificationsFitAndATwentyFifthDoesNot) {
  scratch_.write("A.C", "x");
  std::vector<std::string> given(24, "A.C");
  specs(given);
  EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }), "");
  EXPECT_EQ(fileCount(run_->selection), 24u);
  // Specifications of one directory share a slot: 24 directories fill them.
  given.clear();
  for (int d = 0; d < 24; ++d) {
    const std::string directory = "D" + std::to_string(d);
    scratch_.mkdir(directory);
    // Names of their own: one name from two directories is a duplicate.
    const std::string name = directory + "/A" + std::to_string(d) + ".C";
    scratch_.write(name, "x");
    given.push_back(name);
  }
  freshRun();
  specs(given);
  EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }), "");
  EXPECT_EQ(fileCount(run_->selection), 24u);
  given.push_back("D24/NOTHING.X");
  freshRun();
  specs(given);
  Outcome tooMany = runIsolated([this] { selectFiles(*run_); });
  EXPECT_EQ(tooMany.exitCode, 1);
  EXPECT_EQ(tooMany.out, "\r\nLAMPO: Too Many Paths.\r\n");
}

// Specifications of one directory share its slot, also after one of them
// found nothing; each file keeps the directory of its own specification,
// and a list file's slot is never shared.
TEST_F(SelectionTest, SpecificationsOfOneDirectoryShareASlot) {
  scratch_.mkdir("sub");
  scratch_.mkdir("other");
  scratch_.write("sub/A.C", "x");
  scratch_.write("B.C", "x");
  scratch_.write("sub/C.C", "x");
  scratch_.write("other/D.C", "x");
  scratch_.write("E.C", "x");
  scratch_.write("L.LST", "@other\r\nD.C\r\n");
  run_->options.relaxedFileCheck = true;
  specs({"sub/NONE.C", "sub/A.C", "B.C", "@L.LST", "sub/C.C", "other/D.C", "E.C"});
  EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }), "LAMPO:  Warning!  Can't find: sub/NONE.C\r\n");
  EXPECT_EQ(handOut(), (std::vector<std::string>{"sub/A.C", "B.C", "sub/C.C", "other/D.C", "-", "E.C"}));
}

TEST_F(SelectionTest, FailuresAndTheirMessages) {
  scratch_.write("A.C", "x");
  scratch_.write("BAD.LST", "A.C\r\nSUB\\A.C\r\n");
  scratch_.write("EMPTY.LST", "");
  struct Case {
    std::vector<std::string> specs;
    bool relaxed;
    int exitCode;
    const char* out;
  } cases[] = {
      {{"NONE.C"}, false, 1, "\r\nLAMPO: Can't find: NONE.C\r\n"},
      {{"NONE.C", "A.C"}, true, kReturned, "LAMPO:  Warning!  Can't find: NONE.C\r\n"},
      {{"NONE.C"}, true, 1, "LAMPO:  Warning!  Can't find: NONE.C\r\n\r\nLAMPO: No file(s) found.\r\n"},
      {{"@NO.LST"}, false, 1, "\r\nLAMPO: Can't open list file: NO.LST\r\n"},
      {{"@NO.LST", "A.C"}, true, kReturned, "LAMPO:  Warning!  Can't find: NO.LST\r\n"},
      {{"@BAD.LST"}, false, 1, "\r\nLAMPO: SUB/A.C - drive/path not allowed in list file name!\r\n"},
      {{"@EMPTY.LST"}, false, 1, "\r\nLAMPO: No file(s) found.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs[0] + (c.relaxed ? " relaxed" : ""));
    freshRun();
    run_->options.relaxedFileCheck = c.relaxed;
    specs(c.specs);
    if (c.exitCode == kReturned) {
      EXPECT_EQ(messagesOf([this] { selectFiles(*run_); }), c.out);
      EXPECT_EQ(handOut(), std::vector<std::string>{"A.C"});
      continue;
    }
    Outcome result = runIsolated([this] { selectFiles(*run_); });
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, c.out);
  }
}

TEST_F(SelectionTest, ListLineWithADriveIsRefused) {
  scratch_.write("L", "C:A.C\r\n");
  specs({"@L"});
  Outcome result = runIsolated([this] { selectFiles(*run_); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: C:A.C - drive/path not allowed in list file name!\r\n");
}

TEST_F(SelectionTest, TableLimitIsTooManyFiles) {
  makeFiles("T", int(kMaxFiles) + 1);
  specs({"*.C"});
  Outcome result = runIsolated([this] { selectFiles(*run_); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Too many files.\r\n");
}

TEST_F(SelectionTest, PathsBeyondSixtyThreeCharactersAreRefused) {
  std::string dir(55, 'D');
  scratch_.mkdir(dir);
  scratch_.write(dir + "/LONGNAME.TXT", "x");
  specs({dir + "/*.TXT"});
  Outcome result = runIsolated([this] { selectFiles(*run_); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Path too long: " + dir + "/LONGNAME.TXT\r\n");
}

// Upper-case order: the characters [ \ ] ^ _ ` come after the letters.
TEST(CompareNamesTest, UpperCaseByteOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"A.C", "A.C", 0},     {"a.c", "A.C", 0},      {"A.C", "B.C", -1},   {"AB", "A", 1},
      {"Z.C", "_.C", -1},    {"z.c", "_.C", -1},     {"A_B", "AZB", 1},    {"A[", "a{", -1},
      {"123", "ABC", -1},    {"\x80" "A", "ZZ", 1},
  };
  for (const Case& c : cases) {
    int result = compareNames(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    int reverse = compareNames(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// ---- A file that changes after a worker read it ahead ----

// Lines of numbered words: text of any size, different for each seed.
std::string text(std::size_t size, unsigned seed) {
  std::string out;
  for (unsigned i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i * 7 + seed) + " of the file, seed " + std::to_string(seed) + "\r\n";
  out.resize(size);
  return out;
}

// What the hook does to the file at a member's turn, in place: the
// modification time stays, as a change of the header's date would be seen
// anyway.
struct TurnChange {
  std::size_t slot;
  std::size_t size;  // the file's new size; its bytes all change
};
constexpr TurnChange kTurnChanges[] = {
    {2, 6000},     // same size and time, other bytes
    {5, 11000},    // grown
    {8, 1000},     // cut
    {11, 1100000}, // grown past what a worker takes
    {28, 0},       // emptied
};
int turnChangesMade = 0;

std::string turnFileName(std::size_t slot) {
  return (slot < 10 ? "F0" : "F") + std::to_string(slot) + ".TXT";
}

void changeAtTurn(std::size_t slot, ReadAhead*) {
  for (const TurnChange& c : kTurnChanges) {
    if (c.slot != slot) continue;
    const int fd = ::open(turnFileName(slot).c_str(), O_WRONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    const std::string bytes = text(c.size, unsigned(100 + slot));
    if (::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) ||
        ::ftruncate(fd, off_t(c.size)) != 0)
      std::abort();
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(fd, times) != 0) std::abort();
    ::close(fd);
    ++turnChangesMade;
  }
}

struct TurnRun {
  int exitCode = -1;
  std::string out;
  std::string archive;
};

// Runs `lampo COMMAND T F*.TXT` in a child in `dir` on `threads` threads,
// with `hook` at each member's turn, after `prepare` (in the child, in
// `dir`); the child's exit code is what `result` gives after a run that
// succeeded, past 200 after one that failed.
TurnRun runInChild(const lampo::test::ScratchDir& dir, const char* threads, const char* command,
                   void (*hook)(std::size_t, ReadAhead*), const std::function<void()>& prepare,
                   int (*result)(const PassProbe&)) {
  const Outcome o = runIsolated([&] {
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    if (prepare) prepare();
    ::setenv("LAMPO_THREADS", threads, 1);
    dos::resetMemoryPool();
    PassProbe probe;
    probe.atTurn = hook;
    char program[] = "lampo", archive[] = "T", files[] = "F*.TXT";
    std::string commandText = command;
    char* argv[] = {program, commandText.data(), archive, files, nullptr};
    const int code = runArchiver(4, argv, &probe);
    dos::flushConsole();
    ::_exit(code == 0 ? result(probe) : 200 + code);
  });
  return {o.exitCode, o.out, dir.read("T.ARC")};
}

// `lampo a` with the hook; the exit code counts the changes made.
TurnRun runWithTurnChanges(const lampo::test::ScratchDir& dir, const char* threads,
                           void (*hook)(std::size_t, ReadAhead*) = changeAtTurn,
                           const std::function<void()>& prepare = {}) {
  return runInChild(dir, threads, "a", hook, prepare, [](const PassProbe&) { return turnChangesMade; });
}

// A file changed after its copy was read ahead and encoded is encoded as it
// is at its turn: the archive and the output are those of one thread
// changing it at the same point.
TEST(MembersReadAhead, FileChangedAfterTheReadIsEncodedAsAtItsTurn) {
  lampo::test::ScratchDir one, many;
  const auto write = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const std::string name = turnFileName(i);
      for (const auto* dir : {&one, &many}) {
        dir->write(name, text(6000 + 50 * i, unsigned(i)));
        dir->setTime(name, 600000000);
      }
    }
  };
  write(0, 32);
  const TurnRun sequential = runWithTurnChanges(one, "1");
  const TurnRun parallel = runWithTurnChanges(many, "4");
  EXPECT_EQ(sequential.exitCode, int(std::size(kTurnChanges)));
  EXPECT_EQ(parallel.exitCode, int(std::size(kTurnChanges)));
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_TRUE(parallel.archive == sequential.archive);
  const lampo::test::arc::Parsed p = lampo::test::arc::parse(parallel.archive);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 32u);
  const auto holds = [&p](std::size_t slot, const std::string& bytes) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(p.members[slot].length, std::uint32_t(bytes.size()));
    EXPECT_EQ(p.members[slot].crc, lampo::test::crcOf(bytes));
  };
  for (const TurnChange& c : kTurnChanges) holds(c.slot, text(c.size, unsigned(100 + c.slot)));
  holds(3, text(6150, 3));
}

// ---- Only the files the run encodes are read ahead ----

constexpr long kFileTime = 600000000;

// The old archive T.ARC: stored members of F00.TXT .. F19.TXT, each as its
// file and with its time; `stray` bytes before the sixth.
std::string oldArchiveOfFiles(std::size_t stray) {
  std::uint16_t date = 0, time = 0;
  dos::toDosTime(kFileTime, date, time);
  std::vector<lampo::test::arc::Member> members;
  for (std::size_t i = 0; i < 20; ++i) {
    lampo::test::arc::Member m;
    m.name = turnFileName(i);
    m.data = text(3000 + 40 * i, unsigned(i));
    m.date = date;
    m.time = time;
    members.push_back(m);
  }
  const std::vector<lampo::test::arc::Member> front(members.begin(), members.begin() + 5);
  const std::vector<lampo::test::arc::Member> back(members.begin() + 5, members.end());
  return lampo::test::arc::members(front) + std::string(stray, 'x') + lampo::test::arc::build(back);
}

// At F00's turn, F05 gets a later time and other bytes: after it was judged
// kept, before its turn.
void touchAheadAtTurn(std::size_t slot, ReadAhead*) {
  if (slot != 0) return;
  const int fd = ::open("F05.TXT", O_WRONLY | O_TRUNC);
  const std::string bytes = text(7000, 555);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  const struct timespec times[2] = {{kFileTime + 200, 0}, {kFileTime + 200, 0}};
  if (::futimens(fd, times) != 0) std::abort();
  ::close(fd);
}

struct ReadAheadCase {
  const char* label;
  const char* command;
  std::size_t stray;  // bytes before the old archive's sixth member
  bool touchAhead;    // touchAheadAtTurn as the hook
  std::size_t queued;  // jobs on four threads
};

// The case's command; the exit code is the number of jobs queued.
TurnRun runCountingJobs(const lampo::test::ScratchDir& dir, const ReadAheadCase& c, const char* threads) {
  return runInChild(dir, threads, c.command, c.touchAhead ? touchAheadAtTurn : nullptr, {},
                    [](const PassProbe& probe) { return int(probe.jobsQueued); });
}

// With u and f only the files that replace a member, or that u adds, are
// read ahead: none when nothing changed. What a worker did not read is
// encoded at its turn, also where the guess was wrong, so the archive and
// the output are those of one thread.
TEST(MembersReadAhead, OnlyFilesTheRunEncodesAreReadAhead) {
  const ReadAheadCase cases[] = {
      {"u, nothing changed", "u", 0, false, 0},
      {"f, nothing changed", "f", 0, false, 0},
      {"u, some newer, some older, some new", "u", 0, false, 5},
      {"f, some newer, some older, some new", "f", 0, false, 3},
      {"u, stray bytes before a member", "u", 100, false, 5},
      {"f, stray bytes before a member", "f", 100, false, 3},
      {"u, a kept file changes before its turn", "u", 0, true, 5},
  };
  for (const ReadAheadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const bool changes = c.queued != 0;
    lampo::test::ScratchDir one, many;
    for (const auto* dir : {&one, &many}) {
      dir->write("T.ARC", oldArchiveOfFiles(c.stray));
      for (std::size_t i = 0; i < 20; ++i) {
        const std::string name = turnFileName(i);
        dir->write(name, text(3000 + 40 * i, unsigned(i)));
        dir->setTime(name, kFileTime);
      }
      if (!changes) continue;
      // Newer: F00, F03, F07; older, kept: F11; new: F20, F21.
      for (const std::size_t i : {0, 3, 7, 11, 20, 21}) {
        const std::string name = turnFileName(i);
        dir->write(name, text(5000 + 10 * i, unsigned(50 + i)));
        dir->setTime(name, i == 11 ? kFileTime - 100 : kFileTime + 100);
      }
    }
    const TurnRun sequential = runCountingJobs(one, c, "1");
    const TurnRun parallel = runCountingJobs(many, c, "4");
    EXPECT_EQ(sequential.exitCode, 0);
    EXPECT_EQ(parallel.exitCode, int(c.queued));
    EXPECT_EQ(parallel.out, sequential.out);
    EXPECT_TRUE(parallel.archive == sequential.archive);
    if (c.touchAhead) {
      EXPECT_NE(sequential.out.find("Updating: F05.TXT"), std::string::npos);
    }
  }
}

// A write through a shared mapping to a page it already made dirty moves
// neither the change time nor the size: only the bytes show it. The run's
// own process dirties the page some seconds before the run, so that no
// file time is recent, and writes other bytes through the same mapping at
// the member's turn, before one thread would read the file: the archive
// must hold them, as with one thread. Every page is made dirty first, since a
// write to a clean one faults and moves the times.
constexpr std::size_t kMappedSlot = 4;
constexpr std::size_t kMappedSize = 6000;
std::uint8_t* turnMapping = nullptr;

void mapAndDirty() {
  const int fd = ::open(turnFileName(kMappedSlot).c_str(), O_RDWR);
  if (fd < 0) std::abort();
  void* mapped = ::mmap(nullptr, kMappedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) std::abort();
  turnMapping = static_cast<std::uint8_t*>(mapped);
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  for (std::size_t at = 0; at < kMappedSize; at += page)
    *static_cast<volatile std::uint8_t*>(turnMapping + at) = turnMapping[at];
  // The fault moved the modification time: both runs get the same one back.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {600000000, 0}};
  if (::futimens(fd, times) != 0) std::abort();
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
}

void writeThroughMappingAtTurn(std::size_t slot, ReadAhead*) {
  if (slot != kMappedSlot) return;
  const std::string bytes = text(kMappedSize, 999);
  std::memcpy(turnMapping, bytes.data(), bytes.size());
  ++turnChangesMade;
}

TEST(MembersReadAhead, WriteThroughAMappingAtItsTurnIsEncoded) {
  lampo::test::ScratchDir one, many;
  for (std::size_t i = 0; i < 8; ++i) {
    for (const auto* dir : {&one, &many}) {
      dir->write(turnFileName(i), text(kMappedSize, unsigned(i)));
      dir->setTime(turnFileName(i), 600000000);
    }
  }
  const TurnRun sequential = runWithTurnChanges(one, "1", writeThroughMappingAtTurn, mapAndDirty);
  const TurnRun parallel = runWithTurnChanges(many, "4", writeThroughMappingAtTurn, mapAndDirty);
  EXPECT_EQ(sequential.exitCode, 1);
  EXPECT_EQ(parallel.exitCode, 1);
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_TRUE(parallel.archive == sequential.archive);
  const lampo::test::arc::Parsed p = lampo::test::arc::parse(parallel.archive);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 8u);
  EXPECT_EQ(p.members[kMappedSlot].crc, lampo::test::crcOf(text(kMappedSize, 999)));
}

// ---- What a member takes at its turn from its file and the one before ----

// At F00's turn, once every member read ahead is encoded: F01 gets a later
// time and keeps its bytes.
constexpr long kRetimed = kFileTime + 600;

void retimeNextAtTurn(std::size_t slot, ReadAhead* ahead) {
  if (slot != 0) return;
  if (ahead != nullptr) ahead->idle();
  const struct timespec times[2] = {{kRetimed, 0}, {kRetimed, 0}};
  if (::utimensat(AT_FDCWD, turnFileName(1).c_str(), times, 0) != 0) std::abort();
  ++turnChangesMade;
}

TEST(MembersReadAhead, FileRetimedAfterTheReadIsStoredWithItsNewDate) {
  lampo::test::ScratchDir one, many;
  for (std::size_t i = 0; i < 4; ++i) {
    for (const auto* dir : {&one, &many}) {
      dir->write(turnFileName(i), text(4000 + 100 * i, unsigned(i)));
      dir->setTime(turnFileName(i), kFileTime);
    }
  }
  const TurnRun sequential = runWithTurnChanges(one, "1", retimeNextAtTurn);
  const TurnRun parallel = runWithTurnChanges(many, "4", retimeNextAtTurn);
  EXPECT_EQ(sequential.exitCode, 1);
  EXPECT_EQ(parallel.exitCode, 1);
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_TRUE(parallel.archive == sequential.archive);
  const lampo::test::arc::Parsed p = lampo::test::arc::parse(parallel.archive);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 4u);
  std::uint16_t date = 0, time = 0;
  dos::toDosTime(kRetimed, date, time);
  EXPECT_EQ(p.members[1].date, date);
  EXPECT_EQ(p.members[1].time, time);
  EXPECT_EQ(p.members[1].crc, lampo::test::crcOf(text(4100, 1)));
}

// Binary whose LZW ratio is high (a block of random bytes over and over),
// or low (random bytes throughout).
std::string binary(std::size_t size, unsigned seed, bool repeating) {
  lampo::test::Rng rng{0x9E3779B97F4A7C15ull * (seed + 1)};
  std::string block(repeating ? 50 : size, '\0');
  for (char& c : block) c = char(rng.next() >> 56);
  std::string out;
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

// Lines of words drawn at random: text whose LZW table fills at a saving
// below that of the repeating binary.
std::string words(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the",   "archive", "member", "file",  "of",     "and",
                                       "copy",  "header",  "table",  "code",  "width",  "ratio",
                                       "disk",  "program", "write",  "read",  "block",  "buffer",
                                       "error", "thread",  "worker", "order", "method", "stored"};
  lampo::test::Rng rng{0x9E3779B97F4A7C15ull * (seed + 1)};
  std::string out;
  while (out.size() < size) {
    std::string line;
    while (line.size() < 60) {
      line += kWords[rng.below(unsigned(std::size(kWords)))];
      line += rng.below(7) == 0 ? ", " : " ";
      if (rng.below(11) == 0) line += std::to_string(rng.below(1000)) + " ";
    }
    out += line + "\r\n";
  }
  out.resize(size);
  return out;
}

// At F00's turn, once every member read ahead is encoded: other binary
// bytes in F00, its size and time kept.
void rewriteBinaryAtTurn(std::size_t slot, ReadAhead* ahead) {
  if (slot != 0) return;
  if (ahead != nullptr) ahead->idle();
  const int fd = ::open(turnFileName(0).c_str(), O_WRONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
  const std::string bytes = binary(std::size_t(st.st_size), 7, false);
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(fd, times) != 0) std::abort();
  ::close(fd);
  ++turnChangesMade;
}

// F01, text whose LZW table fills, reads the width ratio that F00 leaves.
// F00 changes after a worker encoded it, so F01's worker took the ratio of
// bytes that are never stored: the archive is still that of one thread.
TEST(MembersReadAhead, MemberAfterAChangedBinaryReadsTheRatioItLeaves) {
  lampo::test::ScratchDir plain, one, many;
  // One fixed time for all: files written across a two-second tick would
  // differ in their members' headers.
  for (const auto* dir : {&plain, &one, &many}) {
    dir->write(turnFileName(0), binary(40000, 1, true));
    dir->write(turnFileName(1), words(50000, 3));
    dir->write(turnFileName(2), text(3000, 2));
    for (std::size_t i = 0; i < 3; ++i) dir->setTime(turnFileName(i), kFileTime);
  }
  const TurnRun unchanged = runWithTurnChanges(plain, "1", nullptr);
  const TurnRun sequential = runWithTurnChanges(one, "1", rewriteBinaryAtTurn);
  const TurnRun parallel = runWithTurnChanges(many, "4", rewriteBinaryAtTurn);
  EXPECT_EQ(unchanged.exitCode, 0);
  EXPECT_EQ(sequential.exitCode, 1);
  EXPECT_EQ(parallel.exitCode, 1);
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_TRUE(parallel.archive == sequential.archive);
  // The fixture holds what it is for: F01's member follows F00's bytes.
  const lampo::test::arc::Parsed before = lampo::test::arc::parse(unchanged.archive);
  const lampo::test::arc::Parsed after = lampo::test::arc::parse(sequential.archive);
  ASSERT_TRUE(before.ok && after.ok);
  ASSERT_EQ(after.members.size(), 3u);
  EXPECT_NE(after.members[0].crc, before.members[0].crc);
  EXPECT_TRUE(after.members[1].data != before.members[1].data);
}

}  // namespace
}  // namespace lampo::archiver::test
