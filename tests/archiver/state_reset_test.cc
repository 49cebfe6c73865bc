// One reset gives every archiver module the state it has at the start of a
// process, whatever an earlier test or run left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archiver/driver.h"
#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "tests/archiver/old_archive_fixture.h"

namespace lampo::archiver {
namespace {

TEST_F(ArchiverStateTest, OneResetStartsEveryModuleAfresh) {
  // What a run leaves behind in each module.
  dir_.write("A.C", "x");
  fileSpecs = {"*.C"};
  selectFiles();
  ASSERT_EQ(fileCount(), 1u);
  setArchiveName("B:/DIR/OLD");
  options.moveSources = true;
  filesLeftOut = true;
  replacing = 1;
  std::snprintf(copyFile.name, sizeof copyFile.name, "OLD.$$$");
  std::snprintf(archiveTarget, sizeof archiveTarget, "OLD.ARC");
  oldArchiveSize = 5;
  oldAtEnd = true;
  archiveHasComments = true;
  newArchiveAttributes = dos::kArchive | dos::kHidden;
  for (int i = 0; i < 3; ++i) appendNewComment();  // not carried: left in the block
  pendingOld = true;
  changedCount = 7;
  latestTimeStamp = 9;
  closeFileTable();

  resetArchiverState();

  EXPECT_EQ(fileCount(), 0u);
  EXPECT_FALSE(options.moveSources);
  EXPECT_TRUE(fileSpecs.empty());
  EXPECT_STREQ(archivePath, "");
  std::snprintf(archivePath, sizeof archivePath, "NEW.ARC");
  EXPECT_STREQ(archiveBaseName, "NEW.ARC") << "the base name is the archive path's again";
  EXPECT_FALSE(filesLeftOut);
  EXPECT_EQ(replacing, 0);
  EXPECT_STREQ(copyFile.name, "");
  EXPECT_STREQ(archiveTarget, "");
  EXPECT_EQ(oldArchiveSize, 0u);
  EXPECT_FALSE(oldAtEnd);
  EXPECT_FALSE(archiveHasComments);
  EXPECT_EQ(newArchiveAttributes, dos::kArchive);
  EXPECT_FALSE(pendingOld);
  EXPECT_EQ(changedCount, 0);
  EXPECT_EQ(latestTimeStamp, 0u);

  // The comments left in the new block are gone: a carried block starts empty.
  commentsCarried = true;
  std::snprintf(commentFile.name, sizeof commentFile.name, "CMT");
  commentFile.handle = dos::create(commentFile.name);
  ASSERT_NE(commentFile.handle, dos::kNoHandle);
  flushNewComments();
  EXPECT_EQ(dir_.read("CMT"), "");
}

}  // namespace
}  // namespace lampo::archiver
