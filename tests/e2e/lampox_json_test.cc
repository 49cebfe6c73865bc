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
}

}  // namespace
}  // namespace lampo::test
