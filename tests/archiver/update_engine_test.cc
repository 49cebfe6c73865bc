// The update engine's merge, copy-through and the end of the new archive.
#include "archiver/update_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "compress/encode_driver.h"
#include "tests/archiver/old_archive_fixture.h"
#include "tests/support/arc_builder.h"

namespace lampo::archiver {
namespace {

namespace arc = lampo::test::arc;

// Runs the update engine on small archives built in memory and parses what it writes. A test opens
// the old archive, turns comment carrying on if it needs it, lets mergeTo, deletePass, processFile
// or copyMemberThrough work, and in the longer tests closes with finishArchive. The engine's
// position in the old archive, the pending member and the comment block live in the shared run, so
// the order of calls matters. finishArchive replaces the old archive when changedCount or an
// option such as archiveTimeLatest calls for it.
arc::Member member(const std::string& name, const std::string& data, const std::string& comment,
                   std::uint16_t time = 0x6000) {
  arc::Member m;
  m.name = name;
  m.data = data;
  m.comment = comment;
  m.time = time;
  return m;
}

class UpdateEngineTest : public ArchiverStateTest {
 protected:
  // Opens the old archive before the new one is started, so a test begins with no old header read
  // and nothing copied.
  void open(const std::string& bytes) {
    dir_.write("T.ARC", bytes);
    openOldArchive(run_->old);
    startNewArchive();
  }
  // Gives the comment file a fixed name, so that the tests can look for it in the directory. The
  // flag makes the engine collect a comment for each member that goes out.
  void carryComments() {
    std::snprintf(run_->temps.commentFile.name, sizeof run_->temps.commentFile.name, "CMT");
    run_->old.commentsCarried = true;
    createFixed(run_->temps.commentFile);
  }
  // Comments are gathered in a block first. Without the flush the file would lack those still in
  // it.
  std::string carried() {
    flushNewComments(run_->old, run_->temps.commentFile);
    return dir_.read("CMT");
  }
};

TEST_F(UpdateEngineTest, MergeCopiesThroughReplacesKeepsAndAdds) {
  // The first member was stored in lower case by an earlier run.
  const std::vector<arc::Member> old = {member("a.dat", "first", "comment a", 0x6000),
                                        member("C.DAT", "third", "comment c", 0x6000),
                                        member("E.DAT", "fifth", "comment e", 0x6000)};
  open(arc::build(old, {}, true));
  carryComments();
  // With this option a file must be strictly newer than the member to replace it. An equal time
  // keeps the member.
  options.newerOnly = true;
  // A time stamp holds the date in its upper 16 bits and the time in the lower 16, so stamps
  // compare as plain numbers.
  const std::uint32_t date = std::uint32_t{old[0].date} << 16;

  const struct {
    const char* name;
    std::uint32_t timeStamp;
    MergeResult result;
    std::string comment;
  } steps[] = {
      {"A.DAT", date | 0x6000, MergeResult::Keep, "comment a"},  // equal: kept
      {"B.DAT", date | 0x7000, MergeResult::Add, ""},            // before C, which stays pending
      {"BB.DAT", date | 0x7000, MergeResult::Add, ""},
      {"C.DAT", date | 0x6002, MergeResult::Replace, "comment c"},  // newer: inherits the comment
      {"F.DAT", date, MergeResult::Add, ""},                        // after E, the end
      {"G.DAT", date, MergeResult::Add, ""},
  };
  // The names come in ascending order because the merge walks the old archive once, forwards. For
  // B.DAT it reads C.DAT, finds it greater and leaves it pending; BB.DAT meets the same pending
  // member, and C.DAT at last matches it. F.DAT copies E.DAT through and reaches the end.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(mergeTo(*run_, s.name, s.timeStamp), s.result);
    EXPECT_EQ(comment(), arc::padComment(s.comment));
    // Stand in for the member the caller writes.
    if (s.result != MergeResult::Keep) appendNewComment(run_->old, run_->temps.commentFile);
  }
  // The merge copies old members only. C.DAT is skipped because the caller would write its
  // successor, and the added files are absent because this test writes no data for them.
  EXPECT_EQ(newArchive(), arc::members({old[0], old[2]}));
  EXPECT_EQ(carried(), arc::padComment("comment a") + arc::padComment("") + arc::padComment("") +
                           arc::padComment("comment c") + arc::padComment("comment e") +
                           arc::padComment("") + arc::padComment(""));
  // Counts the members copied through. The 0x7000 stamps passed in for B.DAT and BB.DAT do not
  // raise it, since those files were not written.
  EXPECT_EQ(run_->update.latestTimeStamp, date | 0x6000);
}

TEST_F(UpdateEngineTest, WithoutNewerOnlyAnEqualOrOlderFileReplaces) {
  const std::vector<arc::Member> old = {member("A.DAT", "first", "", 0x6000)};
  open(arc::build(old));
  // The file's time 0x5000 is before the member's 0x6000, yet it replaces it, as newerOnly is off.
  EXPECT_EQ(mergeTo(*run_, "A.DAT", (std::uint32_t{old[0].date} << 16) | 0x5000), MergeResult::Replace);
  EXPECT_EQ(newArchive(), "");
}

TEST_F(UpdateEngineTest, MethodOneMemberGoesOutAsMethodTwo) {
  auto m = member("OLD.TXT", "short header member", "");
  m.method = 1;
  open(arc::build({m}));
  // The header has to be read first: copyMemberThrough takes the member's description and the file
  // position from it.
  ASSERT_TRUE(readOldHeader(run_->old));
  copyMemberThrough(*run_);
  // The copy ends after the member, so the two bytes of the end mark are added for the parser. The
  // explicit length 2 keeps the zero byte in the string.
  const arc::Parsed p = arc::parse(newArchive() + std::string("\x1A\x00", 2));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 1u);
  EXPECT_EQ(p.members[0].method, 2);
  // The short form lacks the four-byte length field. The full form has it, filled from the
  // compressed size, which is the same number for stored data.
  EXPECT_EQ(p.members[0].headerSize, 29u);
  EXPECT_EQ(p.members[0].length, m.data.size());
  EXPECT_EQ(p.members[0].data, m.data);
  EXPECT_EQ(p.members[0].crc, arc::crcOf(m.data));
}

TEST_F(UpdateEngineTest, MemberRunningPastTheEndIsAnErrorInTheArchive) {
  const std::string whole = arc::members({member("A.DAT", std::string(5000, 'q'), "")});
  // The header stays whole and promises 5000 bytes, but 4999 follow, so the fault shows during the
  // copy and not when the header is read.
  open(whole.substr(0, whole.size() - 1));
  ASSERT_TRUE(readOldHeader(run_->old));
  // The call runs in a child process, because it exits. The output and the directory are examined
  // afterwards from here.
  EXPECT_EXIT(copyMemberThrough(*run_), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(output(), "Updating Archive: T.ARC\r\n\r\nLAMPO: T.ARC - error in archive.\r\n");
  EXPECT_FALSE(dir_.exists("T.$$$")) << "the clean-up removes the new archive";
}

TEST_F(UpdateEngineTest, FinishWritesTheCommentAreaItNeeds) {
  const struct {
    const char* label;
    std::optional<std::string> oldArchiveComment;
    bool oldMemberComments;
    bool carry;
  } cases[] = {
      {"no comments", {}, false, false},
      {"archive comment", "kept comment", false, false},
      {"member comments", {}, true, true},
      {"both", "kept comment", true, true},
      {"comments asked for", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one fixture, so the run left by the case before must go.
    reset();
    const std::vector<arc::Member> old = {member("A.DAT", "aaa", "note a"), member("B.DAT", "bb", "")};
    open(arc::build(old, c.oldArchiveComment, c.oldMemberComments));
    if (c.carry) carryComments();
    ++run_->update.changedCount;  // stands for a change
    // No merge came first, so this call itself copies both members and their comments before it
    // closes the archive and puts it in the old one's place.
    finishArchive(*run_);
    EXPECT_FALSE(dir_.exists("T.$$$"));
    EXPECT_FALSE(dir_.exists("CMT"));
    const arc::Parsed p = arc::parse(dir_.read("T.ARC"));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.members.size(), 2u);
    EXPECT_EQ(p.members[0].data, "aaa");
    // An archive comment alone is enough for a comment area, and so are carried member comments,
    // even if they are blank.
    EXPECT_EQ(p.commentArea, c.carry || c.oldArchiveComment.has_value());
    EXPECT_EQ(p.memberComments, c.carry);
    if (c.oldArchiveComment) {
      ASSERT_TRUE(p.archiveComment.has_value());
      EXPECT_EQ(*p.archiveComment, arc::padComment(*c.oldArchiveComment));
    } else {
      EXPECT_FALSE(p.archiveComment.has_value());
    }
    if (c.carry) {
      // When comments are asked for and the old archive has none, the member gets a blank comment
      // of full width.
      EXPECT_EQ(p.members[0].comment, arc::padComment(c.oldMemberComments ? "note a" : ""));
    }
  }
}

TEST_F(UpdateEngineTest, NothingChangedLeavesTheOldArchiveAlone) {
  const std::string bytes = arc::build({member("A.DAT", "aaa", "note")}, "c", true);
  open(bytes);
  carryComments();
  ASSERT_TRUE(readOldHeader(run_->old));
  // Puts the engine where a merge stops with a member read but not copied. With changedCount still
  // 0, that member must not cause a rewrite.
  run_->update.pendingOld = true;
  finishArchive(*run_);
  EXPECT_EQ(dir_.read("T.ARC"), bytes);
  EXPECT_FALSE(dir_.exists("T.$$$"));
  EXPECT_FALSE(dir_.exists("CMT"));
}

TEST_F(UpdateEngineTest, PendingMemberKeepsItsCommentAtTheEnd) {
  const std::vector<arc::Member> old = {member("M.DAT", "m", "pending one"), member("N.DAT", "n", "next")};
  open(arc::build(old, {}, true));
  carryComments();
  // A.DAT's own member and comment are not written here, so two members and two comments remain in
  // step. M's comment has to be restored when the pending member is copied at the end.
  EXPECT_EQ(mergeTo(*run_, "A.DAT", 0), MergeResult::Add);  // blanks the comment; M stays pending
  ++run_->update.changedCount;
  finishArchive(*run_);
  const arc::Parsed p = arc::parse(dir_.read("T.ARC"));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 2u);
  EXPECT_EQ(p.members[0].comment, arc::padComment("pending one"));
  EXPECT_EQ(p.members[1].comment, arc::padComment("next"));
}

TEST_F(UpdateEngineTest, DeletePassDropsSelectedMembersWithTheirComments) {
  const std::vector<arc::Member> old = {member("a.dat", "1", "ca"), member("B.C", "2", "cb"),
                                        member("CC.C", "3", "cc"), member("D.TXT", "4", "cd")};
  open(arc::build(old, {}, true));
  carryComments();
  fileSpecs = {"*.c", "A.DAT"};
  options.deleteMembers = true;
  deletePass(*run_);
  // Matching ignores case both ways: "*.c" finds B.C and "A.DAT" finds a.dat. The messages show
  // the names as stored.
  EXPECT_EQ(output(), "Updating Archive: T.ARC\r\nDeleting: a.dat\r\nDeleting: B.C\r\nDeleting: CC.C\r\n");
  // The test does not touch changedCount: the deletions themselves make the archive be written.
  finishArchive(*run_);
  const arc::Parsed p = arc::parse(dir_.read("T.ARC"));
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.members.size(), 1u);
  EXPECT_EQ(p.members[0].name, "D.TXT");
  EXPECT_EQ(p.members[0].comment, arc::padComment("cd"));
}

// The input as the encoder sees it: bytes that differ from the file on
// disk (so the stored copy of the final pass meets a change), or a read
// that fails.
struct FaultyInput {
  static inline bool failing = false;
  static dos::ReadResult read(dos::Handle handle, void* buffer, std::size_t count) {
    if (failing) return {0, true};
    const dos::ReadResult got = dos::read(handle, buffer, count);
    // The XOR alters each byte but leaves the count as it is, so the change can't be noticed by
    // size.
    for (std::size_t i = 0; i < got.count; ++i) static_cast<std::uint8_t*>(buffer)[i] ^= 0x5A;
    return got;
  }
};
struct FaultySource final : compress::InputSource {
  dos::ReadResult read(dos::Handle h, void* buffer, std::size_t count) const override {
    return FaultyInput::read(h, buffer, count);
  }
  std::int64_t seek(dos::Handle h, std::int64_t offset, int origin) const override {
    // Goes to the real file, so the encoder can go back and read again.
    return dos::seek(h, offset, origin);
  }
};

// A file that cannot be read or that changes while it is read is left out:
// the old member of its name stays, with its comment, the run will end with
// exit code 1, and M will not delete the file.
TEST_F(UpdateEngineTest, FileLeftOutWhileEncodingKeepsTheOldMember) {
  const struct {
    const char* label;
    bool failing;
    const char* warning;
  } cases[] = {{"read error", true, "Can't read: "}, {"changed", false, "File changed while being read: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    // Cleared for each case, or the second could pass on the mark left by the first.
    run_->messages.filesLeftOut = false;
    const std::vector<arc::Member> old = {member("A.DAT", "old a", "about a"), member("B.DAT", "old b", "")};
    // Incompressible: stored, so the final pass reads the file again.
    std::string fresh;
    // The shift binds tighter than the XOR. For i = 1 it gives 989 ^ 31 = 962, of which the low
    // byte 0xC2 is kept.
    for (int i = 0; i < 300; ++i) fresh += char((i * 7919) >> 3 ^ i * 31);
    dir_.write("A.DAT", fresh);
    open(arc::build(old, {}, true));
    carryComments();
    fileSpecs = {"A.DAT"};
    selectFiles(run_->selection, run_->temps.spillFile, run_->messages);
    FaultyInput::failing = c.failing;
    const FaultySource faulty;
    run_->update.inputSource = &faulty;
    FileEntry* entry = nextFileEntry(run_->selection);
    ASSERT_NE(entry, nullptr);
    processFile(*run_, entry, Turn{});
    // faulty ends with this pass of the loop, so the run must not keep its address.
    run_->update.inputSource = &compress::kFileInput;
    EXPECT_EQ(entry->name[0], 0) << "not to be deleted by M";
    EXPECT_TRUE(run_->messages.filesLeftOut);
    const std::string out = output();
    // Only the tail is compared, since progress text comes before the warning.
    const std::string tail = std::string("\r\nLAMPO: ") + c.warning + "A.DAT\r\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    options.archiveTimeLatest = true;  // the archive is written although nothing changed
    finishArchive(*run_);
    closeFileTable(run_->selection);
    const arc::Parsed p = arc::parse(dir_.read("T.ARC"));
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.members.size(), 2u);
    EXPECT_EQ(p.members[0].name, "A.DAT");
    EXPECT_EQ(p.members[0].data, "old a");
    EXPECT_EQ(p.members[0].comment, arc::padComment("about a"));
    EXPECT_EQ(p.members[1].data, "old b");
  }
  run_->messages.filesLeftOut = false;
}

}  // namespace
}  // namespace lampo::archiver
