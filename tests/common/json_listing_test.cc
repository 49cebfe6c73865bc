// The pieces of the JSON listing: string escapes, comment fields, the
// saving and the date form, at their edges.
#include "common/json_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace lampo::json {
namespace {

// The expected text includes the enclosing quotes, so appendString writes the whole JSON string
// and not just its contents.
TEST(JsonListing, StringsEscapeEveryByteOutsidePrintableAscii) {
  const struct {
    // A std::string, because one case starts with a zero byte; as a C string it would arrive empty
    // instead of seven bytes long.
    std::string text;
    const char* json;
  } cases[] = {
      {"README.TXT", "\"README.TXT\""},
      {"say \"hi\" \\ ~", "\"say \\\"hi\\\" \\\\ ~\""},
      {std::string("\x00\x01\x1f\x7f\x80\xe9\xff", 7), "\"\\u0000\\u0001\\u001f\\u007f\\u0080\\u00e9\\u00ff\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonListing, CommentFieldsLoseTheirPaddingAndBlankOnesAreNone) {
  const std::string padded = "two words" + std::string(23, ' ');
  EXPECT_EQ(commentText(padded.data(), padded.size()), "two words");
  // The explicit count 12 (4 + 1 + 7) keeps the zero byte and the text after it; commentText must
  // then end at that zero, before it looks at padding.
  const std::string cut = std::string("kept\0dropped", 12) + std::string(20, ' ');
  EXPECT_EQ(commentText(cut.data(), cut.size()), "kept");
  const std::string full(32, 'x');
  EXPECT_EQ(commentText(full.data(), full.size()), full);
  const std::string blank(32, ' ');
  // A field of nothing but blanks or zeros yields an empty optional-like result that tests false,
  // not an empty string.
  EXPECT_FALSE(commentText(blank.data(), blank.size()));
  EXPECT_FALSE(commentText(std::string(32, '\0').data(), 32));
}

TEST(JsonListing, SavingAndDates) {
  EXPECT_EQ(savingPercent(0, 0), 0);
  EXPECT_EQ(savingPercent(50, 100), 50);
  EXPECT_EQ(savingPercent(33, 100), 67);
  EXPECT_EQ(savingPercent(150, 100), -50);  // grown: no "-**" here
  // The saving is 100 minus compressed * 100 / original, so growth this large needs a signed
  // result wider than 32 bits.
  EXPECT_EQ(savingPercent(4294967295u, 1), 100 - 429496729500);
  EXPECT_EQ(savingPercent(8000000000u, 10000000000u), 20);  // beyond 32 bits
  EXPECT_EQ(isoDateTime(0, 0), "1980-00-00T00:00:00");      // the fields as stored
  // All bits set gives each field its maximum: year 1980 + 127, month 15, day 31, hour 31, minute
  // 63, and seconds 31 * 2 = 62. Nothing is clamped to a real date.
  EXPECT_EQ(isoDateTime(0xFFFF, 0xFFFF), "2107-15-31T31:63:62");
  // Years count from 1980, so 46 is 2026, and seconds are stored halved, so 6 reads as 12.
  EXPECT_EQ(isoDateTime(std::uint16_t((46 << 9) | (12 << 5) | 25), std::uint16_t((10 << 11) | (11 << 5) | 6)),
            "2026-12-25T10:11:12");
}

}  // namespace
}  // namespace lampo::json
