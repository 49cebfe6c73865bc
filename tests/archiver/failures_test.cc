// Temporary files, messages, the work memory and the replacement of the
// archive.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "archiver/old_archive.h"
#include "compress/build_config.h"
#include "platform/dos.h"
#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

// Puts a test at the point where an archive SAVE.ARC is named but nothing is written yet. Calls
// that may end the process go through runIsolated: the child gets copies of the records and
// options prepared here, and the parent then looks at the directory, which both share.
class FailuresTest : public ArchiverFixture {
 protected:
  void SetUp() override {
    // This must come first: it resets the archiver's state and enters the scratch directory, and
    // the name set before it would be lost.
    ArchiverFixture::SetUp();
    setArchiveName("SAVE");
    // Zero stands for no old archive. A test whose result depends on the old size sets it itself.
    oldArchiveSize = 0;
    newArchiveAttributes = dos::kArchive;
    latestTimeStamp = 0;
  }

  // The temporary new archive, created and filled.
  void makeNewArchive(const std::string& content) {
    // The names are built from the options as they are now, so a build directory must be set
    // before makeNewArchive is called.
    setTempNames();
    createFixed(newArchiveFile);
    // The file is left open, and a child forked later inherits it in that state.
    ASSERT_EQ(dos::write(newArchiveFile.handle, content.data(), content.size()), content.size());
  }
};

TEST_F(FailuresTest, FileMessagesPutTheCurrentDriveBeforeABareName) {
  struct Case {
    const char* message;
    const char* name;
    const char* out;
  } cases[] = {
      {"Can't create: ", "SAVE.$$$", "\r\nLAMPO: Can't create: C:SAVE.$$$\r\n"},
      {"Disk full file: ", "TMP/X", "\r\nLAMPO: Disk full file: C:TMP/X\r\n"},
      {"Disk full file: ", "B:SAVE.ARC", "\r\nLAMPO: Disk full file: B:SAVE.ARC\r\n"},
  };
  // "C:" is put before a name without a drive, even one with a directory, while "B:SAVE.ARC" stays
  // as it is.
  for (const Case& c : cases) {
    Outcome result = runIsolated([&c] { fileFatal(c.message, c.name); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
  }
  // A warning has no empty line before it and no drive added, and it returns to its caller.
  Outcome warning = runIsolated([] { warnMessage("Can't open: ", "A.C"); });
  EXPECT_EQ(warning.exitCode, kReturned);
  EXPECT_EQ(warning.out, "LAMPO: Can't open: A.C\r\n");
}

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
  // The build directory counts only when building elsewhere is on, and without one the new archive
  // stays beside the old. With one, the archive's own drive and directory are dropped: "B:SAVE"
  // becomes "C:/TMP/SAVE.$$$". The three $LAMPO files go to the temporary directory in every row.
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
  // The directory has 55 characters with its slash, and "$LAMPO.CMT" adds 10, which makes 65.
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
  // A unique name needs both a newer DOS version and fixed names switched off; either condition
  // alone gives $LAMPO.CMT. Each row has a directory of its own, so the listing holds just the
  // file it made.
  for (const Case& c : cases) {
    lampo::test::ScratchDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    if (c.dosVersion != nullptr) setenv("LAMPO_DOS_VERSION", c.dosVersion, 1);
    options.fixedTempNames = c.fixed;
    copyPath(tempDirectory, "./");
    setTempNames();
    createTemp(commentFile);
    std::vector<std::string> names = dir.list();
    ASSERT_EQ(names.size(), 1u);
    if (c.unique) {
      EXPECT_EQ(names[0].size(), 8u);
      // The unique name is chosen at creation and written back into the record; without that,
      // removeTemp could not find the file.
      EXPECT_EQ(std::string(commentFile.name), "./" + names[0]);
    } else {
      EXPECT_EQ(names[0], "$LAMPO.CMT");
    }
    removeTemp(commentFile);
    EXPECT_EQ(commentFile.handle, dos::kNoHandle);
    EXPECT_TRUE(dir.list().empty());
    unsetenv("LAMPO_DOS_VERSION");
    // Leave the row's directory before the object that owns it goes out of scope.
    ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  }
}

TEST_F(FailuresTest, CreateFailuresAreFatal) {
  // Written straight into the record, since no option or archive name is needed to make the
  // creation fail.
  copyPath(newArchiveFile.name, "NODIR/SAVE.$$$");
  Outcome fixed = runIsolated([] { createFixed(newArchiveFile); });
  EXPECT_EQ(fixed.exitCode, 1);
  EXPECT_EQ(fixed.out, "\r\nLAMPO: Can't create: C:NODIR/SAVE.$$$\r\n");
  copyPath(tempDirectory, "NODIR/");
  Outcome unique = runIsolated([] { createTemp(spillFile); });
  EXPECT_EQ(unique.exitCode, 1);
  // The message ends at the directory, as no unique name could be made there.
  EXPECT_EQ(unique.out, "\r\nLAMPO: Can't create: C:NODIR/\r\n");
}

TEST_F(FailuresTest, FatalErrorsRemoveTheTemporaryFilesUnlessReplacing) {
  for (bool replacingSet : {false, true}) {
    SCOPED_TRACE(replacingSet);
    // The names are set in the parent and copied into the child by the fork; the files themselves
    // are created only in the child.
    setTempNames();
    Outcome result = runIsolated([replacingSet] {
      createFixed(newArchiveFile);
      createTemp(commentFile);
      createTemp(crunchOverflowFile);
      createTemp(spillFile);
      // Set once all four files exist, so that the flag alone decides whether fatalExit removes
      // them.
      replacing = replacingSet ? 1 : 0;
      fatalExit("Some", " failure", ".");
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Some failure.\r\n");
    EXPECT_EQ(scratch_.list().size(), replacingSet ? 4u : 0u);
    // With replacing set the files stay, and they would spoil the count of a row that came after.
    for (const std::string& name : scratch_.list()) std::remove(scratch_.file(name).c_str());
  }
}

// breakRoutine returns, so it is called in this process, where its effect on the records can be
// seen. While replacing is set it must leave files and records alone; the second call then still
// finds by the same records what to delete.
TEST_F(FailuresTest, BreakRoutineDeletesByTheRecordsUnlessReplacing) {
  setTempNames();
  createFixed(newArchiveFile);
  createTemp(commentFile);
  replacing = 1;
  breakRoutine();
  EXPECT_EQ(scratch_.list().size(), 2u);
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
  // runIsolated gives a negative number for a child ended by a signal. The handler must therefore
  // clean up and still let SIGINT end the process, not exit with a code.
  EXPECT_EQ(result.exitCode, -SIGINT);
  EXPECT_TRUE(scratch_.list().empty());
}

struct MemoryCase {
  // Paragraphs of 16 bytes left for the three buffers once the LZW table is taken.
  std::uint32_t freeAfterLzw;  // paragraphs
  std::size_t archiveOutput, crunchOutput, inputBlock;
};

TEST_F(FailuresTest, WorkMemoryBufferSizes) {
  const MemoryCase cases[] = {
      {700, 2048, 4096, 4096},    {643, 2048, 4096, 4096},     {771, 4096, 4096, 4096},
      {899, 4096, 6144, 4096},    {1027, 4096, 6144, 6144},    {12000, 63488, 63488, 63488},
      {11907, 63488, 63488, 63488}, {11906, 61440, 63488, 63488},
  };
  // Rows from 643 to 1027 lie 128 paragraphs apart, which is 2048 bytes, and at each step one
  // buffer grows by that much. With 643, the buffers take 10240 bytes, or 640 paragraphs, and one
  // more for the spare room, which leaves 2. At the upper end, 11907 is just enough for all three
  // to reach 63488 bytes, and with 11906 the archive output stays one step lower.
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.freeAfterLzw);
    setenv("LAMPO_FREE_PARAGRAPHS", std::to_string(kLzwTableParagraphs + c.freeAfterLzw).c_str(), 1);
    // Resetting after the variable is set starts the pool at this row's size.
    dos::resetMemoryPool();
    work = WorkMemory{};
    allocateWorkMemory();
    EXPECT_EQ(work.lzwTableSize, kLzwTableParagraphs * 16);
    EXPECT_EQ(work.archiveOutputSize, c.archiveOutput);
    EXPECT_EQ(work.crunchOutputSize, c.crunchOutput);
    EXPECT_EQ(work.inputBlockSize, c.inputBlock);
    // The crunch output block has one paragraph of room behind its capacity.
    std::uint32_t taken = std::uint32_t((c.archiveOutput + c.crunchOutput + c.inputBlock) / 16 + 1);
    EXPECT_EQ(dos::largestFreeParagraphs(), c.freeAfterLzw - taken);
    for (std::uint8_t* block : {work.lzwTable, work.archiveOutput, work.crunchOutput, work.inputBlock}) {
      EXPECT_NE(block, nullptr);
      // The blocks are given back before the next row resets the pool and clears the pointers.
      dos::freeBlock(block);
    }
  }
  unsetenv("LAMPO_FREE_PARAGRAPHS");
  dos::resetMemoryPool();
}

TEST_F(FailuresTest, TooLittleMemoryIsFatal) {
  // 642 is one paragraph less than the smallest amount that works above. 100 paragraphs are 1600
  // bytes, less than the smallest buffers need even without the table.
  for (std::uint32_t pool : {std::uint32_t(kLzwTableParagraphs + 642), std::uint32_t(100)}) {
    SCOPED_TRACE(pool);
    setTempNames();
    Outcome result = runIsolated([pool] {
      // Created before the memory runs out, so that the fatal exit has a file to remove.
      createFixed(newArchiveFile);
      setenv("LAMPO_FREE_PARAGRAPHS", std::to_string(pool).c_str(), 1);
      dos::resetMemoryPool();
      allocateWorkMemory();
    });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Insufficient Memory\r\n");
    EXPECT_TRUE(scratch_.list().empty());
  }
}

TEST_F(FailuresTest, RenameReplacesTheOldArchive) {
  scratch_.write("SAVE.ARC", "old archive");
  makeNewArchive("new archive");
  options.archiveTimeLatest = true;
  // The date is the upper half and the time the lower. 0x5021 holds year 40 counted from 1980,
  // month 1 and day 1; 0x6000 holds hour 12 with no minutes or seconds.
  latestTimeStamp = (std::uint32_t(0x5021) << 16) | 0x6000;  // 2020-01-01 12:00:00
  Outcome result = runIsolated([] { replaceArchive(); });
  EXPECT_EQ(result.exitCode, kReturned);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(scratch_.read("SAVE.ARC"), "new archive");
  EXPECT_FALSE(scratch_.exists("SAVE.$$$"));
  struct stat st;
  ASSERT_EQ(stat("SAVE.ARC", &st), 0);
  EXPECT_EQ(st.st_mtime, dos::fromDosTime(0x5021, 0x6000));
}

TEST_F(FailuresTest, FailedRenameKeepsTheNewArchiveAndSaysWhere) {
  // A directory that is not empty cannot be replaced by renaming a file over it, so the rename is
  // sure to fail.
  scratch_.mkdir("SAVE.ARC");
  scratch_.write("SAVE.ARC/INSIDE", "x");
  makeNewArchive("new archive");
  Outcome result = runIsolated([] { replaceArchive(); });
  EXPECT_EQ(result.exitCode, 1);
  // The kept file is named by its host path, as the user can type it.
  EXPECT_EQ(result.out, "\r\nLAMPO: Can't replace: C:SAVE.ARC - new archive kept as SAVE.$$$\r\n");
  EXPECT_EQ(scratch_.read("SAVE.$$$"), "new archive");
}

// One disk and the two archive sizes on it. The new archive fits if it is no larger than the free
// bytes plus the whole clusters of the old one. With 1025 old bytes in clusters of 1024 that is
// 2048 plus 1024 free, so 3072 fits and 3073 does not.
struct SpaceCase {
  std::size_t oldSize;  // 0: no old archive
  std::uint32_t cluster;
  std::uint32_t freeBytes;
  std::size_t newSize;
  bool fits;
};

class CopyBackTest : public FailuresTest, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(CopyBackTest, DiskSpaceCheck) {
  const SpaceCase& c = GetParam();
  scratch_.mkdir("BUILD");
  const std::string oldContent(c.oldSize, 'o');
  if (c.oldSize > 0) scratch_.write("SAVE.ARC", oldContent);
  // The space check goes by this recorded size, so it must agree with the file written above.
  oldArchiveSize = std::uint32_t(c.oldSize);
  // Both options must be set before makeNewArchive, which derives the name BUILD/SAVE.$$$ from
  // them.
  options.buildElsewhere = true;
  copyPath(options.buildDirectory, "BUILD");
  const std::string newContent(c.newSize, 'n');
  makeNewArchive(newContent);
  EXPECT_STREQ(newArchiveFile.name, "BUILD/SAVE.$$$");
  setenv("LAMPO_DISK_FREE", std::to_string(c.freeBytes).c_str(), 1);
  setenv("LAMPO_CLUSTER_SIZE", std::to_string(c.cluster).c_str(), 1);
  Outcome result = runIsolated([] { replaceArchive(); });
  if (c.fits) {
    EXPECT_EQ(result.exitCode, kReturned);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch_.read("SAVE.ARC"), newContent);
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "\r\nLAMPO: Insufficient disk space for updated archive C:SAVE.ARC\r\n");
    // A refusal comes before anything is written: an old archive keeps its content, and where
    // there was none, none appears.
    EXPECT_EQ(scratch_.exists("SAVE.ARC"), c.oldSize > 0);
    if (c.oldSize > 0) {
      EXPECT_EQ(scratch_.read("SAVE.ARC"), oldContent);
    }
  }
  // This holds either way: the new archive is gone from the build directory after a successful
  // copy, and also after a refusal for lack of space. It is kept only when the copy itself fails.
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
        SpaceCase{0, 512, 0, 512, true}, SpaceCase{0, 512, 0, 513, false}));

// A disk that fills during the copy back leaves the old archive as it was,
// and no partial copy beside it; the message names the kept new archive by
// the host path the user can type (the directory is "build", not "BUILD").
TEST_F(FailuresTest, FailedCopyBackKeepsTheOldArchiveAndSaysWhereTheNewIs) {
  scratch_.mkdir("build");
  options.buildElsewhere = true;
  copyPath(options.buildDirectory, "BUILD");
  const std::string newContent(100000, 'n');
  makeNewArchive(newContent);
  // Plenty of space is reported, so the check lets the copy begin and the failure comes from a
  // write.
  setenv("LAMPO_DISK_FREE", "1000000", 1);
  setenv("LAMPO_CLUSTER_SIZE", "512", 1);
  scratch_.write("SAVE.ARC", "old");
  Outcome result = runIsolated([] {
    // The disk fills during the copy.
    struct rlimit limit = {50000, 50000};
    // The limit of 50000 bytes stops the copy of 100000 about halfway. It is set only in the
    // child, after the new archive was written in full by the parent.
    setrlimit(RLIMIT_FSIZE, &limit);
    // By default SIGXFSZ would end the child at the limit; ignored, it lets the write fail with an
    // error that the archiver can report.
    std::signal(SIGXFSZ, SIG_IGN);
    replaceArchive();
  });
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            "\r\nLAMPO: Disk full file: C:SAVE.ARC - new archive kept as build/SAVE.$$$\r\n");
  EXPECT_EQ(scratch_.read("build/SAVE.$$$"), newContent);
  EXPECT_EQ(scratch_.read("SAVE.ARC"), "old");
  // A partial copy beside the old archive would show up under this name.
  EXPECT_FALSE(scratch_.exists("SAVE.$$$"));
}

}  // namespace
}  // namespace lampo::archiver::test
