// The temporary files of a run: their names, their exclusive creation, and
// their removal at the end, on a fatal error and on a break.
#include "archiver/temp_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "archiver/messages.h"
#include "common/runtime.h"

namespace lampo::archiver {

namespace {

// The records the break routine and cleanUp work on: those of the latest
// run made, none when it is gone.
std::atomic<TempFileState*> watched{nullptr};
static_assert(std::atomic<TempFileState*>::is_always_lock_free);

void (*removeTempHook)() = nullptr;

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
  if (!file.unlinked && file.hostPath[0] != '\0') std::remove(file.hostPath);
  dos::close(handle);
  file.handle = dos::kNoHandle;
}

}  // namespace

TempFileState::TempFileState() { watched.store(this); }

TempFileState::~TempFileState() {
  TempFileState* self = this;
  watched.compare_exchange_strong(self, nullptr);
}

const char* typedName(const TempFile& file) {
  return file.hostPath[0] != '\0' ? file.hostPath : file.name;
}

void setTempNames(TempFileState& files) {
  TempFile& newArchiveFile = files.newArchiveFile;
  TempFile& copyFile = files.copyFile;
  char* const archiveTarget = files.archiveTarget;
  copyPath(files.commentFile.name, tempDirectory);
  appendPath(files.commentFile.name, "$LAMPO.CMT");
  copyPath(files.crunchOverflowFile.name, tempDirectory);
  appendPath(files.crunchOverflowFile.name, "$LAMPO.CRN");
  copyPath(files.spillFile.name, tempDirectory);
  appendPath(files.spillFile.name, "$LAMPO.FIL");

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

std::optional<CreateFailure> creationFailure(const TempFile& file, dos::TempResult result) {
  switch (result) {
    case dos::TempResult::Created:
      return std::nullopt;
    case dos::TempResult::Busy:
      if (file.guardsArchive)
        return CreateFailure{"Another run is updating the archive: ", archivePath, false};
      return CreateFailure{"In use by another run: ", file.name, true};
    case dos::TempResult::NotOurs:
      return CreateFailure{"Not a temporary file of this user: ", file.name, true};
    case dos::TempResult::Failed:
      break;
  }
  return CreateFailure{"Can't create: ", file.name, true};
}

void reportFailure(const CreateFailure& failure) {
  if (failure.onFile) fileFatal(failure.message, failure.name.c_str());
  fatalExit(failure.message, failure.name.c_str());
}

void requireCreated(TempFile& file, dos::TempResult result) {
  if (const std::optional<CreateFailure> failure = creationFailure(file, result)) reportFailure(*failure);
}

void createFixed(TempFile& file) { requireCreated(file, createLocked(file)); }

std::optional<CreateFailure> tryCreateTemp(TempFile& file) {
  if (dos::version().major < 3 || options.fixedTempNames) {
    // The record holds its fixed name from setTempNames; only unique names
    // replace it.
    return creationFailure(file, createLocked(file));
  }
  BreaksHeld held;
  std::string directory = tempDirectory;
  dos::Handle handle = dos::createUnique(directory, 0);
  if (handle == dos::kNoHandle) return CreateFailure{"Can't create: ", tempDirectory, true};
  if (directory.size() >= kPathSize) {
    dos::close(handle);
    dos::remove(directory.c_str());
    return CreateFailure{"Path too long: ", directory, false};
  }
  std::memcpy(file.name, directory.c_str(), directory.size() + 1);
  bindHandle(file, handle);
  file.unlinked = dos::remove(file.name);
  return std::nullopt;
}

void createTemp(TempFile& file) {
  if (const std::optional<CreateFailure> failure = tryCreateTemp(file)) reportFailure(*failure);
}

void setRemoveTempHook(void (*hook)()) { removeTempHook = hook; }

void removeTemp(TempFile& file) {
  dos::Handle handle = file.handle;
  if (handle == dos::kNoHandle) return;
  BreaksHeld held;
  // Delete before the lock goes with the handle: once unlocked, the name may
  // be another run's file.
  if (!file.unlinked) dos::remove(file.name);
  if (removeTempHook != nullptr) removeTempHook();
  dos::close(handle);
  file.handle = dos::kNoHandle;
  file.unlinked = false;
}

namespace {

// Runs `remove` on each record of the latest run made, in the order they
// go, unless it is replacing its archive.
template <typename Remove>
void removeWatched(Remove remove) {
  TempFileState* const files = watched.load();
  if (files == nullptr || files->replacing) return;
  for (TempFile* file : {&files->crunchOverflowFile, &files->newArchiveFile, &files->commentFile,
                         &files->spillFile, &files->copyFile})
    remove(*file);
}

}  // namespace

void cleanUp() {
  removeWatched([](TempFile& file) { removeTemp(file); });
}

void breakRoutine() { removeWatched(breakRemove); }

void installBreakHandler() { dos::installBreakHandler(breakRoutine); }

}  // namespace lampo::archiver
