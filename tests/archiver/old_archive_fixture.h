// A test fixture for the archiver's reading and writing modules: a scratch
// directory as the current directory, fresh module state, and the messages
// captured in a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "archiver/driver.h"
#include "archiver/member_encoding.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/runtime.h"
#include "compress/encoded_output.h"
#include "tests/support/run_program.h"

namespace lampo::archiver {

class ArchiverStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    reset();
  }
  void TearDown() override {
    closeAll();
    ASSERT_EQ(chdir(home_.c_str()), 0);
  }

  // Fresh module state and a fresh capture of the messages.
  void reset() {
    closeAll();
    resetArchiverState();
    run_ = std::make_unique<UpdateRun>();
    std::snprintf(archivePath, sizeof archivePath, "T.ARC");
    fileSpecs = {"*.*"};
    messageHandle = dos::create("OUT.TXT");
    ASSERT_NE(messageHandle, dos::kNoHandle);
  }
  void closeAll() {
    if (run_->old.oldArchive != dos::kNoHandle) dos::close(run_->old.oldArchive);
    run_->old.oldArchive = dos::kNoHandle;
    removeTemp(run_->temps.commentFile);
    if (run_->temps.newArchiveFile.handle != dos::kNoHandle) run_->sink.flush();
    removeTemp(run_->temps.newArchiveFile);
    if (messageHandle != dos::kStdOut) dos::close(messageHandle);
    messageHandle = dos::kStdOut;
  }

  // Creates the temporary new archive T.$$$ with the output buffers ready.
  void startNewArchive() {
    allocateWorkMemory(run_->work);
    bindMemberEncoding(*run_);
    std::snprintf(run_->temps.newArchiveFile.name, sizeof run_->temps.newArchiveFile.name, "T.$$$");
    createFixed(run_->temps.newArchiveFile);
  }
  // What the new archive holds so far.
  std::string newArchive() {
    run_->sink.flush();
    return dir_.read("T.$$$");
  }

  std::string output() const { return dir_.read("OUT.TXT"); }
  std::string comment() const { return std::string(run_->old.commentInput.text, kCommentSize); }
  long position() const { return long(dos::seek(run_->old.oldArchive, 0, 1)); }

  test::ScratchDir dir_;
  std::string home_;
  // A fresh run for each test, and again at each reset.
  std::unique_ptr<UpdateRun> run_ = std::make_unique<UpdateRun>();
};

}  // namespace lampo::archiver
