/*
 * Checks the figures the DOS layer reports about its surroundings: disk space, version, drive,
 * switch character, environment strings and the pool of memory paragraphs. Most cases set an
 * environment variable for one scope, ask the layer, and compare the answer with a fixed number.
 * The pool is state shared by the whole process, so its tests call resetMemoryPool after setting
 * the variable and before reading a figure.
 */
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <cstring>

#include "platform/dos.h"
#include "tests/platform/test_util.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::EnvVar;
using lampo::test::ScratchDir;

// Widened to 64 bits before multiplying, so the product cannot wrap in a narrower type. The tests
// compare only this product, not how it is split into sectors.
std::uint64_t clusterBytes(const dos::DiskFree& d) {
  return std::uint64_t{d.sectorsPerCluster} * d.bytesPerSector;
}
std::uint64_t freeBytes(const dos::DiskFree& d) { return d.clustersAvailable * clusterBytes(d); }

TEST(DiskFree, OverridesGiveExactFigures) {
  ScratchDir dir;
  struct Case {
    const char* free;
    const char* cluster;
    std::uint64_t expectedFree;
    std::uint64_t expectedCluster;
  };
  // Free space is rounded down to whole clusters: 10239 / 1024 gives 9 clusters, 9216 bytes. With
  // no cluster size given, a cluster is one byte. The cap comes before the rounding, so 2147483647
  // / 4096 gives 524287 clusters, 2147479552 bytes.
  const Case cases[] = {
      {"10240", "1024", 10240, 1024},
      {"10239", "1024", 9216, 1024},  // whole clusters only
      {"5000", nullptr, 5000, 1},
      {"1000", "3", 999, 3},
      {"0", "512", 0, 512},
      {"5000000000", "4096", 2147483647 / 4096 * 4096, 4096},  // capped at 2^31-1
      {"5000000000", nullptr, 2147483647, 1},
  };
  for (const Case& c : cases) {
    EnvVar free("LAMPO_DISK_FREE", c.free);
    EnvVar cluster("LAMPO_CLUSTER_SIZE", c.cluster);
    dos::DiskFree d;
    ASSERT_TRUE(dos::diskFree(dir.path().c_str(), d)) << c.free;
    EXPECT_EQ(freeBytes(d), c.expectedFree) << c.free << " " << (c.cluster ? c.cluster : "-");
    EXPECT_EQ(clusterBytes(d), c.expectedCluster) << c.free;
  }
}

TEST(DiskFree, MeasuresTheFileSystemCapped) {
  ScratchDir dir;
  EnvVar free("LAMPO_DISK_FREE", nullptr);
  EnvVar cluster("LAMPO_CLUSTER_SIZE", nullptr);
  // The struct keyword is needed because a function of the same name hides the type.
  struct statvfs fs;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs), 0);
  dos::DiskFree d;
  ASSERT_TRUE(dos::diskFree(dir.path().c_str(), d));
  EXPECT_EQ(clusterBytes(d), fs.f_frsize);
  // Only the cap is checked, as other processes may change the free space between the two calls.
  // The cluster size holds still and is compared exactly.
  EXPECT_LE(freeBytes(d), 2147483647u);
  // A file still to be made is measured by its directory.
  ASSERT_TRUE(dos::diskFree(dir.file("NEW.ARC").c_str(), d));
  EXPECT_EQ(clusterBytes(d), fs.f_frsize);
  {
    EnvVar size("LAMPO_CLUSTER_SIZE", "2048");
    ASSERT_TRUE(dos::diskFree(dir.path().c_str(), d));
    EXPECT_EQ(clusterBytes(d), 2048u);
  }
  EnvVar unmapped("LAMPO_DRIVE_Q", nullptr);
  // An unmapped drive has no directory to measure, so the call fails until the free space is given
  // outright.
  EXPECT_FALSE(dos::diskFree("Q:", d));
  EnvVar given("LAMPO_DISK_FREE", "4096");  // nothing left to measure
  ASSERT_TRUE(dos::diskFree("Q:", d));
  EXPECT_EQ(freeBytes(d), 4096u);
}

TEST(Process, VersionDriveAndSwitch) {
  struct Case {
    const char* text;
    int major, minor;
  };
  // The minor number is in hundredths: "4.01" gives 1, not 10. Text that is no version, or has no
  // minor part, falls back to 3.30.
  const Case cases[] = {
      {nullptr, 3, 30}, {"2.11", 2, 11}, {"3.3", 3, 30}, {"4.01", 4, 1}, {"junk", 3, 30}, {"2", 3, 30},
  };
  for (const Case& c : cases) {
    EnvVar version("LAMPO_DOS_VERSION", c.text);
    dos::Version v = dos::version();
    EXPECT_EQ(v.major, c.major) << (c.text ? c.text : "unset");
    EXPECT_EQ(v.minor, c.minor) << (c.text ? c.text : "unset");
  }
  // Drives count from 0 for A:, so 2 is C:.
  EXPECT_EQ(dos::currentDrive(), 2);
  EXPECT_EQ(dos::switchChar(), '-');
  EnvVar set("LAMPOTMP", "/some/dir");
  ASSERT_NE(dos::getEnv("LAMPOTMP"), nullptr);
  EXPECT_STREQ(dos::getEnv("LAMPOTMP"), "/some/dir");
  EnvVar unset("LAMPO_NO_SUCH_VARIABLE", nullptr);
  EXPECT_EQ(dos::getEnv("LAMPO_NO_SUCH_VARIABLE"), nullptr);
}

class MemoryPool : public ::testing::Test {
 protected:
  // Runs after the test's own variables are restored. The pool is rebuilt while the variable is
  // unset, so the next test does not inherit this one's size.
  void TearDown() override {
    EnvVar reset("LAMPO_FREE_PARAGRAPHS", nullptr);
    dos::resetMemoryPool();
  }
};

TEST_F(MemoryPool, DefaultSizeIsFixed) {
  EnvVar paragraphs("LAMPO_FREE_PARAGRAPHS", nullptr);
  dos::resetMemoryPool();
  // A paragraph is 16 bytes, so the default pool is 573440 bytes, or 560 KiB.
  EXPECT_EQ(dos::largestFreeParagraphs(), 35840u);
  void* block = dos::allocateParagraphs(2048);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(dos::largestFreeParagraphs(), 35840u - 2048u);
  dos::freeBlock(block);
  EXPECT_EQ(dos::largestFreeParagraphs(), 35840u);
}

TEST_F(MemoryPool, AccountsForBlocksTakenAndGivenBack) {
  EnvVar paragraphs("LAMPO_FREE_PARAGRAPHS", "700");
  dos::resetMemoryPool();
  EXPECT_EQ(dos::largestFreeParagraphs(), 700u);
  EXPECT_EQ(dos::allocateParagraphs(701), nullptr);
  // The refused request for 701 took nothing: 300 from 700 leaves the 400 checked below. The block
  // is 4800 bytes, zeroed and aligned to a paragraph.
  auto* a = static_cast<unsigned char*>(dos::allocateParagraphs(300));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  for (std::size_t i = 0; i < 300 * 16; ++i) ASSERT_EQ(a[i], 0) << i;
  std::memset(a, 0xAA, 300 * 16);  // the whole block is usable
  EXPECT_EQ(dos::largestFreeParagraphs(), 400u);
  EXPECT_EQ(dos::allocateParagraphs(401), nullptr);
  void* b = dos::allocateParagraphs(400);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(dos::largestFreeParagraphs(), 0u);
  EXPECT_EQ(dos::allocateParagraphs(1), nullptr);
  // Freed in the order they were taken: 300 come back while b still holds 400, then all 700 are
  // one free run again. Freeing null changes nothing.
  dos::freeBlock(a);
  EXPECT_EQ(dos::largestFreeParagraphs(), 300u);
  dos::freeBlock(b);
  dos::freeBlock(nullptr);
  EXPECT_EQ(dos::largestFreeParagraphs(), 700u);
}

TEST_F(MemoryPool, FigureFromTheEnvironment) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  // Zero is a valid figure and gives an empty pool, while 100000 is cut to 65535, the most 16 bits
  // hold. "12x" is rejected whole for the default, not read as 12.
  const Case cases[] = {{"0", 0}, {"12000", 12000}, {"100000", 65535}, {"12x", 35840}, {"", 35840}};
  for (const Case& c : cases) {
    EnvVar paragraphs("LAMPO_FREE_PARAGRAPHS", c.text);
    dos::resetMemoryPool();
    EXPECT_EQ(dos::largestFreeParagraphs(), c.expected) << c.text;
  }
}

}  // namespace
