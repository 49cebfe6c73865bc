// File selection: the file specifications and list files become the sorted
// file table, which is paged through a window of 64 entries from a spill
// file when it holds more.
#include "archiver/file_selection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "compress/build_config.h"
#include "archiver/messages.h"
#include "archiver/temp_files.h"
#include "archiver/update_run.h"
#include "common/runtime.h"
#include "compress/build_config.h"
#include "platform/ascii.h"
#include "platform/dos.h"

namespace lampo::archiver {
namespace {

constexpr std::size_t kBlockBytes = kWindowEntries * sizeof(FileEntry);  // 896
constexpr std::uint32_t kLarge = 12800;
constexpr std::uint32_t kVeryLarge = 60416;


void takeSlot(SelectionState& selection) {
  if (selection.slotsUsed == kPathSlots) fatalExit("Too Many Paths.");
  selection.currentSlot = selection.slotsUsed++;
  selection.pathTable[selection.currentSlot][0] = '\0';
  selection.takenBySpec[selection.currentSlot] = false;
}

// True when `path` names another file than each one taken before under
// `name` (the same file may be reached by overlapping specifications).
bool anotherFileOfTheName(SelectionState& selection, const char* name, std::string path) {
  std::vector<OfferedFile>& earlier = selection.offered[name];
  OfferedFile file;
  file.path = std::move(path);
  bool another = !earlier.empty();
  for (OfferedFile& e : earlier) another = another && !file.same(e);
  earlier.push_back(std::move(file));
  return another;
}

// Length of a specification's directory part: up to and including its last
// '/' or ':'.
std::size_t directoryLength(const char* spec) {
  const char* slash = std::strrchr(spec, '/');
  const char* colon = std::strrchr(spec, ':');
  const char* last = slash > colon ? slash : colon;
  return last == nullptr ? 0 : static_cast<std::size_t>(last - spec) + 1;
}

bool hasWildcard(const char* spec) {
  return std::strpbrk(spec + directoryLength(spec), "*?") != nullptr;
}

// A specification takes the slot of an earlier one of the same directory:
// the shell turns DIR/* into one specification per file.
void takeSlotFor(SelectionState& selection, const char* spec) {
  const std::size_t length = directoryLength(spec);
  for (std::size_t slot = 0; slot < selection.slotsUsed; ++slot) {
    const char* directory = selection.specDirectory[slot];
    if (selection.takenBySpec[slot] && std::strlen(directory) == length &&
        std::memcmp(directory, spec, length) == 0) {
      selection.currentSlot = slot;
      return;
    }
  }
  takeSlot(selection);
  selection.takenBySpec[selection.currentSlot] = true;
  std::memcpy(selection.specDirectory[selection.currentSlot], spec, length);
  selection.specDirectory[selection.currentSlot][length] = '\0';
}

// Keeps the entry among the largest files taken so far; an entry of a name
// noted already is the same file reached again.
void noteLargest(SelectionState& selection, const FileEntry& entry, std::uint64_t size) {
  std::vector<LargestFile>& largest = selection.largest;
  if (size < kLargestFrom || (largest.size() == kLargestNoted && size <= largest.back().size)) return;
  for (const LargestFile& file : largest) {
    if (compareNames(file.entry.name, entry.name) == 0) return;
  }
  const auto at = std::find_if(largest.begin(), largest.end(), [size](const LargestFile& f) { return f.size < size; });
  largest.insert(at, LargestFile{size, entry, 0});
  if (largest.size() > kLargestNoted) largest.pop_back();
}

// `byWildcard`: the search had a wildcard, so a file it finds was not named.
void offerFile(SelectionState& selection, const dos::FindData& found, bool byWildcard) {
  const char* name = found.name;
  if (std::strcmp(name, selection.names->archiveBaseName) == 0 ||
      std::strcmp(name, selection.names->exclusionName) == 0)
    return;
  if (selection.options->archiveBitMode && (found.attributes & dos::kArchive) == 0) return;
  const std::string path = std::string(selection.pathTable[selection.currentSlot]) + name;
  const bool twin = std::strcmp(name, selection.lastOffered) == 0;
  std::memcpy(selection.lastOffered, name, std::strlen(name) + 1);
  if (!dos::isDosName(name)) {
    // Member names must be DOS names; say so rather than leave it out quietly.
    // Only a file named on its own counts as one left out: a wildcard meets
    // such names in every Linux directory.
    if (byWildcard) {
      warnMessage("Skipping non-DOS name: ", path.c_str());
    } else {
      leftOutMessage(*selection.messages, "Skipping non-DOS name: ", path.c_str());
    }
    return;
  }
  if (twin) {
    // Only one of the files can be the member of that name.
    leftOutMessage(*selection.messages, "Skipping name that differs only in case: ", path.c_str());
    return;
  }
  if (found.fullSize > 0xFFFFFFFFu) {
    // A member's size fields hold 32 bits; the file is never read.
    leftOutMessage(*selection.messages, "File too large for an archive: ", path.c_str());
    return;
  }
  if (anotherFileOfTheName(selection, name, path)) {
    // One member per name: the file given first is stored.
    leftOutMessage(*selection.messages, "Skipping duplicate name: ", path.c_str());
    return;
  }
  if (selection.count == kMaxFiles) fatalExit("Too many files.");
  if (path.size() >= kPathSize) fatalExit("Path too long: ", path.c_str());
  FileEntry entry{};
  std::memcpy(entry.name, name, std::strlen(name));
  entry.flags = static_cast<std::uint8_t>(selection.currentSlot);
  if (found.size >= kLarge) entry.flags |= 0x40;
  if (found.size >= kVeryLarge) entry.flags |= 0x80;
  if (std::string host; dos::foundHostPath(found, host) && host == path) entry.flags |= 0x20;
  selection.table.push_back(entry);
  ++selection.count;
  noteLargest(selection, entry, found.fullSize);
}

// A file named without wildcards that the search passes over although it is
// there: says why it is not stored; false when nothing is there.
bool reportNamedButPassedOver(SelectionState& selection, const char* spec) {
  const std::string directory(spec, directoryLength(spec));
  dos::FindData found;
  if (dos::findFirst(spec, dos::kReadOnly | dos::kHidden | dos::kSystem, found)) {
    const std::string path = directory + found.name;
    if (!dos::isDosName(found.name)) {
      leftOutMessage(*selection.messages, "Skipping non-DOS name: ", path.c_str());
    } else if ((found.attributes & dos::kSystem) != 0) {
      leftOutMessage(*selection.messages, "Skipping system file: ", path.c_str());
    } else {
      leftOutMessage(*selection.messages, "Skipping hidden file: ", path.c_str());
    }
    return true;
  }
  // A directory (a list file's line may name one), or what the search never
  // reports: a FIFO, socket or device, which reading could block on.
  std::uint8_t attributes = 0;
  if (!dos::getAttributes(spec, attributes)) return false;
  std::string path = spec;
  strUpper(path.data() + directory.size());
  const bool isDirectory = (attributes & dos::kDirectory) != 0;
  leftOutMessage(*selection.messages, isDirectory ? "Skipping directory: " : "Skipping special file: ", path.c_str());
  return true;
}

void searchSpec(SelectionState& selection, const char* spec) {
  dos::FindData found;
  // Nothing changes the directory while the table is built.
  found.lookAhead = true;
  const bool byWildcard = hasWildcard(spec);
  if (!dos::findFirst(spec, dos::kReadOnly, found)) {
    if (!byWildcard && reportNamedButPassedOver(selection, spec)) return;
    if (selection.options->relaxedFileCheck) {
      warnMessage(" Warning!  Can't find: ", spec);
      return;
    }
    fatalExit("Can't find: ", spec);
  }
  if (selection.pathTable[selection.currentSlot][0] == '\0') {
    const std::size_t length = directoryLength(spec);
    std::memcpy(selection.pathTable[selection.currentSlot], spec, length);
    selection.pathTable[selection.currentSlot][length] = '\0';
  }
  selection.lastOffered[0] = '\0';
  do {
    offerFile(selection, found, byWildcard);
  } while (dos::findNext(found));
}

bool namesDirectory(const char* spec) {
  std::uint8_t attributes = 0;
  return !hasWildcard(spec) && dos::getAttributes(spec, attributes) && (attributes & dos::kDirectory) != 0;
}

void readListFile(SelectionState& selection, const char* name) {
  if (loadTextFile(name) != dos::OpenError::None) {
    if (selection.options->relaxedFileCheck) {
      warnMessage(" Warning!  Can't find: ", name);
      return;
    }
    fatalExit("Can't open list file: ", name);
  }
  bool sawName = false;
  char line[65];
  while (readTextLine(line) == 0) {
    if (line[0] == '@') {
      if (sawName) takeSlot(selection);
      copyPath(selection.pathTable[selection.currentSlot], line + 1);
      if (selection.pathTable[selection.currentSlot][0] != '\0') {
        // Room for the separator addSeparator may add.
        if (std::strlen(selection.pathTable[selection.currentSlot]) + 1 >= kPathSize) {
          fatalExit("Path too long: ", selection.pathTable[selection.currentSlot]);
        }
        addSeparator(selection.pathTable[selection.currentSlot]);
      }
    } else if (line[0] != '\0') {
      toSlashes(line);
      if (std::strchr(line, '/') != nullptr || std::strchr(line, ':') != nullptr) {
        fatalExit(line, " - drive/path not allowed in list file name!");
      }
      sawName = true;
      char spec[kPathSize];
      copyPath(spec, selection.pathTable[selection.currentSlot]);
      appendPath(spec, line);
      searchSpec(selection, spec);
    }
  }
}

void readWindow(SelectionState& selection, std::size_t block) {
  selection.window.fill(FileEntry{});
  dos::seek(selection.spillFile->handle, static_cast<std::int64_t>(block * kBlockBytes), 0);
  if (dos::read(selection.spillFile->handle, selection.window.data(), kBlockBytes).count != kBlockBytes) {
    fileFatal("Can't read: ", selection.spillFile->name);
  }
  selection.windowBlock = block;
  selection.nextWindowBlock = 0;
  selection.cursor = 0;
}

void writeWindowBack(SelectionState& selection) {
  dos::seek(selection.spillFile->handle, static_cast<std::int64_t>(selection.windowBlock * kBlockBytes), 0);
  if (dos::write(selection.spillFile->handle, selection.window.data(), kBlockBytes) != kBlockBytes) {
    fileFatal("Disk full file: ", selection.spillFile->name);
  }
}

void spill(SelectionState& selection) {
  createTemp(*selection.spillFile, *selection.options, *selection.names);
  const std::size_t blocks = (selection.count + kWindowEntries - 1) / kWindowEntries;
  selection.table.resize(blocks * kWindowEntries, FileEntry{});
  const std::size_t bytes = blocks * kBlockBytes;
  if (dos::write(selection.spillFile->handle, selection.table.data(), bytes) != bytes) {
    fileFatal("Disk full file: ", selection.spillFile->name);
  }
  dos::seek(selection.spillFile->handle, static_cast<std::int64_t>(kBlockBytes), 0);
  selection.spilled = true;
}

}  // namespace

int compareNames(const char* a, const char* b) {
  for (std::size_t i = 0; i < sizeof(FileEntry::name); ++i) {
    const auto x = static_cast<unsigned char>(dos::upperAscii(a[i]));
    const auto y = static_cast<unsigned char>(dos::upperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

void selectFiles(UpdateRun& run) {
  SelectionState& selection = run.selection;
  selection.spillFile = &run.temps.spillFile;
  selection.messages = &run.messages;
  selection.options = &run.options;
  selection.names = &run.names;
  selection.table.clear();
  selection.largest.clear();
  selection.offered.clear();
  selection.count = 0;
  selection.slotsUsed = 0;
  selection.spilled = false;
  for (const char* given : run.names.fileSpecs) {
    char spec[kPathSize];
    copyPath(spec, given);
    toSlashes(spec);
    if (spec[0] == '@') {
      takeSlot(selection);
      readListFile(selection, spec + 1);
    } else {
      if (namesDirectory(spec)) {
        // A directory stands for every file in it, as DOS's DIR took it.
        const std::size_t length = std::strlen(spec);
        appendPath(spec, length > 0 && (spec[length - 1] == '/' || spec[length - 1] == ':') ? "*.*" : "/*.*");
      }
      takeSlotFor(selection, spec);
      searchSpec(selection, spec);
    }
  }
  if (selection.count == 0) fatalExit("No file(s) found.");

  // Stable: of the entries of one name, the first given is handed out.
  const auto names = [](const FileEntry& a, const FileEntry& b) { return compareNames(a.name, b.name) < 0; };
  std::stable_sort(selection.table.begin(), selection.table.end(), names);
  decltype(selection.offered)().swap(selection.offered);
  for (LargestFile& file : selection.largest) {
    const auto at = std::lower_bound(selection.table.begin(), selection.table.end(), file.entry, names);
    file.slot = std::size_t(at - selection.table.begin());
    file.entry = *at;
  }
  if (selection.count > kWindowEntries) spill(selection);
  std::copy_n(selection.table.begin(), std::min(selection.count, kWindowEntries),
              selection.window.begin());
  selection.windowBlock = 0;
  selection.cursor = 0;
  std::memset(selection.previousName, 0, sizeof selection.previousName);
  selection.writeBack = run.options.moveSources || run.options.archiveBitMode;
  // Only the window stays in memory from here on.
  std::vector<FileEntry>().swap(selection.table);
}

std::size_t fileCount(const SelectionState& selection) { return selection.count; }

FileEntry* nextFileEntry(SelectionState& selection) {
  if (selection.cursor == kWindowEntries) {
    if (selection.writeBack) writeWindowBack(selection);
    readWindow(selection, selection.windowBlock + 1);
  }
  FileEntry& entry = selection.window[selection.cursor++];
  if (std::strncmp(entry.name, selection.previousName, sizeof selection.previousName) == 0) {
    entry.name[0] = '\0';
    return nullptr;
  }
  std::memcpy(selection.previousName, entry.name, sizeof selection.previousName);
  return &entry;
}

namespace {

// The entry at `at` places from the window's start, in the window or the
// block after it; nullptr when that block cannot be read.
const FileEntry* entryAt(SelectionState& selection, std::size_t at) {
  if (at < kWindowEntries) return &selection.window[at];
  const std::size_t block = selection.windowBlock + 1;
  if (selection.nextWindowBlock != block) {
    selection.nextWindowBlock = 0;
    dos::seek(selection.spillFile->handle, static_cast<std::int64_t>(block * kBlockBytes), 0);
    if (dos::read(selection.spillFile->handle, selection.nextWindow.data(), kBlockBytes).count != kBlockBytes) {
      return nullptr;
    }
    selection.nextWindowBlock = block;
  }
  return &selection.nextWindow[at - kWindowEntries];
}

}  // namespace

const FileEntry* peekFileEntry(SelectionState& selection, std::size_t ahead) {
  if (ahead >= peekableEntries(selection)) return nullptr;
  const std::size_t at = selection.cursor + ahead;
  const FileEntry* entry = entryAt(selection, at);
  const FileEntry* before = ahead == 0 ? nullptr : entryAt(selection, at - 1);
  if (entry == nullptr || (ahead > 0 && before == nullptr)) return nullptr;
  const char* beforeName = before == nullptr ? selection.previousName : before->name;
  if (std::strncmp(entry->name, beforeName, sizeof selection.previousName) == 0) return nullptr;
  return entry;
}

std::size_t peekableEntries(const SelectionState& selection) {
  return kWindowEntries - selection.cursor + (selection.spilled ? kWindowEntries : 0);
}

void rewindFileTable(SelectionState& selection) {
  if (selection.spilled) {
    if (selection.writeBack) writeWindowBack(selection);
    readWindow(selection, 0);
  }
  selection.writeBack = false;
  selection.cursor = 0;
  std::memset(selection.previousName, 0, sizeof selection.previousName);
}

void closeFileTable(SelectionState& selection) {
  if (selection.spillFile != nullptr) removeTemp(*selection.spillFile);
  selection.spilled = false;
}

void entryPath(const SelectionState& selection, const FileEntry& entry, char* path) {
  strCopy(path, selection.pathTable[entry.pathIndex()]);
  strAppend(path, entry.name);
}

}  // namespace lampo::archiver
