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
[[noreturn]] void replacementFailed(TempFileState& files, const char* message) {
  removeTemp(files.crunchOverflowFile);
  removeTemp(files.commentFile);
  removeTemp(files.spillFile);
  removeTemp(files.copyFile);
  if (files.newArchiveFile.handle != dos::kNoHandle) dos::close(files.newArchiveFile.handle);
  files.newArchiveFile.handle = dos::kNoHandle;
  char archiveDrive[3];
  std::string text = message;
  text += driveFor(archivePath, archiveDrive);
  text += archivePath;
  text += " - new archive kept as ";
  text += typedName(files.newArchiveFile);
  fatalExit(text.c_str());
}

// Writes the finished new archive to disk before it takes the old one's
// place; a failure here is a write failure of the new archive.
void syncNewArchive(TempFileState& files) {
  if (!dos::sync(files.newArchiveFile.handle)) {
    files.replacing = 0;
    dos::ignoreBreak(false);
    fileFatal("Disk full file: ", files.newArchiveFile.name);
  }
}

void setLatestTime(const UpdateRun& run, dos::Handle handle) {
  if (!options.archiveTimeLatest) return;
  const std::uint32_t latestTimeStamp = run.update.latestTimeStamp;
  dos::setFileTime(handle, static_cast<std::uint16_t>(latestTimeStamp >> 16),
                   static_cast<std::uint16_t>(latestTimeStamp & 0xFFFF));
}

// The file to replace: where the archive's link leads, else the archive.
const char* replacedFile(const TempFileState& files) { return files.archiveTarget[0] != '\0' ? files.archiveTarget : archivePath; }

void replaceByRename(UpdateRun& run) {
  TempFileState& files = run.temps;
  setLatestTime(run, files.newArchiveFile.handle);
  syncNewArchive(files);
  // One rename over the old archive: there is never a moment without a
  // complete archive under its name. The handle, and with it the lock, is
  // held until the name is the archive's.
  if (!dos::replaceKeepingMetadata(files.newArchiveFile.name, replacedFile(files), run.old.archiveWasMissing)) {
    replacementFailed(files, "Can't replace: ");
  }
  dos::close(files.newArchiveFile.handle);
  files.newArchiveFile.handle = dos::kNoHandle;
  dos::setAttributes(archivePath, run.old.newArchiveAttributes);
}

// The copy failed: the old archive is untouched, the copy goes.
[[noreturn]] void copyFailed(TempFileState& files, const char* message) {
  removeTemp(files.copyFile);
  replacementFailed(files, message);
}

void replaceByCopy(UpdateRun& run) {
  TempFileState& files = run.temps;
  std::uint8_t* const ioBuffer = run.work.ioBuffer();
  dos::DiskFree disk;
  if (!dos::diskFree(archivePath, disk)) disk = dos::DiskFree{};
  const std::uint32_t cluster = disk.sectorsPerCluster * disk.bytesPerSector;
  std::uint32_t space = disk.clustersAvailable * cluster;
  std::uint32_t oldSize = run.old.oldArchiveSize == 0 ? 1 : run.old.oldArchiveSize;
  if (cluster != 0) space += (oldSize - 1) - ((oldSize - 1) % cluster) + cluster;
  const std::int64_t end = dos::seek(files.newArchiveFile.handle, 0, 2);
  const std::uint32_t newSize = end < 0 ? 0 : static_cast<std::uint32_t>(end);
  if (space < newSize) {
    files.replacing = 0;
    dos::ignoreBreak(false);
    fileFatal("Insufficient disk space for updated archive ", archivePath);
  }
  // The temporary archive is about to be the only complete copy.
  syncNewArchive(files);

  // Across file systems no rename can replace the old archive: the copy goes
  // into a temporary file beside it, which then takes its place at once.
  if (files.copyFile.handle == dos::kNoHandle) {
    files.replacing = 0;
    createFixed(files.copyFile);
    files.replacing = 1;
  }
  const dos::Handle target = files.copyFile.handle;
  dos::seek(files.newArchiveFile.handle, 0, 0);
  std::uint32_t copied = 0;
  bool readFailed = false;
  for (;;) {
    const auto [got, failed] = dos::read(files.newArchiveFile.handle, ioBuffer, kIoBufferSize);
    readFailed = failed;
    if (got == 0) break;
    if (dos::write(target, ioBuffer, got) != got) copyFailed(files, "Disk full file: ");
    copied += static_cast<std::uint32_t>(got);
  }
  if (copied != newSize || readFailed) copyFailed(files, "Can't copy to: ");
  setLatestTime(run, target);
  // The copy must be on disk before it takes the old archive's name.
  if (!dos::sync(target)) copyFailed(files, "Disk full file: ");
  if (!dos::replaceKeepingMetadata(files.copyFile.name, replacedFile(files), run.old.archiveWasMissing)) copyFailed(files, "Can't replace: ");
  dos::close(target);
  files.copyFile.handle = dos::kNoHandle;
  removeTemp(files.newArchiveFile);
  dos::setAttributes(archivePath, run.old.newArchiveAttributes);
}

}  // namespace

void replaceArchive(UpdateRun& run) {
  TempFileState& files = run.temps;
  files.replacing = 1;
  dos::ignoreBreak(true);
  if (options.buildElsewhere && files.copyFile.name[0] != '\0') {
    replaceByCopy(run);
  } else {
    replaceByRename(run);
  }
  files.replacing = 0;
  dos::ignoreBreak(false);
}

}  // namespace lampo::archiver
