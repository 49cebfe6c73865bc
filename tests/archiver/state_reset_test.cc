// One reset gives every archiver module the state it has at the start of a
// process, whatever an earlier test or run left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archiver/driver.h"
#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "tests/archiver/old_archive_fixture.h"

namespace lampo::archiver {
namespace {

TEST_F(ArchiverStateTest, OneResetStartsEveryModuleAfresh) {
  // What a run leaves behind in each module.
  dir_.write("A.C", "x");
  fileSpecs = {"*.C"};
  selectFiles(run_->selection, run_->temps.spillFile, run_->messages);
  ASSERT_EQ(fileCount(run_->selection), 1u);
  setArchiveName("B:/DIR/OLD");
  options.moveSources = true;
  run_->messages.filesLeftOut = true;
  run_->temps.replacing = 1;
  std::snprintf(run_->temps.copyFile.name, sizeof run_->temps.copyFile.name, "OLD.$$$");
  std::snprintf(run_->temps.archiveTarget, sizeof run_->temps.archiveTarget, "OLD.ARC");
  run_->old.oldArchiveSize = 5;
  run_->old.oldAtEnd = true;
  run_->old.archiveHasComments = true;
  run_->old.newArchiveAttributes = dos::kArchive | dos::kHidden;
  for (int i = 0; i < 3; ++i) appendNewComment(run_->old, run_->temps.commentFile);  // not carried: left in the block
  run_->update.pendingOld = true;
  run_->update.changedCount = 7;
  run_->update.latestTimeStamp = 9;
  run_->update.carriedRatio = 11;
  run_->update.readStamps.emplace_back();
  closeFileTable(run_->selection);

  resetArchiverState();
  // What the run owns starts afresh with the next run.
  run_ = std::make_unique<UpdateRun>();

  EXPECT_EQ(fileCount(run_->selection), 0u);
  EXPECT_FALSE(options.moveSources);
  EXPECT_TRUE(fileSpecs.empty());
  EXPECT_STREQ(archivePath, "");
  std::snprintf(archivePath, sizeof archivePath, "NEW.ARC");
  EXPECT_STREQ(archiveBaseName, "NEW.ARC") << "the base name is the archive path's again";
  EXPECT_FALSE(run_->messages.filesLeftOut);
  EXPECT_EQ(run_->temps.replacing, 0);
  EXPECT_STREQ(run_->temps.copyFile.name, "");
  EXPECT_STREQ(run_->temps.archiveTarget, "");
  EXPECT_EQ(run_->old.oldArchiveSize, 0u);
  EXPECT_FALSE(run_->old.oldAtEnd);
  EXPECT_FALSE(run_->old.archiveHasComments);
  EXPECT_EQ(run_->old.newArchiveAttributes, dos::kArchive);
  EXPECT_FALSE(run_->update.pendingOld);
  EXPECT_EQ(run_->update.changedCount, 0);
  EXPECT_EQ(run_->update.latestTimeStamp, 0u);
  EXPECT_EQ(run_->update.carriedRatio, 0u);
  EXPECT_TRUE(run_->update.readStamps.empty());

  // The comments left in the new block are gone: a carried block starts empty.
  run_->old.commentsCarried = true;
  std::snprintf(run_->temps.commentFile.name, sizeof run_->temps.commentFile.name, "CMT");
  run_->temps.commentFile.handle = dos::create(run_->temps.commentFile.name);
  ASSERT_NE(run_->temps.commentFile.handle, dos::kNoHandle);
  flushNewComments(run_->old, run_->temps.commentFile);
  EXPECT_EQ(dir_.read("CMT"), "");
}

}  // namespace
}  // namespace lampo::archiver
