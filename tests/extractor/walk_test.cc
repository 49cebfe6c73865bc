// The archive walk driven from memory: headers, skipping rules, both kinds
// of archive error, selection, the decoder dispatch, CRC and disk-call
// warnings, and the test summary. Messages are captured in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "decompress/memory_source.h"
#include "extractor/extractor.h"
#include "tests/support/arc_builder.h"
#include "tests/support/large_lzw.h"
#include "tests/platform/test_util.h"
#include "tests/support/rng.h"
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
const std::string kSkipped = "LAMPOX: T.ARC - damaged bytes skipped.\r\n";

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

// Intact and damaged archives with what a test run over each gives.
std::vector<Case> damagedArchives() {
  const std::string a = "alpha\r\n";
  const std::string b(300, 'b');
  ArcBuilder intact;
  intact.stored("A.TXT", a).packed("B.DAT", b).squeezed("C.TXT", "squeezed text").stored("D", a).end();
  ArcBuilder two;
  two.stored("A.TXT", a).stored("B.TXT", a);
  const std::size_t firstEnd = ArcBuilder().stored("A.TXT", a).size();

  return {
      {"intact", intact.bytes(), true, 0,
       testing("A.TXT") + testing("B.DAT") + testing("C.TXT") + testing("D") + kClean},
      {"garbage before, between and after members",
       ArcBuilder().raw("junk\x01\x02").stored("A.TXT", a).raw("\x1A\x0Cxx\x1A\xFFyy").stored("B.TXT", a)
           .raw("\x1A\x1A").end().raw("trailing").bytes(),
       true, 1, testing("A.TXT") + kSkipped + testing("B.TXT") + kSkipped + kErrors},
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
}

TEST(ArchiveWalk, TestModeOverIntactAndDamagedArchives) {
  for (const auto& c : damagedArchives()) {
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


// ---- One archive at every action and thread count ---------------------------

enum class Act { List, Test, Extract };

// LAMPO_THREADS for the walks of one test, as it was afterwards.
class Threads {
 public:
  explicit Threads(const char* count) {
    if (const char* was = std::getenv("LAMPO_THREADS")) saved_ = was;
    ::setenv("LAMPO_THREADS", count, 1);
  }
  ~Threads() {
    if (saved_.empty())
      ::unsetenv("LAMPO_THREADS");
    else
      ::setenv("LAMPO_THREADS", saved_.c_str(), 1);
  }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  std::string saved_;
};

struct Outcome {
  bool ok = false;
  int exitStatus = 0;
  unsigned long decodedByWalk = 0;
  unsigned long decodedInPieces = 0;
  std::string messages;  // without the "Searching: " or "Unarcing: " head
  std::vector<std::uint64_t> reached;
  std::map<std::string, std::string> files;  // what an extraction wrote
};

Outcome walkAt(const std::string& archive, Act act, const char* threads, std::vector<std::string> specs = {}) {
  const Threads chosen(threads);
  test::ScratchDir dir;
  dir.mkdir("out");
  const dos::Handle h = dos::create(dir.file("messages").c_str());
  const dos::Handle saved = messageHandle;
  messageHandle = h;
  RunState state;
  ExtractorOptions& o = state.options;
  o.noOverwritePrompt = true;
  if (act == Act::List) o.action = ExtractAction::List;
  if (act == Act::Test) o.testOnly = true;
  std::strcpy(o.outputDirectory.data(), (dir.file("out") + "/").c_str());
  for (const auto& spec : specs) state.specs.add(spec.c_str(), spec.size(), o.matchAll);
  Outcome r;
  state.reached = &r.reached;
  decompress::MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()});
  r.ok = processArchive(state, "T.ARC", archive.size(), &source);
  messageHandle = saved;
  dos::close(h);
  state.reached = nullptr;
  r.exitStatus = state.exitStatus;
  r.decodedByWalk = state.decodedByWalk;
  r.decodedInPieces = state.decodedInPieces;
  r.messages = dir.read("messages");
  const std::string head = state.specs.count != 0 || act != Act::Extract ? kHead : "\r\nUnarcing: T.ARC\r\n";
  if (r.messages.compare(0, head.size(), head) == 0) r.messages.erase(0, head.size());
  // Output paths as "out/NAME", whatever the scratch directory.
  const std::string out = dir.file("out") + "/";
  for (std::size_t at = r.messages.find(out); at != std::string::npos; at = r.messages.find(out, at))
    r.messages.replace(at, out.size(), "out/");
  for (const std::string& name : dir.list("out")) r.files[name] = dir.read("out/" + name);
  return r;
}

// A squeezed "A" whose end code is followed by `behind` inside the member.
MemberSpec squeezedA(const std::string& name, const std::string& behind) {
  const std::string data = std::string("\x01\x00\xBE\xFF\xFF\xFE\x02", 7) + behind;
  return {4, name, data, 1, test::crcOf("A")};
}

const std::string kGood = "good\r\n";
const std::string kCrcFails = "LAMPOX:  Warning!  file ";

// Another program makes the file in the moment between the directory
// cache's answer "absent" and the exclusive create: the create finds it,
// and it goes through the question, -n or -r as any file that was there. One
// made under another case keeps its bytes beside the member's file.
TEST(ArchiveWalk, FileMadeBetweenTheCachesAnswerAndTheCreateIsKept) {
  struct Case {
    const char* title;
    const char* made;  // the other program's name for it
    bool newerOnly;
    bool replace;
    std::string messages;  // after A.TXT's line; "%" is the directory
    std::vector<std::string> files;
    const char* theirs;  // the file still holding the other program's bytes
    const char* member;  // the file holding member b
  };
  const Case cases[] = {
      {"question, no answer", "B.TXT", false, false,
       "Warning!  file %B.TXT already exists!  overwrite (y/n)? n\r\n%B.TXT not extracted.\r\n",
       {"A.TXT", "B.TXT"}, "B.TXT", nullptr},
      {"newer only", "B.TXT", true, false, "", {"A.TXT", "B.TXT"}, "B.TXT", nullptr},
      {"replace", "B.TXT", false, true, " Extracting: %B.TXT\r\n", {"A.TXT", "B.TXT"}, nullptr, "B.TXT"},
      {"another case", "b.txt", false, false, " Extracting: %B.TXT\r\n", {"A.TXT", "B.TXT", "b.txt"}, "b.txt",
       "B.TXT"},
  };
  static std::string directory;
  static const Case* current = nullptr;
  static int made = 0;
  const auto setup = [](RunState& s) {
    std::copy(directory.begin(), directory.end(), s.options.outputDirectory.begin());
    s.options.newerOnly = current->newerOnly;
    s.options.noOverwritePrompt = current->replace;
  };
  dos::setAbsentNameHook([](const char* host) {
    if (std::string(host) != directory + "B.TXT") return;
    std::ofstream(directory + current->made) << "theirs";
    ++made;
  });
  ArcBuilder archive;
  archive.stored("A.TXT", "member a").stored("B.TXT", "member b").end();
  for (const Case& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(c.title) + ", threads " + threads);
      const Threads chosen(threads);
      test::ScratchDir out;
      directory = out.path() + "/";
      current = &c;
      made = 0;
      Walked w;
      {
        test::StdinFrom noAnswer("");
        w = walk(archive.bytes(), setup);
      }
      EXPECT_EQ(made, 1) << "the other program made the file in the moment";
      std::string expected = " Extracting: %A.TXT\r\n" + c.messages;
      for (std::size_t at; (at = expected.find('%')) != std::string::npos;) expected.replace(at, 1, directory);
      EXPECT_EQ(w.messages, "\r\nUnarcing: T.ARC\r\n" + expected);
      EXPECT_EQ(w.state.exitStatus, 0);
      EXPECT_EQ(out.list(), c.files);
      EXPECT_EQ(out.read("A.TXT"), "member a");
      if (c.theirs != nullptr) {
        EXPECT_EQ(out.read(c.theirs), "theirs");
      }
      if (c.member != nullptr) {
        EXPECT_EQ(out.read(c.member), "member b");
      }
    }
  }
  dos::setAbsentNameHook(nullptr);
}

// Whatever a decoder made of a member, the next header is looked for at the
// member's end as its header gives it: an empty member after one that left
// bytes untaken, or one with an invalid tree, hides nothing.
TEST(ArchiveWalk, EveryMemberIsFoundAfterWhatADecoderLeft) {
  struct Walk {
    const char* title;
    MemberSpec first;
    std::string firstResult;  // behind its "Testing: " line
  };
  MemberSpec badCrc{2, "BADCRC.TXT", "data", 4, 0x1234};
  const std::string phantom = ArcBuilder().stored("PHANTOM.TXT", "not a member").bytes();
  const Walk walks[] = {
      {"squeezed, two bytes behind its end code", squeezedA("SQ.TXT", "xy"), "Ok\r\n"},
      {"squeezed, a header behind its end code", squeezedA("SQ.TXT", phantom), "Ok\r\n"},
      {"invalid decode tree", {4, "SQ.TXT", std::string("\x01\x01", 2) + "zzzzzz", 10, 0},
       "LAMPOX: SQ.TXT has an invalid decode tree.\r\n"},
      {"decode tree past its end", {4, "SQ.TXT", std::string("\x02\x00\x01\x02", 4), 10, 0x1234},
       kCrcFails + "SQ.TXT fails CRC check.\r\n"},
      {"CRC failure", badCrc, kCrcFails + "BADCRC.TXT fails CRC check.\r\n"},
  };
  for (const Walk& c : walks) {
    SCOPED_TRACE(c.title);
    const std::string archive =
        ArcBuilder().member(c.first).member({2, "EMPTY", "", 0, 0}).stored("GOOD.TXT", kGood).end().bytes();
    const bool clean = c.firstResult == "Ok\r\n";
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(threads);
      const Outcome tested = walkAt(archive, Act::Test, threads);
      EXPECT_EQ(tested.messages, testing(c.first.name, c.firstResult) + testing("EMPTY") + testing("GOOD.TXT") +
                                     (clean ? kClean : kErrors));
      EXPECT_EQ(tested.exitStatus, clean ? 0 : 1);
      Outcome extracted = walkAt(archive, Act::Extract, threads);
      EXPECT_EQ(extracted.files.count("EMPTY"), 1u);
      EXPECT_EQ(extracted.files["GOOD.TXT"], kGood);
      EXPECT_EQ(extracted.files.count("PHANTOM.TXT"), 0u);
    }
    const Outcome listed = walkAt(archive, Act::List, "1");
    EXPECT_EQ(listed.reached.size(), 3u);
    EXPECT_NE(listed.messages.find("GOOD.TXT"), std::string::npos);
    EXPECT_EQ(listed.messages.find("PHANTOM"), std::string::npos);
  }
}

// Output stops at the header's length and the CRC is taken over what was
// written; less than the header's length fails even with the right CRC.
TEST(ArchiveWalk, OutputStopsAtTheHeaderLength) {
  const std::string zeros(3, '\0');  // its CRC is that of no bytes: 0
  const std::string archive = ArcBuilder()
                                  .member({2, "ZERO.DAT", zeros, 0, 0})
                                  .member({3, "PACKED.TXT", test::packRuns("abcdef"), 3, test::crcOf("abc")})
                                  .member({2, "SHORT.DAT", zeros, 5, 0})
                                  .stored("GOOD.TXT", kGood)
                                  .end()
                                  .bytes();
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    Outcome extracted = walkAt(archive, Act::Extract, threads);
    EXPECT_EQ(extracted.files["ZERO.DAT"], "");
    EXPECT_EQ(extracted.files["PACKED.TXT"], "abc");
    EXPECT_EQ(extracted.files["SHORT.DAT"], zeros);  // kept, as any member that fails
    EXPECT_EQ(extracted.files["GOOD.TXT"], kGood);
    EXPECT_EQ(extracted.messages, " Extracting: out/ZERO.DAT\r\n un-Packing: out/PACKED.TXT\r\n"
                                  " Extracting: out/SHORT.DAT\r\n" +
                                      kCrcFails + "SHORT.DAT fails CRC check.\r\n Extracting: out/GOOD.TXT\r\n");
    EXPECT_EQ(extracted.exitStatus, 1);
    const Outcome tested = walkAt(archive, Act::Test, threads);
    EXPECT_EQ(tested.messages, testing("ZERO.DAT") + testing("PACKED.TXT") +
                                   testing("SHORT.DAT", kCrcFails + "SHORT.DAT fails CRC check.\r\n") +
                                   testing("GOOD.TXT") + kErrors);
    EXPECT_EQ(tested.exitStatus, 1);
  }
}

// Bytes passed over behind a header are damage at every action; before the
// first header (a program's) and behind the end marker they are not.
TEST(ArchiveWalk, SkippedDamageIsAnError) {
  ArcBuilder lost;
  lost.stored("A.TXT", "a").stored("LOST.TXT", "lost").stored("B.C", "b").end();
  std::string badMarker = lost.bytes();
  const std::size_t second = ArcBuilder().stored("A.TXT", "a").size();
  badMarker[second] = 'x';
  std::string badMethod = lost.bytes();
  badMethod[second + 1] = '\x0C';
  const std::string silent =
      "MZ program\x1A\xFF" + ArcBuilder().stored("A.TXT", "a").stored("B.C", "b").end().raw("\x1A\x1Atrail").bytes();
  struct Image {
    const char* title;
    std::string archive;
    bool damaged;
  };
  const Image images[] = {{"damaged marker", badMarker, true},
                          {"method byte above 11", badMethod, true},
                          {"a program before, bytes behind the end", silent, false}};
  for (const Image& c : images) {
    SCOPED_TRACE(c.title);
    const std::string skipped = c.damaged ? kSkipped : "";
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(threads);
      const Outcome tested = walkAt(c.archive, Act::Test, threads);
      EXPECT_EQ(tested.messages, testing("A.TXT") + skipped + testing("B.C") + (c.damaged ? kErrors : kClean));
      EXPECT_EQ(tested.exitStatus, c.damaged ? 1 : 0);
      const Outcome extracted = walkAt(c.archive, Act::Extract, threads);
      EXPECT_EQ(extracted.messages, " Extracting: out/A.TXT\r\n" + skipped + " Extracting: out/B.C\r\n");
      EXPECT_EQ(extracted.exitStatus, c.damaged ? 1 : 0);
      // The damage before a member not selected is reported in its place.
      const Outcome selected = walkAt(c.archive, Act::Test, threads, {"A.TXT", "*.X"});
      EXPECT_EQ(selected.messages, testing("A.TXT") + skipped);
      EXPECT_EQ(selected.exitStatus, c.damaged ? 1 : 0);
    }
    const Outcome listed = walkAt(c.archive, Act::List, "1");
    EXPECT_EQ(listed.exitStatus, c.damaged ? 1 : 0);
    EXPECT_EQ(listed.messages.find(kSkipped) != std::string::npos, c.damaged) << listed.messages;
    EXPECT_LT(listed.messages.find("A.TXT"), listed.messages.find("B.C"));
  }
}

// The walk hands on what a worker decoded; it decodes only what no worker
// was given (more than 1 MiB of data here) or what it runs alone.
TEST(ArchiveWalk, WorkersOutputIsUsed) {
  ArcBuilder b;
  for (int i = 0; i < 6; ++i) b.packed("M" + std::to_string(i) + ".TXT", std::string(3000 + i, char('a' + i)));
  const std::string small = ArcBuilder(b).end().bytes();
  const std::string large = ArcBuilder(b).stored("LARGE.DAT", std::string((1u << 20) + 10, 'L')).end().bytes();
  struct Expect {
    const std::string* archive;
    Act act;
    const char* threads;
    unsigned long decodedByWalk;
  };
  const Expect expects[] = {{&small, Act::Test, "4", 0},    {&small, Act::Extract, "4", 0},
                            {&large, Act::Test, "4", 1},    {&large, Act::Extract, "4", 1},
                            {&small, Act::Extract, "1", 6}, {&large, Act::Test, "1", 7}};
  for (const Expect& e : expects) {
    const Outcome r = walkAt(*e.archive, e.act, e.threads);
    EXPECT_EQ(r.decodedByWalk, e.decodedByWalk) << e.threads << " threads, " << r.reached.size() << " members";
    EXPECT_EQ(r.exitStatus, 0) << r.messages;
  }
}

// Large crunched and squashed members, decoded in pieces on the workers:
// messages, exit status and files as on one thread, at 2, 4 and 16, for
// members of every method around the sizes where pieces begin, and for
// damaged ones. At least `tested` and `extracted` members are decoded in
// pieces.
void expectPiecesAsOnOneThread(const std::string& archive, unsigned long tested, unsigned long extracted) {
  for (const Act act : {Act::Test, Act::Extract}) {
    SCOPED_TRACE(act == Act::Test ? "tested" : "extracted");
    const Outcome alone = walkAt(archive, act, "1");
    EXPECT_EQ(alone.decodedInPieces, 0u);
    for (const char* threads : {"2", "4", "16"}) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const Outcome r = walkAt(archive, act, threads);
      EXPECT_EQ(r.ok, alone.ok);
      EXPECT_EQ(r.exitStatus, alone.exitStatus);
      EXPECT_EQ(r.messages, alone.messages);
      EXPECT_TRUE(r.files == alone.files);
      EXPECT_EQ(r.reached, alone.reached);
      EXPECT_GE(r.decodedInPieces, act == Act::Test ? tested : extracted);
    }
  }
}

TEST(ArchiveWalk, LargeLzwMembersInPiecesAsOnOneThread) {
  const test::LargeLzwArchives& large = test::largeLzwArchives("");
  {
    SCOPED_TRACE("valid");
    expectPiecesAsOnOneThread(large.valid, 2, 3);
  }
  SCOPED_TRACE("cut short");
  expectPiecesAsOnOneThread(large.cutShort, 1, 1);
}

TEST(ArchiveWalk, DamagedLargeLzwMembersAsOnOneThread) {
  expectPiecesAsOnOneThread(test::largeLzwArchives("").damaged, 1, 2);
}

// Members whose length ends inside their output, with the CRC of the part
// within: on workers, a piece that crosses the length is checked only up to
// it, and those behind it not at all, as on one thread.
TEST(ArchiveWalk, LargeLzwMembersCutByTheirLengthAsOnOneThread) {
  test::Rng rng{41};
  std::string plain(1100000, ' ');
  for (char& c : plain) c = char('0' + rng.below(200));
  for (std::size_t at = 0; at + 300 < plain.size(); at += 7000) plain.replace(at, 300, 300, char(0x90));
  const auto cut = [&](std::uint8_t method, const char* name, std::size_t length) {
    const test::Bytes in = method == 8 ? test::packRuns(test::toBytes(plain)) : test::toBytes(plain);
    return MemberSpec{method, name, test::toString(test::lzwEncode(in, method == 8 ? 12 : 13, 3000)),
                      std::uint32_t(length), test::crcOf(plain.substr(0, length))};
  };
  const std::string archive = ArcBuilder()
                                  .member(cut(9, "HALF.SQ", plain.size() / 2 + 12345))
                                  .member(cut(8, "HALF.CR", plain.size() / 2 + 777))
                                  .member(cut(9, "ONE.SQ", 1))
                                  .member(cut(8, "NEARLY.CR", plain.size() - 1))
                                  .end()
                                  .bytes();
  expectPiecesAsOnOneThread(archive, 4, 4);
  const Outcome alone = walkAt(archive, Act::Test, "1");
  EXPECT_EQ(alone.exitStatus, 0) << alone.messages;
  EXPECT_EQ(alone.messages.find("fails"), std::string::npos) << alone.messages;
}

// The members every action reaches are the same, at one thread and at
// eight, over the fuzz seeds, the damaged archives above and damaged
// copies of one archive of every method.
TEST(ArchiveWalk, EveryActionReachesTheSameMembers) {
  std::vector<std::pair<std::string, std::string>> images;
  const auto seedDir = std::filesystem::path(LAMPO_SOURCE_DIR) / "fuzz" / "corpus" / "extract";
  for (const auto& entry : std::filesystem::directory_iterator(seedDir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!seed.empty()) images.emplace_back(entry.path().filename().string(), seed.substr(1));
  }
  for (const Case& c : damagedArchives()) images.emplace_back(c.title, c.archive);
  const std::string plain = "a line of text, and another line of text\r\n";
  std::string text;
  for (int i = 0; i < 8; ++i) text += plain;
  ArcBuilder every;
  every.stored("S.TXT", plain)
      .packed("P.DAT", std::string(300, 'p') + plain)
      .squeezed("Q.TXT", text)
      .member(squeezedA("A.SQ", "xy"))
      .member({2, "EMPTY", "", 0, 0})
      .member({4, "BAD.SQ", std::string("\x01\x01", 2) + "zz", 10, 0})
      .member({2, "EMPTY2", "", 0, 0})
      .member({8, "L.DAT", test::toString(test::lzwEncode(test::toBytes(test::packRuns(text)), 12)),
               std::uint32_t(text.size()), test::crcOf(text)})
      .member({9, "W.DAT", test::toString(test::lzwEncode(test::toBytes(text), 13)), std::uint32_t(text.size()),
               test::crcOf(text)})
      .stored("LAST.TXT", plain)
      .end();
  const std::string good = every.bytes();
  for (std::size_t n = 0; n < good.size(); n += 13) images.emplace_back("cut to " + std::to_string(n), good.substr(0, n));
  test::Rng rng{17};
  for (int i = 0; i < 40; ++i) {
    std::string image = good;
    for (int k = 1 + int(rng.next() % 3); k > 0; --k) image[rng.next() % image.size()] = char(rng.next() >> 11);
    images.emplace_back("changed " + std::to_string(i), image);
  }
  // One output directory for all, and no messages: the walks are many.
  test::ScratchDir dir;
  const dos::Handle nul = dos::openReadWrite("NUL");
  ASSERT_NE(nul, dos::kNoHandle);
  const dos::Handle saved = messageHandle;
  messageHandle = nul;
  const auto walkQuietly = [&](const std::string& image, Act act, const char* threads) {
    const Threads chosen(threads);
    RunState state;
    ExtractorOptions& o = state.options;
    o.noOverwritePrompt = true;
    if (act == Act::List) o.action = ExtractAction::List;
    if (act == Act::Test) o.testOnly = true;
    std::strcpy(o.outputDirectory.data(), (dir.path() + "/").c_str());
    Outcome r;
    state.reached = &r.reached;
    decompress::MemoryByteSource source({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    r.ok = processArchive(state, "T.ARC", image.size(), &source);
    return r;
  };
  for (const auto& [title, image] : images) {
    SCOPED_TRACE(title);
    const Outcome listed = walkQuietly(image, Act::List, "1");
    for (const Act act : {Act::Test, Act::Extract}) {
      for (const char* threads : {"1", "8"}) {
        const Outcome r = walkQuietly(image, act, threads);
        const char* what = act == Act::Test ? "-t" : "-e";
        if (r.ok) {
          EXPECT_EQ(r.reached, listed.reached) << what << " at " << threads;
        } else {
          // A fatal end (the file ends in a decode tree) stops the walk at a
          // member the listing reaches too.
          ASSERT_LE(r.reached.size(), listed.reached.size()) << what << " at " << threads;
          EXPECT_TRUE(std::equal(r.reached.begin(), r.reached.end(), listed.reached.begin()))
              << what << " at " << threads;
        }
      }
    }
  }
  messageHandle = saved;
  dos::close(nul);
}

}  // namespace
}  // namespace lampo::extractor
