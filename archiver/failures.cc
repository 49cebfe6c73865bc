// Temporary files, work memory, the replacement of the archive, and the
// reporting of warnings and fatal errors.
#include "archiver/failures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archiver/build_config.h"
#include "archiver/old_archive.h"
#include "common/runtime.h"

namespace lampo::archiver {
namespace {

// The current drive as "C:".
void currentDriveText(char* text) {
  text[0] = static_cast<char>('A' + dos::currentDrive());
  text[1] = ':';
  text[2] = '\0';
}

// The drive to put before a name that has none ("" when it has one).
const char* driveFor(const char* name, char* buffer) {
  if (std::strchr(name, ':') != nullptr) return "";
  currentDriveText(buffer);
  return buffer;
}

// Remembers the host path of a created file, so that the break routine can
// delete it without resolving names.
void noteHostPath(TempFile& file) {
  file.hostPath[0] = '\0';
  std::string host;
  if (dos::resolvePath(file.name, host) && host.size() < kHostPathSize) {
    std::memcpy(file.hostPath, host.c_str(), host.size() + 1);
  }
}

// Binds a created handle to its record: the names first, the handle last,
// because the break routine trusts the names of every record with a handle.
void bindHandle(TempFile& file, dos::Handle handle) {
  noteHostPath(file);
  file.handle = handle;
}

// Deletes by record from the break routine: close, then unlink the host path
// noted at creation. Resolving the DOS name would allocate, which a signal
// handler must not do.
void breakRemove(TempFile& file) {
  dos::Handle handle = file.handle;
  if (handle == dos::kNoHandle) return;
  dos::close(handle);
  if (file.hostPath[0] != '\0') std::remove(file.hostPath);
  file.handle = dos::kNoHandle;
}

// The replacement failed after the old archive may be gone: keep the new
// archive under its temporary name, say where it is, and end with 1.
[[noreturn]] void replacementFailed(const char* message) {
  removeTemp(crunchOverflowFile);
  removeTemp(commentFile);
  removeTemp(spillFile);
  if (newArchiveFile.handle != dos::kNoHandle) dos::close(newArchiveFile.handle);
  newArchiveFile.handle = dos::kNoHandle;
  char archiveDrive[3], tempDrive[3];
  std::string text = message;
  text += driveFor(archivePath, archiveDrive);
  text += archivePath;
  text += " - new archive kept as ";
  text += driveFor(newArchiveFile.name, tempDrive);
  text += newArchiveFile.name;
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

void setLatestTime(dos::Handle handle) {
  if (!options.archiveTimeLatest) return;
  dos::setFileTime(handle, static_cast<std::uint16_t>(latestTimeStamp >> 16),
                   static_cast<std::uint16_t>(latestTimeStamp & 0xFFFF));
}

void replaceByRename() {
  setLatestTime(newArchiveFile.handle);
  syncNewArchive();
  dos::close(newArchiveFile.handle);
  // The handle is gone, but the file stays a temporary file until the
  // rename has put it in place: a failed rename keeps it.
  // One rename over the old archive: there is never a moment without a
  // complete archive under its name.
  if (!dos::rename(newArchiveFile.name, archivePath)) {
    newArchiveFile.handle = dos::kNoHandle;
    replacementFailed("Can't replace: ");
  }
  newArchiveFile.handle = dos::kNoHandle;
  dos::setAttributes(archivePath, newArchiveAttributes);
}

void replaceByCopy() {
  dos::DiskFree disk;
  if (!dos::diskFree(archivePath, disk)) disk = dos::DiskFree{};
  const std::uint32_t cluster = disk.sectorsPerCluster * disk.bytesPerSector;
  std::uint32_t space = disk.clustersAvailable * cluster;
  std::uint32_t oldSize = oldArchiveSize == 0 ? 1 : oldArchiveSize;
  if (cluster != 0) space += (oldSize - 1) - ((oldSize - 1) % cluster) + cluster;
  const std::int64_t end = seekHandle(newArchiveFile.handle, 0, 2);
  const std::uint32_t newSize = end < 0 ? 0 : static_cast<std::uint32_t>(end);
  if (space < newSize) {
    replacing = 0;
    dos::ignoreBreak(false);
    fileFatal("Insufficient disk space for updated archive ", archivePath);
  }
  // The temporary archive is about to be the only complete copy.
  syncNewArchive();

  // Across file systems no rename can replace the old archive: delete it
  // first, so that its space is free for the copy.
  dos::remove(archivePath);
  dos::Handle target = dos::create(archivePath, 0);
  if (target == dos::kNoHandle) replacementFailed("Can't create: ");
  seekHandle(newArchiveFile.handle, 0, 0);
  std::uint32_t copied = 0;
  for (;;) {
    const std::size_t got = dos::read(newArchiveFile.handle, ioBuffer, kIoBufferSize);
    if (got == 0) break;
    if (dos::write(target, ioBuffer, got) != got) {
      dos::close(target);
      replacementFailed("Disk full file: ");
    }
    copied += static_cast<std::uint32_t>(got);
  }
  if (copied != newSize) {
    dos::close(target);
    replacementFailed("Can't copy to: ");
  }
  setLatestTime(target);
  // The copy must be on disk before the temporary archive goes.
  if (!dos::sync(target)) {
    dos::close(target);
    replacementFailed("Disk full file: ");
  }
  dos::close(target);
  removeTemp(newArchiveFile);
  dos::setAttributes(archivePath, newArchiveAttributes);
}

}  // namespace

void copyPath(char* destination, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= kPathSize) fatalExit("Path too long: ", text);
  std::memcpy(destination, text, length + 1);
}

void appendPath(char* destination, const char* text) {
  const std::size_t have = std::strlen(destination);
  const std::size_t length = std::strlen(text);
  if (have + length >= kPathSize) {
    std::string whole = std::string(destination) + text;
    fatalExit("Path too long: ", whole.c_str());
  }
  std::memcpy(destination + have, text, length + 1);
}

void setTempNames() {
  copyPath(commentFile.name, tempDirectory);
  appendPath(commentFile.name, "$LAMPO.CMT");
  copyPath(crunchOverflowFile.name, tempDirectory);
  appendPath(crunchOverflowFile.name, "$LAMPO.CRN");
  copyPath(spillFile.name, tempDirectory);
  appendPath(spillFile.name, "$LAMPO.FIL");

  char name[kPathSize];
  if (options.buildElsewhere && options.buildDirectory[0] != '\0') {
    copyPath(name, options.buildDirectory);
    if (std::strlen(name) + 1 >= kPathSize) fatalExit("Path too long: ", name);
    addSeparator(name);
    appendPath(name, archiveBaseName);
  } else {
    copyPath(name, archivePath);
  }
  // The extension may be longer than the one it replaces.
  const char* dot = std::strrchr(name, '.');
  const char* slash = std::strrchr(name, '/');
  std::size_t stem = (dot != nullptr && (slash == nullptr || dot > slash))
                         ? static_cast<std::size_t>(dot - name)
                         : std::strlen(name);
  if (stem + 4 >= kPathSize) {
    std::string whole = std::string(name, stem) + ".$$$";
    fatalExit("Path too long: ", whole.c_str());
  }
  setExtension(name, ".$$$");
  copyPath(newArchiveFile.name, name);
}

void createFixed(TempFile& file) {
  dos::Handle handle = dos::create(file.name, 0);
  if (handle == dos::kNoHandle) fileFatal("Can't create: ", file.name);
  bindHandle(file, handle);
}

void createTemp(TempFile& file) {
  if (dos::version().major < 3 || options.fixedTempNames) {
    // The record holds its fixed name from setTempNames; only unique names
    // replace it.
    createFixed(file);
    return;
  }
  std::string directory = tempDirectory;
  dos::Handle handle = dos::createUnique(directory, 0);
  if (handle == dos::kNoHandle) fileFatal("Can't create: ", tempDirectory);
  if (directory.size() >= kPathSize) {
    dos::close(handle);
    dos::remove(directory.c_str());
    fatalExit("Path too long: ", directory.c_str());
  }
  std::memcpy(file.name, directory.c_str(), directory.size() + 1);
  bindHandle(file, handle);
}

void removeTemp(TempFile& file) {
  dos::Handle handle = file.handle;
  if (handle == dos::kNoHandle) return;
  // Close and delete before the record is marked "none": a break in between
  // deletes the file once more, which is harmless, while the other order
  // could leave it behind.
  dos::close(handle);
  dos::remove(file.name);
  file.handle = dos::kNoHandle;
}

void fatalExit(const char* a, const char* b, const char* c) {
  cleanUp();
  putNewline();
  putText("LAMPO: ");
  putText(a);
  putText(b);
  putText(c);
  putNewline();
  std::exit(1);
}

void warnMessage(const char* a, const char* b) {
  putText("LAMPO: ");
  putText(a);
  putText(b);
  putNewline();
}

void fileFatal(const char* message, const char* name) {
  char drive[3];
  fatalExit(message, driveFor(name, drive), name);
}

void cleanUp() {
  if (replacing) return;
  removeTemp(crunchOverflowFile);
  removeTemp(newArchiveFile);
  removeTemp(commentFile);
  removeTemp(spillFile);
}

void breakRoutine() {
  if (replacing) return;
  breakRemove(crunchOverflowFile);
  breakRemove(newArchiveFile);
  breakRemove(commentFile);
  breakRemove(spillFile);
}

void installBreakHandler() { dos::installBreakHandler(breakRoutine); }

void allocateWorkMemory() {
  auto* lzw = static_cast<std::uint8_t*>(dos::allocateParagraphs(kLzwTableParagraphs));
  if (lzw == nullptr) fatalExit("Insufficient Memory");
  work.lzwTable = lzw;
  work.lzwTableSize = kLzwTableParagraphs * 16;

  constexpr std::uint32_t kStep = 128;     // paragraphs: 2048 bytes
  constexpr std::uint32_t kLeast = 640;    // 10240 bytes
  constexpr std::uint32_t kMost = 11904;   // 190464 bytes
  std::uint32_t amount = dos::largestFreeParagraphs();
  amount = amount < 3 ? 0 : amount - 3;
  amount -= amount % kStep;
  if (amount < kLeast) fatalExit("Insufficient Memory");
  if (amount > kMost) amount = kMost;

  const std::uint32_t unit = (amount / (3 * kStep)) * kStep;
  const std::uint32_t rest = amount % (3 * kStep);
  const std::uint32_t archiveParagraphs = unit;
  const std::uint32_t crunchParagraphs = unit + (rest >= kStep ? kStep : 0);
  const std::uint32_t inputParagraphs = unit + (rest == 2 * kStep ? kStep : 0);

  auto* archiveBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(archiveParagraphs));
  auto* crunchBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(crunchParagraphs + 1));
  auto* inputBlock = static_cast<std::uint8_t*>(dos::allocateParagraphs(inputParagraphs));
  if (archiveBlock == nullptr || crunchBlock == nullptr || inputBlock == nullptr) {
    fatalExit("Insufficient Memory");
  }
  work.archiveOutput = archiveBlock;
  work.archiveOutputSize = archiveParagraphs * 16;
  work.crunchOutput = crunchBlock;
  work.crunchOutputSize = crunchParagraphs * 16;
  work.inputBlock = inputBlock;
  work.inputBlockSize = inputParagraphs * 16;
}

void replaceArchive() {
  replacing = 1;
  dos::ignoreBreak(true);
  if (options.buildElsewhere) {
    replaceByCopy();
  } else {
    replaceByRename();
  }
  replacing = 0;
  dos::ignoreBreak(false);
}

}  // namespace lampo::archiver
