// Replays the whole-path fuzz target's seed corpus in the ordinary suite
// (with the sanitizers in their build), in every mode the first byte can
// choose, so that each seed and any crash input added to the corpus keeps
// running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/extract_entry.h"

namespace lampo::extractor {
namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::filesystem::path dir = std::filesystem::path(LAMPO_SOURCE_DIR) / "fuzz" / "corpus" / "extract";
  std::vector<std::vector<std::uint8_t>> all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    all.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  return all;
}

TEST(ExtractFuzzCorpus, EverySeedRunsInEveryModeTheSameWayTwice) {
  const auto all = seeds();
  ASSERT_FALSE(all.empty());
  for (const auto& seed : all) {
    ASSERT_FALSE(seed.empty());
    for (unsigned mode = 0; mode < 32; ++mode) {
      std::vector<std::uint8_t> input = seed;
      input[0] = static_cast<std::uint8_t>(mode);
      const fuzz::ExtractResult a = fuzz::runExtract(input.data(), input.size());
      const fuzz::ExtractResult b = fuzz::runExtract(input.data(), input.size());
      EXPECT_EQ(a.exitStatus, b.exitStatus);
      EXPECT_EQ(a.fatal, b.fatal);
      EXPECT_TRUE(a.exitStatus == 0 || a.exitStatus == 1) << a.exitStatus;
    }
  }
}

// The seeds are archives this project's tests make; listed without
// patterns, each has members.
TEST(ExtractFuzzCorpus, SeedsHoldMembers) {
  for (auto seed : seeds()) {
    seed[0] = 0;
    EXPECT_TRUE(fuzz::runExtract(seed.data(), seed.size()).anyMemberSelected);
  }
}

}  // namespace
}  // namespace lampo::extractor
