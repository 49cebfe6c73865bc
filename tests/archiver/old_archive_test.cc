// Reading the old archive: the status line, the comment area, header reading
// with its tolerance for stray bytes, and the blocks of carried comments.
#include "archiver/old_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "common/runtime.h"
#include "tests/archiver/old_archive_fixture.h"
#include "tests/support/arc_builder.h"

namespace lampo::archiver {
namespace {

namespace arc = lampo::test::arc;

// Data sizes cycle from 0 to 6 bytes, so members 0, 7, 14 and so on are empty and skipping them
// must not move the file. Tests that compute offsets by hand rely on these sizes.
std::vector<arc::Member> numberedMembers(int count, bool withComments) {
  std::vector<arc::Member> list;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    arc::Member m;
    m.name = name;
    m.data = std::string(std::size_t(i % 7), char('a' + i % 26));
    if (withComments) m.comment = "comment of " + std::string(name);
    list.push_back(m);
  }
  return list;
}

// 70 bytes that hold the magic and an offset of 0: too short for an area.
std::string shortArchive() {
  // The size adds up as a 29-byte header, 31 filler bytes, 4 of magic, 4 of offset and the 2-byte
  // end marker: 70. Changing the filler changes what the case tests.
  arc::Member m;
  m.name = "A";
  m.data = std::string(31, 'x') + "LM\xAA\x55" + arc::le32(0);
  return arc::build({m});
}

// An empty archiveComment means that the archive has none, which is independent of memberComments.
// setOptions runs after reset(), so that a row starts from fresh options and sets just its own.
struct StatusCase {
  const char* label;
  bool exists;
  std::optional<std::string> archiveComment;
  bool memberComments;
  std::function<void()> setOptions;
  std::string line;
};

TEST_F(ArchiverStateTest, StatusLineNamesTheActionAndTheArchiveComment) {
  const std::vector<StatusCase> cases = {
      {"new archive", false, {}, false, [] {}, "Creating Archive: T.ARC\r\n"},
      {"update", true, {}, false, [] {}, "Updating Archive: T.ARC\r\n"},
      {"freshen", true, {}, false, [] { options.existingOnly = true; }, "Freshening Archive: T.ARC\r\n"},
      {"listing", true, {}, false, [] { options.verboseListing = true; }, "Searching Archive: T.ARC\r\n"},
      {"listing wins over freshen", true, {}, false,
       [] {
         options.verboseListing = true;
         options.existingOnly = true;
       },
       "Searching Archive: T.ARC\r\n"},
      {"archive comment", true, "Backup of May", false, [] {},
       "Updating Archive: T.ARC - Backup of May" + std::string(19, ' ') + "\r\n"},
      {"both comments", true, "x", true, [] {}, "Updating Archive: T.ARC - x" + std::string(31, ' ') + "\r\n"},
      {"member comments only", true, {}, true, [] {}, "Updating Archive: T.ARC\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    if (c.exists) dir_.write("T.ARC", arc::build(numberedMembers(2, true), c.archiveComment, c.memberComments));
    c.setOptions();
    openOldArchive(run_->old);
    EXPECT_EQ(output(), c.line);
    // The two flags are checked apart because an archive can carry member comments without a
    // comment of its own; the status line then ends after the name.
    EXPECT_EQ(run_->old.archiveCommentPresent, c.archiveComment.has_value());
    EXPECT_EQ(run_->old.archiveHasComments, c.memberComments);
    if (c.exists) {
      EXPECT_EQ(position(), 0) << "the archive is rewound after the comment search";
    }
    closeAll();
  }
}

// Each flag alone must make a missing archive fatal; without any of them the same call starts a
// new archive, as the first status line row shows.
TEST_F(ArchiverStateTest, MissingArchiveIsFatalForCommandsThatNeedOne) {
  const std::vector<std::pair<const char*, bool ArchiverOptions::*>> flags = {
      {"D", &ArchiverOptions::deleteMembers},
      {"V", &ArchiverOptions::verboseListing},
      {"F", &ArchiverOptions::existingOnly},
      {"C", &ArchiverOptions::commentMembers},
  };
  for (const auto& [label, flag] : flags) {
    SCOPED_TRACE(label);
    reset();
    options.*flag = true;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test. The stderr
    // pattern is empty because the message goes to OUT.TXT, which is read back on the next line.
    EXPECT_EXIT(openOldArchive(run_->old), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(output(), "\r\nLAMPO: Can't open: T.ARC\r\n");
    closeAll();
  }
}

TEST_F(ArchiverStateTest, ReadOnlyArchiveCanBeListedButNotUpdated) {
  dir_.write("T.ARC", arc::build(numberedMembers(1, false)));
  ASSERT_EQ(chmod("T.ARC", 0444), 0);
  EXPECT_EXIT(openOldArchive(run_->old), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(output(), "\r\nLAMPO: T.ARC is read-only!\r\n");

  // The failed open happened in the child process, so run_ here still has no archive open and can
  // be used again. OUT.TXT keeps the child's message, and the status line of this second open
  // follows it.
  options.verboseListing = true;
  openOldArchive(run_->old);
  EXPECT_NE(run_->old.oldArchive, dos::kNoHandle);
  EXPECT_EQ(output(), "\r\nLAMPO: T.ARC is read-only!\r\nSearching Archive: T.ARC\r\n");
}

// The leading dot of the name is what makes the archive hidden here. The attribute has to end up
// in newArchiveAttributes, or the archive would become visible once it is replaced.
TEST_F(ArchiverStateTest, HiddenArchiveStaysHidden) {
  std::snprintf(archivePath, sizeof archivePath, ".H.ARC");
  dir_.write(".H.ARC", arc::build(numberedMembers(1, false)));
  openOldArchive(run_->old);
  EXPECT_EQ(run_->old.newArchiveAttributes, dos::kArchive | dos::kHidden);
}

TEST_F(ArchiverStateTest, HeadersCarryTheirCommentsInOrder) {
  auto list = numberedMembers(3, true);
  list[0].method = 1;  // short header
  list[0].data = "stored the old way";
  // The length of 1000 deliberately disagrees with the single data byte of F001.DAT. The header
  // must report it as written, while skipOldMember has to go by the compressed size to reach the
  // third header.
  list[1].method = 8;
  list[1].length = 1000;
  list[1].crc = 0xBEEF;
  list[1].date = 0x1234;
  list[1].time = 0x5678;
  list[2].name = "LONGERNAME.TXT";  // no terminator in 13 bytes
  list[2].comment = "";
  dir_.write("T.ARC", arc::build(list, "archive", true));
  openOldArchive(run_->old);

  ASSERT_TRUE(readOldHeader(run_->old));
  // A short header has no separate length field, so it takes 25 bytes instead of 29. The reader
  // turns method 1 into 2 and fills length from the compressed size, here the 18 bytes of the
  // data, so that later code sees one form of header.
  EXPECT_EQ(run_->old.oldHeader.method, 2);
  EXPECT_EQ(run_->old.oldHeader.compressedSize, 18u);
  EXPECT_EQ(run_->old.oldHeader.length, 18u);
  EXPECT_EQ(comment(), arc::padComment("comment of F000.DAT"));
  EXPECT_EQ(position(), 25);
  skipOldMember(run_->old);

  ASSERT_TRUE(readOldHeader(run_->old));
  EXPECT_EQ(run_->old.oldHeader.method, 8);
  EXPECT_EQ(run_->old.oldHeader.length, 1000u);
  EXPECT_EQ(run_->old.oldHeader.crc, 0xBEEF);
  // The date is the high half of the stamp and the time the low half: 0x1234 and 0x5678 give
  // 0x12345678, so stamps compare in order of time as plain numbers.
  EXPECT_EQ(run_->old.oldHeader.timeStamp(), 0x12345678u);
  EXPECT_STREQ(run_->old.oldHeader.name.data(), "F001.DAT");
  EXPECT_EQ(comment(), arc::padComment("comment of F001.DAT"));
  skipOldMember(run_->old);

  ASSERT_TRUE(readOldHeader(run_->old));
  // The name field holds 13 bytes and the last one is forced to be the terminator, which leaves 12
  // of the 14 characters.
  EXPECT_STREQ(run_->old.oldHeader.name.data(), "LONGERNAME.T");
  EXPECT_EQ(comment(), std::string(32, ' '));
  skipOldMember(run_->old);

  // At the end marker readOldHeader closes the archive itself and blanks the comment, so that the
  // last member's text cannot be taken for that of a file added later.
  EXPECT_FALSE(readOldHeader(run_->old));
  EXPECT_TRUE(run_->old.oldAtEnd);
  EXPECT_EQ(run_->old.oldArchive, dos::kNoHandle);
  EXPECT_EQ(comment(), std::string(32, ' '));
}

// The 70 comments take 2240 bytes at the end of the archive, far from the headers being read.
// Fetching them shares the handle with the member reads, so the position must be put back each
// time.
TEST_F(ArchiverStateTest, CommentsComeInBlocksWithoutDisturbingTheMemberReads) {
  const auto list = numberedMembers(70, true);
  const std::string bytes = arc::build(list, {}, true);
  dir_.write("T.ARC", bytes);
  openOldArchive(run_->old);
  long expected = 0;
  for (const auto& m : list) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(readOldHeader(run_->old));
    // The position after a header is the sum of what came before: 29 for F000.DAT with no data, 58
    // for F001.DAT, then 1 data byte and 29 more give 88 for F002.DAT.
    expected += 29;
    EXPECT_EQ(position(), expected);
    EXPECT_EQ(comment(), arc::padComment(m.comment));
    // Refetching must bring back the comment of the current member, not the next one, and leave
    // the file position at the member's data.
    blankComment(run_->old);
    refetchOldComment(run_->old);
    EXPECT_EQ(comment(), arc::padComment(m.comment));
    EXPECT_EQ(position(), expected);
    skipOldMember(run_->old);
    expected += long(m.data.size());
  }
  EXPECT_FALSE(readOldHeader(run_->old));
}

TEST_F(ArchiverStateTest, WithoutCommentAreaEveryCommentIsBlank) {
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"no area", arc::build(numberedMembers(3, true))},
      // 70 bytes that hold the magic and an offset, too short for an area.
      {"too short", shortArchive()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    // Guards the premise of the row: if the builder's layout changed, the archive might no longer
    // be too short and the checks below would prove something else.
    if (std::string(c.label) == "too short") {
      ASSERT_EQ(c.bytes.size(), 70u);
    }
    dir_.write("T.ARC", c.bytes);
    openOldArchive(run_->old);
    EXPECT_FALSE(run_->old.archiveHasComments);
    EXPECT_FALSE(run_->old.archiveCommentPresent);
    while (readOldHeader(run_->old)) {
      EXPECT_EQ(comment(), std::string(32, ' '));
      skipOldMember(run_->old);
    }
    closeAll();
  }
}

TEST_F(ArchiverStateTest, LastTrailerWins) {
  // A member whose data ends in something that looks like a trailer.
  auto list = numberedMembers(2, true);
  // This false trailer lies inside the member data and its offset of 3 points into the first
  // header. A search that stopped at the first magic would take header bytes for comments.
  list[1].data = "LM\xAA\x55" + arc::le32(3);
  dir_.write("T.ARC", arc::build(list, "real", true));
  openOldArchive(run_->old);
  EXPECT_TRUE(run_->old.archiveCommentPresent);
  EXPECT_EQ(std::string(run_->old.archiveComment, 32), arc::padComment("real"));
  ASSERT_TRUE(readOldHeader(run_->old));
  EXPECT_EQ(comment(), arc::padComment(list[0].comment));
}

// Up to 128 bytes may be skipped in search of the next marker; one more is an error. F000.DAT has
// no data, so the stray bytes follow its header directly.
TEST_F(ArchiverStateTest, StrayBytesBeforeAMarker) {
  const struct {
    int stray;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {128, true}, {129, false}};
  const auto list = numberedMembers(2, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stray);
    reset();
    dir_.write("T.ARC", arc::header(list[0]) + list[0].data + std::string(std::size_t(c.stray), 'x') +
                            arc::build({list[1]}));
    openOldArchive(run_->old);
    ASSERT_TRUE(readOldHeader(run_->old));
    skipOldMember(run_->old);
    if (c.ok) {
      ASSERT_TRUE(readOldHeader(run_->old));
      EXPECT_STREQ(run_->old.oldHeader.name.data(), "F001.DAT");
    } else {
      EXPECT_EXIT(readOldHeader(run_->old), ::testing::ExitedWithCode(1), "");
      EXPECT_EQ(output(), "Updating Archive: T.ARC\r\n\r\nLAMPO: T.ARC - error in archive.\r\n");
    }
    closeAll();
  }
}

// The first member is whole in each row and must still be read. The two members take 59 bytes, so
// the first cut leaves 19 bytes of the second header and the second cut leaves 1.
TEST_F(ArchiverStateTest, DamagedArchiveIsAnError) {
  const auto list = numberedMembers(2, false);
  const std::string whole = arc::members(list);
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"cut in a header", whole.substr(0, whole.size() - list[1].data.size() - 10)},
      {"cut after the marker", whole.substr(0, whole.size() - list[1].data.size() - 29 + 1)},
      {"no end marker", whole},
      {"end marker cut", whole + "\x1A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    dir_.write("T.ARC", c.bytes);
    openOldArchive(run_->old);
    ASSERT_TRUE(readOldHeader(run_->old));
    skipOldMember(run_->old);
    // The loop is needed because the rows fail at different points: the cut headers at the second
    // member, the missing or cut end marker after it has been read.
    EXPECT_EXIT(
        {
          while (readOldHeader(run_->old)) skipOldMember(run_->old);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(output(), "Updating Archive: T.ARC\r\n\r\nLAMPO: T.ARC - error in archive.\r\n");
    closeAll();
  }
}

// ---- The scout that reads the members ahead of the merge ----

arc::Member timed(const std::string& name, std::uint16_t time, std::uint8_t method = 2) {
  // Each member gets its own time, which lets a test tell from the stamp alone which member was
  // found.
  arc::Member m;
  m.name = name;
  m.data = name + " data";
  m.time = time;
  m.method = method;
  return m;
}

// What the scout says for a name: the member's time, "-" for none, "?" for
// unknown.
std::string scouted(OldMemberScout& scout, const char* name) {
  // The date half of the stamp is masked off, so the result is the plain time given to timed().
  std::uint32_t stamp = 0;
  switch (scout.find(name, stamp)) {
    case OldMemberScout::Found::Member:
      return std::to_string(stamp & 0xFFFF);
    case OldMemberScout::Found::None:
      return "-";
    case OldMemberScout::Found::Unknown:
      return "?";
  }
  return "";
}

// Asked in table order, the scout finds the member the merge meets for each
// name, by readOldHeader's rules, and knows nothing past what that reading
// would fail on; the run's own reading stays where it was.
TEST_F(ArchiverStateTest, ScoutFindsTheMembersTheMergeMeets) {
  const arc::Member b = timed("B.DAT", 11), d = timed("D.DAT", 22), f = timed("F.DAT", 33);
  const std::string plain = arc::build({b, d, f});
  // The names are in ascending order, as the scout moves forward through the archive. In the out
  // of order row D.DAT comes first, so B.DAT is taken as absent, and D.DAT is still there when its
  // turn comes.
  const std::vector<const char*> names = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "F.DAT", "G.DAT"};
  const struct {
    const char* label;
    std::string archive;
    std::vector<std::string> found;  // for `names`
    // False where reading on would hit a damaged place, as that is fatal and would end the test
    // process.
    bool mergeAgrees;                // the merge reads the whole archive
  } cases[] = {
      {"plain", plain, {"-", "11", "-", "22", "33", "-"}, true},
      {"lower-case short header", arc::build({timed("b.dat", 11, 1), d, f}), {"-", "11", "-", "22", "33", "-"}, true},
      {"128 stray bytes", arc::members({b}) + std::string(128, 'x') + arc::build({d, f}),
       {"-", "11", "-", "22", "33", "-"}, true},
      {"129 stray bytes", arc::members({b}) + std::string(129, 'x') + arc::build({d, f}),
       {"-", "11", "?", "?", "?", "?"}, false},
      {"out of order", arc::build({d, b, f}), {"-", "-", "-", "22", "33", "-"}, true},
      {"no end marker", arc::members({b, d, f}), {"-", "11", "-", "22", "33", "?"}, false},
      {"cut in a header", plain.substr(0, arc::members({b}).size() + 20), {"-", "11", "?", "?", "?", "?"}, false},
      {"cut in the data", plain.substr(0, arc::members({b, d}).size() - 2), {"-", "11", "-", "22", "?", "?"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    dir_.write("T.ARC", c.archive);
    openOldArchive(run_->old);
    std::vector<std::string> found;
    {
      OldMemberScout scout(run_->old);
      for (const char* name : names) found.push_back(scouted(scout, name));
    }
    EXPECT_EQ(found, c.found);
    // The scout has read ahead by now, yet the run's own handle has not moved, so the merge starts
    // at the first member.
    EXPECT_EQ(position(), 0);
    ASSERT_TRUE(readOldHeader(run_->old));
    EXPECT_EQ(run_->old.oldHeader.time, c.label == std::string("out of order") ? 22 : 11);
    if (c.mergeAgrees) {
      // Every file older than its member: a member met is kept, else added.
      reset();
      openOldArchive(run_->old);
      startNewArchive();
      // A file stamp of 0 is older than the members, so with newerOnly a member that is met gives
      // Keep and a name without one gives Add.
      options.newerOnly = true;
      for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const MergeResult merge = mergeTo(*run_, names[i], 0);
        EXPECT_EQ(merge, c.found[i] == "-" ? MergeResult::Add : MergeResult::Keep);
        if (merge == MergeResult::Keep) {
          EXPECT_EQ(std::to_string(run_->old.oldHeader.time), c.found[i]);
        }
      }
    }
    closeAll();
  }
}

// Without an old archive no member is found; the scout's own handle is
// closed with it.
TEST_F(ArchiverStateTest, ScoutWithoutAnOldArchiveFindsNone) {
  // No T.ARC was written, and with default options this open succeeds without a handle.
  openOldArchive(run_->old);
  ASSERT_EQ(run_->old.oldArchive, dos::kNoHandle);
  OldMemberScout scout(run_->old);
  EXPECT_EQ(scouted(scout, "A.DAT"), "-");
}

TEST_F(ArchiverStateTest, NewCommentsAreWrittenThirtyTwoAtATime) {
  // Set by hand in place of startCommentCarrying, since appended comments are dropped while it is
  // false.
  run_->old.commentsCarried = true;
  std::snprintf(run_->temps.commentFile.name, sizeof run_->temps.commentFile.name, "CMT");
  run_->temps.commentFile.handle = dos::create(run_->temps.commentFile.name);
  ASSERT_NE(run_->temps.commentFile.handle, dos::kNoHandle);
  std::string expected;
  for (int i = 0; i < 33; ++i) {
    const std::string text = arc::padComment("note " + std::to_string(i));
    std::memcpy(run_->old.commentInput.text, text.data(), 32);
    appendNewComment(run_->old, run_->temps.commentFile);
    expected += text;
    // A full block is written when the next comment arrives, not when it fills up: after 32
    // comments the file is still empty, after the 33rd it holds 1024 bytes, and the last 32 bytes
    // wait for the flush.
    EXPECT_EQ(dir_.read("CMT").size(), i < 32 ? 0u : 1024u) << "after " << i + 1;
  }
  flushNewComments(run_->old, run_->temps.commentFile);
  EXPECT_EQ(dir_.read("CMT"), expected);
  flushNewComments(run_->old, run_->temps.commentFile);
  EXPECT_EQ(dir_.read("CMT"), expected) << "an empty block adds nothing";
}

TEST_F(ArchiverStateTest, CommentsNotCarriedAreDropped) {
  std::snprintf(run_->temps.commentFile.name, sizeof run_->temps.commentFile.name, "CMT");
  run_->temps.commentFile.handle = dos::create(run_->temps.commentFile.name);
  // These five must not even be buffered. If they were, they would reach the file with the flush
  // that follows once carrying is switched on.
  for (int i = 0; i < 5; ++i) appendNewComment(run_->old, run_->temps.commentFile);
  flushNewComments(run_->old, run_->temps.commentFile);
  run_->old.commentsCarried = true;
  std::memcpy(run_->old.commentInput.text, arc::padComment("kept").data(), 32);
  appendNewComment(run_->old, run_->temps.commentFile);
  flushNewComments(run_->old, run_->temps.commentFile);
  EXPECT_EQ(dir_.read("CMT"), arc::padComment("kept"));
}

// Any one of the three conditions is enough. Each of the last three rows sets a single one, so a
// condition that is ignored shows up.
TEST_F(ArchiverStateTest, CommentFileOnlyWhenCommentsAreCarried) {
  const struct {
    bool commentMembers, commentMode, oldComments, carried;
  } cases[] = {
      {false, false, false, false},
      {true, false, false, true},
      {false, true, false, true},
      {false, false, true, true},
  };
  for (const auto& c : cases) {
    reset();
    options.commentMembers = c.commentMembers;
    options.commentMode = c.commentMode;
    run_->old.archiveHasComments = c.oldComments;
    std::snprintf(run_->temps.commentFile.name, sizeof run_->temps.commentFile.name, "$LAMPO.CMT");
    startCommentCarrying(run_->old, run_->temps.commentFile);
    EXPECT_EQ(run_->old.commentsCarried, c.carried);
    EXPECT_EQ(run_->temps.commentFile.handle != dos::kNoHandle, c.carried);
    closeAll();
    EXPECT_EQ(dir_.list(), std::vector<std::string>{"OUT.TXT"}) << "removeTemp leaves nothing";
  }
}

}  // namespace
}  // namespace lampo::archiver
