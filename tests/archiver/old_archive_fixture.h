// A test fixture for the archiver's reading and writing modules: a scratch
// directory as the current directory, fresh module state, and the messages
// captured in a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "archiver/driver.h"
#include "archiver/member_encoding.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/replacement.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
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
    std::snprintf(archivePath, sizeof archivePath, "T.ARC");
    fileSpecs = {"*.*"};
    messageHandle = dos::create("OUT.TXT");
    ASSERT_NE(messageHandle, dos::kNoHandle);
  }
  void closeAll() {
    if (oldArchive != dos::kNoHandle) dos::close(oldArchive);
    oldArchive = dos::kNoHandle;
    removeTemp(commentFile);
    if (newArchiveFile.handle != dos::kNoHandle) memberSink().flush();
    removeTemp(newArchiveFile);
    if (messageHandle != dos::kStdOut) dos::close(messageHandle);
    messageHandle = dos::kStdOut;
  }

  // Creates the temporary new archive T.$$$ with the output buffers ready.
  void startNewArchive() {
    static bool memoryReady = false;
    if (!memoryReady) {
      allocateWorkMemory();
      bindMemberEncoding();
      memoryReady = true;
    }
    std::snprintf(newArchiveFile.name, sizeof newArchiveFile.name, "T.$$$");
    createFixed(newArchiveFile);
  }
  // What the new archive holds so far.
  std::string newArchive() {
    memberSink().flush();
    return dir_.read("T.$$$");
  }

  std::string output() const { return dir_.read("OUT.TXT"); }
  std::string comment() const { return std::string(commentBuffer, kCommentSize); }
  long position() const { return long(dos::seek(oldArchive, 0, 1)); }

  test::ScratchDir dir_;
  std::string home_;
};

}  // namespace lampo::archiver
