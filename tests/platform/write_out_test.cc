// The early writing out of a file: the range asked for, on the caller's
// thread or on the layer's own, and nothing else touched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::ScratchDir;

struct Call {
  dos::FileIdentity file;
  std::uint64_t from = 0;
  std::uint64_t count = 0;
  std::thread::id thread;
  bool operator==(const Call& other) const {
    return file == other.file && from == other.from && count == other.count;
  }
};

void PrintTo(const Call& call, std::ostream* os) {
  *os << "inode " << call.file.inode << " from " << call.from << " count " << call.count;
}

// What the hook saw, and a file whose request it holds until released.
std::mutex seenMutex;
std::condition_variable seenChanged;
std::vector<Call> seen;
dos::FileIdentity heldFile;
bool holding = false;
bool heldEntered = false;

void recordCall(const dos::FileIdentity& file, std::uint64_t from, std::uint64_t count) {
  std::unique_lock lock(seenMutex);
  seen.push_back(Call{file, from, count, std::this_thread::get_id()});
  if (holding && file == heldFile) {
    heldEntered = true;
    seenChanged.notify_all();
    seenChanged.wait(lock, [] { return !holding; });
  }
}

std::vector<Call> takeSeen() {
  dos::waitForWriteOut();
  const std::lock_guard lock(seenMutex);
  std::vector<Call> calls;
  calls.swap(seen);
  return calls;
}

dos::FileIdentity identityOf(const std::string& path) {
  dos::FileIdentity identity;
  EXPECT_TRUE(dos::fileIdentity(path.c_str(), identity));
  return identity;
}

// The descriptors open in this process on a file.
int descriptorsOn(const dos::FileIdentity& file) {
  int found = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* entry = ::readdir(fds)) {
    struct stat st;
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(fds) || ::fstat(fd, &st) != 0) continue;
    if (std::uint64_t(st.st_dev) == file.device && std::uint64_t(st.st_ino) == file.inode) ++found;
  }
  ::closedir(fds);
  return found;
}

int openDescriptors() {
  int count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (const dirent* entry = ::readdir(fds)) count += entry->d_name[0] != '.';
  ::closedir(fds);
  return count;
}

dos::Handle fileOf(const std::string& path, std::size_t size) {
  const dos::Handle h = dos::create(path.c_str());
  EXPECT_NE(h, dos::kNoHandle);
  const std::string bytes(size, 'w');
  EXPECT_EQ(dos::write(h, bytes.data(), bytes.size()), bytes.size());
  return h;
}

class WriteOut : public ::testing::Test {
 protected:
  void SetUp() override {
    takeSeen();
    dos::setWriteOutHook(recordCall);
  }
  void TearDown() override {
    dos::waitForWriteOut();
    dos::setWriteOutHook(nullptr);
    takeSeen();
  }
  ScratchDir dir;
};

// Each range as asked, in order; behind, all on one thread that is not the
// caller's, and the file's bytes as they were written.
TEST_F(WriteOut, StartsTheRangesAskedForInTurnOrOnOneThreadOfItsOwn) {
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind" : "in turn");
    const std::string path = dir.file(behind ? "BEHIND.DAT" : "TURN.DAT");
    const dos::Handle h = fileOf(path, 300000);
    const dos::FileIdentity file = identityOf(path);
    dos::writeOut(h, 0, 131072, behind);
    dos::writeOut(h, 131072, 131072, behind);
    dos::writeOut(h, 262144, 0, behind);  // nothing new: no request
    dos::writeOut(h, 262144, 37856, behind);
    const std::vector<Call> calls = takeSeen();
    EXPECT_EQ(calls, (std::vector<Call>{{file, 0, 131072, {}}, {file, 131072, 131072, {}}, {file, 262144, 37856, {}}}));
    for (const Call& call : calls) {
      if (behind) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
        EXPECT_EQ(call.thread, calls.front().thread);
      } else {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
      }
    }
    dos::close(h);
    EXPECT_EQ(descriptorsOn(file), 0);
    const dos::OpenResult again = dos::openRead(path.c_str());
    std::string back(300001, '\0');
    EXPECT_EQ(dos::read(again.handle, back.data(), back.size()).count, 300000u);
    back.resize(300000);
    EXPECT_EQ(back, std::string(300000, 'w'));
    dos::close(again.handle);
  }
}

// A pipe, the null device and a closed handle: nothing breaks, nothing is
// left open, and a closed handle asks for nothing.
TEST_F(WriteOut, IsHarmlessOnAPipeTheNullDeviceAndAClosedHandle) {
  const int before = openDescriptors();
  for (const bool behind : {false, true}) {
    SCOPED_TRACE(behind ? "behind" : "in turn");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    dos::writeOut(ends[1], 0, 4096, behind);
    ASSERT_EQ(dos::write(ends[1], "pipe", 4), 4u);
    char got[4] = {};
    ASSERT_EQ(dos::read(ends[0], got, sizeof got).count, 4u);
    EXPECT_EQ(std::string(got, 4), "pipe");
    ::close(ends[0]);
    ::close(ends[1]);

    const dos::OpenResult null = dos::openRead("NUL");
    ASSERT_NE(null.handle, dos::kNoHandle);
    dos::writeOut(null.handle, 0, 4096, behind);
    EXPECT_EQ(dos::write(null.handle, "nothing", 7), 7u);
    dos::close(null.handle);

    const dos::Handle closed = fileOf(dir.file("CLOSED.DAT"), 1000);
    dos::close(closed);
    takeSeen();
    dos::writeOut(closed, 0, 1000, behind);
    EXPECT_EQ(takeSeen().size(), 0u);
  }
  // The null device's one descriptor is kept from its first open on.
  EXPECT_LE(openDescriptors(), before + 1);
}

// The handle is closed while its request waits behind another, and its
// number goes to a new file: the request writes out the file it was made
// for, which is closed for good once it is met, and the new file is left
// alone.
TEST_F(WriteOut, AFileClosedRightAfterTheCallIsClosedAndNoOtherIsTouchedOnAnyThread) {
  const dos::Handle first = fileOf(dir.file("FIRST.DAT"), 65536);
  const dos::Handle closing = fileOf(dir.file("CLOSING.DAT"), 65536);
  const dos::FileIdentity firstFile = identityOf(dir.file("FIRST.DAT"));
  const dos::FileIdentity closingFile = identityOf(dir.file("CLOSING.DAT"));
  {
    const std::lock_guard lock(seenMutex);
    heldFile = firstFile;
    holding = true;
    heldEntered = false;
  }
  dos::writeOut(first, 0, 65536, true);
  {
    std::unique_lock lock(seenMutex);
    seenChanged.wait(lock, [] { return heldEntered; });
  }
  dos::writeOut(closing, 0, 65536, true);
  dos::close(closing);
  const dos::Handle reused = fileOf(dir.file("REUSED.DAT"), 65536);
  ASSERT_EQ(reused, closing) << "the number was not given again";
  {
    const std::lock_guard lock(seenMutex);
    holding = false;
  }
  seenChanged.notify_all();
  EXPECT_EQ(takeSeen(), (std::vector<Call>{{firstFile, 0, 65536, {}}, {closingFile, 0, 65536, {}}}));
  EXPECT_EQ(descriptorsOn(closingFile), 0);
  EXPECT_EQ(descriptorsOn(identityOf(dir.file("REUSED.DAT"))), 1);
  dos::close(first);
  dos::close(reused);
}

// A request still in hand when the program ends does not hold the end up.
TEST_F(WriteOut, NeverHoldsUpTheEndOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = dir.file("END.DAT");
  EXPECT_EXIT(
      {
        dos::setWriteOutHook([](const dos::FileIdentity&, std::uint64_t, std::uint64_t) {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        });
        const dos::Handle h = fileOf(path, 4096);
        dos::writeOut(h, 0, 4096, true);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

// A child made by fork has none of its parent's threads: its requests are
// met by a thread of its own.
TEST_F(WriteOut, AChildMadeByForkWritesOutOnAThreadOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a thread made after a fork of a threaded process ends it under the sanitizer";
#endif
  const dos::Handle h = fileOf(dir.file("FORK.DAT"), 8192);
  dos::writeOut(h, 0, 4096, true);
  ASSERT_EQ(takeSeen().size(), 1u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    dos::writeOut(h, 4096, 4096, true);
    _exit(takeSeen().size() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  dos::close(h);
}

}  // namespace
