// Every test program runs in the environment the suite is written for,
// however it is started (make check, ctest, by hand): UTC, and none of the
// caller's LAMPO settings, which the programs and the platform layer read.
// LAMPO_PRINT_GOLDEN is the golden-size test's own switch and stays.
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

const bool environmentFixed = [] {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.rfind("LAMPO", 0) == 0 && text.rfind("LAMPO_PRINT_GOLDEN=", 0) != 0) names.emplace_back(text.substr(0, text.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

}  // namespace
