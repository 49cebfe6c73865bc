/*
 * Checks the file side of the DOS layer against a real host directory: name lookup that ignores
 * case, the several ways to create a file, reading, writing and seeking, devices, rename and
 * remove, time stamps, and whole-file copies. A typical test lays out files through the scratch
 * directory, acts through dos:: calls, then checks the result with the host's own view (dir.read,
 * dir.list, stat). Some tests change process-wide state, such as the umask, environment variables
 * or the current directory, and put it back so that later tests are not affected. Cases that need
 * a file-size limit run in a forked child.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "tests/platform/test_util.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::EnvVar;
using lampo::test::InDirectory;
using lampo::test::Redirect;
using lampo::test::ScratchDir;

// Reads from the handle's current position until a read gives 0 bytes. An error ends the loop just
// as the end of the file does, so callers compare the text they get.
std::string readAll(dos::Handle h) {
  std::string text;
  char buffer[256];
  while (std::size_t n = dos::read(h, buffer, sizeof buffer).count) text.append(buffer, n);
  return text;
}

// True only when the whole text was taken; a short count gives false.
bool writeText(dos::Handle h, const std::string& text) {
  return dos::write(h, text.data(), text.size()) == text.size();
}

// GoogleTest builds a new fixture for each test, so each starts with a scratch directory of its
// own.
class Files : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  ScratchDir dir;
};

TEST_F(Files, OpenFindsTheNameIgnoringCase) {
  dir.write("readme.txt", "hello");
  dos::Handle h = dos::openRead(path("README.TXT").c_str()).handle;
  ASSERT_NE(h, dos::kNoHandle);
  EXPECT_EQ(readAll(h), "hello");
  dos::close(h);
  EXPECT_EQ(dos::openRead(path("MISSING.TXT").c_str()).handle, dos::kNoHandle);
  dir.mkdir("sub");
  EXPECT_EQ(dos::openRead(path("SUB").c_str()).handle, dos::kNoHandle);  // no directories
}

TEST_F(Files, CreateReplacesAnEntryOfAnotherCaseAndKeepsNewNamesAsGiven) {
  dir.write("readme.txt", "old contents");
  // The entry on disk keeps its spelling, readme.txt, and its 12 old bytes must go: without
  // truncation the shorter "new" would leave a tail of them.
  dos::Handle h = dos::create(path("README.TXT").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  ASSERT_TRUE(writeText(h, "new"));
  dos::close(h);
  h = dos::create(path("New.Txt").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"New.Txt", "readme.txt"}));
  EXPECT_EQ(dir.read("readme.txt"), "new");
}

TEST_F(Files, CreatedFilesCanBeReadBackAndHonourTheUmask) {
  // A umask of 027 takes write permission from the group and everything from others, which gives
  // the 0640 checked below. It belongs to the whole process, so it is put back right after the
  // create.
  mode_t old = ::umask(027);
  dos::Handle h = dos::create(path("T.$$$").c_str());
  ::umask(old);
  ASSERT_NE(h, dos::kNoHandle);
  ASSERT_TRUE(writeText(h, "abc"));
  // Going back to 0 on the same handle shows that create opens the file for reading as well as
  // writing.
  ASSERT_EQ(dos::seek(h, 0, 0), 0);
  EXPECT_EQ(readAll(h), "abc");
  dos::close(h);
  struct stat st;
  ASSERT_EQ(::stat(path("T.$$$").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Files, CreateReplacesASymbolicLinkInsteadOfWritingThroughIt) {
  dir.write("target", "precious");
  ASSERT_EQ(::symlink(path("target").c_str(), path("LINK.$$$").c_str()), 0);
  dos::Handle h = dos::create(path("LINK.$$$").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  ASSERT_TRUE(writeText(h, "temp"));
  dos::close(h);
  EXPECT_EQ(dir.read("target"), "precious");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(::lstat(path("LINK.$$$").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(dir.read("LINK.$$$"), "temp");
}

// A path's stamp is the one an open of it gives: through a symbolic link,
// its target's, so that a check before a delete agrees with the read.
TEST_F(Files, StampOfAPathIsThatOfTheFileAnOpenReads) {
  dir.write("target", "bytes");
  ASSERT_EQ(::symlink("target", path("LINK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("missing", path("DANGLING.TXT").c_str()), 0);
  for (const char* name : {"TARGET", "LINK.TXT"}) {
    SCOPED_TRACE(name);
    dos::Handle h = dos::openRead(path(name).c_str()).handle;
    ASSERT_NE(h, dos::kNoHandle);
    dos::FileStamp opened, named;
    EXPECT_TRUE(dos::fileStamp(h, opened));
    dos::close(h);
    EXPECT_TRUE(dos::fileStamp(path(name).c_str(), named));
    EXPECT_EQ(named, opened);
    // Five is the length of "bytes". A stamp of the link itself would show 6, the length of its
    // target's name.
    EXPECT_EQ(named.size, 5);
  }
  dos::FileStamp none;
  // The link exists, but there is no file behind it that an open could read, so there is no stamp.
  EXPECT_FALSE(dos::fileStamp(path("DANGLING.TXT").c_str(), none));
}

TEST_F(Files, CreateNewFailsWhenTheNameExistsInAnyCase) {
  dir.write("exists.txt", "x");
  // Preset so that the check after the call shows createNew itself resetting the handle when it
  // refuses.
  dos::Handle h = 7;
  EXPECT_EQ(dos::createNew(path("EXISTS.TXT").c_str(), h), dos::CreateResult::Exists);
  EXPECT_EQ(h, dos::kNoHandle);
  EXPECT_EQ(dir.read("exists.txt"), "x");
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("DANGLING").c_str()), 0);
  EXPECT_EQ(dos::createNew(path("DANGLING").c_str(), h), dos::CreateResult::Exists);
  // A create that followed the dangling link would have made this file.
  EXPECT_FALSE(dir.exists("nowhere"));
  // Failed differs from Exists: the name is not taken, but the file cannot be made because its
  // directory is missing.
  EXPECT_EQ(dos::createNew(path("NOSUCH/FRESH.TXT").c_str(), h), dos::CreateResult::Failed);
  ASSERT_EQ(dos::createNew(path("FRESH.TXT").c_str(), h), dos::CreateResult::Created);
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  EXPECT_TRUE(dir.exists("FRESH.TXT"));
}

// The quick create makes a file only where no search, nor a look for a
// symbolic link, would find anything at the name; a name it cannot answer
// for is left to the caller. Made files take the name as given, in the
// directory the path resolves to.
TEST_F(Files, CreateWhereAbsentMakesOnlyWhatNoSearchWouldFind) {
  dir.write("exists.txt", "x");
  dir.write("README.", "r");
  dir.mkdir("sub");
  dir.write("sub/inner.txt", "i");
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("DANGLING").c_str()), 0);
  // Maps drive B: to the sub directory, so B:DRIVE.TXT must end up there.
  EnvVar drive("LAMPO_DRIVE_B", (dir.path() + "/sub").c_str());
  // README is refused because of "README." on disk: in DOS terms an empty extension is the same as
  // none. The wildcard, the device name and the path through a missing directory are the names
  // left to the caller.
  const struct {
    std::string path;
    const char* made;  // the host path made, relative to the directory; nullptr: none
  } cases[] = {
      {path("EXISTS.TXT"), nullptr},     {path("README"), nullptr},
      {path("DANGLING"), nullptr},       {path("SUB"), nullptr},
      {path("FRE*.TXT"), nullptr},       {path("nul"), nullptr},
      {path("NOSUCH/FRESH.TXT"), nullptr}, {path("SUB/INNER.TXT"), nullptr},
      {path("FRESH.TXT"), "FRESH.TXT"},  {path("SUB/New.Txt"), "sub/New.Txt"},
      {"HERE.TXT", "HERE.TXT"},          {"B:DRIVE.TXT", "sub/DRIVE.TXT"},
  };
  // HERE.TXT has no directory part, so the scratch directory must be the current one.
  InDirectory in(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Both listings are taken before the call, so that a refusal can be shown to leave no new
    // entry behind in either place.
    const std::vector<std::string> before = dir.list(), beforeSub = dir.list("sub");
    const dos::Handle h = dos::createWhereAbsent(c.path.c_str());
    EXPECT_EQ(h != dos::kNoHandle, c.made != nullptr);
    if (h != dos::kNoHandle) {
      EXPECT_TRUE(writeText(h, "made"));
      dos::close(h);
    }
    if (c.made == nullptr) {
      EXPECT_EQ(dir.list(), before);
      EXPECT_EQ(dir.list("sub"), beforeSub);
    } else {
      EXPECT_EQ(dir.read(c.made), "made");
    }
  }
  EXPECT_EQ(dir.read("exists.txt"), "x");
  EXPECT_EQ(dir.read("README."), "r");
  EXPECT_EQ(dir.read("sub/inner.txt"), "i");
  EXPECT_FALSE(dir.exists("nowhere"));
}

// What the layer read of a directory may say a name is absent while
// another program has made it (here the directory's times never move):
// create new still refuses it, and the next lookup finds it.
TEST_F(Files, CreateNewFindsWhatAnotherProgramMadeSinceTheRead) {
  // With a tick this large, changes in the directory's times cannot be told apart, so what the
  // next search reads can go on being used after it is out of date.
  dos::setTimeStampTick(std::int64_t{1} << 62);
  dir.write("seen.txt", "");
  dos::FindData found;
  ASSERT_FALSE(dos::findFirst(path("LATE.TXT").c_str(), 0, found));
  dir.write("LATE.TXT", "theirs");
  // A miss here, with the file already on disk, proves that the lookup is working from its old
  // reading. If the file is found, the situation could not be set up and the test is skipped.
  const bool stale = !dos::findFirst(path("LATE.TXT").c_str(), 0, found);
  dos::Handle h = dos::kNoHandle;
  const dos::CreateResult made = dos::createNew(path("LATE.TXT").c_str(), h);
  const bool foundAfter = dos::findFirst(path("LATE.TXT").c_str(), 0, found);
  // Results are gathered in variables and the tick is put back before they are judged, because
  // GTEST_SKIP and a failed ASSERT leave the test at once.
  dos::setTimeStampTick(1);
  if (!stale) GTEST_SKIP() << "the directory's size shows every new entry";
  EXPECT_EQ(made, dos::CreateResult::Exists);
  EXPECT_EQ(h, dos::kNoHandle);
  EXPECT_EQ(dir.read("LATE.TXT"), "theirs");
  EXPECT_TRUE(foundAfter);
}

TEST_F(Files, CreateUniqueAppendsEightHexDigits) {
  dir.mkdir("tmp");
  // A directory path, a bare drive and an empty prefix. The last two resolve to the current
  // directory, which is why the loop enters tmp.
  for (std::string prefix : {dir.path() + "/TMP/", std::string("C:"), std::string()}) {
    InDirectory in(path("tmp"));
    std::string name = prefix;
    dos::Handle h = dos::createUnique(name);
    ASSERT_NE(h, dos::kNoHandle) << prefix;
    // The name is extended in place: the prefix stays and eight digits follow, so the empty prefix
    // gives a name of exactly 8 characters.
    ASSERT_EQ(name.size(), prefix.size() + 8) << name;
    EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0);
    for (char c : name.substr(prefix.size())) {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(static_cast<unsigned char>(c))) << name;
    }
    EXPECT_TRUE(writeText(h, "t"));
    dos::close(h);
    EXPECT_TRUE(dir.exists("tmp/" + name.substr(prefix.size()))) << name;
  }
  // On failure the caller's string must come back unchanged, with no digits appended.
  std::string missing = dir.path() + "/NOSUCH/";
  EXPECT_EQ(dos::createUnique(missing), dos::kNoHandle);
  EXPECT_EQ(missing, dir.path() + "/NOSUCH/");
}

TEST_F(Files, CreateUniqueNeverOpensThroughASymbolicLink) {
  // Learn the first name of a fixed sequence, then put a link in its place.
  dos::seedUniqueNames(12345);
  std::string first = dir.path() + "/";
  dos::Handle h = dos::createUnique(first);
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  ASSERT_EQ(::unlink(first.c_str()), 0);
  dir.write("victim", "precious");
  ASSERT_EQ(::symlink(path("victim").c_str(), first.c_str()), 0);

  // The same seed yields the same first candidate, which the link now occupies. The call has to
  // pass over it and go on to another name.
  dos::seedUniqueNames(12345);
  std::string second = dir.path() + "/";
  h = dos::createUnique(second);
  ASSERT_NE(h, dos::kNoHandle);
  EXPECT_NE(second, first);
  EXPECT_TRUE(writeText(h, "temp"));
  dos::close(h);
  EXPECT_EQ(dir.read("victim"), "precious");
}

TEST_F(Files, ReadSeekAndEnd) {
  dir.write("data", "0123456789");
  dos::Handle h = dos::openRead(path("DATA").c_str()).handle;
  ASSERT_NE(h, dos::kNoHandle);
  char buffer[16];
  // The third argument is the origin: 0 the start, 1 the current position, 2 the end; the result
  // is the new offset from the start. In these 10 bytes, 4 from the start and then 2 onward gives
  // 6, so the read gets the last four, and -3 from the end gives 7.
  EXPECT_EQ(dos::seek(h, 0, 2), 10);
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 0u);
  EXPECT_EQ(dos::seek(h, 4, 0), 4);
  EXPECT_EQ(dos::seek(h, 2, 1), 6);
  ASSERT_EQ(dos::read(h, buffer, sizeof buffer).count, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(dos::seek(h, -3, 2), 7);
  EXPECT_LT(dos::seek(h, -11, 2), 0);  // before byte 0
  dos::close(h);
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 0u);  // closed handle: an error
}

// Whichever way the open finds the file, it is the one the name resolves
// to: the exact name first, then another case (the first in byte order);
// what stands at the exact name is never passed over for another case.
TEST_F(Files, OpenReadsWhatTheNameResolvesTo) {
  // Several names here differ only in case, so the host's file system has to tell case apart for
  // this layout to exist.
  dir.write("readme.txt", "lower");
  dir.write("BOTH.TXT", "upper");
  dir.write("both.txt", "lower");
  ASSERT_EQ(symlink("nowhere", path("LINK.TXT").c_str()), 0);
  dir.write("link.txt", "lower");
  dir.mkdir("DATA");
  dir.write("data", "lower");
  ASSERT_EQ(mkfifo(path("PIPE").c_str(), 0600), 0);
  dir.write("pipe", "lower");
  dir.mkdir("sub");
  dir.write("sub/inner.txt", "inner");
  // A real file with a device's name. The device wins in any directory, so the case below expects
  // empty text and not "a file".
  dir.write("sub/NUL", "a file");
  dir.write("FILE", "regular");
  // FILE is the exact match for the first part of FILE/X.TXT and is a regular file, so that path
  // is Missing although file/X.TXT exists.
  dir.mkdir("file");
  dir.write("file/X.TXT", "in the directory");
  dir.mkdir("drive");
  dir.write("drive/F.TXT", "on the drive");
  // This host file lies in the current directory under the very text of a drive path. The drive
  // reading must win, giving "on the drive".
  dir.write("X:F.TXT", "named like a drive");
  const EnvVar drive("LAMPO_DRIVE_X", path("drive").c_str());
  const InDirectory here(dir.path());
  // Both.Txt matches neither entry exactly, so byte order decides: 'B' (0x42) sorts before 'b'
  // (0x62) and BOTH.TXT is read.
  const struct {
    const char* name;
    dos::OpenError error;
    const char* text;
  } cases[] = {
      {"README.TXT", dos::OpenError::None, "lower"},
      {"BOTH.TXT", dos::OpenError::None, "upper"},
      {"Both.Txt", dos::OpenError::None, "upper"},
      {"both.txt", dos::OpenError::None, "lower"},
      {"LINK.TXT", dos::OpenError::Missing, ""},  // dangling, though link.txt exists
      {"DATA", dos::OpenError::Refused, ""},      // a directory, though data is a file
      {"PIPE", dos::OpenError::Refused, ""},      // a FIFO: no hang
      {"pipe", dos::OpenError::None, "lower"},
      {"SUB/INNER.TXT", dos::OpenError::None, "inner"},
      {"./sub//inner.txt", dos::OpenError::None, "inner"},
      {"sub/NUL", dos::OpenError::None, ""},  // the null device
      {"FILE/X.TXT", dos::OpenError::Missing, ""},
      {"X:F.TXT", dos::OpenError::None, "on the drive"},
      {"/dev/null", dos::OpenError::None, ""},
      {"MISSING", dos::OpenError::Missing, ""},
      {"", dos::OpenError::Missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const dos::OpenResult opened = dos::openRead(c.name);
    EXPECT_EQ(opened.error, c.error);
    // Handle and error must agree: there is no handle exactly when an error is given.
    EXPECT_EQ(opened.handle == dos::kNoHandle, c.error != dos::OpenError::None);
    if (opened.handle == dos::kNoHandle) continue;
    EXPECT_EQ(readAll(opened.handle), c.text);
    dos::close(opened.handle);
  }
}

// Until a file just opened is read or moved, its time is the one its open
// saw; then the file's own again.
TEST_F(Files, TimeOfAFileJustOpenedIsTheOnesItsOpenSaw) {
  EnvVar tz("TZ", "UTC");
  dir.write("A.DAT", "0123456789");
  dir.setTime("A.DAT", 600000000);
  std::uint16_t openedDate = 0, openedTime = 0, laterDate = 0, laterTime = 0, date = 0, time = 0;
  dos::toDosTime(600000000, openedDate, openedTime);
  dos::toDosTime(700000000, laterDate, laterTime);
  for (const bool byRead : {true, false}) {
    SCOPED_TRACE(byRead ? "read" : "moved");
    dir.setTime("A.DAT", 600000000);
    const dos::Handle h = dos::openRead(path("A.DAT").c_str()).handle;
    ASSERT_NE(h, dos::kNoHandle);
    // Changed by name while the handle is open. The first query must still give the time of the
    // open, 600000000; the one after a read or seek must give 700000000.
    dir.setTime("A.DAT", 700000000);
    ASSERT_TRUE(dos::getFileTime(h, date, time));
    EXPECT_EQ(date, openedDate);
    EXPECT_EQ(time, openedTime);
    char c;
    if (byRead) {
      ASSERT_EQ(dos::read(h, &c, 1).count, 1u);
    } else {
      // This seek goes to where the pointer already stands, yet it counts as a move and ends the
      // use of the opening time.
      ASSERT_EQ(dos::seek(h, 0, 0), 0);
    }
    ASSERT_TRUE(dos::getFileTime(h, date, time));
    EXPECT_EQ(date, laterDate);
    EXPECT_EQ(time, laterTime);
    dos::close(h);
  }
}

// A short read of a regular file is its end as it was; what is appended
// after it is read by the next read.
TEST_F(Files, AFileThatGrowsBetweenReadsIsReadToItsNewEnd) {
  dir.write("GROWS", std::string(50, 'a'));
  const dos::Handle h = dos::openRead(path("GROWS").c_str()).handle;
  ASSERT_NE(h, dos::kNoHandle);
  char buffer[100];
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 50u);
  {
    // Appended through stdio, so the layer is not told of the growth. fclose flushes the 30 bytes
    // into the file before the next read.
    std::FILE* out = std::fopen(path("GROWS").c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fputs(std::string(30, 'b').c_str(), out);
    std::fclose(out);
  }
  // The end met by the first read must not be remembered: the pointer stands at 50, the next read
  // gets bytes 50 to 79, and the one after gets 0.
  const dos::ReadResult more = dos::read(h, buffer, sizeof buffer);
  EXPECT_EQ(more.count, 30u);
  EXPECT_FALSE(more.failed);
  EXPECT_EQ(std::string(buffer, 30), std::string(30, 'b'));
  EXPECT_EQ(dos::read(h, buffer, sizeof buffer).count, 0u);
  dos::close(h);
}

// A pipe is read on until the count or its end: a short count means the end.
TEST_F(Files, APipeIsReadOnUntilTheCountOrItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pauses split the data into three arrivals. The read of 4 has to join "ab" and "cd"; the
  // read of 8 gets "e" and returns only because the writer then closes its end.
  std::thread writer([&] {
    EXPECT_EQ(::write(fds[1], "ab", 2), 2);
    ::usleep(20000);
    EXPECT_EQ(::write(fds[1], "cd", 2), 2);
    ::usleep(20000);
    EXPECT_EQ(::write(fds[1], "e", 1), 1);
    ::close(fds[1]);
  });
  char buffer[8];
  // A plain host descriptor is passed as the handle here.
  const dos::ReadResult first = dos::read(fds[0], buffer, 4);
  EXPECT_EQ(first.count, 4u);
  EXPECT_EQ(std::string(buffer, first.count), "abcd");
  const dos::ReadResult rest = dos::read(fds[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, rest.count), "e");
  writer.join();
  ::close(fds[0]);
}

TEST_F(Files, NulSwallowsWritesAndReadsEmpty) {
  dos::Handle h = dos::create("NUL");
  ASSERT_NE(h, dos::kNoHandle);
  EXPECT_EQ(dos::write(h, "hello", 5), 5u);
  // The null device accepts a time and reports success. The date word is 1990-01-01: year 10
  // counted from 1980, month 1, day 1.
  EXPECT_TRUE(dos::setFileTime(h, (10 << 9) | (1 << 5) | 1, 0));
  dos::close(h);
  h = dos::openRead("nul").handle;
  ASSERT_NE(h, dos::kNoHandle);
  char c;
  EXPECT_EQ(dos::read(h, &c, 1).count, 0u);
  dos::close(h);
}

TEST_F(Files, WriteToAFullDiskIsShort) {
  // On Linux each write to /dev/full fails with ENOSPC, so the count is 0 without a disk having to
  // be filled.
  dos::Handle h = dos::openReadWrite("/dev/full");
  ASSERT_NE(h, dos::kNoHandle);
  EXPECT_EQ(dos::write(h, "abcdef", 6), 0u);
  dos::close(h);
}

// What `write` gives, run in a child under a file-size limit of 1000 bytes
// (SIGXFSZ ignored, as the programs ignore it).
std::size_t writtenUnderFileLimit(const std::function<std::size_t()>& write) {
  // The child has its own copy of memory, so its count comes back through a pipe. SIZE_MAX reports
  // a failure of the helper itself and matches no count the tests expect.
  int fds[2];
  if (::pipe(fds) != 0) return SIZE_MAX;
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are lowered. An unprivileged process cannot raise the hard
    // one again, so this must happen in the child and not in the test program.
    const struct rlimit limit = {1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::size_t written = write();
    // _exit ends the child without the test program's exit handlers or a second flush of buffered
    // output it inherited.
    if (::write(fds[1], &written, sizeof written) != ssize_t(sizeof written)) ::_exit(1);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::size_t written = SIZE_MAX;
  // The parent's own write end is closed by now, so a child that dies early shows up as end of
  // file here instead of a read that waits forever.
  if (child < 0 || ::read(fds[0], &written, sizeof written) != ssize_t(sizeof written)) written = SIZE_MAX;
  ::close(fds[0]);
  int status = 0;
  // Reaps the child so that it does not remain as a zombie.
  if (child > 0) ::waitpid(child, &status, 0);
  return written;
}

TEST_F(Files, WriteBeyondTheFileSizeLimitIsShort) {
  EXPECT_EQ(writtenUnderFileLimit([this] {
              const dos::Handle h = dos::create(path("BIG").c_str());
              // Five times the limit: the first 1000 bytes fit, and the count must say so rather
              // than report nothing written.
              const std::string block(5000, 'x');
              return h == dos::kNoHandle ? 0 : dos::write(h, block.data(), block.size());
            }),
            1000u);
}

// A worker's file for bytes set aside: no name in its directory, bytes
// written and read back where asked, the file pointer left alone, and past
// the file-size limit a short count.
TEST_F(Files, UnnamedFileHasNoNameAndReadsBackByPosition) {
  dir.write("KEPT", "k");
  const dos::Handle h = dos::createUnnamedFile(dir.path());
  ASSERT_NE(h, dos::kNoHandle);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"KEPT"});
  // Written out of order: "world" goes to offset 6 first, and "hello " then fills the six bytes
  // before it.
  EXPECT_EQ(dos::writeAt(h, "world", 5, 6), 5u);
  EXPECT_EQ(dos::writeAt(h, "hello ", 6, 0), 6u);
  // Moving by 0 from the current position just reports it: still 0 after 11 bytes written by
  // position.
  EXPECT_EQ(dos::seek(h, 0, 1), 0);
  char back[16] = {};
  // Asks for 16 bytes where 11 exist: a short count at the end is not a failure.
  const dos::ReadResult all = dos::readAt(h, back, sizeof back, 0);
  EXPECT_EQ(all.count, 11u);
  EXPECT_FALSE(all.failed);
  EXPECT_EQ(std::string(back, 11), "hello world");
  // In "hello world" offset 8 is the 'r', so three bytes give "rld"; offset 11 is the end and
  // gives none.
  EXPECT_EQ(dos::readAt(h, back, 3, 8).count, 3u);
  EXPECT_EQ(std::string(back, 3), "rld");
  EXPECT_EQ(dos::readAt(h, back, 3, 11).count, 0u);
  dos::close(h);
  EXPECT_EQ(dos::createUnnamedFile(path("MISSING")), dos::kNoHandle);

  EXPECT_EQ(writtenUnderFileLimit([this] {
              const dos::Handle f = dos::createUnnamedFile(dir.path());
              const std::string block(5000, 'x');
              // The limit applies to the offset in the file, not to the count: starting at 500,
              // only 500 bytes remain below 1000.
              return f == dos::kNoHandle ? 0 : dos::writeAt(f, block.data(), block.size(), 500);
            }),
            500u);
}

TEST_F(Files, StandardOutputAndPrinterAreHandles) {
  std::string capture = path("out");
  int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    Redirect out(1, fd);
    EXPECT_EQ(dos::write(dos::kStdOut, "ab", 2), 2u);
    dos::displayChar('c');
    dos::close(dos::kStdOut);  // stays open for later messages
    EXPECT_EQ(dos::write(dos::kStdOut, "d", 1), 1u);
    // Standard output is held back in blocks, so it has to be flushed before the file is compared.
    // The order "abcd" also shows that write and displayChar share one stream.
    EXPECT_TRUE(dos::flushConsole());
  }
  ::close(fd);
  EXPECT_EQ(dir.read("out"), "abcd");

  dir.write("printer", "before|");
  EnvVar printer("LAMPO_PRINTER", path("printer").c_str());
  // Closed first so that openPrinter starts afresh with the LAMPO_PRINTER set just above.
  dos::close(dos::kPrinter);
  ASSERT_TRUE(dos::openPrinter());
  EXPECT_EQ(dos::write(dos::kPrinter, "AB", 2), 2u);
  EXPECT_TRUE(dos::printerChar('C'));
  dos::close(dos::kPrinter);
  // The text already in the file stays in front: printer output is appended, not written over it.
  EXPECT_EQ(dir.read("printer"), "before|ABC");
}

TEST_F(Files, APrinterThatCannotBeOpenedIsReported) {
  EnvVar printer("LAMPO_PRINTER", path("missing/dir/prn").c_str());
  dos::close(dos::kPrinter);
  EXPECT_FALSE(dos::openPrinter());
  EXPECT_EQ(dos::write(dos::kPrinter, "A", 1), 0u);
  dos::close(dos::kPrinter);
}

TEST_F(Files, RemoveAndRenameResolveNames) {
  dir.write("old.arc", "old");
  dir.write("new.$$$", "new");
  dir.write("gone.txt", "g");
  EXPECT_TRUE(dos::remove(path("GONE.TXT").c_str()));
  EXPECT_FALSE(dos::remove(path("GONE.TXT").c_str()));
  // The target exists under another case: it is replaced, not joined by a
  // second entry.
  EXPECT_TRUE(dos::rename(path("NEW.$$$").c_str(), path("OLD.ARC").c_str()));
  // The target's spelling survives with the source's contents, and the source's entry is gone, so
  // the rename below has nothing to move.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"old.arc"});
  EXPECT_EQ(dir.read("old.arc"), "new");
  EXPECT_FALSE(dos::rename(path("NEW.$$$").c_str(), path("X").c_str()));
}

TEST_F(Files, MakeDirectoryMakesOneLevelUnderTheNameAsGiven) {
  dos::FindData found;
  dir.write("file.txt", "f");
  ASSERT_TRUE(dos::findFirst(path("*.*").c_str(), dos::kDirectory, found));  // the directory is read
  EXPECT_TRUE(dos::makeDirectory(path("Out/").c_str()));
  // The lookup knows the new entry at once: a file made through another case
  // of the name goes into it.
  const dos::Handle h = dos::create(path("OUT/A.TXT").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  dos::close(h);
  EXPECT_EQ(dir.list("Out"), std::vector<std::string>{"A.TXT"});
  EXPECT_TRUE(dos::makeDirectory(path("out/sub").c_str()));
  EXPECT_EQ(dir.list("Out"), (std::vector<std::string>{"A.TXT", "sub"}));
  // In turn: a directory under another case, an existing subdirectory, a plain file, a path whose
  // parent is missing, and a device name. The listing afterwards shows that none of them left an
  // entry.
  for (const char* taken : {"OUT", "out/SUB/", "FILE.TXT", "missing/sub", "NUL"}) {
    EXPECT_FALSE(dos::makeDirectory(path(taken).c_str())) << taken;
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out", "file.txt"}));
}

// ---- DOS date and time --------------------------------------------------------

std::uint16_t dosDate(int year, int month, int day) {
  // The year since 1980 sits from bit 9 up, the month in bits 5 to 8, the day in bits 0 to 4.
  // 1995-07-14 is 15 * 512 + 7 * 32 + 14 = 7918. A year before 1980 does not fit.
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are kept in units of two, so an odd second is lost: 45 and 44 pack alike. 09:30:42 is 9
// * 2048 + 30 * 32 + 21 = 19413.
std::uint16_t dosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST(DosTime, ConvertsClampsAndRoundsSeconds) {
  // The conversion works in local time, so the zone is fixed to keep the table independent of the
  // machine.
  EnvVar tz("TZ", "UTC");
  struct Case {
    std::int64_t seconds;
    int year, month, day, hour, minute, second;
  };
  // Seven bits of year reach 1980 + 127 = 2107, which sets the upper clamp. The last time that can
  // be held ends in 58 because seconds go in twos.
  const Case cases[] = {
      {0, 1980, 1, 1, 0, 0, 0},                // before 1980: clamped
      {-86400, 1980, 1, 1, 0, 0, 0},
      {315532799, 1980, 1, 1, 0, 0, 0},        // 1979-12-31 23:59:59
      {315532800, 1980, 1, 1, 0, 0, 0},
      {315532803, 1980, 1, 1, 0, 0, 2},        // odd seconds round down
      {1709214331, 2024, 2, 29, 13, 45, 30},   // 2024-02-29 13:45:31
      {4354819199, 2107, 12, 31, 23, 59, 58},  // 2107-12-31 23:59:59
      {4354819200, 2107, 12, 31, 23, 59, 58},  // 2108: clamped
      {std::int64_t{1} << 40, 2107, 12, 31, 23, 59, 58},
  };
  for (const Case& c : cases) {
    std::uint16_t date = 0, time = 0;
    dos::toDosTime(c.seconds, date, time);
    EXPECT_EQ(date, dosDate(c.year, c.month, c.day)) << c.seconds;
    EXPECT_EQ(time, dosTime(c.hour, c.minute, c.second)) << c.seconds;
  }
}

TEST(DosTime, IsLocalTime) {
  // EST5 is five hours behind UTC, so local midnight on 1980-01-01 is 315532800 + 5 * 3600 =
  // 315550800. The way back must give the same number.
  EnvVar tz("TZ", "EST5");
  std::uint16_t date = 0, time = 0;
  dos::toDosTime(315550800, date, time);  // 1980-01-01 05:00 UTC
  EXPECT_EQ(date, dosDate(1980, 1, 1));
  EXPECT_EQ(time, dosTime(0, 0, 0));
  EXPECT_EQ(dos::fromDosTime(dosDate(1980, 1, 1), dosTime(0, 0, 0)), 315550800);
}

TEST_F(Files, SetFileTimeRoundTrips) {
  EnvVar tz("TZ", "UTC");
  dos::Handle h = dos::create(path("STAMPED").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  const std::uint16_t date = dosDate(1995, 7, 14);
  // An even second, so the round trip loses nothing.
  const std::uint16_t time = dosTime(9, 30, 42);
  ASSERT_TRUE(dos::setFileTime(h, date, time));
  std::uint16_t gotDate = 0, gotTime = 0;
  ASSERT_TRUE(dos::getFileTime(h, gotDate, gotTime));
  EXPECT_EQ(gotDate, date);
  EXPECT_EQ(gotTime, time);
  dos::close(h);
  struct stat st;
  ASSERT_EQ(::stat(path("STAMPED").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 805714242);  // 1995-07-14 09:30:42 UTC
  // The access time is set along with the modification time.
  EXPECT_EQ(st.st_atime, 805714242);
}

TEST_F(Files, GetFileTimeClampsOldFiles) {
  EnvVar tz("TZ", "UTC");
  dir.write("old", "x");
  dir.setTime("old", 86400 * 365);  // 1971
  dos::Handle h = dos::openRead(path("OLD").c_str()).handle;
  ASSERT_NE(h, dos::kNoHandle);
  std::uint16_t date = 0, time = 0;
  ASSERT_TRUE(dos::getFileTime(h, date, time));
  // The host file really carries 1971-01-01; the clamp applies only to the DOS form that is
  // reported.
  EXPECT_EQ(date, dosDate(1980, 1, 1));
  EXPECT_EQ(time, 0);
  dos::close(h);
}

// ---- Whole copies for worker threads ----

struct Copied {
  bool ok = false;
  std::string bytes;
  // The size given to the room callback; it stays 0 when the copy fails before asking.
  std::size_t roomAsked = 0;
  dos::FileCopy copy;
};

// Runs dos::copyWholeFile with two callbacks: one is told the size and may refuse it, the other
// gathers the bytes, in however many pieces they come. They go into the result only on success, so
// a failed copy hands no partial data to a test.
Copied copyWhole(const std::string& hostPath, bool giveRoom = true) {
  Copied c;
  std::string buffer;
  c.ok = dos::copyWholeFile(
      hostPath, c.copy,
      [&](std::size_t size) {
        c.roomAsked = size;
        return giveRoom;
      },
      [&](const std::uint8_t* bytes, std::size_t count) {
        buffer.append(reinterpret_cast<const char*>(bytes), count);
        return true;
      });
  if (c.ok) c.bytes = buffer;
  return c;
}

TEST_F(Files, CopyWholeFileReadsTheBytesAndTimesOfTheOpenFile) {
  // 12 + 70000 bytes; the CR LF must come through unchanged.
  const std::string data = "whole file\r\n" + std::string(70000, 'x');
  dir.write("A.DAT", data);
  dir.setTime("A.DAT", 600000000);
  const Copied c = copyWhole(path("A.DAT"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.bytes, data);
  EXPECT_EQ(c.roomAsked, data.size());
  // An ordinary open supplies the expected date and time, so the copy is held to what a reader of
  // the file would see.
  const dos::Handle h = dos::openRead(path("A.DAT").c_str()).handle;
  std::uint16_t date = 0, time = 0;
  ASSERT_TRUE(dos::getFileTime(h, date, time));
  dos::close(h);
  EXPECT_EQ(c.copy.date, date);
  EXPECT_EQ(c.copy.time, time);

  dir.write("EMPTY", "");
  // An empty file is a success with no bytes, which callers must be able to tell from a failure.
  const Copied empty = copyWhole(path("EMPTY"));
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.copy.size, 0u);
}

TEST_F(Files, CopyWholeFileTakesOnlyRegularFilesItIsGivenRoomFor) {
  dir.write("A.DAT", "data");
  dir.mkdir("SUB");
  // Nothing has this FIFO open for writing, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
  // The file itself would do; only the refused room stops the copy.
  EXPECT_FALSE(copyWhole(path("A.DAT"), false).ok);
  EXPECT_FALSE(copyWhole(path("MISSING")).ok);
  EXPECT_FALSE(copyWhole(path("SUB")).ok);
  EXPECT_FALSE(copyWhole(path("FIFO")).ok);  // and does not hang
  EXPECT_FALSE(copyWhole("/dev/null").ok);
}

}  // namespace
