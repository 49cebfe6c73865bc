// The archiver's verbose listing, its pager, and the comment sessions fed
// from a pipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/lampo_update_support.h"
#include "tests/support/sparse_archive.h"

namespace lampo::test {
namespace {

// Runs the archiver as a child program and compares its whole output, byte for byte, with text
// assembled from the constants and helpers here. Listing tests write T.ARC, run a "v" command and
// expect the banner, a heading, the member lines and a totals line. The pager test also feeds keys
// through standard input. The comment tests type answers the same way, then parse the rewritten
// archive to check what was kept. Spacing inside these strings is part of the expectation, so a
// changed column means changing the headings, rows and totals together.
const std::string kHeading =
    "\r\n"
    "Filename        Length   Method     Size   Ratio    Date      Time    CRC\r\n"
    "--------        ------   ------    ------  -----    ----      ----    ---\r\n";
const std::string kCommentHeading = "\r\nFilename        Comment" + std::string(29, ' ') +
                                    "Date      Time    CRC\r\n--------        " + std::string(32, '-') +
                                    "    ----      ----    ---\r\n";
// Ends the member lines in both the size listing and the comment listing. It is absent when
// nothing was selected.
const std::string kTotalsRule = "----            ------             ------  -----\r\n";
// This text is 59 characters long, a length the pager test relies on when it expects the prompt to
// be blanked out. The space after \xD9 also ends that hex escape.
const std::string kMorePrompt = "More: Space for next screen, \x11\xC4\xD9 for next line, Esc to quit";

// The default date and time are packed MS-DOS fields: 0x5ACF is year 45 after 1980, month 6, day
// 15, and 0x63D6 is 12:30 with 22 two-second units, hence 06-15-25 and 12:30:44 in the expected
// rows.
arc::Member member(const std::string& name, std::uint8_t method, std::string data, std::uint32_t length,
                   std::uint16_t crc, std::uint16_t date = 0x5ACF, std::uint16_t time = 0x63D6) {
  arc::Member m;
  m.name = name;
  m.method = method;
  m.data = std::move(data);
  // For method 1 the length argument is dropped and the field keeps its default; the listing must
  // then show the stored size as the length, as with the 10 of B.DAT.
  if (method != 1) m.length = length;
  m.crc = crc;
  m.date = date;
  m.time = time;
  return m;
}

// Covers methods 1, 2 and 4 to 9, an empty member, and dates at both ends of a month and a day.
// The sizes are chosen for their ratios, so changing one also changes the totals in the tests that
// use it.
std::vector<arc::Member> variedMembers() {
  return {
      member("ALPHA.TXT", 8, std::string(1234, 'c'), 5000, 0x1A2B),
      member("B.DAT", 1, "0123456789", 10, 0x00FF, 0x2B9F, 0xBF7D),
      member("EMPTY", 2, "", 0, 0, 0x0021, 0),
      member("OLD.CRN", 5, std::string(10, 'o'), 20, 0xFFFF),
      member("OLD.PK6", 6, "abc", 4, 0x0102),
      member("SQ.DAT", 4, std::string(90, 's'), 100, 0xC0DE),
      member("BIG.SQS", 9, std::string(1234568, 'q'), 123456789, 0x7777),
      member("WEIRD", 7, "12345", 5, 0xABCD),
  };
}

class ListingTest : public LampoRunTest {
 protected:
  std::string listed(const std::string& lines) const {
    return banner() + "Searching Archive: T.ARC\r\n" + lines;
  }
};

// The ratio is 100 less the truncated percentage: for ALPHA.TXT 1234 * 100 / 5000 is 24, giving
// 76%, where rounding the saving would give 75%. EMPTY has length zero and must show 0% rather
// than divide by it. Methods 5 and 6 print "crunched" in lower case, 8 has the capital, and 7 is
// listed as Unknown without failing the run.
TEST_P(ListingTest, VerboseListingColumnsAndTotals) {
  dir_.write("T.ARC", arc::build(variedMembers()));
  const RunResult r = run({"v", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, listed(kHeading +
                          "ALPHA.TXT         5000  Crunched     1234   76%   06-15-25  12:30:44  1A2B\r\n"
                          "B.DAT               10   Stored        10    0%   12-31-01  23:59:58  00FF\r\n"
                          "EMPTY                0   Stored         0    0%   01-01-80  00:00:00  0000\r\n"
                          "OLD.CRN             20  crunched       10   50%   06-15-25  12:30:44  FFFF\r\n"
                          "OLD.PK6              4  crunched        3   25%   06-15-25  12:30:44  0102\r\n"
                          "SQ.DAT             100  Squeezed       90   10%   06-15-25  12:30:44  C0DE\r\n"
                          "BIG.SQS       123456789  Squashed  1234568   99%   06-15-25  12:30:44  7777\r\n"
                          "WEIRD                5  Unknown         5    0%   06-15-25  12:30:44  ABCD\r\n" +
                          kTotalsRule + "0008          123461928            1235920   99%\r\n"));
}

// Sizes of 10^8 and more show every digit, the ratio of a large member is
// its true figure, and the totals pass 4 GiB; the eight-digit forms stay.
TEST_P(ListingTest, LargeFiguresShowAllTheirDigits) {
  // A ninth digit pushes the rest of the row right by one column instead of being cut. HUGE.BIN
  // exceeds a signed 32-bit integer, and its ratio of 100 takes the place of the percent sign. The
  // lengths add up to 4386472599, above 4294967296, so a 32-bit total would wrap.
  writeSparseArchive(dir_.file("T.ARC"), {{8, "LARGE.DAT", 186472600, 126801368, 0x1234},
                                          {9, "EIGHT.TXT", 99999999, 12345678, 0x00AB},
                                          {4, "HUGE.BIN", 4100000000u, 1000, 0xBEEF}});
  const RunResult r = run({"v", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, listed(kHeading +
                          "LARGE.DAT     186472600  Crunched 126801368   32%   06-15-25  12:30:44  1234\r\n"
                          "EIGHT.TXT     99999999  Squashed 12345678   88%   06-15-25  12:30:44  00AB\r\n"
                          "HUGE.BIN      4100000000  Squeezed     1000   100   06-15-25  12:30:44  BEEF\r\n" +
                          kTotalsRule + "0003          4386472599           139148046   97%\r\n"));
}

TEST_P(ListingTest, CommentModeShowsCommentsInsteadOfSizes) {
  const struct {
    const char* label;
    bool comments;
  } cases[] = {{"with a comment block", true}, {"without one", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = variedMembers();
    list.resize(2);
    // Set in both cases, but the archive built without a comment block does not carry it, so the
    // listing must show 32 blanks there. B.DAT has no comment in either case.
    list[0].comment = "the first one";
    dir_.write("T.ARC", arc::build(list, {}, c.comments));
    const RunResult r = run({"vc", "T"});
    EXPECT_EQ(r.exitCode, 0);
    // Rows leave out length and size, yet the totals still count them: 5000 + 10 and 1234 + 10.
    EXPECT_EQ(r.out, listed(kCommentHeading + "ALPHA.TXT       " +
                            arc::padComment(c.comments ? "the first one" : "") +
                            "  06-15-25  12:30:44  1A2B\r\n"
                            "B.DAT           " +
                            std::string(32, ' ') + "  12-31-01  23:59:58  00FF\r\n" + kTotalsRule +
                            "0002              5010               1244   76%\r\n"));
  }
}

TEST_P(ListingTest, SelectionListsEachMemberOnce) {
  dir_.write("T.ARC", arc::build(variedMembers()));
  // ALPHA.TXT matches both of the first two patterns but is listed and totalled once. The
  // lower-case patterns match upper-case names, and "e*" finds a name without an extension.
  RunResult r = run({"v", "T", "*.TXT", "a*.*", "e*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, listed(kHeading +
                          "ALPHA.TXT         5000  Crunched     1234   76%   06-15-25  12:30:44  1A2B\r\n"
                          "EMPTY                0   Stored         0    0%   01-01-80  00:00:00  0000\r\n" +
                          kTotalsRule + "0002              5000               1234   76%\r\n"));

  // OLD.CRN starts its extension with C but must not match. An empty selection prints no heading
  // or totals and still exits with 0.
  r = run({"v", "T", "*.C"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, listed("\r\nNo file(s) found.\r\n"));
}

// 30 one-byte members, F000.DAT to F029.DAT.
std::string pagedArchive() {
  std::vector<arc::Member> list;
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    list.push_back(member(name, 2, "x", 1, 0x1234));
  }
  return arc::build(list);
}

// Takes a half-open range, so pagedLines(0, 20) and pagedLines(20, 30) join without a repeated or
// missing row.
std::string pagedLines(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "F%03d.DAT             1   Stored         1    0%%   06-15-25  12:30:44  1234\r\n",
                  i);
    out += line;
  }
  return out;
}

// Valid only for pagedArchive: with one-byte stored members the count is also the total length and
// the total size, and the ratio is 0%.
std::string pagedTotals(int count) {
  char line[128];
  std::snprintf(line, sizeof line, "%04d          %8d           %8d    0%%\r\n", count, count, count);
  return kTotalsRule + line;
}

TEST_P(ListingTest, PagerStopsEveryScreen) {
  const std::string more = kMorePrompt;
  // The prompt is wiped by returning to the first column, writing as many spaces as it has
  // characters, 59, and returning again.
  const std::string nextScreen = "\r" + std::string(59, ' ') + "\r";
  // Going on by one line wipes 64 columns rather than 59, so the two strings can't be swapped.
  const std::string nextLine = "\r" + std::string(64, ' ') + "\r";
  // Stopping early totals only the rows shown, and end of input stops like Esc. Ignored keys don't
  // print the prompt again. After Space the last ten rows fit on a screen, so no second prompt
  // appears. Enter shows one row and asks again; in that case the input then ends, leaving 21. In
  // the last case the line feed and the carriage return count as two keys, giving 22 rows.
  const struct {
    const char* label;
    std::string keys;
    std::string after;  // what follows the first 20 member lines
  } cases[] = {
      {"Esc", "\x1B", more + nextScreen + pagedTotals(20)},
      {"end of input", "", more + nextScreen + pagedTotals(20)},
      {"other keys ignored", "xq\x1B", more + nextScreen + pagedTotals(20)},
      {"Space", " ", more + nextScreen + pagedLines(20, 30) + pagedTotals(30)},
      {"Enter", "\r", more + nextLine + pagedLines(20, 21) + more + nextScreen + pagedTotals(21)},
      {"line feed as Enter", "\n\r\x1B",
       more + nextLine + pagedLines(20, 21) + more + nextLine + pagedLines(21, 22) + more + nextScreen +
           pagedTotals(22)},
  };
  dir_.write("T.ARC", pagedArchive());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run({"vm", "T"}, c.keys);
    EXPECT_EQ(r.exitCode, 0);
    // A pager that kept waiting for a key after the pipe had closed would show up here.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, listed(kHeading + pagedLines(0, 20) + c.after));
  }
  // Without M the listing does not stop.
  const RunResult r = run({"v", "T"});
  EXPECT_EQ(r.out, listed(kHeading + pagedLines(0, 30) + pagedTotals(30)));
}

// The data is the member's own name, so a test can tell after a rewrite that the contents stayed
// with their member.
arc::Member commented(const std::string& name, const std::string& comment) {
  arc::Member m;
  m.name = name;
  m.data = name;
  m.comment = comment;
  return m;
}

// What a session prints for one member. The typed answer does not appear, since input from a pipe
// is not echoed, and the line still ends after the question.
std::string oldComment(const std::string& name, const std::string& comment) {
  return name + "\r\nOld Comment : " + arc::padComment(comment) + "\r\nNew Comment ? \r\n";
}

TEST_P(ListingTest, CommentSessionFromAPipe) {
  // An empty answer or end of input keeps the old comment, which is blank if the archive had no
  // comment block. The carriage return of a CR LF answer is not stored. In the selection case
  // A.DAT is not asked about but keeps its comment. Of the 40 typed characters 32 are stored, and
  // the other 8 must not spill into the answer for B.DAT.
  const struct {
    const char* label;
    bool block;  // the old archive has member comments
    std::vector<std::string> specs;
    std::string typed;
    std::vector<std::string> shown;
    std::vector<std::string> after;
  } cases[] = {
      {"Enter keeps", true, {}, "new for A\n\n", {"A.DAT", "B.DAT"}, {"new for A", "about b"}},
      {"Enter blanks without a block", false, {}, "\nsecond\r\n", {"A.DAT", "B.DAT"}, {"", "second"}},
      {"selection", true, {"B.*"}, "only b\n", {"B.DAT"}, {"about a", "only b"}},
      {"end of input", true, {}, "", {"A.DAT", "B.DAT"}, {"about a", "about b"}},
      {"cut to 32", true, {}, std::string(40, 'w') + "\n", {"A.DAT", "B.DAT"}, {std::string(32, 'w'), "about b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<arc::Member> list = {commented("A.DAT", "about a"), commented("B.DAT", "about b")};
    dir_.write("T.ARC", arc::build(list, {}, c.block));
    std::vector<std::string> args = {"c", "T"};
    args.insert(args.end(), c.specs.begin(), c.specs.end());
    const RunResult r = run(args, c.typed);
    EXPECT_EQ(r.exitCode, 0);
    std::string expected = banner() + "Updating Archive: T.ARC\r\n";
    // Without a block the comments given to commented() never reach the archive, so the old
    // comment is expected blank.
    for (const auto& name : c.shown) expected += oldComment(name, c.block ? (name == "A.DAT" ? "about a" : "about b") : "");
    EXPECT_EQ(r.out, expected);
    const arc::Parsed p = archive();
    ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT"}));
    // Holds for the archive that began without a comment block too: the session must add one. It
    // is an ASSERT because the comment checks below depend on it.
    ASSERT_TRUE(p.memberComments);
    EXPECT_EQ(p.members[0].comment, arc::padComment(c.after[0]));
    EXPECT_EQ(p.members[1].comment, arc::padComment(c.after[1]));
    EXPECT_EQ(p.members[0].data, "A.DAT");
    // The rewrite must leave nothing beside the archive, such as a temporary or backup file.
    expectFiles({"T.ARC"});
  }
}

TEST_P(ListingTest, CommentsAskedForEachAddedFile) {
  // Unlike the "c" session, an empty answer here blanks the comment of a replaced member instead
  // of keeping it. A.DAT is not named on the command line, so it is not asked about and keeps
  // "keep me".
  const struct {
    const char* label;
    std::string typed;
    std::string replacedComment;  // of B.DAT, which had "replace me"
  } cases[] = {
      {"typed", "typed for b\n\n", "typed for b"},
      {"nothing typed blanks it", "\n\n", ""},
      {"end of input", "", ""},
  };
  const std::string b = randomData(20, 1), c = randomData(30, 2);
  // The question is followed by 50 spaces and a carriage return without a line feed, so what comes
  // next overwrites the same line.
  const std::string prompt = "Comment ? " + std::string(50, ' ') + "\r";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    // Rebuilt for each case because the run rewrites T.ARC; otherwise C.DAT would already be a
    // member and be reported as updated, not added.
    dir_.write("T.ARC", arc::build({commented("A.DAT", "keep me"), commented("B.DAT", "replace me")}, {}, true));
    dir_.write("B.DAT", b);
    dir_.write("C.DAT", c);
    const RunResult r = run({"ac", "T", "B.DAT", "C.DAT"}, k.typed);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, banner() + "Updating Archive: T.ARC\r\n" + storedLine("Updating: ", "B.DAT", 20) + prompt +
                         storedLine("Adding:   ", "C.DAT", 30) + prompt);
    const arc::Parsed p = archive();
    ASSERT_EQ(names(p), (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT"}));
    EXPECT_EQ(p.members[0].comment, arc::padComment("keep me"));
    EXPECT_EQ(p.members[1].comment, arc::padComment(k.replacedComment));
    EXPECT_EQ(p.members[2].comment, arc::padComment(""));
  }
}

// Runs the whole suite once for each of the two binaries, so both builds must print identical
// listings and prompts.
INSTANTIATE_TEST_SUITE_P(Builds, ListingTest, ::testing::Values(&lampoPath, &lampoSmallPath), binaryName);

}  // namespace
}  // namespace lampo::test
