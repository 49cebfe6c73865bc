// The output routines, captured through messageHandle pointed at a file.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/runtime.h"
#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace lampo {
namespace {

// Sends the message output of each test to a scratch file of its own. A test calls output routines
// and then taken(), which returns just the bytes added since the previous call, so one file serves
// a whole table of cases.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dos::create(dir_.file("out").c_str());
    // A fatal failure here leaves before messageHandle is changed, and the test body does not run.
    ASSERT_NE(handle_, dos::kNoHandle);
    messageHandle = handle_;
  }
  void TearDown() override {
    // The global goes back to standard output before the file is closed, so no later message can
    // go to a closed handle.
    messageHandle = dos::kStdOut;
    if (handle_ != dos::kNoHandle) dos::close(handle_);
  }
  // Everything written since the last call.
  std::string taken() {
    // The file is read by name while handle_ is still open for writing, so the routines' output
    // must have reached the file by the time they return.
    std::string all = dir_.read("out");
    // The file only grows during a test, so everything from seen_ onward is new.
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }

  test::ScratchDir dir_;
  dos::Handle handle_ = dos::kNoHandle;
  // Length of the output already handed out by taken(); it starts at 0 because the file is newly
  // created.
  std::size_t seen_ = 0;
};

TEST_F(Output, TextsAndLines) {
  const struct {
    const char* what;
    // Routines with different parameters are wrapped in a callable without arguments, so that one
    // loop can run them all. Counts of zero or below are expected to write nothing.
    std::function<void()> write;
    std::string expected;
  } cases[] = {
      {"putText", [] { putText("Adding: "); }, "Adding: "},
      {"empty putText", [] { putText(""); }, ""},
      {"putChar", [] { putChar('\b'); }, "\b"},
      {"putNewline", [] { putNewline(); }, "\r\n"},
      {"putLine", [] { putLine("done."); }, "done.\r\n"},
      {"putTextLine", [] { putTextLine("Can't open: ", "X.C"); }, "Can't open: X.C\r\n"},
      {"putSpace", [] { putSpace(); }, " "},
      {"putSpaces", [] { putSpaces(3); }, "   "},
      {"putSpaces 0", [] { putSpaces(0); }, ""},
      {"putSpaces negative", [] { putSpaces(-4); }, ""},
      {"putDashes", [] { putDashes(4); }, "----"},
      {"putDashes 0", [] { putDashes(0); }, ""},
      {"putDashes negative", [] { putDashes(-1); }, ""},
      {"putDashesSpaces", [] { putDashesSpaces(2, 3); }, "--   "},
      {"putDashesSpaces negative dashes", [] { putDashesSpaces(-2, 1); }, " "},
  };
  for (const auto& c : cases) {
    // taken() must follow each write directly; otherwise the output of one case would be counted
    // to the next.
    c.write();
    EXPECT_EQ(taken(), c.expected) << c.what;
  }
}

// The fixed-width forms keep the low digits of a number that is too large: 193 as two digits is
// 93, and 12345 as four is 2345. putLong differs: it pads to eight digits behind a leading blank,
// but widens rather than losing digits.
TEST_F(Output, NumberForms) {
  const struct {
    const char* what;
    std::function<void()> write;
    // The packed date 0x5D96 holds year 46, month 12 and day 22, hence 12-22-26; the time 0x6B5A
    // holds 13, 26 and 26 half-seconds' worth, hence 13:26:52. In the size columns 468 * 100 /
    // 20000 is 2 after truncation, so the saving shows as 98%.
    std::string expected;
  } cases[] = {
      {"digit", [] { putDigit(7); }, "7"},
      {"digit keeps the last", [] { putDigit(1234); }, "4"},
      {"two digits pad", [] { putTwoDigits(7); }, "07"},
      {"two digits of 193", [] { putTwoDigits(193); }, "93"},
      {"two digits of 0", [] { putTwoDigits(0); }, "00"},
      {"four digits pad", [] { putFourDigits(987); }, "0987"},
      {"four digits of 12345", [] { putFourDigits(12345); }, "2345"},
      {"date triple", [] { putTriple(12, 31, 99, '-'); }, "  12-31-99"},
      {"time triple", [] { putTriple(7, 5, 108, ':'); }, "  07:05:08"},
      {"long 0", [] { putLong(0); }, "        0  "},
      {"long 7", [] { putLong(7); }, "        7  "},
      {"long 1000", [] { putLong(1000); }, "     1000  "},
      {"long inner zeros", [] { putLong(10203); }, "    10203  "},
      {"long eight digits", [] { putLong(12345678); }, " 12345678  "},
      {"long largest of eight digits", [] { putLong(99999999); }, " 99999999  "},
      // From 10^8 on every digit shows, and the field widens.
      {"long 100000000", [] { putLong(100000000); }, " 100000000  "},
      {"long nine digits", [] { putLong(186472600); }, " 186472600  "},
      {"long of 32 bits", [] { putLong(0xFFFFFFFF); }, " 4294967295  "},
      {"long beyond 32 bits", [] { putLong(8000000000ull); }, " 8000000000  "},
      {"long of 64 bits", [] { putLong(~0ull); }, " 18446744073709551615  "},
      {"hex", [] { putHex4(0xBEEF); }, "BEEF"},
      {"hex leading zeros", [] { putHex4(0x0A05); }, "0A05"},
      {"hex zero", [] { putHex4(0); }, "0000"},
      // The listings' shared columns.
      {"size columns", [] { putSizeColumns(20000, 8, 468); },
       "    20000  Crunched      468   98% "},
      {"size columns of an empty member", [] { putSizeColumns(0, 2, 0); },
       "        0   Stored         0    0% "},
      {"date and time", [] { putDateTime(0x5D96, 0x6B5A); }, "  12-22-26  13:26:52"},
      {"totals rule", [] { putTotalsRule(); }, "----            ------             ------  -----"},
      {"totals line", [] { putTotalsLine(23, 10895062, 5759184); },
       "0023          10895062            5759184   48%"},
      {"size columns of a large member", [] { putSizeColumns(186472600, 8, 126801368); },
       " 186472600  Crunched 126801368   32% "},
      {"totals beyond 32 bits", [] { putTotalsLine(3, 8589934592ull, 4294967296ull); },
       "0003          8589934592           4294967296   50%"},
  };
  for (const auto& c : cases) {
    c.write();
    EXPECT_EQ(taken(), c.expected) << c.what;
  }
}

// The saving is 100 minus the truncated quotient compressed * 100 / uncompressed: 1 of 3 gives 33,
// so 67%. Each result fills exactly three characters, which is why 100 loses its percent sign and
// growth of ten percent or more becomes -**. An uncompressed size of zero gives 0% without a
// division.
TEST_F(Output, Ratio) {
  const struct {
    // Both sizes are 64 bits wide for the large cases. In the last one the quotient is 65636,
    // which is 65536 + 100; cut to 16 bits it would be 100 and pass for a saving of 0%.
    std::uint64_t compressed, uncompressed;
    const char* expected;
  } cases[] = {
      {0, 0, " 0%"},
      {1234, 0, " 0%"},
      {25, 100, "75%"},
      {100, 100, " 0%"},
      {1, 3, "67%"},
      {50, 100, "50%"},
      {95, 100, " 5%"},
      {99, 100, " 1%"},
      {1, 100, "99%"},
      // Outside 0..99: nothing left, a little growth, much growth.
      {0, 100, "100"},
      {101, 100, "-1%"},
      {109, 100, "-9%"},
      {110, 100, "-**"},
      {5, 1, "-**"},
      // c * 100 is taken in 64 bits: no wrap beyond 42,949,672.
      {50000000, 50000000, " 0%"},
      {42949673, 85899346, "50%"},
      {126801368, 186472600, "32%"},
      {0xFFFFFFFF, 0xFFFFFFFF, " 0%"},
      {2147483647, 0xFFFFFFFF, "51%"},
      {0xFFFFFFFF, 1, "-**"},
      // Quotients past 16 bits are growth, not a saving.
      {65636, 100, "-**"},
  };
  for (const auto& c : cases) {
    putRatio(c.compressed, c.uncompressed);
    EXPECT_EQ(taken(), c.expected) << c.compressed << " of " << c.uncompressed;
  }
}

// messageHandle is read at each call, not remembered from an earlier one, so switching it between
// calls splits the output between two files.
TEST_F(Output, GoesToTheCurrentHandleOnly) {
  test::ScratchDir other;
  const dos::Handle second = dos::create(other.file("second").c_str());
  // Checked before messageHandle is switched, so a failure leaves the fixture's handle in place.
  ASSERT_NE(second, dos::kNoHandle);
  putText("one");
  messageHandle = second;
  putLine("two");
  // Switched back before second is closed, so that the next character joins the text in the
  // fixture's file.
  messageHandle = handle_;
  putChar('3');
  dos::close(second);
  EXPECT_EQ(taken(), "one3");
  EXPECT_EQ(other.read("second"), "two\r\n");
}

}  // namespace
}  // namespace lampo
