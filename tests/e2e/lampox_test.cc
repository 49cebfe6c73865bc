// LAMPOX end to end: each action's exact output and exit code, the prompts
// fed from a pipe, quiet mode, the printer, wildcard archives, refused
// member names, overlong paths, a full disk, and every exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/damaged_members.h"
#include "tests/support/run_program.h"
#include "tests/support/sparse_archive.h"
#include "tests/support/stored_texts.h"

namespace lampo::test {
namespace {

// The sign-on as the program stores it.
std::string signOn() { return storedText("extractor/texts.txt", "SignOn"); }

// timegm reads the fields as UTC, so the expected stamps do not shift with the time zone of the
// test process. tm counts years from 1900 and months from 0: 1990, 6 becomes 90, 5.
std::int64_t unixTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

// Pads the name to 14 columns, so "A.TXT" gets 9 spaces. A name of 14 characters or more gets
// none; without the check the unsigned subtraction would wrap to a huge count. Pass "" as the
// result when a fatal error leaves the line open.
std::string testLine(const std::string& name, const std::string& result = "Ok\r\n") {
  return "Testing: " + name + std::string(name.size() < 14 ? 14 - name.size() : 0, ' ') + result;
}

// GoogleTest builds a new fixture for each test, so archives and extracted files of one test are
// not seen by the next. Within a test the directory is shared by every run, and files left by an
// earlier run are still there.
class Lampox : public testing::Test {
 protected:
  // The options are taken by value and cwd is overwritten, so a caller can set input, environment,
  // time or size limits, but not the directory. Relative names in the arguments therefore resolve
  // inside the scratch directory.
  RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.path();
    return runProgram(lampoxPath(), args, options);
  }
  // Writes the builder's bytes as they are, so the caller has to finish the archive with end()
  // first.
  void archive(const std::string& name, const ArcBuilder& b) { dir.write(name, b.bytes()); }
  ScratchDir dir;
  // Compared as the literal start of every output that is not quiet; quiet runs must not contain
  // it.
  const std::string head = signOn();
};

// 14 bytes, a figure the listing test repeats by hand as length, size and part of the totals.
// Changing this text means changing that table too.
const std::string kA = "first member\r\n";
// 504 bytes: one long run of a repeated byte, which packing shortens, then four different bytes
// after it.
const std::string kB = std::string(500, 'b') + "tail";
const std::string kC = "squeezed, not packed";

// One member for each of three storage methods, so a run over it shows three different action
// words. The order of the calls is the order of the expected output lines.
ArcBuilder threeMembers() {
  ArcBuilder b;
  b.stored("A.TXT", kA).packed("B.DAT", kB).squeezed("C.TXT", kC).end();
  return b;
}

TEST_F(Lampox, ExtractsWithActionWordsAndSetsFileTimes) {
  archive("T.ARC", threeMembers());
  // The name is given without its extension; the output shows that T is taken as T.ARC.
  const RunResult r = run({"T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: A.TXT\r\n un-Packing: B.DAT\r\nunSqueezing: C.TXT\r\n");
  EXPECT_EQ(dir.read("A.TXT"), kA);
  EXPECT_EQ(dir.read("B.DAT"), kB);
  EXPECT_EQ(dir.read("C.TXT"), kC);
  struct stat st;
  ASSERT_EQ(stat(dir.file("B.DAT").c_str(), &st), 0);
  // The expected stamp is the builder's default, since threeMembers() sets none. DOS times count
  // in steps of two seconds, so the even 44 survives the round trip exactly.
  EXPECT_EQ(st.st_mtime, unixTime(1990, 6, 15, 12, 30, 44));
}

TEST_F(Lampox, ExtractsIntoAnOutputDirectoryAndOnlyTheSelectedMembers) {
  archive("T.ARC", threeMembers());
  dir.mkdir("out");
  // Both the archive name and the pattern are in lower case while the stored names are in upper
  // case. The heading then shows the name as it is on disk, and reads Searching instead of
  // Unarcing because members were selected.
  const RunResult r = run({"-x", "t.arc", "*.txt", "out"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nSearching: T.ARC\r\n Extracting: out/A.TXT\r\nunSqueezing: out/C.TXT\r\n");
  // B.DAT must be missing here as well as in the output: a member that is not selected is skipped
  // without a line and without a file.
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

TEST_F(Lampox, TestModeSummary) {
  archive("T.ARC", threeMembers());
  const RunResult clean = run({"-t", "T"});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.out, head + "\r\nSearching: T.ARC\r\n" + testLine("A.TXT") + testLine("B.DAT") + testLine("C.TXT") +
                           "\r\nT.ARC has no errors.\r\n");
  ArcBuilder bad;
  // The fields are method, name, data, original length and CRC. The data is intact and only the
  // CRC disagrees, so decoding succeeds and the check at the end is what fails.
  bad.member({2, "BAD.TXT", kA, std::uint32_t(kA.size()), 0x4242}).end();
  archive("BAD.ARC", bad);
  const RunResult damaged = run({"-T", "BAD"});
  EXPECT_EQ(damaged.exitCode, 1);
  // The warning stands where "Ok" would, on the line already begun by "Testing:", and the closing
  // summary changes with it. The option is given in upper case here and in lower case above; both
  // select the test.
  EXPECT_EQ(damaged.out, head + "\r\nSearching: BAD.ARC\r\n" +
                             testLine("BAD.TXT", "LAMPOX:  Warning!  file BAD.TXT fails CRC check.\r\n") +
                             "\r\nBAD.ARC has errors.\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"BAD.ARC", "T.ARC"}));  // nothing written
}

TEST_F(Lampox, ConsoleAndQuietConsole) {
  archive("T.ARC", threeMembers());
  const RunResult shown = run({"-c", "T", "A.TXT"});
  EXPECT_EQ(shown.exitCode, 0);
  // An empty line separates the action line from the contents, and one line end follows them.
  // These belong to the shown form only and must vanish with -Q below.
  EXPECT_EQ(shown.out, head + "\r\nSearching: T.ARC\r\n Extracting: <to console> A.TXT\r\n\r\n" + kA + "\r\n");
  // The form for scripts: the member's bytes and nothing else.
  const RunResult quiet = run({"-Q", "-c", "T", "B.DAT"});
  EXPECT_EQ(quiet.exitCode, 0);
  // B.DAT is stored packed, so this also shows that the decoded bytes, not the stored ones, reach
  // the output.
  EXPECT_EQ(quiet.out, kB);
  // Nothing of the valid -t that follows is carried out: neither the sign-on nor a test line
  // appears, and the exit code differs from all the others tested here.
  const RunResult zz = run({"-zz", "-t", "T"});
  EXPECT_EQ(zz.exitCode, 36);
  EXPECT_EQ(zz.out, "");
}

// The data of the last three members is not valid for their methods. That does no harm because a
// listing takes its figures from the headers and decodes nothing.
TEST_F(Lampox, ListingAndMakerLabels) {
  ArcBuilder b;
  b.stored("A.TXT", kA, dosDate(1999, 12, 31), dosTime(23, 59, 58));
  // Length 100 against 4 stored bytes gives 96%. The member crunched below has length 0, where the
  // ratio must come out as 0% and not divide by zero.
  MemberSpec squashed{9, "SQ.DAT", "zzzz", 100, 0xABCD};
  squashed.fill = 0;
  MemberSpec old{5, "OLD.DAT", "zz", 4, 0x0001};
  MemberSpec crunched{8, "CR.DAT", "zz", 0, 0x0002};
  crunched.fill = 0;
  b.member(squashed).member(old).member(crunched).end();
  archive("T.ARC", b);
  // The part of the ruler common to both tables; each one appends dashes as wide as its own last
  // column, three for CRC and seven for Made By.
  const std::string rule = "--------        ------   ------    ------  -----    ----      ----    ";
  const RunResult list = run({"-v", "T"});
  EXPECT_EQ(list.exitCode, 0);
  // The ratio is 100 minus the stored percentage with its fraction dropped. For the totals 22 *
  // 100 / 118 is 18.6, cut to 18, which gives 82% and not the rounded 81%.
  EXPECT_EQ(list.out, head +
                          "\r\nSearching: T.ARC\r\n"
                          "\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    CRC\r\n" +
                          rule + "---\r\n" +
                          "A.TXT               14   Stored        14    0%   12-31-99  23:59:58  " +
                          [] {
                            // Four digits and the terminating zero. The padding matters: a CRC
                            // below 0x1000 is listed with its leading zeros, as 0001 below shows.
                            char hex[5];
                            std::snprintf(hex, sizeof hex, "%04X", crcOf(kA));
                            return std::string(hex);
                          }() +
                          "\r\n"
                          "SQ.DAT             100  Squashed        4   96%   06-15-90  12:30:44  ABCD\r\n"
                          "OLD.DAT              4  crunched        2   50%   06-15-90  12:30:44  0001\r\n"
                          "CR.DAT               0  Crunched        2    0%   06-15-90  12:30:44  0002\r\n"
                          "----            ------             ------  -----\r\n"
                          "0004               118                 22   82%\r\n");
  // The pattern leaves out A.TXT, so the totals must cover just the members listed: 100 + 4 + 0 =
  // 104 and 4 + 2 + 2 = 8.
  const RunResult verbose = run({"-VV", "T", "*.DAT"});
  EXPECT_EQ(verbose.exitCode, 0);
  EXPECT_EQ(verbose.out, head +
                             "\r\nSearching: T.ARC\r\n"
                             "\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    Made By\r\n" +
                             rule + "-------\r\n" +
                             "SQ.DAT             100  Squashed        4   96%   06-15-90  12:30:44  LM >=2.0\r\n"
                             "OLD.DAT              4  crunched        2   50%   06-15-90  12:30:44  SEA ARC\r\n"
                             "CR.DAT               0  Crunched        2    0%   06-15-90  12:30:44  ???\r\n"
                             "----            ------             ------  -----\r\n"
                             "0003               104                  8   93%\r\n");
}

// Sizes of 10^8 and more show every digit, the ratio of a large member is
// its true figure, and the totals pass 4 GiB; the eight-digit forms stay.
TEST_F(Lampox, ListingOfLargeFigures) {
  // Here the original length comes before the stored size. 4100000000 fits 32 bits only when
  // unsigned, and the sum of the lengths, 4386472599, exceeds 4294967296, so the totals need a
  // wider type.
  writeSparseArchive(dir.file("T.ARC"), {{8, "LARGE.DAT", 186472600, 126801368, 0x1234},
                                         {9, "EIGHT.TXT", 99999999, 12345678, 0x00AB},
                                         {4, "HUGE.BIN", 4100000000u, 1000, 0xBEEF}});
  const RunResult list = run({"-v", "T"});
  EXPECT_EQ(list.exitCode, 0);
  // A figure too wide for its column pushes the rest of the line to the right instead of being
  // cut. A ratio of 100 fills its column and is shown without the percent sign.
  EXPECT_EQ(list.out, head +
                          "\r\nSearching: T.ARC\r\n"
                          "\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    CRC\r\n"
                          "--------        ------   ------    ------  -----    ----      ----    ---\r\n"
                          "LARGE.DAT     186472600  Crunched 126801368   32%   06-15-25  12:30:44  1234\r\n"
                          "EIGHT.TXT     99999999  Squashed 12345678   88%   06-15-25  12:30:44  00AB\r\n"
                          "HUGE.BIN      4100000000  Squeezed     1000   100   06-15-25  12:30:44  BEEF\r\n"
                          "----            ------             ------  -----\r\n"
                          "0003          4386472599           139148046   97%\r\n");
}

// One round of the question: the options, the bytes waiting on standard input, and what must
// become of the existing file.
struct OverwriteCase {
  const char* title;
  std::vector<std::string> options;
  std::string keys;
  std::string dialogue;  // what follows the Unarcing line
  bool replaced;
};

TEST_F(Lampox, OverwriteQuestionFedFromAPipe) {
  const std::string ask = "Warning!  file A.TXT already exists!  overwrite (y/n)? ";
  // In the first case q and the line feed are neither answer, so they are dropped without an echo
  // or a second question, and Y is echoed in lower case. The quiet cases read their answer just
  // the same, so a script using -Q must still supply one or -r.
  const OverwriteCase cases[] = {
      {"yes after ignored keys", {"-e"}, "q\nY", ask + "y\r\n Extracting: A.TXT\r\n", true},
      {"no", {"-e"}, "n", ask + "n\r\nA.TXT not extracted.\r\n", false},
      {"input at its end counts as no", {"-e"}, "", ask + "n\r\nA.TXT not extracted.\r\n", false},
      {"R replaces without asking", {"-r"}, "", " Extracting: A.TXT\r\n", true},
      {"quiet: nothing shown, the key still read", {"-Q", "-e"}, "y", "", true},
      {"quiet, no", {"-Q"}, "n", "", false},
  };
  archive("T.ARC", ArcBuilder().stored("A.TXT", kA).end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Written again each round, because a round that replaces the file would leave the member's
    // text for the next one.
    dir.write("A.TXT", "old");
    RunOptions o;
    o.input = c.keys;
    // A program that waited for a key after the end of its input would never finish; the limit
    // turns that into a failure.
    o.timeoutSeconds = 20;
    std::vector<std::string> args = c.options;
    args.push_back("T");
    const RunResult r = run(args, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    // The conditional covers the whole sum, so a quiet case expects an empty output whatever its
    // dialogue field holds. Declining is not an error: the exit code is 0 in all cases.
    EXPECT_EQ(r.out, args[0] == "-Q" ? "" : head + "\r\nUnarcing: T.ARC\r\n" + c.dialogue);
    EXPECT_EQ(dir.read("A.TXT"), c.replaced ? kA : "old");
  }
}

TEST_F(Lampox, NewerOnlyComparesDateThenTime) {
  archive("T.ARC", ArcBuilder().stored("A.TXT", kA).end());
  const std::int64_t member = unixTime(1990, 6, 15, 12, 30, 44);
  struct Case {
    std::int64_t fileTime;
    bool extracted;
  };
  // An equal time does not count as newer. Two seconds are the smallest step a DOS time can
  // express, and there the date is equal and the time decides; three days earlier the time of day
  // is equal and the date decides.
  const Case cases[] = {{member, false}, {member + 2, false}, {member - 2, true}, {member - 86400 * 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime - member);
    dir.write("A.TXT", "old");
    // Must follow the write, which sets the modification time to now.
    dir.setTime("A.TXT", long(c.fileTime));
    const RunResult r = run({"-n", "T"});
    EXPECT_EQ(r.exitCode, 0);
    // The existing file is replaced without the overwrite question, and a member that is not newer
    // is passed over without a line.
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n" + (c.extracted ? " Extracting: A.TXT\r\n" : ""));
    EXPECT_EQ(dir.read("A.TXT"), c.extracted ? kA : "old");
  }
}

// Both ends are included, and the result is empty when from is greater than to. The buffer holds
// numbers of up to four digits: L, the digits, CR, LF and the terminating zero make 8.
std::string numberedLines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "L%02d\r\n", i);
    text += line;
  }
  return text;
}

TEST_F(Lampox, PagerFedFromAPipe) {
  // The prompt is wiped by returning to the first column, writing as many spaces as it has
  // characters, 64, and returning again. A change in its wording needs a change in this count; the
  // end-of-file prompt has 38.
  const std::string more = "\rMore: Space for next screen, \x11\xC4\xD9 for next line, Esc to skip file\r" +
                           std::string(64, ' ') + "\r";
  const std::string endOfFile = "End Of File: Press any key to continue\r" + std::string(38, ' ') + "\r";
  // A Ctrl-Z is never shown; the two empty lines before the contents count.
  const std::string text = numberedLines(1, 10) + "\x1A" + numberedLines(11, 30);
  archive("T.ARC", ArcBuilder().stored("P.TXT", text).end());
  struct Case {
    const char* title;
    std::string keys;
    std::string shown;
  };
  // The first prompt comes after 22 lines, which with the two empty ones make 24 rows. In the
  // first case x is ignored, the space shows the remaining 8 lines, and the line feed answers the
  // last prompt; Esc skips that prompt as well.
  const Case cases[] = {
      {"space for a new screen, then any key", "x \n",
       numberedLines(1, 22) + more + numberedLines(23, 30) + "\r\n" + endOfFile},
      {"enter for one more line, then esc", "\r\x1B", numberedLines(1, 22) + more + "L23\r\n" + more + "\r\n"},
      {"a line feed from a pipe is enter", "\n\x1B", numberedLines(1, 22) + more + "L23\r\n" + more + "\r\n"},
      {"esc at once", "\x1B", numberedLines(1, 22) + more + "\r\n"},
      {"input at its end counts as esc", "", numberedLines(1, 22) + more + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunOptions o;
    o.input = c.keys;
    o.timeoutSeconds = 20;
    const RunResult r = run({"-cm", "T"}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);  // the CRC is checked after Esc as well
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: <to console> P.TXT\r\n\r\n" + c.shown);
  }
  // Esc still leaves the CRC check: a damaged member is reported.
  archive("BAD.ARC", ArcBuilder().member({2, "P.TXT", text, std::uint32_t(text.size()), 1}).end());
  RunOptions o;
  o.input = "\x1B";
  // The screen contents were compared above, so only the warning is looked for here.
  const RunResult bad = run({"-CM", "BAD"}, o);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("LAMPOX:  Warning!  file P.TXT fails CRC check.\r\n"), std::string::npos);
}

TEST_F(Lampox, PrinterOutputThroughLampoPrinter) {
  archive("T.ARC", ArcBuilder().stored("A.TXT", kA).packed("B.DAT", kB).end());
  struct Case {
    std::string option;
    std::string printed;
  };
  // The form feed and carriage return after each member belong to -p and -pa. With -pb the members
  // follow one another unchanged, as binary data needs.
  const Case cases[] = {{"-p", kA + "\f\r" + kB + "\f\r"}, {"-pa", kA + "\f\r" + kB + "\f\r"}, {"-pb", kA + kB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // Each round compares the whole file, so it has to start without the output of the round
    // before.
    std::filesystem::remove(dir.file("printer.out"));
    RunOptions o;
    o.env = {"LAMPO_PRINTER=" + dir.file("printer.out")};
    const RunResult r = run({c.option, "T"}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: <to printer> A.TXT\r\n un-Packing: <to printer> B.DAT\r\n");
    EXPECT_EQ(dir.read("printer.out"), c.printed);
  }
  RunOptions o;
  // The directory does not exist, so the printer file cannot be opened. This is reported against
  // the member, like any output that cannot be created, and ends in exit code 1.
  o.env = {"LAMPO_PRINTER=" + dir.file("no/such/dir/printer")};
  const RunResult failed = run({"-p", "T", "A.TXT"}, o);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, head + "\r\nSearching: T.ARC\r\n Extracting: <to printer> A.TXT\r\n"
                               "LAMPOX: Can't create: <to printer> A.TXT\r\n");
}

TEST_F(Lampox, ArchivesMatchedByAWildcardInDirectoryOrder) {
  // Created in descending order, so the ascending order expected below cannot come from the order
  // of creation. This archive has no members and must still get its heading and cause no error.
  archive("A3.ARC", ArcBuilder().end());
  archive("A2.ARC", ArcBuilder().stored("Y.C", "y").end());
  archive("A1.ARC", ArcBuilder().stored("X.C", "x").end());
  const RunResult found = run({"-t", "A*", "Y.C"});
  EXPECT_EQ(found.exitCode, 0);
  // With members selected there is no "has no errors" summary. One match in any of the archives is
  // enough for exit code 0.
  EXPECT_EQ(found.out, head + "\r\nSearching: A1.ARC\r\n\r\nSearching: A2.ARC\r\n" + testLine("Y.C") +
                           "\r\nSearching: A3.ARC\r\n");
  const RunResult none = run({"-t", "A*", "Z.C"});
  EXPECT_EQ(none.exitCode, 1);
  // The message comes once, after the last archive, and not for each archive without a match.
  EXPECT_EQ(none.out, head + "\r\nSearching: A1.ARC\r\n\r\nSearching: A2.ARC\r\n\r\nSearching: A3.ARC\r\n"
                             "\r\nLAMPOX: No file(s) found.\r\n");
}

TEST_F(Lampox, UnsafeMemberNamesAreNeverExtracted) {
  // Each name and the form the message shows it in: control characters
  // never reach the terminal, wildcards would match other files.
  const std::vector<std::pair<std::string, std::string>> unsafe = {
      {"../EVIL.TXT", "../EVIL.TXT"}, {"/TMP/LPXEVIL", "/TMP/LPXEVIL"}, {"SUB\\EVIL", "SUB\\EVIL"},
      {"C:EVIL", "C:EVIL"}, {"", ""}, {".", "."}, {"..", ".."},
      {std::string("A\x01" "B"), "A?B"}, {"\x1b[31mRED\x7f", "?[31mRED?"},
      {"*.TXT", "*.TXT"}, {"A?.TXT", "A?.TXT"}, {"*.*", "*.*"}};
  // A faulty build would write these outside the scratch directory; they
  // go again however the test ends.
  const std::vector<std::filesystem::path> outside = {
      "/tmp/LPXEVIL", "/TMP/LPXEVIL", std::filesystem::path(dir.path()).parent_path() / "EVIL.TXT"};
  // Runs on every way out of the test, including an exception. It holds a reference, so the list
  // must be declared before it and thus be destroyed after it. The error_code overload keeps
  // remove from throwing inside the destructor.
  struct RemoveAtEnd {
    const std::vector<std::filesystem::path>& paths;
    ~RemoveAtEnd() {
      std::error_code ignored;
      for (const auto& p : paths) std::filesystem::remove(p, ignored);
    }
  } removeAtEnd{outside};
  ArcBuilder b;
  for (const auto& name : unsafe) b.stored(name.first, "evil");
  b.stored("GOOD.TXT", "good").end();
  archive("T.ARC", b);
  // Matches both *.TXT and A?.TXT, so a member name wrongly used as a pattern would show up as a
  // change to this file.
  dir.write("AB.TXT", "kept");
  dir.mkdir("out");
  std::string refused;
  for (const auto& name : unsafe) refused += "LAMPOX: Unsafe member name, not extracted: " + name.second + "\r\n";
  // The second run extracts into the current directory, where AB.TXT stands. -r keeps the
  // overwrite question out of both runs.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-r", "T", "out"}, {"-r", "T"}}) {
    SCOPED_TRACE(args.size());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    const std::string good = args.size() == 3 ? "out/GOOD.TXT" : "GOOD.TXT";
    // Refused names get no action line, and the good member after them is still extracted; the
    // exit code is 1 all the same.
    EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n" + refused + " Extracting: " + good + "\r\n");
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"AB.TXT", "GOOD.TXT", "T.ARC", "out"}));
  EXPECT_EQ(dir.read("AB.TXT"), "kept");
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"GOOD.TXT"}));
  for (const auto& p : outside) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  // Testing decodes them to the null device.
  const RunResult tested = run({"-t", "T"});
  // The names matter only where a file would be created, so the same archive tests without a
  // complaint.
  EXPECT_EQ(tested.exitCode, 0);
  EXPECT_EQ(tested.out.find("Unsafe"), std::string::npos);
}

TEST_F(Lampox, ALinkInTheOutputDirectoryIsReplacedNotWrittenThrough) {
  archive("T.ARC", ArcBuilder().stored("A.TXT", kA).end());
  dir.mkdir("out");
  dir.write("victim", "keep");
  // A link's target is resolved from the directory of the link, so ../victim in out names the file
  // beside out. Written through, that file would hold the member's text.
  ASSERT_EQ(symlink("../victim", dir.file("out/A.TXT").c_str()), 0);
  const RunResult r = run({"-r", "T", "out/"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dir.read("victim"), "keep");
  EXPECT_EQ(dir.read("out/A.TXT"), kA);
}

TEST_F(Lampox, OverlongPathsAreRefusedWithAMessage) {
  const std::string deep(58, 'd');
  dir.mkdir(deep);
  // With the 58 characters of the directory and the slash, the first path is 68 long and the
  // second 60. The limit is thus applied to the whole path of each member, and the run goes on
  // after a refusal.
  archive("T.ARC", ArcBuilder().stored("ABCDE.TXT", "long").stored("A", "fits").end());
  const RunResult r = run({"T", deep + "/"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\nLAMPOX: Output path too long, not extracted: " + deep +
                       "/ABCDE.TXT\r\n Extracting: " + deep + "/A\r\n");
  EXPECT_EQ(dir.list(deep), (std::vector<std::string>{"A"}));

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // These are refused before an archive is searched for: the message follows the sign-on directly,
  // without an Unarcing line, even where T.ARC exists.
  const Case cases[] = {
      {{std::string(60, 'x')}, "Archive name too long: " + std::string(60, 'x')},
      {{"T", std::string(65, 'o') + "/"}, "Output directory name too long: " + std::string(65, 'o') + "/"},
      {{"-G" + std::string(64, 'p'), "T"}, "Password too long: at most 63 characters"},
  };
  for (const auto& c : cases) {
    const RunResult refused = run(c.args);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, head + "\r\nLAMPOX: " + c.message + "\r\n");
  }
}

TEST_F(Lampox, FullDiskDeletesTheFileAndEndsWithSeven) {
  archive("T.ARC", ArcBuilder().stored("BIG.DAT", std::string(20000, 'x')).stored("NEXT.TXT", "n").end());
  RunOptions o;
  // A limit on the file size makes the write fail as a full disk would, without filling one.
  o.fileSizeLimit = 1000;
  const RunResult r = run({"T"}, o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: BIG.DAT\r\n\r\nLAMPOX: Disk full file: BIG.DAT\r\n");
  // The partial BIG.DAT must be gone. NEXT.TXT would have fitted within the limit, so its absence
  // shows that the run ended at the failure.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.ARC"}));
}

TEST_F(Lampox, DiskCallWarningsWithOptionB) {
  std::string program(8192 + 8, '\x90');
  program[8191] = '\xCD';  // the INT ends the first flush, its number starts the next
  program[8192] = '\x13';
  archive("T.ARC", ArcBuilder().stored("P.COM", program).end());
  // The warning is advice only: the member is extracted unchanged and the exit code stays 0.
  const RunResult r = run({"-bx", "T"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: P.COM\r\n"
                          "LAMPOX:  Warning!  file P.COM appears to use BIOS direct disk calls!!\r\n");
  EXPECT_EQ(dir.read("P.COM"), program);
}

TEST_F(Lampox, FullDiskBeforeADamagedOldCrunchedStringEndsWithSeven) {
  // The write of the first full buffer fails; the string that contains
  // itself comes later in the same member and must not replace the report.
  const std::string data = tableOverflowData(9000);
  // Without data there would be nothing to write and nothing damaged, and the test would say
  // nothing about which error wins.
  ASSERT_FALSE(data.empty());
  archive("T.ARC", ArcBuilder().member({5, "OVER.DAT", data, 9004, 0}).end());
  RunOptions o;
  o.fileSizeLimit = 1000;
  const RunResult r = run({"T"}, o);
  // The same kind of damage with no failed write ends with 6, as the test of the exit codes shows;
  // 7 here means the first error was kept.
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\nuncrunching: OVER.DAT\r\n\r\nLAMPOX: Disk full file: OVER.DAT\r\n");
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"T.ARC"}));
}

TEST_F(Lampox, ExitCodes) {
  archive("T.ARC", threeMembers());
  ArcBuilder shortHeader = threeMembers();
  // 29 bytes of header, 14 of data and 10 more make 53, so A.TXT is whole and is reported Ok
  // before the second header breaks off.
  dir.write("CUT.ARC", shortHeader.truncated(29 + kA.size() + 10));  // inside the second header
  const std::string overflow = tableOverflowData();
  ASSERT_FALSE(overflow.empty());
  archive("OVER.ARC", ArcBuilder().member({5, "OVER.DAT", overflow, 100, 0}).end());
  dir.write("L.LST", "A.TXT\r\n");
  struct Case {
    const char* title;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::string tail;  // the output after the sign-on
  };
  // Codes 4 and 7 have tests of their own, as they need a special directory or a size limit. For
  // code 2 the environment variable sets the memory the program believes to be free. For code 6
  // the Testing line is left open, so the line end before the message merely closes it.
  const Case cases[] = {
      {"0: a clean run", {"-t", "T", "@L.LST"}, {}, 0, "\r\nSearching: T.ARC\r\n" + testLine("A.TXT")},
      {"1: no file found", {"-t", "T", "X.Y"}, {}, 1, "\r\nSearching: T.ARC\r\n\r\nLAMPOX: No file(s) found.\r\n"},
      {"2: list file too big for memory", {"T", "@L.LST"}, {"LAMPO_FREE_PARAGRAPHS=0"}, 2,
       "\r\nLAMPOX: Insufficent memory for list file: L.LST\r\n"},
      {"3: no archive", {"NONE"}, {}, 3, "\r\nLAMPOX: Can't find: NONE.ARC\r\n"},
      {"5: end inside a header", {"-t", "CUT"}, {}, 5,
       "\r\nSearching: CUT.ARC\r\n" + testLine("A.TXT") + "\r\nLAMPOX: CUT.ARC - error in archive.\r\n"},
      {"6: internal table overflow", {"-t", "OVER"}, {}, 6,
       "\r\nSearching: OVER.ARC\r\n" + testLine("OVER.DAT", "") + "\r\nLAMPOX: Internal table overflow\r\n"},
      {"8: list file missing", {"T", "@NO.LST"}, {}, 8, "\r\nLAMPOX: Can't open list file: NO.LST\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RunOptions o;
    o.env = c.env;
    const RunResult r = run(c.args, o);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, head + c.tail);
  }
  const RunResult usage = run({});
  EXPECT_EQ(usage.exitCode, 1);
  // Only the start and one word are compared, so the help text can be reworded without touching
  // this test.
  EXPECT_EQ(usage.out.substr(0, head.size()), head);
  EXPECT_NE(usage.out.find("Usage:"), std::string::npos);
}

TEST_F(Lampox, ArchiveThatCannotBeOpened) {
  // The search reports the file t.arc as T.ARC, which names the directory
  // beside it exactly; a directory is no archive.
  dir.write("t.arc", threeMembers().bytes());
  // Needs a file system that tells upper from lower case; elsewhere the two names would collide.
  dir.mkdir("T.ARC");
  const RunResult r = run({"-t", "T"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, head + "\r\nSearching: T.ARC\r\nLAMPOX: Can't open archive: T.ARC\r\n");
}

TEST_F(Lampox, OutputFileThatCannotBeCreated) {
  archive("T.ARC", ArcBuilder().stored("A.TXT", kA).stored("B.TXT", kA).end());
  // Directories stand at both output paths: each member is reported, and
  // the run goes on.
  dir.mkdir("OUT");
  dir.mkdir("OUT/A.TXT");
  dir.mkdir("OUT/B.TXT");
  const RunResult r = run({"T", "OUT/"});
  // Unlike a full disk, this concerns one member at a time, so it gives 1 and not a code that ends
  // the run. The action line is already shown when creating fails, whereas an unsafe or overlong
  // name is refused before it.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, head + "\r\nUnarcing: T.ARC\r\n Extracting: OUT/A.TXT\r\nLAMPOX: Can't create: OUT/A.TXT\r\n"
                          " Extracting: OUT/B.TXT\r\nLAMPOX: Can't create: OUT/B.TXT\r\n");
}

}  // namespace
}  // namespace lampo::test
