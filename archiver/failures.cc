// Temporary files, work memory, the replacement of the archive, and the
// reporting of warnings and fatal errors.
#include "archiver/failures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "archiver/old_archive.h"
#include "common/runtime.h"
#include "compress/build_config.h"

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

// Breaks wait while a file is made and recorded or deleted and forgotten, so
// that no break in between leaves it behind or deletes another's file.
struct BreaksHeld {
  BreaksHeld() { dos::holdBreaks(true); }
  ~BreaksHeld() { dos::holdBreaks(false); }
  BreaksHeld(const BreaksHeld&) = delete;
  BreaksHeld& operator=(const BreaksHeld&) = delete;
};

// Remembers the host path of a created file, so that the break routine can
// delete it without resolving names.
void noteHostPath(TempFile& file, std::string host) {
  file.hostPath[0] = '\0';
  if (host.empty() && !dos::resolvePath(file.name, host)) return;
  if (host.size() < kHostPathSize) std::memcpy(file.hostPath, host.c_str(), host.size() + 1);
}

// Binds a created handle to its record: the names first, the handle last,
// because the break routine trusts the names of every record with a handle.
void bindHandle(TempFile& file, dos::Handle handle, std::string host = {}) {
  noteHostPath(file, std::move(host));
  file.handle = handle;
}

// The name as the user can type it: the host path noted at creation.
const char* typedName(const TempFile& file) {
  return file.hostPath[0] != '\0' ? file.hostPath : file.name;
}

// `path` with the extension ".$$$" into `name`.
void tempNameFor(const char* path, char* name) {
  copyPath(name, path);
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
}

// Deletes by record from the break routine: close, then unlink the host path
// noted at creation. Resolving the DOS name would allocate, which a signal
// handler must not do.
void breakRemove(TempFile& file) {
  dos::Handle handle = file.handle;
  if (handle == dos::kNoHandle) return;
  if (file.hostPath[0] != '\0') std::remove(file.hostPath);
  dos::close(handle);
  file.handle = dos::kNoHandle;
}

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

void setLatestTime(dos::Handle handle) {
  if (!options.archiveTimeLatest) return;
  dos::setFileTime(handle, static_cast<std::uint16_t>(latestTimeStamp >> 16),
                   static_cast<std::uint16_t>(latestTimeStamp & 0xFFFF));
}

// The file to replace: where the archive's link leads, else the archive.
const char* replacedFile() { return archiveTarget[0] != '\0' ? archiveTarget : archivePath; }

void replaceByRename() {
  setLatestTime(newArchiveFile.handle);
  syncNewArchive();
  // One rename over the old archive: there is never a moment without a
  // complete archive under its name. The handle, and with it the lock, is
  // held until the name is the archive's.
  if (!dos::replaceKeepingMetadata(newArchiveFile.name, replacedFile())) {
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

void replaceByCopy() {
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
  for (;;) {
    const std::size_t got = dos::read(newArchiveFile.handle, ioBuffer, kIoBufferSize);
    if (got == 0) break;
    if (dos::write(target, ioBuffer, got) != got) copyFailed("Disk full file: ");
    copied += static_cast<std::uint32_t>(got);
  }
  if (copied != newSize || dos::lastReadFailed()) copyFailed("Can't copy to: ");
  setLatestTime(target);
  // The copy must be on disk before it takes the old archive's name.
  if (!dos::sync(target)) copyFailed("Disk full file: ");
  if (!dos::replaceKeepingMetadata(copyFile.name, replacedFile())) copyFailed("Can't replace: ");
  dos::close(target);
  copyFile.handle = dos::kNoHandle;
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

  std::string target;
  copyPath(archiveTarget, dos::linkTarget(archivePath, target) ? target.c_str() : archivePath);

  char name[kPathSize];
  copyFile.name[0] = '\0';
  if (options.buildElsewhere && options.buildDirectory[0] != '\0') {
    copyPath(name, options.buildDirectory);
    if (std::strlen(name) + 1 >= kPathSize) fatalExit("Path too long: ", name);
    addSeparator(name);
    appendPath(name, archiveBaseName);
    tempNameFor(name, newArchiveFile.name);
  } else {
    tempNameFor(archiveTarget, newArchiveFile.name);
  }
  if (options.buildElsewhere) {
    tempNameFor(archiveTarget, copyFile.name);
    // Built beside the archive after all: the rename does it.
    std::string built, beside;
    if (dos::resolvePath(newArchiveFile.name, built) && dos::resolvePath(copyFile.name, beside) &&
        built == beside)
      copyFile.name[0] = '\0';
  }
}

dos::TempResult createLocked(TempFile& file) {
  BreaksHeld held;
  dos::Handle handle = dos::kNoHandle;
  std::string host;
  const dos::TempResult result = dos::createLockedTemp(file.name, handle, host);
  if (result == dos::TempResult::Created) bindHandle(file, handle, std::move(host));
  return result;
}

void requireCreated(TempFile& file, dos::TempResult result) {
  switch (result) {
    case dos::TempResult::Created:
      return;
    case dos::TempResult::Busy:
      if (&file == &newArchiveFile || &file == &copyFile)
        fatalExit("Another run is updating the archive: ", archivePath);
      fileFatal("In use by another run: ", file.name);
    case dos::TempResult::NotOurs:
      fileFatal("Not a temporary file of this user: ", file.name);
    case dos::TempResult::Failed:
      break;
  }
  fileFatal("Can't create: ", file.name);
}

void createFixed(TempFile& file) { requireCreated(file, createLocked(file)); }

void createTemp(TempFile& file) {
  if (dos::version().major < 3 || options.fixedTempNames) {
    // The record holds its fixed name from setTempNames; only unique names
    // replace it.
    createFixed(file);
    return;
  }
  BreaksHeld held;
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
  BreaksHeld held;
  // Delete before the lock goes with the handle: once unlocked, the name may
  // be another run's file.
  dos::remove(file.name);
  dos::close(handle);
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

void leftOutMessage(const char* a, const char* b) {
  filesLeftOut = true;
  warnMessage(a, b);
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
  removeTemp(copyFile);
}

void breakRoutine() {
  if (replacing) return;
  breakRemove(crunchOverflowFile);
  breakRemove(newArchiveFile);
  breakRemove(commentFile);
  breakRemove(spillFile);
  breakRemove(copyFile);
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
  if (options.buildElsewhere && copyFile.name[0] != '\0') {
    replaceByCopy();
  } else {
    replaceByRename();
  }
  replacing = 0;
  dos::ignoreBreak(false);
}

}  // namespace lampo::archiver
