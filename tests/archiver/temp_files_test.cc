// Temporary files: their names, their creation, and their removal on a fatal
// error and on a break.
#include "archiver/temp_files.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/dos.h"
#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

// Takes the run's temporary-file records through naming, creation and removal, and checks the
// names in the records against what the directory holds. setTempNames fills the records from the
// options, the archive name and tempDirectory, so those are set before it, and createFixed or
// createTemp then opens a file. Removal comes from removeTemp, fatalExit, breakRoutine or a
// signal, and the replacing mark in the shared records decides whether the new archive survives.
// Calls that end the process go through runIsolated, which hands back exit code and output.
TEST_F(FailuresTest, TemporaryNames) {
  struct Case {
    bool buildElsewhere;
    const char* buildDirectory;
    const char* archive;
    const char* newArchive;
  } cases[] = {
      {false, "", "SAVE", "SAVE.$$$"},
      {false, "C:/TMP", "B:DIR/SAVE.X", "B:DIR/SAVE.$$$"},
      {true, "", "B:SAVE", "B:SAVE.$$$"},
      {true, "C:/TMP", "B:SAVE", "C:/TMP/SAVE.$$$"},
      {true, "D:", "SUB/ARC", "D:ARC.$$$"},
  };
  // The new archive lies beside the old one unless buildElsewhere is set and a build directory is
  // given. A directory gets a slash when it lacks one, but a bare drive does not: "D:" with
  // "SUB/ARC" gives "D:ARC.$$$", the archive's own directory being dropped.
  for (const Case& c : cases) {
    options.buildElsewhere = c.buildElsewhere;
    copyPath(options.buildDirectory, c.buildDirectory);
    setArchiveName(c.archive);
    copyPath(tempDirectory, "C:/T/");
    setTempNames(run_->temps);
    EXPECT_STREQ(run_->temps.newArchiveFile.name, c.newArchive) << c.archive;
    EXPECT_STREQ(run_->temps.commentFile.name, "C:/T/$LAMPO.CMT");
    EXPECT_STREQ(run_->temps.crunchOverflowFile.name, "C:/T/$LAMPO.CRN");
    EXPECT_STREQ(run_->temps.spillFile.name, "C:/T/$LAMPO.FIL");
  }
  // A temporary name that would not fit is refused, not cut.
  copyPath(tempDirectory, (std::string(54, 'T') + "/").c_str());
  // 54 letters, the slash and the ten characters of "$LAMPO.CMT" make 65. The refusal ends the
  // process, so the call is isolated.
  Outcome result = runIsolated([this] { setTempNames(run_->temps); });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "\r\nLAMPO: Path too long: " + std::string(54, 'T') + "/$LAMPO.CMT\r\n");
}

TEST_F(FailuresTest, TemporaryFilesAreUniqueUnlessFixedOrOldDos) {
  struct Case {
    const char* dosVersion;
    bool fixed;
    bool unique;
  } cases[] = {{nullptr, false, true}, {nullptr, true, false}, {"2.11", false, false}};
  for (const Case& c : cases) {
    lampo::test::ScratchDir dir;
    // A fresh current directory for each case, so that "./" leads there and the listing shows this
    // case's file alone.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    if (c.dosVersion != nullptr) setenv("LAMPO_DOS_VERSION", c.dosVersion, 1);
    options.fixedTempNames = c.fixed;
    copyPath(tempDirectory, "./");
    setTempNames(run_->temps);
    // In the unique case this replaces the name that setTempNames put into the record.
    createTemp(run_->temps.commentFile);
    std::vector<std::string> names = dir.list();
    if (c.unique) {
      // Made under an 8-digit name, then known by its handle alone.
      const std::string name = run_->temps.commentFile.name;
      ASSERT_EQ(name.size(), 10u);
      EXPECT_EQ(name.substr(0, 2), "./");
      EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << name;
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(run_->temps.commentFile.unlinked);
      // The directory entry is gone while the handle is open, so writing and reading back through
      // the handle shows that the file still exists.
      ASSERT_EQ(dos::write(run_->temps.commentFile.handle, "note", 4), 4u);
      ASSERT_EQ(dos::seek(run_->temps.commentFile.handle, 0, 0), 0);
      char back[4];
      ASSERT_EQ(dos::read(run_->temps.commentFile.handle, back, 4).count, 4u);
      EXPECT_EQ(std::string(back, 4), "note");
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0], "$LAMPO.CMT");
    }
    removeTemp(run_->temps.commentFile);
    EXPECT_EQ(run_->temps.commentFile.handle, dos::kNoHandle);
    EXPECT_TRUE(dir.list().empty());
    unsetenv("LAMPO_DOS_VERSION");
    // Leaves the case's directory before dir goes out of scope.
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
}

TEST_F(FailuresTest, CreateFailuresAreFatal) {
  copyPath(run_->temps.newArchiveFile.name, "NODIR/SAVE.$$$");
  Outcome fixed = runIsolated([this] { createFixed(run_->temps.newArchiveFile); });
  EXPECT_EQ(fixed.exitCode, 1);
  EXPECT_EQ(fixed.out, "\r\nLAMPO: Can't create: C:NODIR/SAVE.$$$\r\n");
  copyPath(tempDirectory, "NODIR/");
  // The message ends at the directory, because a unique file has no settled name when its creation
  // fails. The fixed file above is reported with its full name.
  Outcome unique = runIsolated([this] { createTemp(run_->temps.spillFile); });
  EXPECT_EQ(unique.exitCode, 1);
  EXPECT_EQ(unique.out, "\r\nLAMPO: Can't create: C:NODIR/\r\n");
}

TEST_F(FailuresTest, FatalErrorsRemoveTheTemporaryFilesUnlessReplacing) {
  for (bool replacingSet : {false, true}) {
    SCOPED_TRACE(replacingSet);
    setTempNames(run_->temps);
    Outcome result = runIsolated([this, replacingSet] {
      createFixed(run_->temps.newArchiveFile);
      createTemp(run_->temps.commentFile);
      createTemp(run_->temps.crunchOverflowFile);
      createTemp(run_->temps.spillFile);
      // Set after the four files exist, so both passes differ in nothing but the clean-up.
      run_->temps.replacing = replacingSet ? 1 : 0;
      fatalExit("Some", " failure", ".");
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Some failure.\r\n");
    // Only the new archive has a name left to keep; the others live on
    // their handles alone.
    EXPECT_EQ(scratch_.list().size(), replacingSet ? 1u : 0u);
    for (const std::string& name : scratch_.list()) std::remove(scratch_.file(name).c_str());
  }
}

// Another run that comes between the two steps of a removal finds the name
// free and keeps its own file there: the name goes before the lock does.
TEST_F(FailuresTest, RemovalDeletesTheNameBeforeItUnlocks) {
  setTempNames(run_->temps);
  createFixed(run_->temps.newArchiveFile);
  // The hook is a lambda without captures and can reach these only because they are static. They
  // keep their values between runs of the test, hence the assignments below.
  static dos::Handle other;
  static dos::TempResult otherResult;
  static const char* otherName;
  other = dos::kNoHandle;
  otherResult = dos::TempResult::Failed;
  otherName = run_->temps.newArchiveFile.name;
  setRemoveTempHook([] {
    std::string host;
    otherResult = dos::createLockedTemp(otherName, other, host);
  });
  removeTemp(run_->temps.newArchiveFile);
  // Cleared at once, or a later removal would run the hook again.
  setRemoveTempHook(nullptr);
  ASSERT_EQ(otherResult, dos::TempResult::Created);
  dos::FileIdentity named;
  dos::FileStamp held;
  ASSERT_TRUE(dos::fileIdentity(run_->temps.newArchiveFile.name, named)) << "the other run's file is gone";
  ASSERT_TRUE(dos::fileStamp(other, held));
  // Equal inodes show that the name still leads to the file the other handle holds, not to a later
  // one of the same name.
  EXPECT_EQ(named.inode, held.inode);
  dos::close(other);
  std::remove(scratch_.file("SAVE.$$$").c_str());
}

TEST_F(FailuresTest, BreakRoutineDeletesByTheRecordsUnlessReplacing) {
  setTempNames(run_->temps);
  createFixed(run_->temps.newArchiveFile);
  createTemp(run_->temps.commentFile);
  run_->temps.replacing = 1;
  breakRoutine();
  // The comment file has lost its name already, so the listing can show the new archive alone.
  EXPECT_EQ(scratch_.list(), std::vector<std::string>{"SAVE.$$$"});
  run_->temps.replacing = 0;
  breakRoutine();
  EXPECT_TRUE(scratch_.list().empty());
  EXPECT_EQ(run_->temps.newArchiveFile.handle, dos::kNoHandle);
  EXPECT_EQ(run_->temps.commentFile.handle, dos::kNoHandle);
}

TEST_F(FailuresTest, BreakSignalRemovesTheTemporaryFiles) {
  setTempNames(run_->temps);
  Outcome result = runIsolated([this] {
    installBreakHandler();
    createFixed(run_->temps.newArchiveFile);
    createTemp(run_->temps.spillFile);
    std::raise(SIGINT);
  });
  // The negated signal number tells an end by the break from a fatal error, which gives 1.
  EXPECT_EQ(result.exitCode, -SIGINT);
  EXPECT_TRUE(scratch_.list().empty());
}

}  // namespace
}  // namespace lampo::archiver::test
