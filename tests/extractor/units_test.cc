// Unit tests of the extractor's command line, listing, maker labels and
// disk-call scan. Messages are captured by pointing messageHandle at a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "extractor/extractor.h"
#include "extractor_texts.h"
#include "tests/support/arc_builder.h"
#include "tests/support/run_program.h"

namespace lampo::extractor {
namespace {

using test::dosDate;
using test::dosTime;

// Sends everything written to messageHandle into a file while it lives.
class Capture {
 public:
  // The handle in force before is kept in saved_ and put back by the destructor, so a Capture
  // affects messageHandle just for its own scope.
  Capture() : path_(dir_.file("messages")) {
    handle_ = dos::create(path_.c_str());
    saved_ = messageHandle;
    messageHandle = handle_;
  }
  ~Capture() {
    // The global is restored before the handle is closed, so messageHandle does not name a closed
    // file in between.
    messageHandle = saved_;
    dos::close(handle_);
  }
  // The file is read back while handle_ is still open, so a test asks for the text before the
  // Capture goes out of scope.
  std::string text() const { return dir_.read("messages"); }
  const test::ScratchDir& dir() const { return dir_; }

 private:
  // Declared before path_ because members are built in declaration order and path_ is made from
  // dir_. Destruction runs the other way, after the destructor body has closed the handle, so the
  // directory outlives the open file.
  test::ScratchDir dir_;
  std::string path_;
  dos::Handle handle_ = dos::kNoHandle;
  dos::Handle saved_ = dos::kStdOut;
};

// ---- Disk-call scan ------------------------------------------------------------

struct ScanCase {
  // The first byte is the carry from the window before, and the bytes to scan follow it. The
  // strings are built with an explicit length because a zero byte would end a plain literal.
  std::string window;
  std::uint8_t flags;
};

// What decides a case is the byte after the interrupt number. CDh 26h 65h counts as nothing, while
// CDh 26h 70h sets kDosDiskWrite. For 13h the byte 80h needs one more byte: with 6Ah behind it the
// call is left out, with 6Bh it is counted. A window holding both kinds returns both flags
// combined.
TEST(DiskCallScan, CountsOnlyRealDiskCalls) {
  const ScanCase cases[] = {
      {std::string("\0\xCD\x13\x80\x6A", 5), 0},              // push 80h, push imm: a known safe form
      {std::string("\0\xCD\x13\x80\x6B", 5), kBiosDiskCall},  // 80h and anything else
      {std::string("\0\xCD\x13\x65", 4), 0},                  // a push immediate follows
      {std::string("\0\xCD\x13\x70", 4), kBiosDiskCall},
      {std::string("\0\xCD\x26\x65", 4), 0},
      {std::string("\0\xCD\x26\x70", 4), kDosDiskWrite},
      {std::string("\0\xCD\x25\x00", 4), 0},                  // absolute disk read
      {std::string("\0\xCD\x13", 3), kBiosDiskCall},          // number last: counted
      {std::string("\0\xCD\x26", 3), kDosDiskWrite},
      {std::string("\0\xCD", 2), 0},                          // opcode last: left to the next window
      {std::string("\xCD\x13\x00", 3), kBiosDiskCall},        // carry byte CDh, 13h first of the flush
      {std::string("\0\xCD\xCD\x13\x00", 5), kBiosDiskCall},  // the second CDh starts the match
      {std::string("\0\xCD\x13\x80", 4), kBiosDiskCall},      // 80h without its 6Ah: not the safe form
      {std::string("\0\xCD\x13\x00\xCD\x26\x00", 7), kBiosDiskCall | kDosDiskWrite},
      {std::string("\0\x13\xCD", 3), 0},
  };
  for (const auto& c : cases) {
    const auto* w = reinterpret_cast<const std::uint8_t*>(c.window.data());
    // The size passed includes the carry byte. With "\xCD\x13\x00" the match therefore begins on
    // the carry itself, which is how a call split between two flushes is still found.
    EXPECT_EQ(scanForDiskCalls(w, c.window.size()), c.flags) << testing::PrintToString(c.window);
  }
}

// One member with both flags gets two lines, BIOS before DOS, and flags of 0 write nothing, which
// is why CLEAN.COM does not appear in the expected text.
TEST(DiskCallScan, WarningsNameTheMemberBiosFirst) {
  Capture capture;
  reportDiskCalls(kBiosDiskCall | kDosDiskWrite, "FORMAT.COM");
  reportDiskCalls(0, "CLEAN.COM");
  reportDiskCalls(kDosDiskWrite, "W.EXE");
  EXPECT_EQ(capture.text(),
            "LAMPOX:  Warning!  file FORMAT.COM appears to use BIOS direct disk calls!!\r\n"
            "LAMPOX:  Warning!  file FORMAT.COM appears to use DOS direct disk calls!!\r\n"
            "LAMPOX:  Warning!  file W.EXE appears to use DOS direct disk calls!!\r\n");
}

// ---- Maker labels --------------------------------------------------------------

ArcHeader headerWithName(std::uint8_t method, const std::string& field) {
  ArcHeader h;
  h.method = method;
  // The copy stops at kNameField, so a longer string cannot run past the name. Taking the size
  // from the string, not from a terminator, carries the zeros and the fill bytes behind them into
  // the header.
  std::memcpy(h.name.data(), field.data(), std::min(field.size(), kNameField));
  return h;
}

TEST(MakerLabel, FromMethodAndNameFill) {
  struct Case {
    std::uint8_t method;
    // The later rows are put together from two pieces to reach this size: 5 bytes up to and
    // including the fill character, then 8 zeros.
    std::string field;  // 13 bytes
    const char* label;
  };
  const Case cases[] = {
      {5, std::string("A.C\0^^^^^^^^^", 13), "SEA ARC"},
      {6, std::string("A.C\0\0\0\0\0\0\0\0\0\0", 13), "SEA ARC"},
      {7, std::string("A.C\0@@@@@@@@@", 13), "SEA ARC"},
      {2, std::string("A.C\0@@@@@@@@@", 13), "LM 1.1"},
      {3, std::string("A.C\0#########", 13), "LM 1.2"},
      {8, std::string("A.C\0$$$$$$$$$", 13), "LM 2.0"},
      {8, std::string("A.C\0%%%%%%%%%", 13), "LM 3.5"},
      {9, std::string("A.C\0^^^^^^^^^", 13), "LM 3.6"},
      {2, std::string("A.C\0&\0\0\0\0\0\0\0\0", 13), "LM >3.6"},
      {2, std::string("A.C\0(\0\0\0\0\0\0\0\0", 13), "LM >3.6"},
      {2, std::string("A.C\0)", 5) + std::string(8, '\0'), "LM >3.6"},
      {2, std::string("A.C\0*", 5) + std::string(8, '\0'), "LM >3.6"},
      {2, std::string("A.C\0+", 5) + std::string(8, '\0'), "LM >3.6"},
      {2, std::string("A.C\0_", 5) + std::string(8, '\0'), "LM >3.6"},
      {2, std::string("A.C\0|", 5) + std::string(8, '\0'), "LM >3.6"},
      {2, std::string("A.C\0!", 5) + std::string(8, '\0'), "SK+"},
      {2, std::string("A.C\0\0\0\0\0\0\0\0\0Z", 13), "SEA ARC"},  // zeros passed over, last byte decides
      {9, std::string("A.C\0\0\0\0\0\0\0\0\0\0", 13), "LM >=2.0"},
      {8, std::string("A.C\0\0\0\0\0\0\0\0\0\0", 13), "???"},
      {9, std::string("ABCDEFGH.TXT\0", 13), "LM >=2.0"},  // the name fills the field
      {4, std::string("ABCDEFGH.TXT\0", 13), "???"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(makerLabel(headerWithName(c.method, c.field)), c.label) << int(c.method) << " " << c.field;
}

// ---- Listing ----------------------------------------------------------------------

TEST(Listing, HeadingMemberLinesAndTotalsColumnForColumn) {
  Capture capture;
  // One state serves the whole listing. The heading appears before the first member and not again,
  // and the counts and sums that listTotals prints build up here.
  ListingState listing;
  ArcHeader a = headerWithName(2, std::string("READ.ME\0^^^^^", 13));
  a.length = 1234;
  a.compressedSize = 1234;
  a.date = dosDate(1991, 2, 3);
  // DOS times store seconds in steps of two, so both members use even seconds, which come back
  // unchanged in the listing.
  a.time = dosTime(4, 5, 6);
  a.crc = 0xBEEF;
  ArcHeader b = headerWithName(9, std::string("ABCDEFGH.TXT\0", 13));
  b.length = 300;
  b.compressedSize = 100;
  b.date = dosDate(2000, 12, 31);
  b.time = dosTime(23, 59, 58);
  // The small digits and the leading zero check the CRC column's form: four places, zero-filled,
  // in capitals, here 0A0B.
  b.crc = 0x0a0b;
  listMember(listing, a, false);
  listMember(listing, b, false);
  listTotals(listing);
  // The ratios are savings with the fraction rounded up. Member two keeps 100 of 300 bytes, 33
  // percent once the fraction is cut, so 67 is shown. The totals keep 1334 of 1534, 86 percent
  // after cutting, so 14 is shown, although the exact saving is about 13.04.
  EXPECT_EQ(capture.text(),
            "\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    CRC\r\n"
            "--------        ------   ------    ------  -----    ----      ----    ---\r\n"
            "READ.ME           1234   Stored      1234    0%   02-03-91  04:05:06  BEEF\r\n"
            "ABCDEFGH.TXT       300  Squashed      100   67%   12-31-00  23:59:58  0A0B\r\n"
            "----            ------             ------  -----\r\n"
            "0002              1534               1334   14%\r\n");
  EXPECT_EQ(listing.count, 2);
  EXPECT_EQ(listing.totalLength, 1534u);
  EXPECT_EQ(listing.totalSize, 1334u);
}

TEST(Listing, VerboseHeadingAndMakerColumn) {
  Capture capture;
  ListingState listing;
  ArcHeader a = headerWithName(8, std::string("X\0^^^^^^^^^^^", 13));
  // A length of zero leaves nothing to divide by, and the ratio must then read 0%. Date and time
  // are not set either: a DOS date of zero prints as month 0, day 0 of 1980, the year its count
  // starts from.
  a.length = 0;
  a.compressedSize = 0;
  listMember(listing, a, true);
  const std::string text = capture.text();
  EXPECT_EQ(text,
            "\r\nFilename\tLength\t Method     Size   Ratio    Date      Time    Made By\r\n"
            "--------        ------   ------    ------  -----    ----      ----    -------\r\n"
            "X                    0  Crunched        0    0%   00-00-80  00:00:00  LM 3.6\r\n");
}

// ---- Command line -----------------------------------------------------------------

struct Parsed {
  // Empty when the run may go on, otherwise the exit code with which the command line ended it.
  std::optional<int> code;
  RunState state;
  std::string messages;
};

// Each call starts from a fresh RunState. The Capture spans the parse, so usage and help text
// lands in the messages field and can be compared instead of going to the console.
Parsed parse(const std::vector<std::string>& args) {
  Capture capture;
  Parsed p;
  p.code = parseArguments(args, p.state);
  p.messages = capture.text();
  return p;
}

TEST(CommandLine, OptionLetters) {
  struct Case {
    std::string option;
    ExtractAction action;
    // The rows below fill these fields by position, so a change of order here silently changes
    // what each column means.
    bool pager, printBinary, verbose, newer, noPrompt, test, scan;
    PrinterMode printer;
  };
  using A = ExtractAction;
  using P = PrinterMode;
  // Letter order matters. "-bbt" sets both the scan and the test, but "-TB" sets the test alone,
  // so B counts when it comes before the action letter. In the same way "-NR" leaves the overwrite
  // prompt on, "-VT" lists without testing, and "-PX" leaves the printer mode unchanged. Console,
  // printer and list actions turn the prompt off by themselves.
  const Case cases[] = {
      {"-E", A::Extract, false, false, false, false, false, false, false, P::Unchanged},
      {"-x", A::Extract, false, false, false, false, false, false, false, P::Unchanged},
      {"-C", A::Console, false, false, false, false, true, false, false, P::Unchanged},
      {"-cm", A::Console, true, false, false, false, true, false, false, P::Unchanged},
      {"-P", A::Printer, false, false, false, false, true, false, false, P::Unchanged},
      {"-PA", A::Printer, false, false, false, false, true, false, false, P::Ascii},
      {"-pb", A::Printer, false, true, false, false, true, false, false, P::Binary},
      {"-PX", A::Printer, false, false, false, false, true, false, false, P::Unchanged},
      {"-V", A::List, false, false, false, false, true, false, false, P::Unchanged},
      {"-VV", A::List, false, false, true, false, true, false, false, P::Unchanged},
      {"-VT", A::List, false, false, false, false, true, false, false, P::Unchanged},
      {"-T", A::Extract, false, false, false, false, false, true, false, P::Unchanged},
      {"-N", A::Extract, false, false, false, true, false, false, false, P::Unchanged},
      {"-R", A::Extract, false, false, false, false, true, false, false, P::Unchanged},
      {"-B", A::Extract, false, false, false, false, false, false, true, P::Unchanged},
      {"-BX", A::Extract, false, false, false, false, false, false, true, P::Unchanged},
      {"-bbt", A::Extract, false, false, false, false, false, true, true, P::Unchanged},
      {"-BCM", A::Console, true, false, false, false, true, false, true, P::Unchanged},
      {"-TB", A::Extract, false, false, false, false, false, true, false, P::Unchanged},
      {"-NR", A::Extract, false, false, false, true, false, false, false, P::Unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // The archive name is needed here, because an option without one ends in the usage text and a
    // code.
    const Parsed p = parse({c.option, "ARCH"});
    ASSERT_FALSE(p.code.has_value());
    const ExtractorOptions& o = p.state.options;
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.pager, c.pager);
    EXPECT_EQ(o.printBinary, c.printBinary);
    EXPECT_EQ(o.verboseList, c.verbose);
    EXPECT_EQ(o.newerOnly, c.newer);
    EXPECT_EQ(o.noOverwritePrompt, c.noPrompt);
    EXPECT_EQ(o.testOnly, c.test);
    EXPECT_EQ(o.scanDiskCalls, c.scan);
    EXPECT_EQ(o.printerMode, c.printer);
    EXPECT_FALSE(o.garbled);
  }
}

// Parsing acts on the printer device itself and not just on the options. Bit 20h of the device
// information is DOS's raw mode bit: -PB sets it and -PA clears it. In "-pbg x" the mode letter
// still counts although a password follows.
TEST(CommandLine, PrinterModeIsSetOnlyByPaAndPb) {
  const struct {
    const char* option;
    bool raw;
  } cases[] = {{"-PB", true}, {"-PA", false}, {"-pbg x", true}};
  for (const auto& c : cases) {
    dos::setPrinterInfo(c.raw ? 0x80 : 0xA0);  // the opposite of what the option asks
    ASSERT_FALSE(parse({c.option, "ARCH"}).code.has_value());
    EXPECT_EQ((dos::getPrinterInfo() & 0x20) != 0, c.raw) << c.option;
  }
  for (const char* option : {"-P", "-PX", "-E"}) {
    // The bit starts out set, so an option that wrongly switched the device to cooked mode would
    // show.
    dos::setPrinterInfo(0xA0);
    ASSERT_FALSE(parse({option, "ARCH"}).code.has_value());
    EXPECT_EQ(dos::getPrinterInfo() & 0x20, 0x20) << option;
  }
}

TEST(CommandLine, PasswordIsUpperCaseAndRepeatedBelow64) {
  struct Case {
    std::string option;
    // Just the length of this string is used. The rows filled with blanks state how long the
    // repeated password must be, and the text is built from the option further down.
    std::string password;
    ExtractAction action;
  };
  // Whole copies are added as long as the result stays below 64 characters. "secret" fits ten
  // times, giving 60, since an eleventh copy would make 66. Two letters stop at 62 because 64 is
  // already too many, and 32 letters stay single for the same reason.
  const Case cases[] = {
      {"-Gsecret", std::string(60, ' '), ExtractAction::Extract},
      {"-tgab", std::string(62, ' '), ExtractAction::Extract},
      {"-VGx", std::string(63, ' '), ExtractAction::List},
      {"-PBGpw", std::string(62, ' '), ExtractAction::Printer},
      {"-G" + std::string(63, 'k'), std::string(63, 'K'), ExtractAction::Extract},
      {"-G" + std::string(32, 'k'), std::string(32, 'K'), ExtractAction::Extract},
      {"-G" + std::string(31, 'k'), std::string(62, 'K'), ExtractAction::Extract},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Parsed p = parse({c.option, "ARCH"});
    ASSERT_FALSE(p.code.has_value());
    const std::string word = [&] {
      // The password begins behind the first G in either case, which works because none of the
      // letters before it in these rows is a G.
      std::string t = c.option.substr(c.option.find_first_of("gG") + 1);
      for (char& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      return t;
    }();
    // Copies are added up to the listed length. The word must not be empty, or this loop would not
    // end. The size check below then proves that the listed length is a whole number of copies.
    std::string expected;
    while (expected.size() + word.size() <= c.password.size()) expected += word;
    EXPECT_EQ(std::string(p.state.options.password.data()), expected);
    EXPECT_EQ(expected.size(), c.password.size());
    EXPECT_TRUE(p.state.options.garbled);
    EXPECT_EQ(p.state.options.action, c.action);
  }
}

// Usage and help both return kExitError but leave fatal empty, because their text has already been
// written to messageHandle and no further message is due. Help needs no archive name, as "-l"
// alone shows, while "-T" alone gives usage. A G with no password behind it gives usage too.
TEST(CommandLine, UsageAndHelpEndWithCodeOne) {
  const std::string usage = std::string(texts::kUsage) + texts::kClosing;
  const std::string help = std::string(texts::kHelp) + texts::kClosing;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, usage},
      {{"-T"}, usage},  // no archive name
      {{"-", "A"}, usage},
      {{"-q", "A"}, usage},
      {{"-H", "A"}, usage},
      {{"-?", "A"}, usage},
      {{"-G", "A"}, usage},
      {{"-EG", "A"}, usage},
      {{"-BZ", "A"}, usage},
      {{"-L", "A"}, help},
      {{"-l"}, help},
  };
  for (const auto& [args, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Parsed p = parse(args);
    ASSERT_TRUE(p.code.has_value());
    EXPECT_EQ(*p.code, kExitError);
    EXPECT_FALSE(p.state.fatal.has_value());
    EXPECT_EQ(p.messages, text);
  }
}

TEST(CommandLine, ArchiveNameAndDirectory) {
  struct Case {
    std::string arg, pattern, directory;
  };
  // The extension is added when the last part of the path has no dot. The dot in "DIR.X" does not
  // count, and the bare dot ending "FOO." is enough to keep the name as it is. Backslashes become
  // slashes, and the directory runs through the last slash or, without one, through the drive
  // colon.
  const Case cases[] = {
      {"FOO", "FOO.ARC", ""},
      {"FOO.", "FOO.", ""},
      {"foo.lbr", "foo.lbr", ""},
      {"DIR.X/FOO", "DIR.X/FOO.ARC", "DIR.X/"},
      {"DIR.X\\FOO", "DIR.X/FOO.ARC", "DIR.X/"},
      {"B:\\SUB\\*", "B:/SUB/*.ARC", "B:/SUB/"},
      {"C:FOO", "C:FOO.ARC", "C:"},
      {"/abs/path/s?ve.arc", "/abs/path/s?ve.arc", "/abs/path/"},
      {std::string(59, 'a'), std::string(59, 'a') + ".ARC", ""},  // 63 characters: fits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const Parsed p = parse({c.arg});
    ASSERT_FALSE(p.code.has_value());
    EXPECT_EQ(std::string(p.state.options.archivePattern.data()), c.pattern);
    EXPECT_EQ(std::string(p.state.options.archiveDirectory.data()), c.directory);
  }
}

TEST(CommandLine, OverlongInputIsRefusedNotCut) {
  struct Case {
    std::vector<std::string> args;
    std::string first, second;
  };
  const std::string longDir = std::string(64, 'd') + "/";  // 65 characters
  // Each value is one character past its limit. The 60-letter name would be 64 with ".ARC" where
  // 63 fit, the password has 64 where 63 fit, and the directory has 65 where 64 fit.
  const Case cases[] = {
      {{std::string(60, 'a')}, "Archive name too long: ", std::string(60, 'a')},
      {{"-G" + std::string(64, 'p'), "A"}, "Password too long: at most 63 characters", ""},
      {{"A", longDir}, "Output directory name too long: ", longDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.code.has_value());
    // Unlike usage, a refusal fills fatal as well as the returned code, with the message split
    // into a fixed text and the offending argument. A refused password is not repeated in the
    // message.
    ASSERT_TRUE(p.state.fatal.has_value());
    EXPECT_EQ(p.state.fatal->code, kExitError);
    EXPECT_EQ(p.state.fatal->first, c.first);
    EXPECT_EQ(p.state.fatal->second, c.second);
  }
  // The largest that fit.
  const Parsed fits = parse({"A", std::string(63, 'd') + "/"});
  ASSERT_FALSE(fits.code.has_value());
  EXPECT_EQ(std::string(fits.state.options.outputDirectory.data()), std::string(63, 'd') + "/");
}

TEST(CommandLine, OutputDirectoriesAndSpecifications) {
  // An argument with a slash or a drive colon is taken as the output directory and the last one
  // wins, so "B:" replaces "OUT/SUB/". The others become specifications, in capitals and cut to 12
  // characters, which turns "verylongname.txt" into "VERYLONGNAME".
  const Parsed p = parse({"ARCH", "readme.txt", "OUT\\SUB", "verylongname.txt", "B:", "x?.*"});
  ASSERT_FALSE(p.code.has_value());
  EXPECT_EQ(std::string(p.state.options.outputDirectory.data()), "B:");
  ASSERT_EQ(p.state.specs.count, 3u);
  EXPECT_STREQ(p.state.specs.entries[0].data(), "README.TXT");
  EXPECT_STREQ(p.state.specs.entries[1].data(), "VERYLONGNAME");
  EXPECT_STREQ(p.state.specs.entries[2].data(), "X?.*");
  EXPECT_FALSE(p.state.options.matchAll);

  const Parsed slash = parse({"ARCH", "a\\b"});
  EXPECT_EQ(std::string(slash.state.options.outputDirectory.data()), "a/b/");

  // A bare name is an output directory when such a directory exists.
  test::ScratchDir dir;
  dir.mkdir("existing");
  const auto saved = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back right after the parse,
  // before the checks and before dir goes out of scope.
  std::filesystem::current_path(dir.path());
  const Parsed existing = parse({"ARCH", "existing", "absent"});
  std::filesystem::current_path(saved);
  EXPECT_EQ(std::string(existing.state.options.outputDirectory.data()), "existing/");
  ASSERT_EQ(existing.state.specs.count, 1u);
  EXPECT_STREQ(existing.state.specs.entries[0].data(), "ABSENT");

  // One "*.*" anywhere selects everything: the specification before it is dropped and the one
  // after it is not stored.
  const Parsed all = parse({"ARCH", "A.C", "*.*", "B.C"});
  EXPECT_TRUE(all.state.options.matchAll);
  EXPECT_EQ(all.state.specs.count, 0u);
}

TEST(CommandLine, At240SpecificationsMoreAreDropped) {
  std::vector<std::string> args = {"ARCH"};
  // These are 241 names, F0 to F240, one more than the table holds. The last is dropped without an
  // error, so parsing still returns no code.
  for (int i = 0; i < 241; ++i) args.push_back("F" + std::to_string(i));
  const Parsed p = parse(args);
  ASSERT_FALSE(p.code.has_value());
  EXPECT_EQ(p.state.specs.count, 240u);
  EXPECT_STREQ(p.state.specs.entries[239].data(), "F239");
  EXPECT_FALSE(p.state.specs.selects("F240"));
  EXPECT_TRUE(p.state.specs.selects("F0"));
}

TEST(CommandLine, ListFiles) {
  test::ScratchDir dir;
  // The literal is split after \x1a because the f of "five" is a hex digit and would be read as
  // part of the escape. The byte 1Ah separates words, and blank lines or leading spaces make no
  // empty entries. The tab does not separate, so "three.c", the tab and "four" fill the 12
  // characters and ".c" is cut off.
  dir.write("names", "one.c two.c\r\nthree.c\tfour.c\x1a" "five\\six.c\n\n  last.c");
  const Parsed p = parse({"ARCH", "@" + dir.file("names")});
  ASSERT_FALSE(p.code.has_value());
  std::vector<std::string> specs;
  for (std::size_t i = 0; i < p.state.specs.count; ++i) specs.push_back(p.state.specs.entries[i].data());
  // Tabs separate nothing; backslashes stay; no output directory is taken.
  EXPECT_EQ(specs, (std::vector<std::string>{"ONE.C", "TWO.C", "THREE.C\tFOUR", "FIVE\\SIX.C", "LAST.C"}));
  EXPECT_EQ(p.state.options.outputDirectory[0], 0);

  dir.write("all", "x.c\n*.*\n");
  // A "*.*" inside a list file acts as it does on the command line and clears the "x.c" read
  // before it.
  const Parsed all = parse({"ARCH", "@" + dir.file("all")});
  EXPECT_TRUE(all.state.options.matchAll);
  EXPECT_EQ(all.state.specs.count, 0u);

  const Parsed missing = parse({"ARCH", "@" + dir.file("absent")});
  ASSERT_TRUE(missing.state.fatal.has_value());
  // A missing list file has its own exit code, not kExitError, and the message names the path
  // without the "@".
  EXPECT_EQ(missing.state.fatal->code, kExitOpenList);
  EXPECT_EQ(missing.state.fatal->first, "Can't open list file: ");
  EXPECT_EQ(missing.state.fatal->second, dir.file("absent"));
}

}  // namespace
}  // namespace lampo::extractor
