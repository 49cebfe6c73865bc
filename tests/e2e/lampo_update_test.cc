// Archive round trips: create, update, freshen, move, archive-bit mode,
// delete, comments carried, the archive comment, building elsewhere,
// garbling, old member forms, and large file tables.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/e2e/lampo_update_support.h"

namespace lampo::test {
namespace {

// Runs the archiver as a separate process in a scratch directory and checks its exit code, its
// console text byte for byte and the archive it leaves. The usual path is to write files and a
// ready-built T.ARC, run one command, then parse T.ARC again and compare names, order, data and
// comments. File times are set wherever a date decides the outcome. Most tests end by listing the
// directory, which also shows that the temporary directory was left empty. Tests that loop over
// cases reuse one directory, so each pass has to rewrite or remove what the pass before it left.
constexpr long kJune2025 = 1749990644;  // 2025-06-15 12:30:44 UTC, even seconds

// Gives these tests their own suite name. GoogleTest makes a new fixture, and with it a new
// scratch directory, for each test and each build, so nothing carries over from one test to the
// next.
class UpdateTest : public LampoRunTest {};

// The files are written in the order B, A, C, so the name order in the archive cannot come from
// the order of creation. With no file named, the command takes every file in the directory but not
// the subdirectory tmp, and the lower-case "t" becomes T.ARC.
TEST_P(UpdateTest, CreateStoresFilesInNameOrder) {
  const std::string b = randomData(3000, 1), c = randomData(70000, 2);
  dir_.write("B.DAT", b);
  dir_.write("A.DAT", "");
  dir_.write("C.BIN", c);
  for (const char* name : {"A.DAT", "B.DAT", "C.BIN"}) dir_.setTime(name, kJune2025);

  const RunResult r = run({"a", "t"});
  EXPECT_EQ(r.exitCode, 0);
  // The three sizes reach the three forms of the progress line in storedTail: 0 bytes gives
  // blanks, 3000 gives "crunching", and 70000, being at least 60416, gives "squashing".
  EXPECT_EQ(r.out, banner() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 0) +
                       storedLine("Adding:   ", "B.DAT", 3000) + storedLine("Adding:   ", "C.BIN", 70000));
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT", "C.BIN"}));
  EXPECT_FALSE(p.commentArea);
  const std::string contents[] = {"", b, c};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(p.members[i].name);
    EXPECT_EQ(p.members[i].method, 2);
    EXPECT_EQ(p.members[i].data, contents[i]);
    EXPECT_EQ(p.members[i].length, contents[i].size());
    EXPECT_EQ(p.members[i].crc, arc::crcOf(contents[i]));
    // kJune2025 in DOS form: the date is (45 << 9) | (6 << 5) | 15 = 0x5ACF with years counted
    // from 1980, and the time is (12 << 11) | (30 << 5) | 22 = 0x63D6, where 22 is 44 seconds
    // halved.
    EXPECT_EQ(p.members[i].date, 0x5ACF);
    EXPECT_EQ(p.members[i].time, 0x63D6);
    EXPECT_EQ(p.members[i].fill, '^');
  }
  expectFiles({"A.DAT", "B.DAT", "C.BIN", "T.ARC"});
}

// Plain "a" replaces the member whatever the dates say, while "u" and "f" need a file that is
// newer, equal not being enough. The deltas are 2 because a DOS time counts in steps of two
// seconds: 12:30:46 is stored as 23 against 22 for 12:30:44, and a delta of 1 would vanish. The
// table relies on members built without a date carrying kJune2025.
TEST_P(UpdateTest, MemberIsReplacedAccordingToCommandAndDate) {
  const struct {
    const char* command;
    long delta;  // file time minus member time
    bool replaced;
  } cases[] = {
      {"a", -2, true}, {"a", 0, true},  {"a", 2, true},  {"u", -2, false}, {"u", 0, false},
      {"u", 2, true},  {"f", 0, false}, {"f", 2, true},  {"mu", 0, false}, {"mf", 2, true},
  };
  const std::string fresh = randomData(500, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.delta));
    const std::string old = arc::build({member("A.DAT", "older"), member("X.DAT", "old contents")});
    dir_.write("T.ARC", old);
    // An old time on the archive makes a rewrite visible: the check below for a kept member would
    // fail if the same bytes had been written again.
    dir_.setTime("T.ARC", kJune2025 - 1000);
    dir_.write("X.DAT", fresh);
    dir_.setTime("X.DAT", kJune2025 + c.delta);

    const RunResult r = run({c.command, "T", "X.DAT"});
    EXPECT_EQ(r.exitCode, 0);
    // The last letter of the command picks the word, since "m" may stand in front: "mf" gives
    // Freshening and "mu" gives Updating.
    const std::string status = c.command[std::strlen(c.command) - 1] == 'f' ? "Freshening" : "Updating";
    const std::string line = c.replaced ? storedLine("Updating: ", "X.DAT", fresh.size()) : "";
    EXPECT_EQ(r.out, banner() + status + " Archive: T.ARC\r\n" + line);
    if (c.replaced) {
      const arc::Parsed p = archive();
      ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "X.DAT"}));
      EXPECT_EQ(p.members[0].data, "older");
      EXPECT_EQ(p.members[1].data, fresh);
    } else {
      EXPECT_EQ(dir_.read("T.ARC"), old);
      EXPECT_EQ(modificationTime(dir_.file("T.ARC")), kJune2025 - 1000) << "not rewritten";
    }
    // Moved files go once the archive holds their bytes: the member kept
    // holds other bytes.
    EXPECT_EQ(dir_.exists("X.DAT"), c.command[0] != 'm' || !c.replaced);
    // Clears the source for the next case and for the listing below. When a move has already
    // deleted it, this call fails and the result is ignored on purpose of no consequence to the
    // checks.
    std::remove(dir_.file("X.DAT").c_str());
    expectFiles({"T.ARC"});
  }
}

// A.DAT has the same date as its member, so "u" replaces nothing and the archive's bytes stay
// equal. What the option does shows only in the archive's own time, which must become that of
// B.DAT, one hour after the other member. 3600 is even, so the time survives the two-second steps
// of the DOS stamp.
TEST_P(UpdateTest, ArchiveTimeLatestRewritesAndDatesTheArchiveByItsNewestMember) {
  auto a = member("A.DAT", "older");
  auto b = member("B.DAT", "newest");
  std::uint16_t date, time;
  dosStamp(kJune2025 + 3600, date, time);
  b.date = date;
  b.time = time;
  const std::string old = arc::build({a, b});
  dir_.write("T.ARC", old);
  dir_.write("A.DAT", "up to date");
  dir_.setTime("A.DAT", kJune2025);
  const RunResult r = run({"-ot", "u", "T", "A.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n");
  EXPECT_EQ(dir_.read("T.ARC"), old);
  EXPECT_EQ(modificationTime(dir_.file("T.ARC")), kJune2025 + 3600);
  expectFiles({"A.DAT", "T.ARC"});
}

// A file with no member of its name is passed over by both commands. Under "mf" it must also stay
// on disk, because a move may delete only what the archive now holds.
TEST_P(UpdateTest, FreshenAddsNothingNewAndMoveKeepsWhatItDidNotStore) {
  const std::string old = arc::build({member("X.DAT", "old contents")});
  for (const char* command : {"f", "mf"}) {
    SCOPED_TRACE(command);
    dir_.write("T.ARC", old);
    dir_.write("NEW.DAT", "new file");
    const RunResult r = run({command, "T", "NEW.DAT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, banner() + "Freshening Archive: T.ARC\r\n");
    EXPECT_EQ(dir_.read("T.ARC"), old);
    EXPECT_TRUE(dir_.exists("NEW.DAT"));
  }
}

TEST_P(UpdateTest, NewFilesAreMergedBetweenMembers) {
  // One member was stored in lower case by an earlier run; the new D.DAT
  // replaces it rather than standing beside it.
  const std::string oldB = randomData(100, 3), oldD = randomData(100, 4);
  auto d = member("d.dat", oldD);
  dir_.write("T.ARC", arc::build({member("B.DAT", oldB), d}));
  // The first letter of the name is the seed, so each file has other bytes and the expected data
  // can be made again below from 'D' alone. B.DAT is left out, so its member has no file to
  // replace it.
  for (const char* name : {"A.DAT", "C.DAT", "D.DAT", "E.DAT"}) dir_.write(name, randomData(50, name[0]));
  const RunResult r = run({"a", "T", "*.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  // B.DAT has no line here: a member that is merely carried over is not announced.
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Adding:   ", "A.DAT", 50) +
                       storedLine("Adding:   ", "C.DAT", 50) + storedLine("Updating: ", "D.DAT", 50) +
                       storedLine("Adding:   ", "E.DAT", 50));
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"}));
  EXPECT_EQ(p.members[1].data, oldB);
  EXPECT_EQ(p.members[3].data, randomData(50, 'D'));
}

// The setting changes the names in the archive and on the console, while the files on disk keep
// their upper case. The second run has to match A.DAT on disk with the member a.dat, or the
// archive would end up with both.
TEST_P(UpdateTest, LowerCaseNamesAreStoredAndMergedAgain) {
  dir_.write("LAMPO.CFG", "case lower\r\n");
  const std::string first = randomData(40, 1), second = randomData(41, 2);
  dir_.write("A.DAT", first);
  dir_.setTime("A.DAT", kJune2025);
  RunResult r = run({"a", "T", "A.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + "Creating Archive: T.ARC\r\n" + storedLine("Adding:   ", "a.dat", 40));
  EXPECT_EQ(names(archive()), std::vector<std::string>{"a.dat"});

  dir_.write("A.DAT", second);
  // Two seconds later is the smallest step a DOS time can show, and "u" takes only a newer file.
  dir_.setTime("A.DAT", kJune2025 + 2);
  dir_.write("B.DAT", "b");
  r = run({"u", "T", "*.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Updating: ", "a.dat", 41) +
                       storedLine("Adding:   ", "b.dat", 1));
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(p.members[0].data, second);
}

TEST_P(UpdateTest, MoveDeletesTheStoredSources) {
  dir_.write("A.DAT", "first");
  dir_.write("B.DAT", "second");
  dir_.write("KEEP.TXT", "not named");
  const RunResult r = run({"m", "T", "*.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  EXPECT_EQ(p.members[0].data, "first");
  // The listing proves both halves of the move: A.DAT and B.DAT are gone, and KEEP.TXT, which the
  // pattern does not match, is still there.
  expectFiles({"KEEP.TXT", "T.ARC"});
}

TEST_P(UpdateTest, ArchiveBitModeTakesChangedFilesAndClearsTheBit) {
  dir_.write("A.DAT", "first");
  dir_.write("B.DAT", "second");
  // Tries a throwaway attribute first, because the test needs a file system with user extended
  // attributes. It is removed again so that A.DAT starts out like B.DAT.
  if (setxattr(dir_.file("A.DAT").c_str(), "user.lampo.probe", "1", 1, 0) != 0)
    GTEST_SKIP() << "no extended attributes here";
  removexattr(dir_.file("A.DAT").c_str(), "user.lampo.probe");

  RunResult r = run({"i", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "B.DAT"}));

  // Nothing has changed since the first run cleared the bits, so the same command now finds no
  // file and fails. T.ARC lies in the same directory and is not taken either.
  r = run({"i", "T"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, banner() + "\r\nLAMPO: No file(s) found.\r\n");

  const std::string changed = randomData(13, 5);
  dir_.write("B.DAT", changed);
  // Dates the changed file back to 2025, before the copy stored by the first run. It must still be
  // taken, which shows that this mode does not go by which date is newer.
  dir_.setTime("B.DAT", kJune2025);
  r = run({"i", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Updating: ", "B.DAT", 13));
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  EXPECT_EQ(p.members[0].data, "first");
  EXPECT_EQ(p.members[1].data, changed);
}

// An update puts a new file in the place of the old archive, either by a rename or, with a build
// directory, by copying back. The attributes have to be carried over on both ways.
TEST_P(UpdateTest, HiddenArchiveStaysHiddenAfterAnUpdate) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"renamed into place", {"a", "T", "N.DAT"}},
      {"copied back", {"-bbuild", "a", "T", "N.DAT"}},
  };
  dir_.mkdir("build");
  dir_.write("N.DAT", "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("T.ARC", arc::build({member("A.DAT", "a")}));
    if (!dos::setAttributes(dir_.file("T.ARC").c_str(), dos::kHidden | dos::kArchive))
      GTEST_SKIP() << "no extended attributes here";
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    // "Updating" rather than "Creating" shows that the archive was found although it is hidden.
    EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Adding:   ", "N.DAT", 3));
    EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "N.DAT"}));
    std::uint8_t attributes = 0;
    EXPECT_TRUE(dos::getAttributes(dir_.file("T.ARC").c_str(), attributes));
    EXPECT_EQ(attributes, dos::kHidden | dos::kArchive);
    expectFiles({"N.DAT", "T.ARC", "build"});
  }
}

TEST_P(UpdateTest, DeleteRewritesTheArchiveWithoutTheMatches) {
  const struct {
    const char* label;
    std::vector<std::string> specs;
    std::vector<std::string> deleted;
    std::vector<std::string> left;
  } cases[] = {
      {"one", {"B.DAT"}, {"B.DAT"}, {"A.TXT", "C.DAT"}},
      {"wildcards", {"*.DAT", "c.*"}, {"B.DAT", "C.DAT"}, {"A.TXT"}},
      {"all", {"*.*"}, {"A.TXT", "B.DAT", "C.DAT"}, {}},
      {"none", {"Z.*"}, {}, {"A.TXT", "B.DAT", "C.DAT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    dir_.write("T.ARC", arc::build({member("A.TXT", "a"), member("B.DAT", "b"), member("C.DAT", "c")}));
    // Sets a time in the past so that the last time check can tell a rewritten archive from an
    // untouched one, even when no member matched.
    dir_.setTime("T.ARC", kJune2025);
    std::vector<std::string> args = {"d", "T"};
    args.insert(args.end(), c.specs.begin(), c.specs.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = banner() + "Updating Archive: T.ARC\r\n";
    for (const auto& name : c.deleted) expected += "Deleting: " + name + "\r\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(names(archive()), c.left);
    if (c.left.empty()) {
      // An archive with no members left is just its two-byte end mark. The length is passed
      // because the second byte is zero, and a string made from the literal alone would stop
      // before it.
      EXPECT_EQ(dir_.read("T.ARC"), std::string("\x1A\x00", 2));
    }
    EXPECT_NE(modificationTime(dir_.file("T.ARC")), kJune2025) << "always rewritten";
    expectFiles({"T.ARC"});
  }
}

TEST_P(UpdateTest, CommentsTravelWithTheirMembers) {
  dir_.write("T.ARC", arc::build({member("A.DAT", "a", "about a"), member("B.DAT", "b", "about b"),
                                  member("C.DAT", "c", "about c")},
                                 "the archive", true));
  dir_.write("B.DAT", "new b");
  dir_.write("BB.DAT", "new bb");
  RunResult r = run({"a", "T", "B*.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  // Compares the output up to the end of the status line only. The search starts behind the
  // banner, whose own line breaks would otherwise end it too early.
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n", banner().size()) + 2),
            banner() + "Updating Archive: T.ARC - " + arc::padComment("the archive") + "\r\n");
  arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT", "BB.DAT", "C.DAT"}));
  EXPECT_EQ(p.members[1].data, "new b");
  ASSERT_TRUE(p.memberComments);
  EXPECT_EQ(p.members[0].comment, arc::padComment("about a"));
  EXPECT_EQ(p.members[1].comment, arc::padComment("about b")) << "a replaced member's comment stays";
  // BB.DAT is new and lands between B.DAT and C.DAT. Its blank comment shows that the comments
  // after it moved along with their members instead of keeping their old positions.
  EXPECT_EQ(p.members[2].comment, arc::padComment(""));
  EXPECT_EQ(p.members[3].comment, arc::padComment("about c"));
  ASSERT_TRUE(p.archiveComment.has_value());
  EXPECT_EQ(*p.archiveComment, arc::padComment("the archive"));

  r = run({"d", "T", "B.DAT", "A.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"BB.DAT", "C.DAT"}));
  EXPECT_EQ(p.members[0].comment, arc::padComment(""));
  EXPECT_EQ(p.members[1].comment, arc::padComment("about c"));
  EXPECT_EQ(*p.archiveComment, arc::padComment("the archive"));
  expectFiles({"B.DAT", "BB.DAT", "T.ARC"});
}

// An empty line and the end of input both mean no change, so an old comment stays and a missing
// one stays missing. A line ending of either kind is not part of the comment, and 40 typed
// characters are cut to 32.
TEST_P(UpdateTest, ArchiveComment) {
  const std::vector<arc::Member> list = {member("A.DAT", "a"), member("B.DAT", "b")};
  const struct {
    const char* label;
    std::optional<std::string> old;
    std::string typed;
    std::optional<std::string> comment;  // afterwards
  } cases[] = {
      {"new", {}, "First note\n", "First note"},
      {"replaced", "Old note", "Second note\r\n", "Second note"},
      {"kept", "Old note", "\n", "Old note"},
      {"none asked, none kept", {}, "\n", {}},
      {"end of input", {}, "", {}},
      {"cut to 32", {}, std::string(40, 'z') + "\n", std::string(32, 'z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string old = arc::build(list, c.old);
    dir_.write("T.ARC", old);
    const RunResult r = run({"x", "T"}, c.typed);
    EXPECT_EQ(r.exitCode, 0);
    std::string status = "Updating Archive: T.ARC";
    if (c.old) status += " - " + arc::padComment(*c.old);
    // The expected text is the same for every case but for the old comment in the status line,
    // because what is typed is not echoed to the output.
    EXPECT_EQ(r.out, banner() + status + "\r\nArchive Comment ? " + std::string(50, ' ') + "\r");
    if (!c.comment) {
      EXPECT_EQ(dir_.read("T.ARC"), old) << "nothing to change";
      continue;
    }
    const arc::Parsed p = archive();
    EXPECT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT"}));
    EXPECT_FALSE(p.memberComments);
    ASSERT_TRUE(p.archiveComment.has_value());
    EXPECT_EQ(*p.archiveComment, arc::padComment(*c.comment));
    expectFiles({"T.ARC"});
  }
}

TEST_P(UpdateTest, BuildElsewhereCopiesTheNewArchiveBack) {
  dir_.mkdir("build");
  dir_.write("T.ARC", arc::build({member("A.DAT", "a")}));
  dir_.write("N.DAT", "new");
  const RunResult r = run({"-bbuild", "a", "T", "N.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Adding:   ", "N.DAT", 3));
  EXPECT_EQ(names(archive()), (std::vector<std::string>{"A.DAT", "N.DAT"}));
  // The archive built there must not stay behind once it has been copied back.
  EXPECT_EQ(dir_.list("build"), std::vector<std::string>{});
  expectFiles({"N.DAT", "T.ARC", "build"});
}

// The password is typed in lower case but applied in upper case, and only to members added by this
// run: OLD.DAT is copied as it is.
TEST_P(UpdateTest, GarbledMembersAreXoredWithThePassword) {
  const std::string one = randomData(5000, 11), two = randomData(301, 12);
  dir_.write("ONE.DAT", one);
  dir_.write("TWO.DAT", two);
  dir_.write("T.ARC", arc::build({member("OLD.DAT", "copied as it is")}));
  const RunResult r = run({"-agabc", "T"});
  EXPECT_EQ(r.exitCode, 0);
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"OLD.DAT", "ONE.DAT", "TWO.DAT"}));
  EXPECT_EQ(p.members[0].data, "copied as it is");
  for (const auto& [m, plain] : {std::pair{p.members[1], one}, std::pair{p.members[2], two}}) {
    SCOPED_TRACE(m.name);
    ASSERT_EQ(m.method, 2);
    ASSERT_EQ(m.data.size(), plain.size());
    EXPECT_EQ(m.crc, arc::crcOf(plain)) << "the CRC is of the plain data";
    std::string expected = plain;
    // The key repeats every three bytes and starts again with each member. ONE.DAT ends at index
    // 4999, which is 1 modulo 3 and uses 'B'; a key running on would meet TWO.DAT with 'C', but
    // its first byte must use 'A'.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = char(expected[i] ^ "ABC"[i % 3]);
    EXPECT_EQ(m.data, expected);
  }
}

// A method 1 header has no field for the original length. The copy gets the full 29-byte header of
// method 2, with a length equal to the size of the data, and the data and CRC stay as they were.
TEST_P(UpdateTest, MethodOneMemberIsCopiedThroughAsMethodTwo) {
  auto old = member("OLD.TXT", "a member with a short header");
  old.method = 1;
  dir_.write("T.ARC", arc::build({old}));
  dir_.write("Z.DAT", "z");
  const RunResult r = run({"a", "T", "Z.DAT"});
  EXPECT_EQ(r.exitCode, 0);
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"OLD.TXT", "Z.DAT"}));
  EXPECT_EQ(p.members[0].method, 2);
  EXPECT_EQ(p.members[0].headerSize, 29u);
  EXPECT_EQ(p.members[0].length, old.data.size());
  EXPECT_EQ(p.members[0].data, old.data);
  EXPECT_EQ(p.members[0].crc, arc::crcOf(old.data));
}

TEST_P(UpdateTest, LargeFileTablesSpillAndComeBackInOrder) {
  for (const int count : {65, 130}) {
    SCOPED_TRACE(count);
    std::vector<std::string> expected;
    // Creates the files from the highest number down and puts each name at the front, so the
    // expected list rises while the order of creation falls. The three digits make name order
    // equal number order.
    for (int i = count - 1; i >= 0; --i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.DAT", i);
      dir_.write(name, std::to_string(i));
      expected.insert(expected.begin(), name);
    }
    const RunResult r = run({"m", "T", "F*.DAT"});
    EXPECT_EQ(r.exitCode, 0);
    const arc::Parsed p = archive();
    EXPECT_EQ(names(p), expected);
    // The name check above does not stop the test, so this guards the index against a short
    // archive.
    if (p.members.size() == std::size_t(count)) {
      EXPECT_EQ(p.members[count - 1].data, std::to_string(count - 1));
    }
    expectFiles({"T.ARC"});
    // Without this the pass with 130 files would update the 65 members of the first one instead of
    // creating an archive.
    std::remove(dir_.file("T.ARC").c_str());
  }
}

// A.DAT exists in both places, so its data tells which one was read. B.DAT exists only in sub,
// which shows that the directory line holds for more than the one name after it. The members are
// stored without the directory.
TEST_P(UpdateTest, ListFileDirectoryLinesNameTheDirectory) {
  dir_.mkdir("sub");
  dir_.write("sub/A.DAT", "from sub");
  dir_.write("sub/B.DAT", "also from sub");
  dir_.write("A.DAT", "from here");
  dir_.write("LIST", "@sub\r\nA.DAT\r\nB.DAT\r\n");
  const RunResult r = run({"a", "T", "@LIST"});
  EXPECT_EQ(r.exitCode, 0);
  const arc::Parsed p = archive();
  ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  EXPECT_EQ(p.members[0].data, "from sub");
  EXPECT_EQ(p.members[1].data, "also from sub");
}

// Runs every test above once for each build, with "full" or "small" in the test's name.
INSTANTIATE_TEST_SUITE_P(Builds, UpdateTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
