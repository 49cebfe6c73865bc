// Member selection by the command line's specifications.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "archiver/listing.h"
#include "archiver/options.h"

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

}  // namespace
}  // namespace lampo::archiver
