// Member selection by the command line's specifications, and the listing
// as the driver runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archiver/listing.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "tests/archiver/old_archive_fixture.h"
#include "tests/support/arc_builder.h"

namespace lampo::archiver {
namespace {

ArcHeader named(const char* name) {
  ArcHeader h;
  std::strncpy(h.name.data(), name, h.name.size() - 1);
  return h;
}

TEST(MemberSelectedTest, MatchesUpperCasedNamesAgainstEachSpecification) {
  const struct {
    const char* name;
    std::vector<const char*> specs;
    bool selected;
  } cases[] = {
      {"MAIN.C", {"*.*"}, true},
      {"MAIN.C", {"*.h"}, false},
      {"MAIN.C", {"*.h", "m*.c"}, true},     // any spec, lower case given
      {"main.c", {"MAIN.C"}, true},          // stored in lower case
      {"MAIN", {"*"}, true},
      {"MAIN.C", {"*"}, false},              // no extension in the pattern
      {"MAIN.C", {"SRC/MAIN.C"}, false},     // paths are not taken apart
      {"READ.ME", {"READ.ME", "*.ME"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fileSpecs = c.specs;
    EXPECT_EQ(memberSelected(named(c.name)), c.selected);
  }
  fileSpecs.clear();
}

// The listing hands its exit code back to the driver (it used to end the
// process) and leaves the old archive closed.
TEST_F(ArchiverStateTest, ListingReturnsItsExitCode) {
  namespace arc = lampo::test::arc;
  const struct {
    const char* spec;
    std::string out;
  } cases[] = {
      {"*.*",
       "Searching Archive: T.ARC\r\n\r\n"
       "Filename        Length   Method     Size   Ratio    Date      Time    CRC\r\n"
       "--------        ------   ------    ------  -----    ----      ----    ---\r\n"
       "A.TXT                5   Stored         5    0%   06-15-25  12:30:44  34D2\r\n"
       "----            ------             ------  -----\r\n"
       "0001                 5                  5    0%\r\n"},
      {"NONE.*", "Searching Archive: T.ARC\r\n\r\nNo file(s) found.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    reset();
    arc::Member m;
    m.name = "A.TXT";
    m.data = "hello";
    dir_.write("T.ARC", arc::build({m}));
    options.verboseListing = true;
    fileSpecs = {c.spec};
    openOldArchive(run_->old);
    EXPECT_EQ(listArchive(*run_), 0);
    EXPECT_EQ(run_->old.oldArchive, dos::kNoHandle);
    EXPECT_EQ(output(), c.out);
  }
}

}  // namespace
}  // namespace lampo::archiver
