// The final step of an update: the finished new archive takes the old
// one's place, by one rename or, across file systems, through a copy beside
// it.
#include "archiver/replacement.h"

#include <cstdint>
#include <string>

#include "compress/build_config.h"
#include "archiver/messages.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/runtime.h"
#include "platform/dos.h"

namespace lampo::archiver {
namespace {

// The replacement failed after the old archive may be gone: keep the new
// archive under its temporary name, say where it is, and end with 1.
[[noreturn]] void replacementFailed(const char* message) {
  removeTemp(crunchOverflowFile);
  removeTemp(commentFile);
  removeTemp(spillFile);
  removeTemp(copyFile);
  if (newArchiveFile.handle != dos::kNoHandle) dos::close(newArchiveFile.handle);
  newArchiveFile.handle = dos::kNoHandle;
  char archiveDrive[3];
  std::string text = message;
  text += driveFor(archivePath, archiveDrive);
  text += archivePath;
  text += " - new archive kept as ";
  text += typedName(newArchiveFile);
  fatalExit(text.c_str());
}

// Writes the finished new archive to disk before it takes the old one's
// place; a failure here is a write failure of the new archive.
void syncNewArchive() {
  if (!dos::sync(newArchiveFile.handle)) {
    replacing = 0;
    dos::ignoreBreak(false);
    fileFatal("Disk full file: ", newArchiveFile.name);
  }
}

void setLatestTime(const UpdateRun& run, dos::Handle handle) {
  if (!options.archiveTimeLatest) return;
  const std::uint32_t latestTimeStamp = run.update.latestTimeStamp;
  dos::setFileTime(handle, static_cast<std::uint16_t>(latestTimeStamp >> 16),
                   static_cast<std::uint16_t>(latestTimeStamp & 0xFFFF));
}

// The file to replace: where the archive's link leads, else the archive.
const char* replacedFile() { return archiveTarget[0] != '\0' ? archiveTarget : archivePath; }

void replaceByRename(const UpdateRun& run) {
  setLatestTime(run, newArchiveFile.handle);
  syncNewArchive();
  // One rename over the old archive: there is never a moment without a
  // complete archive under its name. The handle, and with it the lock, is
  // held until the name is the archive's.
  if (!dos::replaceKeepingMetadata(newArchiveFile.name, replacedFile(), archiveWasMissing)) {
    replacementFailed("Can't replace: ");
  }
  dos::close(newArchiveFile.handle);
  newArchiveFile.handle = dos::kNoHandle;
  dos::setAttributes(archivePath, newArchiveAttributes);
}

// The copy failed: the old archive is untouched, the copy goes.
[[noreturn]] void copyFailed(const char* message) {
  removeTemp(copyFile);
  replacementFailed(message);
}

void replaceByCopy(const UpdateRun& run) {
  std::uint8_t* const ioBuffer = run.work.ioBuffer();
  dos::DiskFree disk;
  if (!dos::diskFree(archivePath, disk)) disk = dos::DiskFree{};
  const std::uint32_t cluster = disk.sectorsPerCluster * disk.bytesPerSector;
  std::uint32_t space = disk.clustersAvailable * cluster;
  std::uint32_t oldSize = oldArchiveSize == 0 ? 1 : oldArchiveSize;
  if (cluster != 0) space += (oldSize - 1) - ((oldSize - 1) % cluster) + cluster;
  const std::int64_t end = dos::seek(newArchiveFile.handle, 0, 2);
  const std::uint32_t newSize = end < 0 ? 0 : static_cast<std::uint32_t>(end);
  if (space < newSize) {
    replacing = 0;
    dos::ignoreBreak(false);
    fileFatal("Insufficient disk space for updated archive ", archivePath);
  }
  // The temporary archive is about to be the only complete copy.
  syncNewArchive();

  // Across file systems no rename can replace the old archive: the copy goes
  // into a temporary file beside it, which then takes its place at once.
  if (copyFile.handle == dos::kNoHandle) {
    replacing = 0;
    createFixed(copyFile);
    replacing = 1;
  }
  const dos::Handle target = copyFile.handle;
  dos::seek(newArchiveFile.handle, 0, 0);
  std::uint32_t copied = 0;
  bool readFailed = false;
  for (;;) {
    const auto [got, failed] = dos::read(newArchiveFile.handle, ioBuffer, kIoBufferSize);
    readFailed = failed;
    if (got == 0) break;
    if (dos::write(target, ioBuffer, got) != got) copyFailed("Disk full file: ");
    copied += static_cast<std::uint32_t>(got);
  }
  if (copied != newSize || readFailed) copyFailed("Can't copy to: ");
  setLatestTime(run, target);
  // The copy must be on disk before it takes the old archive's name.
  if (!dos::sync(target)) copyFailed("Disk full file: ");
  if (!dos::replaceKeepingMetadata(copyFile.name, replacedFile(), archiveWasMissing)) copyFailed("Can't replace: ");
  dos::close(target);
  copyFile.handle = dos::kNoHandle;
  removeTemp(newArchiveFile);
  dos::setAttributes(archivePath, newArchiveAttributes);
}

}  // namespace

void replaceArchive(const UpdateRun& run) {
  replacing = 1;
  dos::ignoreBreak(true);
  if (options.buildElsewhere && copyFile.name[0] != '\0') {
    replaceByCopy(run);
  } else {
    replaceByRename(run);
  }
  replacing = 0;
  dos::ignoreBreak(false);
}

}  // namespace lampo::archiver
