// The command line's prefixes and command, the garble key, the
// configuration file, the archive name and the temporary directory.
#include <cstring>

#include "archiver/messages.h"
#include "archiver/options.h"
#include "common/runtime.h"
#include "platform/dos.h"

namespace lampo::archiver {

namespace {

// Callers test the result for null. The ARCCOPY branch goes on reading from it, so it relies on a
// pointer just past the matched word.
const char* find(const char* word, const char* line, std::size_t length) {
  return reinterpret_cast<const char*>(memFind(reinterpret_cast<const std::uint8_t*>(word),
                                               std::strlen(word),
                                               reinterpret_cast<const std::uint8_t*>(line), length));
}

// Reads the command letter and its sub-options.
CommandResult readCommand(ArchiverOptions& options, const char* p) {
  // D and X clear this, and whatever follows their letter is then ignored.
  bool takesSubOptions = true;
  switch (*p++) {
    case 'A':
      break;
    case 'U':
      options.newerOnly = true;
      break;
    case 'F':
      options.existingOnly = true;
      options.newerOnly = true;
      break;
    case 'M':
      options.moveSources = true;
      // A second command letter is consumed here, before the sub-option loop, which would answer
      // A, U or F with Usage. "MUC" moves, takes newer files only, and leaves C for the loop.
      if (*p == 'A') {
        ++p;
      } else if (*p == 'U') {
        options.newerOnly = true;
        ++p;
      } else if (*p == 'F') {
        options.existingOnly = true;
        options.newerOnly = true;
        ++p;
      }
      break;
    case 'I':
      options.archiveBitMode = true;
      break;
    case 'D':
      options.deleteMembers = true;
      takesSubOptions = false;
      break;
    case 'C':
      options.commentMembers = true;
      break;
    case 'X':
      options.archiveCommentOnly = true;
      takesSubOptions = false;
      break;
    case 'V':
      options.verboseListing = true;
      break;
    case 'L':
      return CommandResult::Help;
    default:
      return CommandResult::Usage;
  }
  if (!takesSubOptions) return CommandResult::Run;
  // In "ACXGKEY" the loop takes C, then X, and G claims the rest, "KEY", as the password.
  for (int letters = 0; letters < 3 && *p != '\0'; ++letters) {
    switch (*p++) {
      case 'C':
        options.commentMode = true;
        break;
      case 'G':
        // G must come last, since everything after it is password. The argument is already in
        // capitals, so the password's case does not count.
        if (*p == '\0') return CommandResult::Usage;
        if (!makeGarbleKey(options, p)) fatalExit("Password too long: 63 characters at most.");
        return CommandResult::Run;
      // Accepted after any command with sub-options, but it has an effect only with V.
      case 'M':
        if (options.verboseListing) options.listPager = true;
        break;
      case 'X':
        options.editArchiveComment = true;
        break;
      default:
        return CommandResult::Usage;
    }
  }
  return CommandResult::Run;
}

}  // namespace

// Prefix arguments are consumed until one is a command. `used` then counts the command too, so the
// remaining arguments begin at args[used]. The arguments are put in capitals in place. Running out
// before a command is Usage.
CommandResult parseCommand(ArchiverOptions& options, char** args, int count, int& used) {
  used = 0;
  while (used < count) {
    char* argument = strUpper(args[used++]);
    const char* p = argument;
    if (*p == options.switchChar || *p == '-') ++p;
    if (*p == 'B') {
      options.buildElsewhere = true;
      // A bare B leaves buildDirectory as it was.
      if (p[1] != '\0') {
        copyPath(options.buildDirectory, p + 1);
        toSlashes(options.buildDirectory);
      }
      continue;
    }
    if (*p == 'N' || *p == 'O') {
      // O sets and N clears, for each letter that follows: "OTC" turns both options on, "NT" turns
      // only archiveTimeLatest off. Other letters are passed over.
      const bool on = *p == 'O';
      for (const char* q = p + 1; *q != '\0'; ++q) {
        if (*q == 'T') options.archiveTimeLatest = on;
        if (*q == 'C') options.squashDisabled = on;
      }
      continue;
    }
    return readCommand(options, p);
  }
  return CommandResult::Usage;
}

// `garbleKey` must hold at least kPathSize bytes. False means the password was refused, which
// readCommand makes fatal.
bool makeGarbleKey(ArchiverOptions& options, const char* password) { return repeatPassword(options.garbleKey, kPathSize, password); }

// `line` is changed in place. Words are looked for anywhere in it, so spacing and the sign between
// keyword and value do not matter for the table's settings.
void applyConfigLine(ArchiverOptions& options, char* line) {
  strUpper(line);
  const std::size_t length = std::strlen(line);
  struct Setting {
    const char* keyword;
    const char* value;
    bool ArchiverOptions::*field;
  };
  // The member pointer lets one loop serve every on/off setting; a new one needs only a row here.
  static constexpr Setting kSettings[] = {
      {"SQUASH", "DISABLE", &ArchiverOptions::squashDisabled},
      {"ARCTIME", "LATEST", &ArchiverOptions::archiveTimeLatest},
      {"FILECHECK", "RELAXED", &ArchiverOptions::relaxedFileCheck},
      {"CASE", "LOWER", &ArchiverOptions::lowerCaseNames},
      {"TEMPNAMES", "FIXED", &ArchiverOptions::fixedTempNames},
  };
  for (const Setting& setting : kSettings) {
    if (find(setting.keyword, line, length) != nullptr) {
      // A keyword without its value clears the option: "SQUASH=DISABLE" gives true,
      // "SQUASH=ENABLE" false.
      options.*setting.field = find(setting.value, line, length) != nullptr;
      return;
    }
  }
  // "ARCCOPY=D:\NEW" stores "D:/NEW". Only the directory is set here; buildElsewhere comes from
  // the B prefix.
  if (const char* rest = find("ARCCOPY", line, length)) {
    while (*rest == '=') ++rest;
    copyPath(options.buildDirectory, rest);
    toSlashes(options.buildDirectory);
  }
}

// A directory named by the environment must hold a readable file, or the run ends. Without that
// variable the current directory is tried, and only there is a missing file accepted, leaving the
// options unchanged.
void readConfigFile(ArchiverOptions& options) {
  char path[kPathSize];
  if (const char* directory = dos::getEnv("LAMPO.CFG")) {
    copyPath(path, directory);
    // addSeparator is given no size, so room for one more character is checked before it is
    // called.
    if (std::strlen(path) + 1 >= kPathSize) fatalExit("Path too long: ", path);
    addSeparator(path);
    appendPath(path, "LAMPO.CFG");
    if (loadTextFile(path) != dos::OpenError::None) fatalExit("Can't open config file: ", path);
  } else {
    copyPath(path, "LAMPO.CFG");
    if (const dos::OpenError error = loadTextFile(path); error != dos::OpenError::None) {
      if (error != dos::OpenError::Missing) fatalExit("Can't open config file: ", path);
      return;
    }
  }
  char line[65];
  while (readTextLine(line) == 0) applyConfigLine(options, line);
}

// "d:\back\work" becomes archivePath "D:/BACK/WORK.ARC", archiveBaseName "WORK.ARC" and
// exclusionName "WORK.$$$". archiveBaseName points into archivePath, so it follows later changes
// there and would still point at the old object after a plain copy of `names`.
void setArchiveName(RunNames& names, const char* argument) {
  char name[kPathSize];
  copyPath(name, argument);
  strUpper(name);
  toSlashes(name);
  const char* slash = std::strrchr(name, '/');
  const char* last = slash != nullptr ? slash + 1 : name;
  // Only the last component is searched, so the dots in "../WORK" do not keep it from getting its
  // extension.
  if (std::strchr(last, '.') == nullptr) appendPath(name, ".ARC");
  copyPath(names.archivePath, name);

  const char* colon = std::strrchr(names.archivePath, ':');
  slash = std::strrchr(names.archivePath, '/');
  // The later separator wins: "C:WORK.ARC" is cut after the colon, "C:/X/WORK.ARC" after the last
  // slash.
  const char* cut = slash > colon ? slash : colon;
  names.archiveBaseName = cut != nullptr ? cut + 1 : names.archivePath;

  copyPath(names.exclusionName, names.archiveBaseName);
  const char* dot = std::strrchr(names.exclusionName, '.');
  const std::size_t stem =
      dot != nullptr ? static_cast<std::size_t>(dot - names.exclusionName) : std::strlen(names.exclusionName);
  // The new extension can be longer than the old one, as when "WORK.A" becomes "WORK.$$$", so the
  // stem plus four characters and the zero must fit.
  if (stem + 4 >= kPathSize) fatalExit("Path too long: ", names.exclusionName);
  setExtension(names.exclusionName, ".$$$");
}

// The first variable found wins, in the order tried. The value ends in a separator so that a file
// name can be put directly after it.
void setTempDirectory(RunNames& names) {
  const char* value = dos::getEnv("LAMPOTMP");
  if (value == nullptr) value = dos::getEnv("ARCTEMP");
  if (value == nullptr) value = dos::getEnv("TMP");
  if (value == nullptr) {
    copyPath(names.tempDirectory, dos::version().major >= 3 ? "./" : "");
    return;
  }
  copyPath(names.tempDirectory, value);
  if (std::strlen(names.tempDirectory) + 1 >= kPathSize) fatalExit("Path too long: ", names.tempDirectory);
  addSeparator(names.tempDirectory);
}

}  // namespace lampo::archiver
