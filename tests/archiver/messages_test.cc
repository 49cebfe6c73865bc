// Warnings and fatal messages: the drive put before a bare name.
#include "archiver/messages.h"

#include "tests/archiver/driver_support.h"

namespace lampo::archiver::test {
namespace {

// Each row runs fileFatal in isolation because it ends the process with code 1. TMP/X gets C:
// although it has a directory, while B:SAVE.ARC already names a drive and stays as it is.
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
  for (const Case& c : cases) {
    Outcome result = runIsolated([this, &c] { fileFatal(c.message, c.name); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, c.out);
  }
  // warnMessage returns to its caller, adds no drive and starts without an empty line.
  Outcome warning = runIsolated([this] { warnMessage("Can't open: ", "A.C"); });
  EXPECT_EQ(warning.exitCode, kReturned);
  EXPECT_EQ(warning.out, "LAMPO: Can't open: A.C\r\n");
}

}  // namespace
}  // namespace lampo::archiver::test
