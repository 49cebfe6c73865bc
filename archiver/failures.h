// Temporary files, work memory, the final replacement of the archive, and
// the reporting of warnings and fatal errors.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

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
};

extern TempFile newArchiveFile;      // NAME.$$$
extern TempFile commentFile;         // $LAMPO.CMT or a unique name
extern TempFile crunchOverflowFile;  // $LAMPO.CRN or a unique name
extern TempFile spillFile;           // $LAMPO.FIL or a unique name
// With B: NAME.$$$ beside the archive, which takes the copy of the new
// archive and is renamed over the old one. No name when not used.
extern TempFile copyFile;

// The file an update replaces: archivePath, or the file its symbolic link
// leads to (the link itself stays).
extern char archiveTarget[kPathSize];

// Set when a selected file was left out or a moved file kept: the run ends
// with exit code 1.
extern bool filesLeftOut;
// warnMessage, and the run counts as one that left something out.
void leftOutMessage(const char* a, const char* b);

// Set while the old archive is being replaced: breaks are ignored and a
// fatal error keeps the temporary files.
extern volatile std::sig_atomic_t replacing;

// Fixes the temporary names from tempDirectory (fixed names; createTemp may
// choose unique ones instead) and the new archive's name.
void setTempNames();

// Creates the file named in the record exclusively and locks it; one left
// there by an ended run of this user is replaced. Fatal when another run
// holds it or it is no temporary file of this user, and "Can't create: ".
void createFixed(TempFile& file);
// The two halves of createFixed: the attempt (nothing printed) and the
// report of a failed one (fatal unless it was created).
dos::TempResult createLocked(TempFile& file);
void requireCreated(TempFile& file, dos::TempResult result);
// Creates a file in tempDirectory: a unique name under DOS 3+ without
// fixedTempNames, else the fixed name (createFixed).
void createTemp(TempFile& file);
// Closes and deletes the file when it is open.
void removeTemp(TempFile& file);

[[noreturn]] void fatalExit(const char* a, const char* b = "", const char* c = "");
void warnMessage(const char* a, const char* b);
// Puts the current drive before a name without one, then fatalExit.
[[noreturn]] void fileFatal(const char* message, const char* name);

// Removes every temporary file unless replacing is set.
void cleanUp();
void installBreakHandler();
// What a break runs: closes and deletes the temporary files by their records,
// with async-signal-safe calls only; nothing while replacing is set.
void breakRoutine();

// Copies `text` into a fixed buffer of kPathSize bytes; a text that does not
// fit is fatal "Path too long: " with the text, so nothing is cut silently.
void copyPath(char* destination, const char* text);
void appendPath(char* destination, const char* text);

// The work memory: the LZW table block and the three buffers.
struct WorkMemory {
  std::uint8_t* lzwTable = nullptr;
  std::size_t lzwTableSize = 0;
  std::uint8_t* archiveOutput = nullptr;
  std::size_t archiveOutputSize = 0;  // capacity u
  std::uint8_t* crunchOutput = nullptr;
  std::size_t crunchOutputSize = 0;  // capacity, 16 bytes of room behind it
  std::uint8_t* inputBlock = nullptr;
  std::size_t inputBlockSize = 0;
};
extern WorkMemory work;
// Fatal "Insufficient Memory" when the blocks cannot be had.
void allocateWorkMemory();

// The archiver's one large transfer buffer (kIoBufferSize bytes).
extern std::uint8_t* const ioBuffer;

// Newest time stamp (date high, time low) of any member written.
extern std::uint32_t latestTimeStamp;

// Puts the finished new archive in place of the old one.
void replaceArchive();

}  // namespace lampo::archiver
