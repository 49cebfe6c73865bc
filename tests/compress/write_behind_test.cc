#include "compress/write_behind.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/run_program.h"

namespace lampo::compress::test {
namespace {

// Buffers written behind reach the file in the order posted, each settled
// with its count, while the other buffer is filled; the two alternate.
TEST(WriteBehind, WritesInTheOrderPostedFromTwoBuffers) {
  lampo::test::ScratchDir dir;
  const std::string path = dir.file("OUT");
  const dos::Handle out = dos::create(path.c_str());
  ASSERT_NE(out, dos::kNoHandle);
  std::vector<std::uint8_t> first(4096);
  WriteBehind behind;
  ASSERT_TRUE(behind.start(first.size()));
  std::string expected;
  std::uint8_t* fill = first.data();
  for (int i = 0; i < 40; ++i) {
    const std::size_t count = 1 + (i * 997) % first.size();
    std::memset(fill, 'A' + i % 26, count);
    expected.append(count, static_cast<char>('A' + i % 26));
    ASSERT_TRUE(behind.post(out, fill, count));
    std::uint8_t* const next = behind.other(fill, first.data());
    EXPECT_NE(next, fill);
    fill = next;
  }
  EXPECT_EQ(behind.settle(), 1 + (39 * 997) % first.size());
  EXPECT_EQ(behind.settle(), 0u) << "nothing posted since";
  behind.stop();
  dos::close(out);
  EXPECT_TRUE(dir.read("OUT") == expected);
}

// The writes go through a handle of their own: the caller's may be closed
// (as the break routine closes it) while one is in hand. A file that has no
// handle to give is written by the caller.
TEST(WriteBehind, WritesThroughAHandleOfItsOwn) {
  lampo::test::ScratchDir dir;
  const std::string path = dir.file("OUT");
  const dos::Handle out = dos::create(path.c_str());
  ASSERT_NE(out, dos::kNoHandle);
  std::vector<std::uint8_t> bytes(1 << 20, 'x');
  WriteBehind behind;
  ASSERT_TRUE(behind.start(16));
  ASSERT_TRUE(behind.post(out, bytes.data(), bytes.size()));
  dos::close(out);
  EXPECT_EQ(behind.settle(), bytes.size());
  behind.stop();
  EXPECT_EQ(dir.read("OUT").size(), bytes.size());
  EXPECT_FALSE(behind.post(dos::kNoHandle, bytes.data(), 16));
}

// No thread: no second buffer, and the caller writes in turn.
TEST(WriteBehind, ThreadThatCannotStartLeavesTheWritesInTurn) {
  WriteBehind behind;
  const auto refuse = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_FALSE(behind.start(64, refuse));
}

}  // namespace
}  // namespace lampo::compress::test
