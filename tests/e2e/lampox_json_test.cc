// LAMPOX --json end to end: the documents are read back with Python's json
// module (strict: no control characters in strings, no trailing text), and
// every value is compared with its type; the line structure, the streams
// and the exit codes are compared exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"

namespace lampo::test {
namespace {

// Prints every value of every document as "path=ascii(value)" in document
// order, a list as its length first; fails on anything that is not one
// document per LF-ended line of ASCII, or on a key given twice.
constexpr const char* kReader = R"(
import json, sys
data = open(sys.argv[1], 'rb').read()
lines = data.decode('ascii').split('\n')
assert lines[-1] == '', 'the last document ends with a line feed'
def pairs(items):
    keys = [k for k, _ in items]
    assert len(keys) == len(set(keys)), 'a key given twice'
    return dict(items)
def walk(path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(path + '.' + key if path else key, item)
    elif isinstance(value, list):
        print('%s=[%d]' % (path, len(value)))
        for i, item in enumerate(value):
            walk('%s[%d]' % (path, i), item)
    else:
        print('%s=%a' % (path, value))
for n, line in enumerate(lines[:-1]):
    print('-- %d' % n)
    walk('', json.loads(line, object_pairs_hook=pairs))
)";

std::string slot(const std::string& text) { return padComment(text); }

std::string hex4(std::uint16_t value) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", value);
  return hex;
}

class LampoxJson : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(LAMPO_PYTHON).empty()) GTEST_SKIP() << "python3 not found";
  }
  RunResult run(const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = dir.path();
    return runProgram(lampoxPath(), args, options);
  }
  // The documents of `out` as the reader prints them.
  std::string read(const std::string& out) {
    dir.write("out.json", out);
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = runProgram(LAMPO_PYTHON, {"-c", kReader, "out.json"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }
  ScratchDir dir;
};

// The fields of one member as the reader prints them.
std::string memberLines(int i, const std::string& name, int method, const std::string& methodName,
                        const std::string& length, const std::string& size, const std::string& ratio,
                        const std::string& modified, const std::string& crc, const std::string& comment) {
  const std::string p = "members[" + std::to_string(i) + "].";
  return p + "name=" + name + "\n" + p + "method=" + std::to_string(method) + "\n" + p + "method_name='" +
         methodName + "'\n" + p + "original_size=" + length + "\n" + p + "compressed_size=" + size + "\n" + p +
         "ratio=" + ratio + "\n" + p + "modified='" + modified + "'\n" + p + "crc='" + crc + "'\n" + p +
         "comment=" + comment + "\n";
}

std::string totals(int count, const std::string& length, const std::string& size, const std::string& ratio,
                   bool damaged) {
  return "count=" + std::to_string(count) + "\noriginal_size=" + length + "\ncompressed_size=" + size +
         "\nratio=" + ratio + "\ndamaged=" + (damaged ? "True" : "False") + "\n";
}

// An archive with an archive comment and member comments, names with a
// control character, a quote, a backslash and bytes beyond ASCII, and a
// member whose sizes pass 32 bits' signed range and the listing's eight
// columns: its 3,000,000,000 data bytes are a hole in a sparse file.
TEST_F(LampoxJson, CommentsEscapedNamesAndSizesBeyondTheColumns) {
  const std::string small = "hello";
  const std::uint32_t bigSize = 3000000000u;
  std::string head = memberHeader(2, "A\x01" "B.TXT", '^', std::uint32_t(small.size()), dosDate(2026, 12, 25),
                                  dosTime(10, 11, 12), crcOf(small), std::uint32_t(small.size())) +
                     small + memberHeader(9, "BIG.DAT", 0, bigSize, dosDate(1980, 1, 1), dosTime(0, 0, 0), 0xBEEF,
                                          4294967295u);
  const std::string third = "abc";
  std::string tail = memberHeader(3, "Q\"\\\xE9\x7F.T", '^', std::uint32_t(third.size()), dosDate(2107, 12, 31),
                                  dosTime(23, 59, 58), 0x00AB, 12345678) +
                     third + std::string("\x1A\x00", 2) + padComment("Saved \"all\" \\ of it");
  const std::uint64_t x = head.size() + std::uint64_t(bigSize) + tail.size();
  std::string area(kCommentSize, ' ');
  area[0] = 1;
  area[3] = 0;
  tail += area + slot("first one") + slot("") + slot("caf\xE9\x1B");
  tail += std::string("LM\xAA\x55", 4) + arc::le32(std::uint32_t(x));

  const int fd = ::open(dir.file("T.ARC").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), off_t(head.size() + std::uint64_t(bigSize))), ssize_t(tail.size()));
  ::close(fd);

  const RunResult r = run({"--json", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(read(r.out),
            "-- 0\narchive='T.ARC'\ncomment='Saved \"all\" \\\\ of it'\nmembers=[3]\n" +
                memberLines(0, "'A\\x01B.TXT'", 2, "Stored", "5", "5", "0", "2026-12-25T10:11:12", hex4(crcOf(small)),
                            "'first one'") +
                memberLines(1, "'BIG.DAT'", 9, "Squashed", "4294967295", "3000000000", "31", "1980-01-01T00:00:00",
                            "BEEF", "None") +
                memberLines(2, "'Q\"\\\\\\xe9\\x7f.T'", 3, "Packed", "12345678", "3", "100",
                            "2107-12-31T23:59:58", "00AB", "'caf\\xe9\\x1b'") +
                totals(3, "4307312978", "3000000008", "31", false));

  // A member's comment slot counts the members before it, selected or not.
  const RunResult selected = run({"--json", "T", "Q*.*"});
  EXPECT_EQ(selected.exitCode, 0);
  const std::string fields = read(selected.out);
  EXPECT_NE(fields.find("\nmembers=[1]\nmembers[0].name='Q\"\\\\\\xe9\\x7f.T'\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("\nmembers[0].comment='caf\\xe9\\x1b'\n"), std::string::npos) << fields;
}

std::string storedMember(int i, const std::string& name, const std::string& content) {
  return memberLines(i, "'" + name + "'", 2, "Stored", std::to_string(content.size()), std::to_string(content.size()),
                     "0", "1990-06-15T12:30:44", hex4(crcOf(content)), "None");
}

// Every archive of a wildcard gets its document, in name order, a line
// each; the selection and the exit codes are those of -v, and the messages
// go to standard error (nowhere after -Q), never into the documents.
TEST_F(LampoxJson, OneDocumentPerArchiveAndTheExitCodesOfTheListing) {
  ArcBuilder a, b;
  a.stored("ONE.TXT", "1").stored("TWO.DAT", "22").end();
  b.stored("THREE.TXT", "333").end();
  dir.write("A.ARC", a.bytes());
  dir.write("B.ARC", b.bytes());

  const RunResult all = run({"--json", "*.ARC", "*.TXT"});
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(read(all.out), "-- 0\narchive='A.ARC'\ncomment=None\nmembers=[1]\n" + storedMember(0, "ONE.TXT", "1") +
                               totals(1, "1", "1", "0", false) + "-- 1\narchive='B.ARC'\ncomment=None\nmembers=[1]\n" +
                               storedMember(0, "THREE.TXT", "333") + totals(1, "3", "3", "0", false));

  // Nothing selected: the documents are there, empty, and the run fails.
  const std::string empty = "-- 0\narchive='A.ARC'\ncomment=None\nmembers=[0]\n" + totals(0, "0", "0", "0", false);
  const RunResult none = run({"--json", "A", "NONE.*"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(read(none.out), empty);
  EXPECT_EQ(none.err, "\r\nLAMPOX: No file(s) found.\r\n");
  const RunResult quiet = run({"-Q", "--json", "A", "NONE.*"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.out, none.out);
  EXPECT_EQ(quiet.err, "");

  const RunResult missing = run({"--json", "NONE"});
  EXPECT_EQ(missing.exitCode, 3);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "\r\nLAMPOX: Can't find: NONE.ARC\r\n");
}

// A damaged archive's document still closes, with what was read and
// "damaged": true. No end marker: the error of -v, exit 1, and the next
// archive is listed. A header cut off: the fatal error of -v, exit 5.
TEST_F(LampoxJson, DamagedArchivesCloseTheirDocument) {
  ArcBuilder good, unended, cut;
  good.stored("OK.TXT", "ok").end();
  unended.stored("FIRST.TXT", "first").raw("garbage without a marker");
  cut.stored("FIRST.TXT", "first");
  const std::string cutBytes = cut.bytes() + memberHeader(2, "CUT.TXT", '^', 2, 0, 0, 0, 2).substr(0, 12);
  dir.write("A.ARC", unended.bytes());
  dir.write("B.ARC", good.bytes());

  const RunResult r = run({"--json", "*.ARC"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "LAMPOX: A.ARC - error in archive.\r\n");
  EXPECT_EQ(read(r.out), "-- 0\narchive='A.ARC'\ncomment=None\nmembers=[1]\n" +
                             storedMember(0, "FIRST.TXT", "first") + totals(1, "5", "5", "0", true) +
                             "-- 1\narchive='B.ARC'\ncomment=None\nmembers=[1]\n" + storedMember(0, "OK.TXT", "ok") +
                             totals(1, "2", "2", "0", false));

  dir.write("A.ARC", cutBytes);
  const RunResult fatal = run({"--json", "*.ARC"});
  EXPECT_EQ(fatal.exitCode, 5);
  EXPECT_EQ(fatal.err, "\r\nLAMPOX: A.ARC - error in archive.\r\n");
  EXPECT_EQ(read(fatal.out), "-- 0\narchive='A.ARC'\ncomment=None\nmembers=[1]\n" +
                                 storedMember(0, "FIRST.TXT", "first") + totals(1, "5", "5", "0", true));
}

// Only the exact word in place of the option argument asks for JSON; the
// plain listing stays as it was.
TEST_F(LampoxJson, OnlyTheExactWordAsksForIt) {
  ArcBuilder a;
  a.stored("ONE.TXT", "1").end();
  dir.write("A.ARC", a.bytes());
  for (const char* word : {"--JSON", "--jsonx", "-json"}) {
    SCOPED_TRACE(word);
    const RunResult r = run({word, "A"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
  }
  const RunResult listing = run({"-v", "A"});
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_NE(listing.out.find("\r\nSearching: A.ARC\r\n\r\nFilename\t"), std::string::npos);
}

}  // namespace
}  // namespace lampo::test
