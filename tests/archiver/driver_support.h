// Helpers for the archiver's unit tests: running a piece of the archiver in a
// child process (fatal errors end the process) with its messages captured,
// and a scratch directory as the current directory.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "archiver/driver.h"
#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_run.h"
#include "common/runtime.h"
#include "tests/support/run_program.h"

namespace lampo::archiver::test {

// Exit code of a child whose function returned.
inline constexpr int kReturned = 100;

struct Outcome {
  int exitCode = -1;
  std::string out;
};

template <typename F>
Outcome runIsolated(F function) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    messageHandle = pipeEnds[1];
    function();
    _exit(kReturned);
  }
  close(pipeEnds[1]);
  Outcome outcome;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, got);
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return outcome;
}

// The archiver's state as at start, in a fresh current directory.
class ArchiverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char* previous = getcwd(nullptr, 0);
    previousDirectory_ = previous;
    std::free(previous);
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
    for (const char* name : {"LAMPOTMP", "ARCTEMP", "TMP", "LAMPO.CFG", "LAMPO_DOS_VERSION",
                             "LAMPO_DISK_FREE", "LAMPO_CLUSTER_SIZE", "LAMPO_FREE_PARAGRAPHS"}) {
      unsetenv(name);
    }
    resetArchiverState();
    copyPath(tempDirectory, "./");
  }
  void TearDown() override {
    closeFileTable(run_->selection);
    ASSERT_EQ(chdir(previousDirectory_.c_str()), 0);
  }

  lampo::test::ScratchDir scratch_;
  // A fresh run for each test.
  std::unique_ptr<UpdateRun> run_ = std::make_unique<UpdateRun>();

 private:
  std::string previousDirectory_;
};

// The archiver's state as at start, with the archive SAVE.ARC.
class FailuresTest : public ArchiverFixture {
 protected:
  void SetUp() override {
    ArchiverFixture::SetUp();
    setArchiveName("SAVE");
  }

  // The temporary new archive, created and filled.
  void makeNewArchive(const std::string& content) {
    setTempNames(run_->temps);
    createFixed(run_->temps.newArchiveFile);
    ASSERT_EQ(dos::write(run_->temps.newArchiveFile.handle, content.data(), content.size()), content.size());
  }
};

}  // namespace lampo::archiver::test
