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
  for (const Case& c : cases) {
    options.buildElsewhere = c.buildElsewhere;
    copyPath(options.buildDirectory, c.buildDirectory);
    setArchiveName(c.archive);
    copyPath(tempDirectory, "C:/T/");
    setTempNames();
    EXPECT_STREQ(newArchiveFile.name, c.newArchive) << c.archive;
    EXPECT_STREQ(commentFile.name, "C:/T/$LAMPO.CMT");
    EXPECT_STREQ(crunchOverflowFile.name, "C:/T/$LAMPO.CRN");
    EXPECT_STREQ(spillFile.name, "C:/T/$LAMPO.FIL");
  }
  // A temporary name that would not fit is refused, not cut.
  copyPath(tempDirectory, (std::string(54, 'T') + "/").c_str());
  Outcome result = runIsolated([] { setTempNames(); });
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
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    if (c.dosVersion != nullptr) setenv("LAMPO_DOS_VERSION", c.dosVersion, 1);
    options.fixedTempNames = c.fixed;
    copyPath(tempDirectory, "./");
    setTempNames();
    createTemp(commentFile);
    std::vector<std::string> names = dir.list();
    if (c.unique) {
      // Made under an 8-digit name, then known by its handle alone.
      const std::string name = commentFile.name;
      ASSERT_EQ(name.size(), 10u);
      EXPECT_EQ(name.substr(0, 2), "./");
      EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << name;
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(commentFile.unlinked);
      ASSERT_EQ(dos::write(commentFile.handle, "note", 4), 4u);
      ASSERT_EQ(dos::seek(commentFile.handle, 0, 0), 0);
      char back[4];
      ASSERT_EQ(dos::read(commentFile.handle, back, 4).count, 4u);
      EXPECT_EQ(std::string(back, 4), "note");
    } else {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0], "$LAMPO.CMT");
    }
    removeTemp(commentFile);
    EXPECT_EQ(commentFile.handle, dos::kNoHandle);
    EXPECT_TRUE(dir.list().empty());
    unsetenv("LAMPO_DOS_VERSION");
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
}

TEST_F(FailuresTest, CreateFailuresAreFatal) {
  copyPath(newArchiveFile.name, "NODIR/SAVE.$$$");
  Outcome fixed = runIsolated([] { createFixed(newArchiveFile); });
  EXPECT_EQ(fixed.exitCode, 1);
  EXPECT_EQ(fixed.out, "\r\nLAMPO: Can't create: C:NODIR/SAVE.$$$\r\n");
  copyPath(tempDirectory, "NODIR/");
  Outcome unique = runIsolated([] { createTemp(spillFile); });
  EXPECT_EQ(unique.exitCode, 1);
  EXPECT_EQ(unique.out, "\r\nLAMPO: Can't create: C:NODIR/\r\n");
}

TEST_F(FailuresTest, FatalErrorsRemoveTheTemporaryFilesUnlessReplacing) {
  for (bool replacingSet : {false, true}) {
    SCOPED_TRACE(replacingSet);
    setTempNames();
    Outcome result = runIsolated([replacingSet] {
      createFixed(newArchiveFile);
      createTemp(commentFile);
      createTemp(crunchOverflowFile);
      createTemp(spillFile);
      replacing = replacingSet ? 1 : 0;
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
  setTempNames();
  createFixed(newArchiveFile);
  static dos::Handle other;
  static dos::TempResult otherResult;
  other = dos::kNoHandle;
  otherResult = dos::TempResult::Failed;
  setRemoveTempHook([] {
    std::string host;
    otherResult = dos::createLockedTemp(newArchiveFile.name, other, host);
  });
  removeTemp(newArchiveFile);
  setRemoveTempHook(nullptr);
  ASSERT_EQ(otherResult, dos::TempResult::Created);
  dos::FileIdentity named;
  dos::FileStamp held;
  ASSERT_TRUE(dos::fileIdentity(newArchiveFile.name, named)) << "the other run's file is gone";
  ASSERT_TRUE(dos::fileStamp(other, held));
  EXPECT_EQ(named.inode, held.inode);
  dos::close(other);
  std::remove(scratch_.file("SAVE.$$$").c_str());
}

TEST_F(FailuresTest, BreakRoutineDeletesByTheRecordsUnlessReplacing) {
  setTempNames();
  createFixed(newArchiveFile);
  createTemp(commentFile);
  replacing = 1;
  breakRoutine();
  EXPECT_EQ(scratch_.list(), std::vector<std::string>{"SAVE.$$$"});
  replacing = 0;
  breakRoutine();
  EXPECT_TRUE(scratch_.list().empty());
  EXPECT_EQ(newArchiveFile.handle, dos::kNoHandle);
  EXPECT_EQ(commentFile.handle, dos::kNoHandle);
}

TEST_F(FailuresTest, BreakSignalRemovesTheTemporaryFiles) {
  setTempNames();
  Outcome result = runIsolated([] {
    installBreakHandler();
    createFixed(newArchiveFile);
    createTemp(spillFile);
    std::raise(SIGINT);
  });
  EXPECT_EQ(result.exitCode, -SIGINT);
  EXPECT_TRUE(scratch_.list().empty());
}

}  // namespace
}  // namespace lampo::archiver::test
