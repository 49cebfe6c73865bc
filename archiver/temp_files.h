// The temporary files of a run: their names, their exclusive creation, and
// their removal at the end, on a fatal error and on a break.
#pragma once

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

#include "archiver/options.h"
#include "platform/dos.h"

namespace lampo::archiver {

// Room for the host path of a temporary file, which the break routine
// deletes without resolving the DOS name again.
inline constexpr std::size_t kHostPathSize = 4096;

struct TempFile {
  dos::Handle handle = dos::kNoHandle;  // none until created, again after deletion
  char name[kPathSize] = {};
  char hostPath[kHostPathSize] = {};  // "" when unknown
  // A uniquely named file is taken off its directory as soon as it is made
  // and lives on through its handle alone, so that not even a kill leaves it
  // behind; its name is then another file's to take.
  bool unlinked = false;
  // The file keeps a second update of the archive out while it is held.
  bool guardsArchive = false;
};

// The records of the run's temporary files. The run owns them; the break
// routine and a fatal end reach those of the run being made through one
// pointer, without allocating.
struct TempFileState {
  TempFileState();
  ~TempFileState();
  TempFileState(const TempFileState&) = delete;
  TempFileState& operator=(const TempFileState&) = delete;

  TempFile newArchiveFile{.guardsArchive = true};  // NAME.$$$
  TempFile commentFile;         // $LAMPO.CMT or a unique name
  TempFile crunchOverflowFile;  // $LAMPO.CRN or a unique name
  TempFile spillFile;           // $LAMPO.FIL or a unique name
  // With B: NAME.$$$ beside the archive, which takes the copy of the new
  // archive and is renamed over the old one. No name when not used.
  TempFile copyFile{.guardsArchive = true};
  // The file an update replaces: archivePath, or the file its symbolic link
  // leads to (the link itself stays).
  char archiveTarget[kPathSize] = {};
  // Set while the old archive is being replaced: breaks are ignored and a
  // fatal error keeps the temporary files.
  volatile std::sig_atomic_t replacing = 0;
};
// Fixes the temporary names from tempDirectory (fixed names; createTemp may
// choose unique ones instead) and the new archive's name.
void setTempNames(TempFileState& files);

// Why a temporary file could not be made: the message and the name it
// gives; on a file, the current drive goes before a name without one.
struct CreateFailure {
  const char* message = "";
  std::string name;
  bool onFile = true;
};
// Ends the run with the failure's message.
[[noreturn]] void reportFailure(const CreateFailure& failure);

// Creates the file named in the record exclusively and locks it; one left
// there by an ended run of this user is replaced. Fatal when another run
// holds it or it is no temporary file of this user, and "Can't create: ".
void createFixed(TempFile& file);
// The two halves of createFixed: the attempt (nothing printed) and the
// report of a failed one (fatal unless it was created).
dos::TempResult createLocked(TempFile& file);
void requireCreated(TempFile& file, dos::TempResult result);
// Why the attempt failed; nothing when the file was created.
std::optional<CreateFailure> creationFailure(const TempFile& file, dos::TempResult result);
// Creates a file in tempDirectory: a unique name under DOS 3+ without
// fixedTempNames, else the fixed name (createFixed).
void createTemp(TempFile& file);
// createTemp, which says why it failed instead of ending the run.
std::optional<CreateFailure> tryCreateTemp(TempFile& file);
// Closes and deletes the file when it is open.
void removeTemp(TempFile& file);
// For tests: called in removeTemp once the file's name is deleted, before
// its handle, and with it the lock, goes: where another run may create its
// own file under the name.
void setRemoveTempHook(void (*hook)());
// The name as the user can type it: the host path noted at creation.
const char* typedName(const TempFile& file);

// Removes every temporary file of the latest run made unless replacing is
// set.
void cleanUp();
void installBreakHandler();
// What a break runs: closes and deletes the temporary files of the latest
// run made by their records, with async-signal-safe calls only; nothing
// while replacing is set.
void breakRoutine();

}  // namespace lampo::archiver
