// The replacement of the archive: by rename, by a copy beside it, and what
// is kept when either fails.
#include "archiver/replacement.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "archiver/old_archive.h"
#include "archiver/update_run.h"
#include "platform/dos.h"
#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

TEST_F(FailuresTest, RenameReplacesTheOldArchive) {
  scratch_.write("SAVE.ARC", "old archive");
  makeNewArchive("new archive");
  options.archiveTimeLatest = true;
  run_->update.latestTimeStamp = (std::uint32_t(0x5021) << 16) | 0x6000;  // 2020-01-01 12:00:00
  Outcome result = runIsolated([this] { replaceArchive(*run_); });
  EXPECT_EQ(result.exitCode, kReturned);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(scratch_.read("SAVE.ARC"), "new archive");
  EXPECT_FALSE(scratch_.exists("SAVE.$$$"));
  struct stat st;
  ASSERT_EQ(stat("SAVE.ARC", &st), 0);
  EXPECT_EQ(st.st_mtime, dos::fromDosTime(0x5021, 0x6000));
}

TEST_F(FailuresTest, FailedRenameKeepsTheNewArchiveAndSaysWhere) {
  scratch_.mkdir("SAVE.ARC");
  scratch_.write("SAVE.ARC/INSIDE", "x");
  makeNewArchive("new archive");
  Outcome result = runIsolated([this] { replaceArchive(*run_); });
  EXPECT_EQ(result.exitCode, 1);
  // The kept file is named by its host path, as the user can type it.
  EXPECT_EQ(result.out, "\r\nLAMPO: Can't replace: C:SAVE.ARC - new archive kept as SAVE.$$$\r\n");
  EXPECT_EQ(scratch_.read("SAVE.$$$"), "new archive");
}

struct SpaceCase {
  std::size_t oldSize;  // 0: no old archive
  std::uint32_t cluster;
  std::uint32_t freeBytes;
  std::size_t newSize;
  bool fits;
};
// Failure messages show the figures, not the case's bytes.
inline void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << "old " << c.oldSize << ", cluster " << c.cluster << ", free " << c.freeBytes << ", new " << c.newSize;
}

class CopyBackTest : public FailuresTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(CopyBackTest, DiskSpaceCheck) {
  const SpaceCase& c = GetParam();
  scratch_.mkdir("BUILD");
  const std::string oldContent(c.oldSize, 'o');
  if (c.oldSize > 0) scratch_.write("SAVE.ARC", oldContent);
  run_->old.oldArchiveSize = std::uint32_t(c.oldSize);
  options.buildElsewhere = true;
  copyPath(options.buildDirectory, "BUILD");
  const std::string newContent(c.newSize, 'n');
  makeNewArchive(newContent);
  EXPECT_STREQ(run_->temps.newArchiveFile.name, "BUILD/SAVE.$$$");
  setenv("LAMPO_DISK_FREE", std::to_string(c.freeBytes).c_str(), 1);
  setenv("LAMPO_CLUSTER_SIZE", std::to_string(c.cluster).c_str(), 1);
  Outcome result = runIsolated([this] { replaceArchive(*run_); });
  if (c.fits) {
    EXPECT_EQ(result.exitCode, kReturned);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch_.read("SAVE.ARC"), newContent);
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Insufficient disk space for updated archive C:SAVE.ARC\r\n");
    EXPECT_EQ(scratch_.exists("SAVE.ARC"), c.oldSize > 0);
    if (c.oldSize > 0) {
      EXPECT_EQ(scratch_.read("SAVE.ARC"), oldContent);
    }
  }
  EXPECT_TRUE(scratch_.list("BUILD").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyBackTest,
    ::testing::Values(
        // Free space plus the old archive's clusters exactly equal: proceeds.
        SpaceCase{1024, 1024, 2048, 3072, true}, SpaceCase{1024, 1024, 2048, 3073, false},
        // 1 and 1024 bytes are one cluster, 1025 bytes two.
        SpaceCase{1, 1024, 1024, 2048, true}, SpaceCase{1, 1024, 1024, 2049, false},
        SpaceCase{1025, 1024, 1024, 3072, true}, SpaceCase{1025, 1024, 1024, 3073, false},
        // No old archive counts as one byte.
        SpaceCase{0, 512, 0, 512, true}, SpaceCase{0, 512, 0, 513, false}),
    [](const ::testing::TestParamInfo<SpaceCase>& info) {
      const SpaceCase& c = info.param;
      return "old" + std::to_string(c.oldSize) + "_cluster" + std::to_string(c.cluster) + "_free" +
             std::to_string(c.freeBytes) + "_new" + std::to_string(c.newSize) + (c.fits ? "_fits" : "_refused");
    });

// A disk that fills during the copy back leaves the old archive as it was,
// and no partial copy beside it; the message names the kept new archive by
// the host path the user can type (the directory is "build", not "BUILD").
TEST_F(FailuresTest, FailedCopyBackKeepsTheOldArchiveAndSaysWhereTheNewIs) {
  scratch_.mkdir("build");
  options.buildElsewhere = true;
  copyPath(options.buildDirectory, "BUILD");
  const std::string newContent(100000, 'n');
  makeNewArchive(newContent);
  setenv("LAMPO_DISK_FREE", "1000000", 1);
  setenv("LAMPO_CLUSTER_SIZE", "512", 1);
  scratch_.write("SAVE.ARC", "old");
  Outcome result = runIsolated([this] {
    // The disk fills during the copy.
    struct rlimit limit = {50000, 50000};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
    replaceArchive(*run_);
  });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            "\r\nLAMPO: Disk full file: C:SAVE.ARC - new archive kept as build/SAVE.$$$\r\n");
  EXPECT_EQ(scratch_.read("build/SAVE.$$$"), newContent);
  EXPECT_EQ(scratch_.read("SAVE.ARC"), "old");
  EXPECT_FALSE(scratch_.exists("SAVE.$$$"));
}

}  // namespace
}  // namespace lampo::archiver::test
