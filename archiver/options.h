// The archiver's options and the run's names, fixed by the command line and
// the configuration file before any file is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lampo::archiver {

// Paths and names hold 63 characters and a terminator.
inline constexpr std::size_t kPathSize = 64;

struct ArchiverOptions {
  char switchChar = '-';
  bool moveSources = false;
  bool existingOnly = false;
  bool newerOnly = false;
  bool deleteMembers = false;
  bool commentMembers = false;
  bool archiveCommentOnly = false;
  bool verboseListing = false;
  bool archiveBitMode = false;
  bool buildElsewhere = false;
  char buildDirectory[kPathSize] = {};
  bool squashDisabled = false;
  bool archiveTimeLatest = false;
  bool relaxedFileCheck = false;
  bool lowerCaseNames = false;
  bool fixedTempNames = false;
  bool commentMode = false;
  bool editArchiveComment = false;
  bool listPager = false;
  char garbleKey[kPathSize] = {};  // empty: no garbling
  int readShareMode = 0;
};

// The run's names. archiveBaseName points into archivePath, so the names
// stay where they were made.
struct RunNames {
  RunNames() = default;
  RunNames(const RunNames&) = delete;
  RunNames& operator=(const RunNames&) = delete;

  // The archive name as given, upper-cased, '/' separators, ".ARC" added
  // when it has no extension.
  char archivePath[kPathSize] = {};
  // The part of archivePath after its last '/' or drive colon.
  const char* archiveBaseName = archivePath;
  // archiveBaseName with the extension ".$$$"; never selected.
  char exclusionName[kPathSize] = {};
  // The file specifications, or the single "*.*".
  std::vector<const char*> fileSpecs;
  // Directory for the comment, crunch-overflow and spill files ("" or ends
  // in '/' or ':').
  char tempDirectory[kPathSize] = {};
};

// ---- The pieces of the run, for the driver and its tests --------------------

// What the prefix and command arguments asked for.
enum class CommandResult { Run, Usage, Help };

// Reads the prefix and command arguments from args[0..count) into options;
// `used` becomes the number of arguments taken. The arguments are upper-cased
// in place. Usage when no command letter was found.
CommandResult parseCommand(ArchiverOptions& options, char** args, int count, int& used);

// Sets garbleKey from a password (already upper-cased): the password repeated
// as often as it fits below 64 characters. False when the password is empty
// or holds 64 characters or more (it would not fit once).
bool makeGarbleKey(ArchiverOptions& options, const char* password);

// Reads LAMPO.CFG (see applyConfigLine).
void readConfigFile(ArchiverOptions& options);
// Applies one configuration line (upper-cased in place).
void applyConfigLine(ArchiverOptions& options, char* line);

// Fixes archivePath, archiveBaseName and exclusionName from the archive
// argument; fatal when the name does not fit.
void setArchiveName(RunNames& names, const char* argument);
// Fixes tempDirectory from LAMPOTMP, ARCTEMP or TMP.
void setTempDirectory(RunNames& names);

}  // namespace lampo::archiver
