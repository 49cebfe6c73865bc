// The extractor's start and end: printer mode and break handling, the command
// line, list files, the archive loop, and the exit code.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/front_door.h"
#include "common/garble_key.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/strings.h"
#include "common/text_file.h"
#include "common/wildcard.h"
#include "extractor/archive_ahead.h"
#include "extractor/extractor.h"
#include "extractor_texts.h"
#include "platform/dos.h"

namespace lampo::extractor {

namespace {

// Read once at start; written back at every exit and by the break handler.
std::uint8_t savedPrinterInfo = 0;

constexpr std::uint8_t kRawBit = 0x20;
// In place of the option argument, exactly so written.
constexpr std::string_view kJsonOption = "--json";
constexpr std::uint8_t kFindMask = dos::kReadOnly | dos::kHidden | dos::kSystem;

void restorePrinter() { dos::setPrinterInfo(savedPrinterInfo); }

// Ctrl-Break: only the printer is put back; a partly written file stays.
void onBreak() { restorePrinter(); }

bool textsIntact() { return crc16(0, texts::kSignOn, sizeof texts::kSignOn - 1) == texts::kSignOnCrc; }

void openNullMessages() {
  const dos::Handle nul = dos::openReadWrite("NUL");
  if (nul != dos::kNoHandle) messageHandle = nul;
}

int usage() {
  putText(texts::kUsage);
  putText(texts::kClosing);
  return kExitError;
}

int help() {
  putText(texts::kHelp);
  putText(texts::kClosing);
  return kExitError;
}

int finish(int code) {
  restorePrinter();
  return code;
}

std::optional<int> fail(RunState& state, int code, std::string first, std::string second) {
  state.fatal = FatalError{code, std::move(first), std::move(second)};
  return code;
}

bool beginsOption(const std::string& arg) {
  return !arg.empty() && (arg[0] == '-' || arg[0] == dos::switchChar());
}

// The password as often as whole copies stay below 64 characters; false
// when it is too long.
bool setPassword(ExtractorOptions& options, const std::string& text) {
  if (!repeatPassword(options.password.data(), kPasswordSize, text.c_str())) return false;
  options.garbled = true;
  return true;
}

// Reads one option argument; returns an exit code when the run ends here.
std::optional<int> readOption(const std::string& arg, RunState& state) {
  ExtractorOptions& o = state.options;
  if (arg == kJsonOption) {
    o.action = ExtractAction::List;
    o.noOverwritePrompt = true;
    o.jsonList = true;
    return std::nullopt;
  }
  std::string opt = arg;
  strUpper(opt.data());
  std::size_t i = 1;
  const auto at = [&](std::size_t k) { return k < opt.size() ? opt[k] : '\0'; };
  bool sawB = false;
  while (at(i) == 'B') {
    o.scanDiskCalls = true;
    sawB = true;
    ++i;
  }
  switch (at(i)) {
    case 'G':
      break;
    case '\0':
      if (!sawB) return usage();
      break;
    case 'E':
    case 'X':
      o.action = ExtractAction::Extract;
      ++i;
      break;
    case 'C':
      o.action = ExtractAction::Console;
      o.noOverwritePrompt = true;
      if (at(++i) == 'M') {
        o.pager = true;
        ++i;
      }
      break;
    case 'P':
      o.action = ExtractAction::Printer;
      o.noOverwritePrompt = true;
      if (at(++i) == 'A') {
        o.printerMode = PrinterMode::Ascii;
        ++i;
      } else if (at(i) == 'B') {
        o.printerMode = PrinterMode::Binary;
        o.printBinary = true;
        ++i;
      }
      break;
    case 'V':
      o.action = ExtractAction::List;
      o.noOverwritePrompt = true;
      if (at(++i) == 'V') {
        o.verboseList = true;
        ++i;
      }
      break;
    case 'T':
      o.testOnly = true;
      ++i;
      break;
    case 'N':
      o.newerOnly = true;
      ++i;
      break;
    case 'R':
      o.noOverwritePrompt = true;
      ++i;
      break;
    case 'L':
      return help();
    default:
      return usage();
  }
  if (at(i) == 'G') {
    const std::string text = opt.substr(i + 1);
    if (text.empty()) return usage();
    if (!setPassword(o, text)) return fail(state, kExitError, "Password too long: at most 63 characters", "");
  }
  if (o.printerMode != PrinterMode::Unchanged) {
    const std::uint8_t info = o.printerMode == PrinterMode::Binary ? std::uint8_t(savedPrinterInfo | kRawBit)
                                                                   : std::uint8_t(savedPrinterInfo & ~kRawBit);
    dos::setPrinterInfo(info);
  }
  return std::nullopt;
}

std::optional<int> readArchiveName(const std::string& arg, RunState& state) {
  ExtractorOptions& o = state.options;
  std::string pattern = arg;
  toSlashes(pattern.data());
  const std::size_t separator = pattern.find_last_of("/:");
  const std::size_t lastStart = separator == std::string::npos ? 0 : separator + 1;
  if (pattern.find('.', lastStart) == std::string::npos) pattern += ".ARC";
  if (pattern.size() > kArchivePatternMax) return fail(state, kExitError, "Archive name too long: ", arg);
  std::memcpy(o.archivePattern.data(), pattern.c_str(), pattern.size() + 1);
  std::memcpy(o.archiveDirectory.data(), pattern.c_str(), lastStart);
  o.archiveDirectory[lastStart] = 0;
  return std::nullopt;
}

void addSpecs(const char* text, std::size_t length, RunState& state) {
  std::size_t i = 0;
  while (i < length) {
    const auto separates = [](char c) { return c == '\r' || c == '\n' || c == 0x1A || c == ' '; };
    if (separates(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < length && !separates(text[end])) ++end;
    state.specs.add(text + i, end - i, state.options.matchAll);
    i = end;
  }
}

std::optional<int> readListFile(const std::string& name, RunState& state) {
  const int mode = dos::version().major >= 3 ? 0x20 : 0;  // deny write to others
  ListFile file;
  switch (loadListFile(name.c_str(), mode, file)) {
    case ListFileLoad::CannotOpen:
      return fail(state, kExitOpenList, "Can't open list file: ", name);
    case ListFileLoad::NoMemory:
      return fail(state, kExitListMemory, kListFileNoMemory, name);
    case ListFileLoad::Loaded:
      break;
  }
  dos::close(file.handle);
  addSpecs(static_cast<const char*>(file.block), file.length, state);
  dos::freeBlock(file.block);
  return std::nullopt;
}

std::optional<int> readFurtherArgument(const std::string& arg, RunState& state) {
  if (!arg.empty() && arg[0] == '@') return readListFile(arg.substr(1), state);
  std::string text = arg;
  toSlashes(text.data());
  std::uint8_t attributes = 0;
  const bool directory = text.find_first_of(":/") != std::string::npos ||
                         (dos::getAttributes(text.c_str(), attributes) && (attributes & dos::kDirectory));
  if (!directory) {
    state.specs.add(text.c_str(), text.size(), state.options.matchAll);
    return std::nullopt;
  }
  if (text.size() > kOutputDirectoryMax) return fail(state, kExitError, "Output directory name too long: ", arg);
  if (text.empty() || (text.back() != '/' && text.back() != ':')) text += '/';
  std::memcpy(state.options.outputDirectory.data(), text.c_str(), text.size() + 1);
  return std::nullopt;
}

}  // namespace

void SpecTable::add(const char* spec, std::size_t length, bool& matchAll) {
  if (count >= kMaxSpecs) return;
  auto& entry = entries[count++];
  const std::size_t n = std::min(length, kSpecLength);
  std::memcpy(entry.data(), spec, n);
  entry[n] = 0;
  strUpper(entry.data());
  if (strDiffer(entry.data(), "*.*") == 0) matchAll = true;
}

bool SpecTable::selects(const char* upperName) const {
  for (std::size_t i = count; i-- > 0;)
    if (matchWildcard(upperName, entries[i].data())) return true;
  return false;
}

void reportError(const char* first, const char* second) {
  putText("LAMPOX: ");
  putName(first);
  putName(second);
  putNewline();
}

void fatalError(int code, const char* first, const char* second) {
  putNewline();
  reportError(first, second);
  std::exit(finish(code));
}

void takeLongOptions(std::vector<std::string>& args, ExtractorOptions& options) {
  std::erase_if(args, [&](const std::string& arg) {
    if (arg != "--lower-case") return false;
    options.lowerCaseNames = true;
    return true;
  });
}

bool prepareOutputDirectory(const ExtractorOptions& options) {
  const char* directory = options.outputDirectory.data();
  if (directory[0] == 0 || options.action != ExtractAction::Extract || options.testOnly) return true;
  const auto isDirectory = [directory] {
    std::uint8_t attributes = 0;
    return dos::getAttributes(directory, attributes) && (attributes & dos::kDirectory) != 0;
  };
  // Another run may make it at the same moment.
  return isDirectory() || dos::makeDirectory(directory) || isDirectory();
}

std::optional<int> parseArguments(const std::vector<std::string>& args, RunState& state) {
  std::size_t next = 0;
  if (next < args.size() && beginsOption(args[next])) {
    if (auto code = readOption(args[next], state)) return code;
    ++next;
  }
  if (next >= args.size()) return usage();
  if (auto code = readArchiveName(args[next++], state)) return code;
  for (; next < args.size(); ++next)
    if (auto code = readFurtherArgument(args[next], state)) return code;
  if (state.options.matchAll) state.specs.count = 0;
  return std::nullopt;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!textsIntact()) {
    reportError("Program texts damaged", "");
    return kExitError;
  }
  savedPrinterInfo = dos::getPrinterInfo();
  dos::installBreakHandler(onBreak);
  switch (frontDoorRequest(argc, argv)) {
    case FrontDoor::Help:
      putText(texts::kSignOn);
      usage();
      return finish(0);
    case FrontDoor::Version:
      putTextLine("lampox ", texts::kVersion);
      return finish(0);
    case FrontDoor::None:
      break;
  }
  RunState state;
  takeLongOptions(args, state.options);
  if (!args.empty() && args[0] == "-zz") {
    openNullMessages();
    putText(texts::kSignOn);
    return finish(kExitQuietCheck);
  }
  if (!args.empty() && args[0] == "-Q") {
    openNullMessages();
    args.erase(args.begin());
  }
  // A program reading the listing gets the document alone on standard
  // output: no sign-on, and the messages where it does not read.
  if (!args.empty() && args[0] == kJsonOption) {
    if (messageHandle == dos::kStdOut) messageHandle = dos::kStdErr;
  } else {
    putText(texts::kSignOn);
  }

  if (auto code = parseArguments(args, state)) {
    if (state.fatal) fatalError(state.fatal->code, state.fatal->first.c_str(), state.fatal->second.c_str());
    return finish(*code);
  }

  const ExtractorOptions& o = state.options;
  dos::FindData found;
  // The mask takes hidden and system archives: their attributes tell nothing.
  found.attributesWanted = false;
  if (!dos::findFirst(o.archivePattern.data(), kFindMask, found))
    fatalError(kExitNotFound, "Can't find: ", o.archivePattern.data());
  std::vector<RunArchive> archives;
  // Only files written need the archives' identities: none of them is one.
  const bool writesFiles = o.action == ExtractAction::Extract && !o.testOnly;
  const auto addFound = [&] {
    archives.push_back({std::string(o.archiveDirectory.data()) + found.name, found.size});
    dos::foundHostPath(found, archives.back().hostPath);
    // The file that is read, also when the archive's name is a link to it.
    dos::FileIdentity identity;
    if (writesFiles && dos::fileIdentity(archives.back().path.c_str(), identity, true))
      state.archives.push_back(identity);
  };
  addFound();
  // The search's next archive, false after the last.
  bool searching = true;
  const auto searchOn = [&] {
    searching = searching && dos::findNext(found);
    if (searching) addFound();
    return searching;
  };
  // A run that writes files knows every archive before the first member.
  // Where nothing is asked or written, the search goes on while the
  // workers walk the archives it found.
  if (!walksAhead(o))
    while (searchOn()) {
    }
  // Once, before any member: not a "Can't create" for each of them.
  if (!prepareOutputDirectory(o)) fatalError(kExitError, "Can't create output directory: ", o.outputDirectory.data());
  // The run's one pool of workers walks small archives ahead of their turn
  // where nothing is asked or written.
  std::optional<ArchivesAhead> ahead;
  if (walksAhead(o) && (archives.size() > 1 || searchOn()))
    if (DecodePool* pool = runPool(state)) ahead.emplace(state, *pool, archives, searchOn);
  for (std::size_t i = 0; i < archives.size() || searchOn(); ++i) {
    bool ok = true;
    if (!(ahead && ahead->take(i, ok))) ok = processArchive(state, archives[i].path.c_str(), archives[i].size);
    if (!ok) {
      // The workers stop before the process ends.
      ahead.reset();
      state.pool.reset();
      fatalError(state.fatal->code, state.fatal->first.c_str(), state.fatal->second.c_str());
    }
  }
  ahead.reset();
  // The workers, idle now, are left to the process's end: waking and
  // joining them would cost a run over many small archives milliseconds.
  static const auto* const idleWorkers = new std::shared_ptr<DecodePool>(std::move(state.pool));
  static_cast<void>(idleWorkers);

  if (!state.anyMemberSelected) fatalError(kExitError, "No file(s) found.", "");
  return finish(state.exitStatus);
}

}  // namespace lampo::extractor
