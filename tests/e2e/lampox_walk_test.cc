// LAMPOX's walk over an archive end to end, at one thread and at several:
// every member after one its decoder left early is found by every action,
// output stops at the header's length, skipped damage makes the run fail,
// members the walk decodes itself in a long archive leave the read-ahead
// where it was, and progress text shows while a worker is busy.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

std::string signOn() { return storedText("extractor/texts.txt", "SignOn"); }

std::string testLine(const std::string& name, const std::string& result = "Ok\r\n") {
  return "Testing: " + name + std::string(name.size() < 14 ? 14 - name.size() : 0, ' ') + result;
}

// A squeezed "A" whose end code is followed by `behind` inside the member.
MemberSpec squeezedA(const std::string& name, const std::string& behind) {
  return {4, name, std::string("\x01\x00\xBE\xFF\xFF\xFE\x02", 7) + behind, 1, crcOf("A")};
}

const std::string kGood = "good\r\n";

class LampoxWalk : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const std::string& threads, RunOptions options = {}) {
    options.cwd = dir.path();
    options.env.push_back("LAMPO_THREADS=" + threads);
    options.env.push_back("LAMPO_PRINTER=" + dir.file("printer.out"));
    return runProgram(lampoxPath(), args, options);
  }
  ScratchDir dir;
  const std::string head = signOn();
};

// An empty member after a squeezed one with bytes behind its end code: the
// member after both is found by every action at every thread count.
TEST_F(LampoxWalk, MemberAfterAnEmptyOneIsFoundByEveryAction) {
  dir.write("T.ARC",
            ArcBuilder().member(squeezedA("SQ.TXT", "xy")).member({2, "EMPTY", "", 0, 0}).stored("GOOD.TXT", kGood)
                .end().bytes());
  dir.mkdir("out");
  const std::string unarc = head + "\r\nUnarcing: T.ARC\r\n";
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const RunResult tested = run({"-t", "T"}, threads);
    EXPECT_EQ(tested.exitCode, 0);
    EXPECT_EQ(tested.out, head + "\r\nSearching: T.ARC\r\n" + testLine("SQ.TXT") + testLine("EMPTY") +
                              testLine("GOOD.TXT") + "\r\nT.ARC has no errors.\r\n");
    const RunResult extracted = run({"-r", "T", "out/"}, threads);
    EXPECT_EQ(extracted.exitCode, 0);
    EXPECT_EQ(extracted.out, unarc + "unSqueezing: out/SQ.TXT\r\n Extracting: out/EMPTY\r\n"
                                     " Extracting: out/GOOD.TXT\r\n");
    EXPECT_EQ(dir.read("out/SQ.TXT"), "A");
    EXPECT_EQ(dir.read("out/EMPTY"), "");
    EXPECT_EQ(dir.read("out/GOOD.TXT"), kGood);
    const RunResult shown = run({"-c", "T"}, threads);
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, unarc + "unSqueezing: <to console> SQ.TXT\r\n\r\nA\r\n Extracting: <to console> EMPTY\r\n"
                                 "\r\n\r\n Extracting: <to console> GOOD.TXT\r\n\r\n" + kGood + "\r\n");
    std::remove(dir.file("printer.out").c_str());
    const RunResult printed = run({"-p", "T"}, threads);
    EXPECT_EQ(printed.exitCode, 0);
    EXPECT_EQ(dir.read("printer.out"), "A\f\r\f\r" + kGood + "\f\r");
    const RunResult listed = run({"-v", "T"}, threads);
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.out,
              head + "\r\nSearching: T.ARC\r\n\r\n"
                     "Filename\tLength\t Method     Size   Ratio    Date      Time    CRC\r\n"
                     "--------        ------   ------    ------  -----    ----      ----    ---\r\n"
                     "SQ.TXT               1  Squeezed        9   -**   06-15-90  12:30:44  30C0\r\n"
                     "EMPTY                0   Stored         0    0%   06-15-90  12:30:44  0000\r\n"
                     "GOOD.TXT             6   Stored         6    0%   06-15-90  12:30:44  4204\r\n"
                     "----            ------             ------  -----\r\n"
                     "0003                 7                 15   -**\r\n");
  }
}

// Output beyond the header's length is no part of the member, and output
// short of it fails, though the CRC of zeros cannot tell.
TEST_F(LampoxWalk, OutputStopsAtTheHeaderLength) {
  const std::string zeros(3, '\0');
  dir.write("T.ARC", ArcBuilder().member({2, "ZERO.DAT", zeros, 0, 0}).member({2, "SHORT.DAT", zeros, 5, 0})
                         .stored("GOOD.TXT", kGood).end().bytes());
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    const RunResult extracted = run({"-r", "T"}, threads);
    EXPECT_EQ(extracted.exitCode, 1);
    EXPECT_EQ(extracted.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: ZERO.DAT\r\n Extracting: SHORT.DAT\r\n"
                                    "LAMPOX:  Warning!  file SHORT.DAT fails CRC check.\r\n Extracting: GOOD.TXT\r\n");
    EXPECT_EQ(dir.read("ZERO.DAT"), "");
    EXPECT_EQ(dir.read("SHORT.DAT"), zeros);
    EXPECT_EQ(dir.read("GOOD.TXT"), kGood);
  }
}

// A damaged method byte hides a member: a quiet test must say so.
TEST_F(LampoxWalk, SkippedDamageFailsAQuietTest) {
  std::string archive = ArcBuilder().stored("A.TXT", "a").stored("LOST.TXT", "lost").stored("B.TXT", "b")
                            .end().bytes();
  const std::size_t lost = ArcBuilder().stored("A.TXT", "a").size();
  archive[lost + 1] = '\x0C';
  dir.write("T.ARC", archive);
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(run({"-Q", "-t", "T"}, threads).exitCode, 1);
    const RunResult tested = run({"-t", "T"}, threads);
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.out, head + "\r\nSearching: T.ARC\r\n" + testLine("A.TXT") +
                              "LAMPOX: T.ARC - damaged bytes skipped.\r\n" + testLine("B.TXT") +
                              "\r\nT.ARC has errors.\r\n");
  }
}

// Bytes behind a member's end code that look like a header are the
// member's: no action at one thread shows them as a member.
TEST_F(LampoxWalk, NoPhantomMemberInsideAMemberEndedEarly) {
  const std::string phantom = ArcBuilder().stored("PHANTOM.TXT", "not a member").bytes();
  dir.write("T.ARC", ArcBuilder().member(squeezedA("SQ.TXT", phantom)).stored("REAL.TXT", kGood).end().bytes());
  const RunResult tested = run({"-t", "T"}, "1");
  EXPECT_EQ(tested.out, head + "\r\nSearching: T.ARC\r\n" + testLine("SQ.TXT") + testLine("REAL.TXT") +
                            "\r\nT.ARC has no errors.\r\n");
  const RunResult shown = run({"-c", "T"}, "1");
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out, head + "\r\nUnarcing: T.ARC\r\nunSqueezing: <to console> SQ.TXT\r\n\r\nA\r\n"
                              " Extracting: <to console> REAL.TXT\r\n\r\n" + kGood + "\r\n");
  std::remove(dir.file("printer.out").c_str());
  const RunResult printed = run({"-p", "T"}, "1");
  EXPECT_EQ(printed.exitCode, 0);
  EXPECT_EQ(dir.read("printer.out"), "A\f\r" + kGood + "\f\r");
  const RunResult extracted = run({"T"}, "1");
  EXPECT_EQ(extracted.exitCode, 0);
  EXPECT_FALSE(dir.exists("PHANTOM.TXT"));
  EXPECT_EQ(dir.read("REAL.TXT"), kGood);
}

// With workers, in an archive larger than half the read-ahead bound, a
// member the walk decodes from the archive itself puts the read-ahead back
// where it was: every later member comes once, with no question about a
// file of the same run.
TEST_F(LampoxWalk, MemberDecodedByTheWalkInALongArchive) {
  struct First {
    const char* title;
    MemberSpec member;
  };
  const std::string large((std::size_t{1} << 20) + 100, 'L');
  const std::string long_((std::size_t{2} << 20) + 100, 'x');
  const First firsts[] = {
      {"over 1 MiB of data", {2, "FIRST.DAT", large, std::uint32_t(large.size()), crcOf(large)}},
      {"over 2 MiB of output", {3, "FIRST.DAT", packRuns(long_), std::uint32_t(long_.size()), crcOf(long_)}},
      {"a decode tree past the member", {4, "FIRST.DAT", std::string("\x02\x00\x01\x02", 4), 10, 0x1234}},
  };
  for (const First& f : firsts) {
    SCOPED_TRACE(f.title);
    ArcBuilder b;
    b.member(f.member);
    // Six members of 1 MiB: more than a read-ahead batch of two workers.
    for (int i = 0; i < 6; ++i)
      b.stored("M" + std::to_string(i) + ".DAT", std::string(std::size_t{1} << 20, char('a' + i)));
    b.stored("LAST.TXT", kGood).end();
    dir.write("T.ARC", b.bytes());
    dir.mkdir("one");
    dir.mkdir("two");
    const RunResult alone = run({"T", "one/"}, "1");
    const RunResult shared = run({"T", "two/"}, "2");
    EXPECT_EQ(shared.exitCode, alone.exitCode);
    std::string expected = alone.out;
    for (std::size_t at = expected.find("one/"); at != std::string::npos; at = expected.find("one/", at))
      expected.replace(at, 4, "two/");
    EXPECT_EQ(shared.out, expected);
    EXPECT_EQ(shared.out.find("already exists"), std::string::npos);
    for (int i = 0; i < 6; ++i) {
      const std::string name = "M" + std::to_string(i) + ".DAT";
      EXPECT_EQ(alone.out.find(" Extracting: one/" + name + "\r\n") != std::string::npos, true) << name;
      EXPECT_TRUE(dir.read("two/" + name) == std::string(std::size_t{1} << 20, char('a' + i))) << name;
    }
    EXPECT_EQ(dir.read("two/LAST.TXT"), kGood);
    for (const char* sub : {"one", "two"})
      for (const std::string& name : dir.list(sub)) std::remove(dir.file(std::string(sub) + "/" + name).c_str());
  }
}

// Squashed data (method 9) of 'a' repeated: every string one byte longer
// than the last until the table is full, then the longest, 7936 bytes,
// `repeats` times. A few hundred kilobytes take a worker long to decode.
// `length` is what it decodes to.
std::string squashedRuns(unsigned repeats, std::uint32_t& length) {
  std::string out;
  unsigned width = 9, maxCode = 511, bits = 0;
  std::string group(16, '\0');
  const auto emit = [&](unsigned code) {
    for (unsigned i = 0; i < width; ++i, ++bits)
      if ((code >> i) & 1) group[bits / 8] = char(group[bits / 8] | (1 << (bits % 8)));
    if (bits == 8 * width) {
      out += group.substr(0, width);
      group.assign(16, '\0');
      bits = 0;
    }
  };
  // A new width starts a new group of codes.
  const auto grow = [&](unsigned given) {
    if (given <= maxCode) return;
    if (bits != 0) out += group.substr(0, width);
    group.assign(16, '\0');
    bits = 0;
    ++width;
    maxCode = width == 13 ? 8192 : (1u << width) - 1;
  };
  emit('a');
  grow(257);
  length = 1;
  for (unsigned code = 257; code < 8191; ++code) {
    emit(code);
    grow(code + 1);
    length += code - 255;
  }
  for (unsigned i = 0; i < repeats; ++i) emit(8191);
  length += repeats * 7936u;
  if (bits != 0) out += group.substr(0, (bits + 7) / 8);
  return out;
}

// The progress line written before the walk waits for a busy worker shows
// during the wait: a break sent once it shows ends the run in the wait.
TEST_F(LampoxWalk, ProgressShowsWhileAWorkerIsBusy) {
  std::uint32_t length = 0;
  const std::string slow = squashedRuns(500000, length);
  dir.write("T.ARC", ArcBuilder().stored("A.TXT", "a").member({9, "SLOW.DAT", slow, length, 0}).end().bytes());
  RunOptions options;
  options.signalWhen = "Testing: SLOW.DAT";
  options.signal = SIGINT;
  const RunResult r = run({"-t", "T"}, "2", options);
  EXPECT_EQ(r.termSignal, SIGINT) << r.out;
  EXPECT_EQ(r.out.find("errors."), std::string::npos) << "shown only once the worker was done";
}

}  // namespace
}  // namespace lampo::test
