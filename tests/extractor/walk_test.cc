// The archive walk driven from memory: headers, skipping rules, both kinds
// of archive error, selection, the decoder dispatch, CRC and disk-call
// warnings, and the test summary. Messages are captured in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/runtime.h"
#include "decompress/memory_source.h"
#include "extractor/extractor.h"
#include "tests/support/arc_builder.h"
#include "tests/platform/test_util.h"
#include "tests/support/run_program.h"

namespace lampo::extractor {
namespace {

using test::ArcBuilder;
using test::MemberSpec;

struct Walked {
  bool ok = false;
  std::string messages;
  RunState state;
};

// Runs the walk over `archive` as "T.ARC" with the given options.
Walked walk(const std::string& archive, void (*setup)(RunState&), std::vector<std::string> specs = {}) {
  test::ScratchDir dir;
  const std::string capturePath = dir.file("messages");
  const dos::Handle h = dos::create(capturePath.c_str());
  const dos::Handle saved = messageHandle;
  messageHandle = h;
  Walked w;
  if (setup) setup(w.state);
  for (const auto& s : specs) w.state.specs.add(s.c_str(), s.size(), w.state.options.matchAll);
  decompress::MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  w.ok = processArchive(w.state, "T.ARC", std::uint32_t(archive.size()), &source);
  messageHandle = saved;
  dos::close(h);
  w.messages = dir.read("messages");
  return w;
}

void testMode(RunState& s) { s.options.testOnly = true; }
void listMode(RunState& s) {
  s.options.action = ExtractAction::List;
  s.options.noOverwritePrompt = true;
}

std::string testing(const std::string& name, const std::string& result = "Ok\r\n") {
  return "Testing: " + name + std::string(name.size() < 14 ? 14 - name.size() : 0, ' ') + result;
}
const std::string kHead = "\r\nSearching: T.ARC\r\n";
const std::string kClean = "\r\nT.ARC has no errors.\r\n";
const std::string kErrors = "\r\nT.ARC has errors.\r\n";
const std::string kArchiveError = "LAMPOX: T.ARC - error in archive.\r\n";

MemberSpec withSize(MemberSpec m, std::uint32_t size) {
  m.sizeGiven = true;
  m.compressedSize = size;
  return m;
}

struct Case {
  const char* title;
  std::string archive;
  bool ok;
  int exitStatus;
  std::string messages;  // without kHead
};

TEST(ArchiveWalk, TestModeOverIntactAndDamagedArchives) {
  const std::string a = "alpha\r\n";
  const std::string b(300, 'b');
  ArcBuilder intact;
  intact.stored("A.TXT", a).packed("B.DAT", b).squeezed("C.TXT", "squeezed text").stored("D", a).end();
  ArcBuilder two;
  two.stored("A.TXT", a).stored("B.TXT", a);
  const std::size_t firstEnd = ArcBuilder().stored("A.TXT", a).size();

  const Case cases[] = {
      {"intact", intact.bytes(), true, 0,
       testing("A.TXT") + testing("B.DAT") + testing("C.TXT") + testing("D") + kClean},
      {"garbage before, between and after members",
       ArcBuilder().raw("junk\x01\x02").stored("A.TXT", a).raw("\x1A\x0Cxx\x1A\xFFyy").stored("B.TXT", a)
           .raw("\x1A\x1A").end().raw("trailing").bytes(),
       true, 0, testing("A.TXT") + testing("B.TXT") + kClean},
      {"method 1 header", ArcBuilder().storedShort("OLD.TXT", a).end().bytes(), true, 0,
       testing("OLD.TXT") + kClean},
      {"no end marker", two.bytes(), true, 1, testing("A.TXT") + testing("B.TXT") + kArchiveError + kErrors},
      {"end marker missing, marker last", two.bytes() + "\x1A", true, 1,
       testing("A.TXT") + testing("B.TXT") + kArchiveError + kErrors},
      {"nothing but garbage", std::string("no archive here"), true, 1, kArchiveError + kErrors},
      {"empty file", std::string(), true, 1, kArchiveError + kErrors},
      {"end inside a header", two.truncated(firstEnd + 10), false, 0, testing("A.TXT")},
      {"end inside a short header", ArcBuilder().storedShort("OLD.TXT", a).truncated(20), false, 0, ""},
      {"data past the end of the file", two.truncated(two.size() - 3), true, 1,
       testing("A.TXT") + testing("B.TXT", "LAMPOX:  Warning!  file B.TXT fails CRC check.\r\n") +
           kArchiveError + kErrors},
      {"crc mismatch",
       ArcBuilder().member({2, "BAD.TXT", a, std::uint32_t(a.size()), 0x1234}).stored("OK.TXT", a).end().bytes(),
       true, 1,
       testing("BAD.TXT", "LAMPOX:  Warning!  file BAD.TXT fails CRC check.\r\n") + testing("OK.TXT") + kErrors},
      {"empty members", ArcBuilder().member({2, "E0", "", 0, 0}).member({2, "E1", "", 0, 1}).end().bytes(), true, 1,
       testing("E0") + testing("E1", "LAMPOX:  Warning!  file E1 fails CRC check.\r\n") + kErrors},
      {"unknown methods",
       ArcBuilder().member({7, "S.7", "xyz", 3, 0}).member({10, "S.10", "xyz", 3, 0}).member({11, "S.11", "", 0, 0})
           .stored("A.TXT", a).end().bytes(),
       true, 1,
       "LAMPOX: Unknown compression method for: S.7\r\n"
       "LAMPOX: Unknown compression method for: S.10\r\n"
       "LAMPOX: Unknown compression method for: S.11\r\n" +
           testing("A.TXT") + kErrors},
      {"invalid decode tree, next member still found",
       ArcBuilder().member({4, "BAD.SQ", std::string("\x01\x01", 2) + std::string(40, 'z'), 10, 0})
           .stored("A.TXT", a).end().bytes(),
       true, 1, testing("BAD.SQ", "LAMPOX: BAD.SQ has an invalid decode tree.\r\n") + testing("A.TXT") + kErrors},
      {"node count of 256 accepted",
       ArcBuilder().member({4, "BIG.SQ", std::string("\x00\x01", 2) + std::string(1024, '\xFF') + "\x00", 0, 0})
           .stored("A.TXT", a).end().bytes(),
       true, 0, testing("BIG.SQ") + testing("A.TXT") + kClean},
      {"decode tree running past the member's end, next members still found",
       ArcBuilder().member({4, "LONG.SQ", std::string("\xC8\x00\x01\x02\x03\x04", 6), 10, 0x1234})
           .stored("A.TXT", a).stored("B.TXT", a).end().raw(std::string(1000, 'x')).bytes(),
       true, 1,
       testing("LONG.SQ", "LAMPOX:  Warning!  file LONG.SQ fails CRC check.\r\n") + testing("A.TXT") +
           testing("B.TXT") + kErrors},
      {"end inside the decode tree", ArcBuilder().member({4, "T.SQ", std::string("\x03\x00\x01", 3), 5, 0}).bytes(),
       false, 0, testing("T.SQ", "")},
      {"squeezed members in a row",
       ArcBuilder().squeezed("S1", "one").squeezed("S2", "two two").stored("A.TXT", a).end().bytes(), true, 0,
       testing("S1") + testing("S2") + testing("A.TXT") + kClean},
      {"name of 13 characters is cut to 12",
       ArcBuilder().member({2, "ABCDEFGHIJKLM", a, std::uint32_t(a.size()), test::crcOf(a)}).end().bytes(), true,
       0, testing("ABCDEFGHIJKL") + kClean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const Walked w = walk(c.archive, testMode);
    EXPECT_EQ(w.ok, c.ok);
    EXPECT_EQ(w.state.exitStatus, c.exitStatus);
    EXPECT_EQ(w.messages, kHead + c.messages);
    if (!c.ok) {
      ASSERT_TRUE(w.state.fatal.has_value());
      EXPECT_EQ(w.state.fatal->code, kExitBadArchive);
      EXPECT_EQ(w.state.fatal->first, "T.ARC");
      EXPECT_EQ(w.state.fatal->second, " - error in archive.");
    }
  }
}

TEST(ArchiveWalk, SizesThatWrapOrRunPastTheFileEndTheWalk) {
  // A compressed size that would bring a 32-bit position back to the same
  // header must not walk the archive for ever.
  ArcBuilder b;
  b.stored("A.TXT", "a");
  const std::uint32_t wrap = std::uint32_t(0u - std::uint32_t(b.size()) - 29u);
  b.member(withSize({2, "LOOP", "", 0, 0}, wrap)).stored("B.TXT", "b").end();
  const Walked list = walk(b.bytes(), listMode);
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.state.exitStatus, 1);
  EXPECT_NE(list.messages.find("LOOP"), std::string::npos);
  EXPECT_EQ(list.messages.find("B.TXT"), std::string::npos);  // lies inside LOOP's claimed data
  EXPECT_NE(list.messages.find(kArchiveError), std::string::npos);

  const Walked tested = walk(b.bytes(), testMode);
  EXPECT_TRUE(tested.ok);
  EXPECT_EQ(tested.state.exitStatus, 1);
}

TEST(ArchiveWalk, SelectionByPatternAndNoMemberSelected) {
  ArcBuilder b;
  b.stored("A.C", "a").stored("B.H", "b").stored("c.c", "c").end();
  const Walked some = walk(b.bytes(), testMode, {"*.C"});
  EXPECT_EQ(some.messages, kHead + testing("A.C") + testing("c.c"));  // no summary with patterns
  EXPECT_TRUE(some.state.anyMemberSelected);

  const Walked none = walk(b.bytes(), testMode, {"*.X", "Z*.*"});
  EXPECT_EQ(none.messages, kHead);
  EXPECT_FALSE(none.state.anyMemberSelected);

  const Walked unknown = walk(ArcBuilder().member({7, "S.7", "x", 1, 0}).end().bytes(), testMode);
  EXPECT_TRUE(unknown.state.anyMemberSelected);
}

// The squeezed data ends in its last byte, so the unsqueezer reads nothing
// ahead; the member given back must not move the next seek. The unselected
// member is larger than the input buffer, so it is passed by seeking.
TEST(ArchiveWalk, SeekPastAnUnselectedMemberAfterASqueezedOne) {
  ArcBuilder b;
  b.squeezed("S.TXT", "squeezed text").stored("BIG.DAT", std::string(3 * 8192, 'b')).stored("C.TXT", "c").end();
  const Walked w = walk(b.bytes(), testMode, {"S.TXT", "C.TXT"});
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.state.exitStatus, 0);
  EXPECT_EQ(w.messages, kHead + testing("S.TXT") + testing("C.TXT"));
}

TEST(ArchiveWalk, ArchiveCommentBehindTheName) {
  ArcBuilder b;
  b.stored("A.TXT", "a").end().comment("Collected sources");
  const Walked w = walk(b.bytes(), testMode);
  EXPECT_EQ(w.messages, "\r\nSearching: T.ARC - Collected sources               \r\n" + testing("A.TXT") + kClean);

  // Header byte 3 not 0: no comment. Trailer in too short an archive: none.
  std::string noComment = b.bytes();
  noComment[noComment.size() - 8 - 32 + 3] = ' ';
  EXPECT_EQ(walk(noComment, testMode).messages, kHead + testing("A.TXT") + kClean);
  ArcBuilder small;
  small.end().raw(std::string("\x00\x00\x00\x00LM\xAA\x55\x00\x00\x00\x00", 12));
  EXPECT_EQ(walk(small.bytes(), testMode).messages, kHead + kClean);
  // An offset that points past the file shows nothing and reads nothing.
  std::string wild = b.bytes();
  for (int i = 1; i <= 4; ++i) wild[wild.size() - i] = '\x7F';
  EXPECT_EQ(walk(wild, testMode).messages, kHead + testing("A.TXT") + kClean);
}

// The last magic counts whatever stands before it, a start of the magic too
// (the comment area header's last bytes are free for that).
TEST(ArchiveWalk, TrailerFoundWhateverPrecedesIt) {
  ArcBuilder b;
  b.stored("A.TXT", "a").end().comment("Collected sources");
  const std::string shown = "\r\nSearching: T.ARC - Collected sources               \r\n" + testing("A.TXT") + kClean;
  for (const std::string before : {"L", "LM", "LML", "LM\xAA"}) {
    SCOPED_TRACE(before);
    std::string archive = b.bytes();
    archive.replace(archive.size() - 8 - before.size(), before.size(), before);
    EXPECT_EQ(walk(archive, testMode).messages, shown);
  }
}

TEST(ArchiveWalk, ListingTotalsOnlyAtTheEndMarker) {
  ArcBuilder b;
  b.stored("A.TXT", std::string(100, 'a')).packed("B.TXT", std::string(100, 'b'));
  const Walked ended = walk(ArcBuilder(b).end().bytes(), listMode);
  EXPECT_NE(ended.messages.find("0002               200"), std::string::npos) << ended.messages;
  const Walked unended = walk(b.bytes(), listMode);
  EXPECT_NE(unended.messages.find("B.TXT"), std::string::npos);
  EXPECT_EQ(unended.messages.find("0002"), std::string::npos);
  EXPECT_EQ(unended.state.exitStatus, 1);
  const Walked nothing = walk(ArcBuilder(b).end().bytes(), listMode, {"*.X"});
  EXPECT_EQ(nothing.messages, "\r\nSearching: T.ARC\r\n");
}

TEST(ArchiveWalk, DiskCallsAcrossFlushesAfterTheCrcResult) {
  struct Case {
    const char* title;
    std::string content;
    std::string warnings;
  };
  const std::string bios = "LAMPOX:  Warning!  file P.COM appears to use BIOS direct disk calls!!\r\n";
  const std::string dosw = "LAMPOX:  Warning!  file P.COM appears to use DOS direct disk calls!!\r\n";
  std::string straddle(8192 + 10, 'x');
  straddle[8191] = '\xCD';
  straddle[8192] = '\x13';
  std::string safeStraddle = straddle;
  safeStraddle[8193] = '\x66';
  std::string lastByte(100, 'x');
  lastByte.back() = '\xCD';
  const Case cases[] = {
      {"CDh ends one flush, 13h starts the next", straddle, bios},
      {"straddling, then a push immediate", safeStraddle, ""},
      {"both kinds", std::string("ab\xCD\x26\x00\xCD\x13\x00", 8), bios + dosw},
      {"INT as the member's last byte", lastByte, ""},
      {"clean", std::string(9000, 'c'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ArcBuilder b;
    b.stored("P.COM", c.content).end();
    const Walked w = walk(b.bytes(), [](RunState& s) {
      s.options.testOnly = true;
      s.options.scanDiskCalls = true;
    });
    EXPECT_EQ(w.messages, kHead + testing("P.COM") + c.warnings + kClean);
    EXPECT_EQ(w.state.exitStatus, 0);  // a warning is no error
  }
  // Without option B nothing is scanned.
  ArcBuilder b;
  b.stored("P.COM", straddle).end();
  EXPECT_EQ(walk(b.bytes(), testMode).messages, kHead + testing("P.COM") + kClean);
}

TEST(ArchiveWalk, GarbledMembersNeedThePassword) {
  const std::string content = "a secret text, long enough to wrap the key a few times";
  const std::string key = "KEY";
  std::string garbled = content;
  for (std::size_t i = 0; i < garbled.size(); ++i) garbled[i] = char(garbled[i] ^ key[i % key.size()]);
  ArcBuilder b;
  b.member({2, "S.TXT", garbled, std::uint32_t(content.size()), test::crcOf(content)})
      .member({2, "T.TXT", garbled, std::uint32_t(content.size()), test::crcOf(content)})
      .end();
  const Walked right = walk(b.bytes(), [](RunState& s) {
    s.options.testOnly = true;
    s.options.garbled = true;
    std::strcpy(s.options.password.data(), "KEYKEYKEY");
  });
  EXPECT_EQ(right.messages, kHead + testing("S.TXT") + testing("T.TXT") + kClean);
  const Walked none = walk(b.bytes(), testMode);
  EXPECT_EQ(none.state.exitStatus, 1);
}

// Here the directory's times never move, so what the layer read of the
// output directory before B.TXT was made calls it absent: the exclusive
// create finds it, and it goes through the question, -n or -r as any file
// that was there.
TEST(ArchiveWalk, FileTheDirectoryCacheCallsAbsentIsTreatedAsExisting) {
  struct Case {
    const char* title;
    bool newerOnly;
    bool replace;
    std::string messages;  // after A.TXT's line; "%" is the directory
  };
  const Case cases[] = {
      {"question, no answer", false, false,
       "Warning!  file %B.TXT already exists!  overwrite (y/n)? n\r\n%B.TXT not extracted.\r\n"},
      {"newer only", true, false, ""},
      {"replace", false, true, " Extracting: %B.TXT\r\n"},
  };
  static std::string directory;
  static const Case* current = nullptr;
  const auto setup = [](RunState& s) {
    std::copy(directory.begin(), directory.end(), s.options.outputDirectory.begin());
    s.options.newerOnly = current->newerOnly;
    s.options.noOverwritePrompt = current->replace;
  };
  ArcBuilder archive;
  archive.stored("A.TXT", "member a").stored("B.TXT", "member b").end();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::ScratchDir out;
    directory = out.path() + "/";
    current = &c;
    dos::setTimeStampTick(std::int64_t{1} << 62);
    out.write("seen", "");
    dos::FindData found;
    ASSERT_FALSE(dos::findFirst((directory + "B.TXT").c_str(), 0, found));
    out.write("B.TXT", "theirs");
    const bool stale = !dos::findFirst((directory + "B.TXT").c_str(), 0, found);
    Walked w;
    {
      test::StdinFrom noAnswer("");
      w = walk(archive.bytes(), setup);
    }
    dos::setTimeStampTick(1);
    if (!stale) GTEST_SKIP() << "the directory's size shows every new entry";
    std::string expected = " Extracting: %A.TXT\r\n" + c.messages;
    for (std::size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, directory);
    EXPECT_EQ(w.messages, "\r\nUnarcing: T.ARC\r\n" + expected);
    EXPECT_EQ(out.read("A.TXT"), "member a");
    EXPECT_EQ(out.read("B.TXT"), c.replace ? "member b" : "theirs");
  }
}

}  // namespace
}  // namespace lampo::extractor
