/*
 * Checks how DOS file attributes are read from and stored on host files. The fixture's helpers
 * give the two views the tests compare: the attribute byte from dos::getAttributes and the
 * permission bits from stat. A test writes a file, changes it through dos::setAttributes or
 * straight through the host, and reads it back. Some names are passed in another case than the one
 * on disk, so lookup that ignores case is exercised too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>

#include <string>

#include "platform/dos.h"
#include "tests/support/run_program.h"

namespace {

using lampo::test::ScratchDir;

class Attributes : public ::testing::Test {
 protected:
  std::uint8_t attributesOf(const std::string& name) {
    // Preset to 0xFF so that a failed call cannot pass for a file without attributes.
    std::uint8_t attributes = 0xFF;
    EXPECT_TRUE(dos::getAttributes(dir.file(name).c_str(), attributes)) << name;
    return attributes;
  }
  mode_t modeOf(const std::string& name) {
    struct stat st;
    EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  ScratchDir dir;
};

TEST_F(Attributes, PlainFilesDirectoriesAndDotNames) {
  dir.write("plain.txt", "");
  dir.write(".profile", "");
  dir.mkdir("Sub");
  EXPECT_EQ(attributesOf("plain.txt"), dos::kArchive);  // never cleared: set
  EXPECT_EQ(attributesOf(".profile"), dos::kHidden | dos::kArchive);
  EXPECT_EQ(attributesOf("SUB"), dos::kDirectory);
  std::uint8_t attributes = 0;
  EXPECT_FALSE(dos::getAttributes(dir.file("missing").c_str(), attributes));
  EXPECT_FALSE(dos::setAttributes(dir.file("missing").c_str(), 0));
}

TEST_F(Attributes, ReadOnlyIsTheOwnersWritePermission) {
  dir.write("file", "");
  ASSERT_EQ(::chmod(dir.file("file").c_str(), 0664), 0);
  ASSERT_TRUE(dos::setAttributes(dir.file("FILE").c_str(), dos::kReadOnly | dos::kArchive));
  // The write bits of group and owner both go: 0664 becomes 0444. Clearing read-only below gives
  // back the owner's alone, so the mode ends at 0644, not at 0664.
  EXPECT_EQ(modeOf("file"), 0444u);
  EXPECT_EQ(attributesOf("file"), dos::kReadOnly | dos::kArchive);
  ASSERT_TRUE(dos::setAttributes(dir.file("FILE").c_str(), dos::kArchive));
  EXPECT_EQ(modeOf("file"), 0644u);
  EXPECT_EQ(attributesOf("file"), dos::kArchive);
  // An owner without write permission alone also reads as read-only.
  ASSERT_EQ(::chmod(dir.file("file").c_str(), 0464), 0);
  EXPECT_EQ(attributesOf("file") & dos::kReadOnly, dos::kReadOnly);
}

TEST_F(Attributes, HiddenAndSystemAreKept) {
  dir.write("file", "");
  ASSERT_TRUE(dos::setAttributes(dir.file("file").c_str(), dos::kHidden | dos::kSystem | dos::kArchive));
  EXPECT_EQ(attributesOf("file"), dos::kHidden | dos::kSystem | dos::kArchive);
  // Setting replaces the whole set: hidden and archive are absent from this value and must be gone
  // on the next read.
  ASSERT_TRUE(dos::setAttributes(dir.file("file").c_str(), dos::kSystem));
  EXPECT_EQ(attributesOf("file"), dos::kSystem);
  ASSERT_TRUE(dos::setAttributes(dir.file("file").c_str(), dos::kArchive));
  EXPECT_EQ(attributesOf("file"), dos::kArchive);
}

TEST_F(Attributes, ArchiveBitComesBackWhenTheFileChanges) {
  dir.write("grown", "abc");
  dir.write("touched", "abc");
  dir.write("kept", "abc");
  dir.write("nudged", "abc");
  // Rewritten within the same second: only the nanoseconds differ.
  struct timespec nudged[2] = {{0, UTIME_OMIT}, {1700000000, 100000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("nudged").c_str(), nudged, 0), 0);
  for (const char* name : {"grown", "touched", "kept", "nudged"}) {
    ASSERT_TRUE(dos::setAttributes(dir.file(name).c_str(), attributesOf(name) & ~dos::kArchive));
    // Reading 0 straight after shows that clearing the bit does not itself count as a change to
    // the file.
    EXPECT_EQ(attributesOf(name), 0) << name;
  }
  dos::Handle h = dos::openReadWrite(dir.file("grown").c_str());
  ASSERT_NE(h, dos::kNoHandle);
  // Origin 2 is the end, so the write appends and the size goes from 3 to 4 bytes.
  dos::seek(h, 0, 2);
  ASSERT_EQ(dos::write(h, "d", 1), 1u);
  dos::close(h);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("touched").c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= 10;  // same size, other modification time
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("touched").c_str(), times, 0), 0);
  nudged[1].tv_nsec = 200000;
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("nudged").c_str(), nudged, 0), 0);

  EXPECT_EQ(attributesOf("grown"), dos::kArchive);
  EXPECT_EQ(attributesOf("touched"), dos::kArchive);
  EXPECT_EQ(attributesOf("nudged"), dos::kArchive);
  // The control: nothing changed this file after the clearing, so the bit must stay off.
  EXPECT_EQ(attributesOf("kept"), 0);
}

TEST_F(Attributes, ClearingTheArchiveBitOfAReadOnlyFileKeepsItReadOnly) {
  dir.write("ro", "abc");
  ASSERT_TRUE(dos::setAttributes(dir.file("ro").c_str(), dos::kReadOnly | dos::kArchive));
  // The new value comes from a fresh read, which carries read-only along.
  ASSERT_TRUE(dos::setAttributes(dir.file("ro").c_str(), attributesOf("ro") & ~dos::kArchive));
  EXPECT_EQ(attributesOf("ro"), dos::kReadOnly);
  EXPECT_EQ(modeOf("ro") & 0222, 0u);
}

}  // namespace
