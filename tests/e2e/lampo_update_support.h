// Shared pieces of the archiver's end-to-end tests: a scratch directory
// with its own temporary directory, runs of either archiver build, the
// sign-on text, deterministic data, and the progress line of a stored file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"
#include "tests/support/method_data.h"
#include "tests/support/run_program.h"

namespace lampo::test {

// A build of the archiver as a test parameter: the function that gives its
// path, called as one; failures name it "full" or "small".
struct BinaryPath {
  using Function = std::string (*)();
  Function path;
  BinaryPath(Function f) : path(f) {}  // NOLINT: Values(&lampoPath, &lampoSmallPath)
  operator Function() const { return path; }
};

inline std::string binaryName(const ::testing::TestParamInfo<BinaryPath>& info) {
  return info.param == &lampoPath ? "full" : "small";
}
inline void PrintTo(const BinaryPath& binary, std::ostream* os) {
  *os << (binary.path == &lampoPath ? "full" : "small");
}

inline std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The rest of the progress line for a file that is stored: the analysis
// word (none for an empty file), backspaces over it, the method and " done.".
inline std::string storedTail(std::size_t size) {
  std::string word = size == 0 ? std::string(11, ' ') : size >= 60416 ? " squashing " : " crunching ";
  return word + std::string(10, '\b') + "storing   ( 0%), done.\r\n";
}

// The whole progress line of a stored file.
inline std::string storedLine(const std::string& action, const std::string& name, std::size_t size) {
  return action + pad(name, 13) + storedTail(size);
}

// The DOS date and time of a Unix time (the runs use TZ=UTC).
inline void dosStamp(long seconds, std::uint16_t& date, std::uint16_t& time) {
  std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

inline long unixTime(std::uint16_t date, std::uint16_t time) {
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  return long(timegm(&tm));
}

inline long modificationTime(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return -1;
  return long(st.st_mtime);
}

// A member for arc::build: a name, its data and, if any, its comment.
inline arc::Member member(const std::string& name, const std::string& data, const std::string& comment = "") {
  arc::Member m;
  m.name = name;
  m.data = data;
  m.comment = comment;
  return m;
}

// A scratch directory with a temporary directory "tmp" named by LAMPOTMP.
class LampoRunTest : public ::testing::TestWithParam<BinaryPath> {
 protected:
  void SetUp() override { dir_.mkdir("tmp"); }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                RunOptions options = {}) const {
    options.cwd = dir_.path();
    options.env.push_back("LAMPOTMP=" + dir_.file("tmp"));
    options.input = input;
    return runProgram(GetParam()(), args, options);
  }

  // The sign-on text, taken from a run that fails in a known way.
  std::string banner() const {
    RunOptions options;
    options.cwd = dir_.path();
    const RunResult r = runProgram(GetParam()(), {"v", "NOSUCH"}, options);
    const std::string tail = "\r\nLAMPO: Can't open: NOSUCH.ARC\r\n";
    EXPECT_GE(r.out.size(), tail.size() + 2);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    return r.out.substr(0, r.out.size() - tail.size());
  }

  // Exactly these names in the scratch directory and nothing left in tmp.
  void expectFiles(std::vector<std::string> names) const {
    names.push_back("tmp");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir_.list(), names);
    EXPECT_EQ(dir_.list("tmp"), std::vector<std::string>{});
  }

  arc::Parsed archive(const std::string& name = "T.ARC") const {
    const arc::Parsed p = arc::parse(dir_.read(name));
    EXPECT_TRUE(p.ok) << p.error;
    return p;
  }

  static std::vector<std::string> names(const arc::Parsed& p) {
    std::vector<std::string> out;
    for (const auto& m : p.members) out.push_back(m.name);
    return out;
  }

  ScratchDir dir_;
};

}  // namespace lampo::test
