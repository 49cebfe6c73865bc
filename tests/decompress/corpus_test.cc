// Replays the decoders' fuzz seed corpus through the fuzz target's body, so
// that every seed (and any crash input added to it) runs in the ordinary
// test suite, with the sanitizers in their build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/decoders_entry.h"

namespace lampo::decompress {
namespace {

TEST(FuzzCorpus, EverySeedKeepsTheInvariants) {
  const std::filesystem::path dir = std::filesystem::path(LAMPO_SOURCE_DIR) / "fuzz" / "corpus" / "decoders";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(fuzz::checkInput(data.data(), data.size())) << entry.path();
    any = true;
  }
  EXPECT_TRUE(any);
}

// The seeds are valid members: each decodes completely and flushes at the end.
TEST(FuzzCorpus, SeedsDecode) {
  const std::filesystem::path dir = std::filesystem::path(LAMPO_SOURCE_DIR) / "fuzz" / "corpus" / "decoders";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const fuzz::Result r = fuzz::decodeOnce(data.data(), data.size());
    EXPECT_EQ(r.status, MemberStatus::Ok) << entry.path();
    EXPECT_GT(r.length, 0u) << entry.path();
  }
}

}  // namespace
}  // namespace lampo::decompress
