// File selection: the file specifications and list files become the sorted
// file table, which is paged through a window of 64 entries from a spill
// file when it holds more.
#include "archiver/file_selection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/failures.h"
#include "common/runtime.h"
#include "compress/build_config.h"
#include "platform/dos.h"

namespace lampo::archiver {
namespace {

constexpr std::size_t kBlockBytes = kWindowEntries * sizeof(FileEntry);  // 896
constexpr std::uint32_t kLarge = 12800;
constexpr std::uint32_t kVeryLarge = 60416;

// The table while it is built and sorted; afterwards only the window.
std::vector<FileEntry> table;
std::size_t count = 0;
std::array<FileEntry, kWindowEntries> window{};
std::size_t cursor = 0;
std::size_t windowBlock = 0;  // block of the spill file the window came from
bool spilled = false;
bool writeBack = false;
char previousName[sizeof(FileEntry::name)] = {};

std::size_t slotsUsed = 0;
std::size_t currentSlot = 0;

void takeSlot() {
  if (slotsUsed == kPathSlots) fatalExit("Too Many Paths.");
  currentSlot = slotsUsed++;
  pathTable[currentSlot][0] = '\0';
}

// The name offered last by the current directory search: entries come in
// name order, so a second file of the same name differs only in case.
char lastOffered[256] = {};

void offerFile(const dos::FindData& found) {
  const char* name = found.name;
  if (std::strcmp(name, archiveBaseName) == 0 || std::strcmp(name, exclusionName) == 0) return;
  if (options.archiveBitMode && (found.attributes & dos::kArchive) == 0) return;
  const bool twin = std::strcmp(name, lastOffered) == 0;
  std::memcpy(lastOffered, name, std::strlen(name) + 1);
  if (!dos::isDosName(name)) {
    // Member names must be DOS names; say so rather than leave it out quietly.
    std::string path = std::string(pathTable[currentSlot]) + name;
    leftOutMessage("Skipping non-DOS name: ", path.c_str());
    return;
  }
  if (twin) {
    // Only one of the files can be the member of that name.
    std::string path = std::string(pathTable[currentSlot]) + name;
    leftOutMessage("Skipping name that differs only in case: ", path.c_str());
    return;
  }
  if (found.fullSize > 0xFFFFFFFFu) {
    // A member's size fields hold 32 bits; the file is never read.
    std::string path = std::string(pathTable[currentSlot]) + name;
    leftOutMessage("File too large for an archive: ", path.c_str());
    return;
  }
  if (count == kMaxFiles) fatalExit("Too many files.");
  if (std::strlen(pathTable[currentSlot]) + std::strlen(name) >= kPathSize) {
    std::string path = std::string(pathTable[currentSlot]) + name;
    fatalExit("Path too long: ", path.c_str());
  }
  FileEntry entry{};
  std::memcpy(entry.name, name, std::strlen(name));
  entry.flags = static_cast<std::uint8_t>(currentSlot);
  if (found.size >= kLarge) entry.flags |= 0x40;
  if (found.size >= kVeryLarge) entry.flags |= 0x80;
  table.push_back(entry);
  ++count;
}

void searchSpec(const char* spec) {
  dos::FindData found;
  if (!dos::findFirst(spec, dos::kReadOnly, found)) {
    if (options.relaxedFileCheck) {
      warnMessage(" Warning!  Can't find: ", spec);
      return;
    }
    fatalExit("Can't find: ", spec);
  }
  if (pathTable[currentSlot][0] == '\0') {
    const char* slash = std::strrchr(spec, '/');
    const char* colon = std::strrchr(spec, ':');
    const char* last = slash > colon ? slash : colon;
    if (last != nullptr) {
      std::size_t length = static_cast<std::size_t>(last - spec) + 1;
      std::memcpy(pathTable[currentSlot], spec, length);
      pathTable[currentSlot][length] = '\0';
    }
  }
  lastOffered[0] = '\0';
  do {
    offerFile(found);
  } while (dos::findNext(found));
}

void readListFile(const char* name) {
  if (loadTextFile(name) != 0) {
    if (options.relaxedFileCheck) {
      warnMessage(" Warning!  Can't find: ", name);
      return;
    }
    fatalExit("Can't open list file: ", name);
  }
  bool sawName = false;
  char line[65];
  while (readTextLine(line) == 0) {
    if (line[0] == '@') {
      if (sawName) takeSlot();
      copyPath(pathTable[currentSlot], line + 1);
      if (pathTable[currentSlot][0] != '\0') {
        // Room for the separator addSeparator may add.
        if (std::strlen(pathTable[currentSlot]) + 1 >= kPathSize) {
          fatalExit("Path too long: ", pathTable[currentSlot]);
        }
        addSeparator(pathTable[currentSlot]);
      }
    } else if (line[0] != '\0') {
      toSlashes(line);
      if (std::strchr(line, '/') != nullptr || std::strchr(line, ':') != nullptr) {
        fatalExit(line, " - drive/path not allowed in list file name!");
      }
      sawName = true;
      char spec[kPathSize];
      copyPath(spec, pathTable[currentSlot]);
      appendPath(spec, line);
      searchSpec(spec);
    }
  }
}

void readWindow(std::size_t block) {
  window.fill(FileEntry{});
  dos::seek(spillFile.handle, static_cast<std::int64_t>(block * kBlockBytes), 0);
  if (dos::read(spillFile.handle, window.data(), kBlockBytes) != kBlockBytes) {
    fileFatal("Can't read: ", spillFile.name);
  }
  windowBlock = block;
  cursor = 0;
}

void writeWindowBack() {
  dos::seek(spillFile.handle, static_cast<std::int64_t>(windowBlock * kBlockBytes), 0);
  if (dos::write(spillFile.handle, window.data(), kBlockBytes) != kBlockBytes) {
    fileFatal("Disk full file: ", spillFile.name);
  }
}

void spill() {
  createTemp(spillFile);
  const std::size_t blocks = (count + kWindowEntries - 1) / kWindowEntries;
  table.resize(blocks * kWindowEntries, FileEntry{});
  const std::size_t bytes = blocks * kBlockBytes;
  if (dos::write(spillFile.handle, table.data(), bytes) != bytes) {
    fileFatal("Disk full file: ", spillFile.name);
  }
  dos::seek(spillFile.handle, static_cast<std::int64_t>(kBlockBytes), 0);
  spilled = true;
}

}  // namespace

int compareNames(const char* a, const char* b) {
  for (std::size_t i = 0; i < sizeof(FileEntry::name); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

void selectFiles() {
  table.clear();
  count = 0;
  slotsUsed = 0;
  spilled = false;
  for (const char* given : fileSpecs) {
    char spec[kPathSize];
    copyPath(spec, given);
    toSlashes(spec);
    takeSlot();
    if (spec[0] == '@') {
      readListFile(spec + 1);
    } else {
      searchSpec(spec);
    }
  }
  if (count == 0) fatalExit("No file(s) found.");

  std::sort(table.begin(), table.end(), [](const FileEntry& a, const FileEntry& b) {
    return compareNames(a.name, b.name) < 0;
  });
  if (count > kWindowEntries) spill();
  std::copy_n(table.begin(), std::min(count, kWindowEntries), window.begin());
  windowBlock = 0;
  cursor = 0;
  std::memset(previousName, 0, sizeof previousName);
  writeBack = options.moveSources || options.archiveBitMode;
  // Only the window stays in memory from here on.
  std::vector<FileEntry>().swap(table);
}

std::size_t fileCount() { return count; }

FileEntry* nextFileEntry() {
  if (cursor == kWindowEntries) {
    if (writeBack) writeWindowBack();
    readWindow(windowBlock + 1);
  }
  FileEntry& entry = window[cursor++];
  if (std::strncmp(entry.name, previousName, sizeof previousName) == 0) {
    entry.name[0] = '\0';
    return nullptr;
  }
  std::memcpy(previousName, entry.name, sizeof previousName);
  return &entry;
}

void rewindFileTable() {
  if (spilled) {
    if (writeBack) writeWindowBack();
    readWindow(0);
  }
  writeBack = false;
  cursor = 0;
  std::memset(previousName, 0, sizeof previousName);
}

void closeFileTable() {
  removeTemp(spillFile);
  spilled = false;
}

void entryPath(const FileEntry& entry, char* path) {
  strCopy(path, pathTable[entry.pathIndex()]);
  strAppend(path, entry.name);
}

}  // namespace lampo::archiver
