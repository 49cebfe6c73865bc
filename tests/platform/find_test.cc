#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos.h"
#include "tests/platform/test_util.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::EnvVar;
using lampo::test::InDirectory;
using lampo::test::ScratchDir;

std::vector<std::string> found(const std::string& spec, std::uint8_t mask) {
  std::vector<std::string> names;
  dos::FindData data;
  for (bool more = dos::findFirst(spec.c_str(), mask, data); more; more = dos::findNext(data)) {
    names.emplace_back(data.name);
  }
  return names;
}

using Names = std::vector<std::string>;

class SearchRules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Host names in mixed case, so that the sorting by reported (upper-case)
    // name differs from the host's byte order.
    for (const char* name : {"foo", "Foo.C", "foo.bar", "ab", "aBc", "x.txt", ".x", "axb.c", "a.b.c",
                             "changelog.markdown"}) {
      dir.write(name, "");
    }
  }
  ScratchDir dir;
};

TEST_F(SearchRules, PatternsSelectNamesInOrder) {
  struct Case {
    const char* pattern;
    Names expected;
  };
  const Names all = {".X", "A.B.C", "AB", "ABC", "AXB.C", "CHANGELOG.MARKDOWN", "FOO", "FOO.BAR", "FOO.C", "X.TXT"};
  const Case cases[] = {
      {"*.*", all},
      {"*", {"AB", "ABC", "FOO"}},  // no '.': names without an extension only
      {"*.", {"AB", "ABC", "FOO"}},
      {"FOO.*", {"FOO", "FOO.BAR", "FOO.C"}},
      {"FOO.?", {"FOO", "FOO.C"}},  // '?' may match nothing at the end
      {"FOO", {"FOO"}},
      {"foo.c", {"FOO.C"}},         // the pattern is upper-cased
      {"AB?", {"AB", "ABC"}},
      {"A?", {"AB"}},
      {"A*B.C", {"A.B.C", "AXB.C"}},  // '*' fills the part: the B is ignored
      {"*.C", {"A.B.C", "AXB.C", "FOO.C"}},  // the extension follows the last '.'
      {"*.X", {".X"}},
      {"?.*", {".X", "X.TXT"}},
      {"*.???", {".X", "A.B.C", "AB", "ABC", "AXB.C", "FOO", "FOO.BAR", "FOO.C", "X.TXT"}},
      {"CHANGELOG.MARKDOWN", {"CHANGELOG.MARKDOWN"}},
      {"CHANGELOG.MAR", {}},
      {"X.TX", {}},
      {"Q*.*", {}},
      // Without wildcards: the name but for case, and an empty extension
      // with or without its dot.
      {"FOO.", {"FOO"}},
      {"ab.", {"AB"}},
      {"A.B.C", {"A.B.C"}},
      {"A.B", {}},
      {".X", {".X"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(dir.path() + "/" + c.pattern, dos::kHidden), c.expected) << c.pattern;
  }
}

TEST_F(SearchRules, ReportsSizeTimeAndAttributes) {
  EnvVar tz("TZ", "UTC");
  dir.write("sized.dat", "12345");
  dir.setTime("sized.dat", 805714243);  // 1995-07-14 09:30:43 UTC
  dos::FindData data;
  ASSERT_TRUE(dos::findFirst((dir.path() + "/SIZED.DAT").c_str(), 0, data));
  EXPECT_STREQ(data.name, "SIZED.DAT");
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.date, (15 << 9) | (7 << 5) | 14);
  EXPECT_EQ(data.time, (9 << 11) | (30 << 5) | 21);
  EXPECT_EQ(data.attributes, dos::kArchive);
  EXPECT_FALSE(dos::findNext(data));
  EXPECT_FALSE(dos::isDosName("CHANGELOG.MARKDOWN"));
}

TEST_F(SearchRules, DirectoryPartsAndDrives) {
  dir.mkdir("Src");
  dir.write("Src/main.c", "");
  dir.write("Src/util.c", "");
  dir.write("Src/notes.txt", "");
  EXPECT_EQ(found(dir.path() + "/SRC/*.C", 0), (Names{"MAIN.C", "UTIL.C"}));
  {
    InDirectory in(dir.path());
    EXPECT_EQ(found("src/*.txt", 0), Names{"NOTES.TXT"});
    EXPECT_EQ(found("C:src/M*.*", 0), Names{"MAIN.C"});
  }
  EnvVar drive("LAMPO_DRIVE_B", (dir.path() + "/Src").c_str());
  EnvVar unmapped("LAMPO_DRIVE_Q", nullptr);
  EXPECT_EQ(found("B:*.*", 0), (Names{"MAIN.C", "NOTES.TXT", "UTIL.C"}));
  EXPECT_EQ(found("B:/*.TXT", 0), Names{"NOTES.TXT"});
  EXPECT_EQ(found("Q:*.*", 0), Names{});
  EXPECT_EQ(found(dir.path() + "/NOSUCH/*.*", 0), Names{});
  EXPECT_EQ(found(dir.path() + "/SRC/", 0), Names{});
}

// The layer keeps what it read of a directory; its own creates, renames
// and deletes are entered as they happen, and a change by anyone else is seen
// as soon as the directory's modification time moves.
TEST(DirectoryCache, StaysRightAcrossOwnAndOtherChanges) {
  ScratchDir dir;
  const std::string base = dir.path() + "/";
  dir.write("Old.Txt", "");
  EXPECT_EQ(found(base + "*.*", 0), (Names{"OLD.TXT"}));
  std::string host;
  ASSERT_TRUE(dos::resolvePath(base + "OLD.TXT", host));
  EXPECT_EQ(host, base + "Old.Txt");

  const dos::Handle h = dos::create((base + "new.txt").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  EXPECT_EQ(found(base + "*.*", 0), (Names{"NEW.TXT", "OLD.TXT"}));
  ASSERT_TRUE(dos::rename((base + "NEW.TXT").c_str(), (base + "Moved.Txt").c_str()));
  EXPECT_EQ(found(base + "*.*", 0), (Names{"MOVED.TXT", "OLD.TXT"}));
  ASSERT_TRUE(dos::resolvePath(base + "moved.txt", host));
  EXPECT_EQ(host, base + "Moved.Txt");
  ASSERT_TRUE(dos::remove((base + "OLD.TXT").c_str()));
  EXPECT_EQ(found(base + "*.*", 0), (Names{"MOVED.TXT"}));
  EXPECT_EQ(found(base + "OLD.TXT", 0), Names{});

  // Someone else, right after the layer's own change and right after a read.
  for (int round = 0; round < 20; ++round) {
    const std::string name = "ext" + std::to_string(round);
    dir.write(name, "");
    EXPECT_EQ(found(base + "EXT*", 0), (Names{"EXT" + std::to_string(round)})) << round;
    ASSERT_TRUE(dos::resolvePath(base + "EXT" + std::to_string(round), host));
    EXPECT_EQ(host, base + name);
    ASSERT_EQ(::unlink((base + name).c_str()), 0);
    EXPECT_EQ(found(base + "EXT*", 0), Names{}) << round;
  }
}

// Makes the layer see directories' times to whole multiples of a tick for
// one scope, as on a file system that keeps coarse times.
class CoarseTimes {
 public:
  explicit CoarseTimes(std::int64_t nanoseconds) { dos::setTimeStampTick(nanoseconds); }
  ~CoarseTimes() { dos::setTimeStampTick(1); }
  CoarseTimes(const CoarseTimes&) = delete;
  CoarseTimes& operator=(const CoarseTimes&) = delete;
};

struct timespec changeTimes(const std::string& path, struct timespec* modified = nullptr) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  if (modified != nullptr) *modified = st.st_mtim;
  return st.st_ctim;
}

// A change by someone else between the layer's last look at a directory and
// its own change is never taken for part of its own change.
TEST(DirectoryCache, OwnChangeNeverHidesAnotherProgramsChange) {
  struct Case {
    const char* label;
    std::function<bool(const std::string& base)> own;
  };
  const Case cases[] = {
      {"create over an existing file",
       [](const std::string& base) {
         const dos::Handle h = dos::create((base + "KEEP.TXT").c_str());
         dos::close(h);
         return h != dos::kNoHandle;
       }},
      {"remove", [](const std::string& base) { return dos::remove((base + "KEEP.TXT").c_str()); }},
      {"rename over an existing file",
       [](const std::string& base) { return dos::rename((base + "KEEP.TXT").c_str(), (base + "DEST.TXT").c_str()); }},
      {"unique name",
       [](const std::string& base) {
         std::string directory = base;
         const dos::Handle h = dos::createUnique(directory);
         dos::close(h);
         return h != dos::kNoHandle;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string base = dir.path() + "/";
    dir.write("KEEP.TXT", "");
    dir.write("DEST.TXT", "");
    EXPECT_EQ(found(base + "OTHER.TXT", 0), Names{});
    dir.write("other.txt", "theirs");
    ASSERT_TRUE(c.own(base));
    EXPECT_EQ(found(base + "OTHER.TXT", 0), Names{"OTHER.TXT"});
    std::string host;
    ASSERT_TRUE(dos::resolvePath(base + "OTHER.TXT", host));
    EXPECT_EQ(host, base + "other.txt");
  }
}

// A change in the same tick as the read before it leaves the directory's
// times as they were: a read that soon after the last change is not
// trusted.
TEST(DirectoryCache, ChangeInTheTickOfTheReadIsSeen) {
  CoarseTimes seconds(1'000'000'000);
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "no two changes within one second";
    ScratchDir dir;
    const std::string base = dir.path() + "/";
    // Early in a second, so that the read and the next change share it.
    struct timespec now;
    do {
      ::usleep(10'000);
      ::clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_nsec > 300'000'000);
    dir.write("first.txt", "");
    EXPECT_EQ(found(base + "*.*", 0), Names{"FIRST.TXT"});
    const struct timespec before = changeTimes(dir.path());
    dir.write("second.txt", "");
    if (changeTimes(dir.path()).tv_sec != before.tv_sec) continue;
    EXPECT_EQ(found(base + "*.*", 0), (Names{"FIRST.TXT", "SECOND.TXT"}));
    return;
  }
}

// Another program may set the modification time back after its change; the
// status change time cannot be set back.
TEST(DirectoryCache, ChangeBehindAnOldModificationTimeIsSeen) {
  ScratchDir dir;
  const std::string base = dir.path() + "/";
  dir.write("first.txt", "");
  const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), old, 0), 0);
  ::usleep(120'000);  // the read comes long after every change
  EXPECT_EQ(found(base + "*.*", 0), Names{"FIRST.TXT"});
  dir.write("second.txt", "");
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), old, 0), 0);
  EXPECT_EQ(found(base + "*.*", 0), (Names{"FIRST.TXT", "SECOND.TXT"}));
}

// A name removed or renamed by the layer leaves what it knows of the
// directory: the name given is then new, kept as given, not the old entry's.
TEST(DirectoryCache, DeletedNameLeavesTheCache) {
  ScratchDir dir;
  const std::string base = dir.path() + "/";
  dir.write("gone.txt", "");
  dir.write("from.txt", "");
  std::string host;
  ASSERT_TRUE(dos::resolvePath(base + "GONE.TXT", host));
  ASSERT_EQ(host, base + "gone.txt");
  ASSERT_TRUE(dos::remove((base + "GONE.TXT").c_str()));
  ASSERT_TRUE(dos::rename((base + "FROM.TXT").c_str(), (base + "TO.TXT").c_str()));
  for (const char* name : {"GONE.TXT", "FROM.TXT"}) {
    ASSERT_TRUE(dos::resolvePath(base + name, host));
    EXPECT_EQ(host, base + name);
  }
  const dos::Handle h = dos::create((base + "GONE.TXT").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"GONE.TXT", "TO.TXT"}));
}

TEST(AttributeMask, SpecialEntriesOnlyWhenAsked) {
  ScratchDir dir;
  dir.write("plain.txt", "");
  dir.write("ro.txt", "");
  dir.write(".hidden", "");
  dir.write("hid.dat", "");
  dir.write("sys.dat", "");
  dir.mkdir("sub");
  dir.mkdir(".cfg");  // hidden directory: needs both bits
  ASSERT_TRUE(dos::setAttributes(dir.file("ro.txt").c_str(), dos::kReadOnly | dos::kArchive));
  ASSERT_TRUE(dos::setAttributes(dir.file("hid.dat").c_str(), dos::kHidden | dos::kArchive));
  ASSERT_TRUE(dos::setAttributes(dir.file("sys.dat").c_str(), dos::kSystem | dos::kArchive));
  struct Case {
    std::uint8_t mask;
    Names expected;
  };
  const Case cases[] = {
      {0, {"PLAIN.TXT", "RO.TXT"}},
      {dos::kReadOnly | dos::kArchive, {"PLAIN.TXT", "RO.TXT"}},
      {dos::kHidden, {".HIDDEN", "HID.DAT", "PLAIN.TXT", "RO.TXT"}},
      {dos::kSystem, {"PLAIN.TXT", "RO.TXT", "SYS.DAT"}},
      {dos::kDirectory, {"PLAIN.TXT", "RO.TXT", "SUB"}},
      {dos::kVolumeLabel, {"PLAIN.TXT", "RO.TXT"}},
      {dos::kHidden | dos::kSystem | dos::kDirectory,
       {".CFG", ".HIDDEN", "HID.DAT", "PLAIN.TXT", "RO.TXT", "SUB", "SYS.DAT"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(dir.path() + "/*.*", c.mask), c.expected) << int{c.mask};
  }
  dos::FindData data;
  ASSERT_TRUE(dos::findFirst(dir.file("*.*").c_str(), dos::kHidden | dos::kSystem | dos::kDirectory, data));
  EXPECT_EQ(data.attributes, dos::kDirectory | dos::kHidden);  // .CFG
}

// A caller that reads no attributes and takes hidden and system entries
// gets the same entries, without the stored attributes read; one that keeps
// hidden or system entries out still has them read.
TEST(AttributeMask, StoredAttributesReadOnlyWhereTheyDecide) {
  ScratchDir dir;
  dir.write("plain.txt", "");
  dir.write("hid.dat", "");
  dir.mkdir("sub");
  ASSERT_TRUE(dos::setAttributes(dir.file("hid.dat").c_str(), dos::kHidden | dos::kArchive));
  const auto search = [&](std::uint8_t mask, bool wanted) {
    std::vector<std::pair<std::string, int>> entries;
    dos::FindData data;
    data.attributesWanted = wanted;
    for (bool more = dos::findFirst(dir.file("*.*").c_str(), mask, data); more; more = dos::findNext(data))
      entries.emplace_back(data.name, data.attributes);
    return entries;
  };
  using Entries = std::vector<std::pair<std::string, int>>;
  constexpr std::uint8_t kBoth = dos::kHidden | dos::kSystem;
  EXPECT_EQ(search(kBoth, true), (Entries{{"HID.DAT", dos::kHidden | dos::kArchive}, {"PLAIN.TXT", dos::kArchive}}));
  EXPECT_EQ(search(kBoth, false), (Entries{{"HID.DAT", 0}, {"PLAIN.TXT", 0}}));
  EXPECT_EQ(search(kBoth | dos::kDirectory, false), (Entries{{"HID.DAT", 0}, {"PLAIN.TXT", 0}, {"SUB", dos::kDirectory}}));
  EXPECT_EQ(search(dos::kSystem, false), (Entries{{"PLAIN.TXT", dos::kArchive}}));
}

// A search that looks its entries up ahead, on several threads, reports
// what one looking each up in turn reports: names, attributes (stored ones
// too), times and sizes, with what is no file or is gone left out.
TEST(LookAhead, ReportsWhatALookInTurnReportsOnAnyThread) {
  ScratchDir dir;
  for (int i = 0; i < 900; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.%s", i, i % 3 == 0 ? "TXT" : "DAT");
    dir.write(name, std::string(std::size_t(i), 'x'));
    const std::string path = dir.file(name);
    if (i % 7 == 0) {
      ASSERT_TRUE(dos::setAttributes(path.c_str(), dos::kHidden | dos::kArchive));
    }
    if (i % 11 == 0) {
      ASSERT_TRUE(dos::setAttributes(path.c_str(), dos::kSystem));
    }
    if (i % 13 == 0) {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + i * 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  dir.write(".dot", "");
  dir.mkdir("SUB");
  ASSERT_EQ(::mkfifo(dir.file("PIPE").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("nowhere", dir.file("GONE.DAT").c_str()), 0);
  using Entry = std::tuple<std::string, int, int, int, std::uint32_t>;
  // Whether the entries were looked up ahead.
  bool lookedAhead = false;
  const auto search = [&](const char* pattern, std::uint8_t mask, bool ahead) {
    std::vector<Entry> entries;
    dos::FindData data;
    data.lookAhead = ahead;
    bool more = dos::findFirst(dir.file(pattern).c_str(), mask, data);
    lookedAhead = !data.looked.empty();
    for (; more; more = dos::findNext(data))
      entries.emplace_back(data.name, data.attributes, data.date, data.time, data.size);
    return entries;
  };
  for (const char* threads : {"1", "4", "16"}) {
    const EnvVar env("LAMPO_THREADS", threads);
    for (const std::uint8_t mask : {std::uint8_t(dos::kReadOnly), std::uint8_t(dos::kHidden | dos::kSystem | dos::kDirectory)}) {
      for (const char* pattern : {"*.*", "*.TXT"}) {
        SCOPED_TRACE(std::string(threads) + " threads, mask " + std::to_string(mask) + ", " + pattern);
        const std::vector<Entry> inTurn = search(pattern, mask, false);
        EXPECT_GT(inTurn.size(), 100u);
        EXPECT_EQ(search(pattern, mask, true), inTurn);
        EXPECT_EQ(lookedAhead, std::string(threads) != "1");
      }
    }
  }
}

// The host path of an entry comes from the search where it is the only
// name of its spelling but for case: the one resolvePath would give.
TEST(FoundHostPath, OfAnEntryWithoutTwinsInCase) {
  ScratchDir dir;
  dir.mkdir("Sub");
  for (const char* name : {"Sub/one.arc", "Sub/TWO.ARC", "Sub/pair.arc", "Sub/PAIR.ARC", "Sub/nul"}) dir.write(name, "");
  InDirectory in(dir.path());
  struct Entry {
    std::string name;
    std::string host;  // "" when the search cannot tell
  };
  const auto search = [](const char* spec) {
    std::vector<Entry> entries;
    dos::FindData data;
    for (bool more = dos::findFirst(spec, dos::kHidden | dos::kSystem, data); more; more = dos::findNext(data)) {
      std::string host;
      if (!dos::foundHostPath(data, host)) host.clear();
      entries.push_back({data.name, host});
    }
    return entries;
  };
  const std::vector<Entry> entries = search("SUB/*.*");
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<Entry> expected = {
      {"NUL", ""}, {"ONE.ARC", "Sub/one.arc"}, {"PAIR.ARC", ""}, {"PAIR.ARC", ""}, {"TWO.ARC", "Sub/TWO.ARC"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].host, expected[i].host);
    std::string resolved;
    if (!expected[i].host.empty()) {
      ASSERT_TRUE(dos::resolvePath("SUB/" + expected[i].name, resolved));
      EXPECT_EQ(resolved, expected[i].host);
    }
  }
  // In the current directory the path is the name alone, as resolvePath
  // gives it; before any entry, or after the last, there is none.
  InDirectory sub(dir.file("Sub"));
  dos::FindData data;
  std::string host = "unchanged";
  EXPECT_FALSE(dos::foundHostPath(data, host));
  ASSERT_TRUE(dos::findFirst("ONE.ARC", 0, data));
  ASSERT_TRUE(dos::foundHostPath(data, host));
  EXPECT_EQ(host, "one.arc");
  EXPECT_FALSE(dos::findNext(data));
}

TEST(DosName, EightDotThree) {
  struct Case {
    const char* name;
    bool dos;
  };
  const Case cases[] = {
      {"README.TXT", true},   {"A", true},           {"ABCDEFGH.ABC", true}, {"$LAMPO.CMT", true},
      {"FOO.", true},         {"A-B_C~1.!#@", true}, {"CHANGELOG.MARKDOWN", false},
      {"ABCDEFGHI", false},   {"FOO.ABCD", false},   {"A.B.C", false},       {".X", false},
      {"", false},            {"A B", false},        {"A+B", false},         {"A,B", false},
      {"A;B", false},         {"A=B", false},        {"A[1]", false},        {"A|B", false},
      {"A\"B", false},        {"A<B", false},        {"A>B", false},         {"A/B", false},
      {"A\\B", false},        {"A:B", false},        {"A*", false},          {"A?", false},
      {"A\x01", false},       {"A.\x1F", false},     {"A.B+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::isDosName(c.name), c.dos) << c.name;
}

}  // namespace
