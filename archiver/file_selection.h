// File selection: file specifications and list files become the sorted file
// table, paged through a 64-entry window from a spill file when large.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "platform/dos.h"

namespace lampo::archiver {

struct UpdateRun;

struct FileEntry {
  char name[13];  // upper case 8.3, 0-padded; name[0] == 0: blanked
  std::uint8_t flags;
  std::uint8_t pathIndex() const { return flags & 0x1F; }
  // Its search found it under its path as it stands: the path is the host
  // file's, with no lookup (until something renames it).
  bool hostNamed() const { return (flags & 0x20) != 0; }
  bool large() const { return (flags & 0x40) != 0; }      // >= 12800 bytes
  bool veryLarge() const { return (flags & 0x80) != 0; }  // >= 60416 bytes
};
static_assert(sizeof(FileEntry) == 14);

inline constexpr std::size_t kPathSlots = 24;
static_assert(kPathSlots <= 0x20, "a path index fits the low five bits of the flags");
inline constexpr std::size_t kWindowEntries = 64;
// The few largest files of a table are noted as it is built, from this size
// on: a worker can begin them before their turn comes near.
inline constexpr std::size_t kLargestNoted = 8;
inline constexpr std::uint64_t kLargestFrom = std::uint64_t{1} << 20;

// One of the largest files taken, with its entry and, once the table is
// sorted, its place in it.
struct LargestFile {
  std::uint64_t size = 0;
  FileEntry entry{};
  std::size_t slot = 0;
};

// A file taken into the table under a name: its path and, once a second
// file of the name comes, its identity (when it can be told).
struct OfferedFile {
  std::string path;
  bool asked = false;
  bool known = false;
  dos::FileIdentity identity;

  void identify() {
    if (!asked) known = dos::fileIdentity(path.c_str(), identity, true);
    asked = true;
  }
  bool same(OfferedFile& other) {
    identify();
    other.identify();
    return known && other.known ? identity == other.identity : path == other.path;
  }
};

// The file table of a run: the directory prefixes, the table while it is
// built and sorted, and afterwards only the window over it.
struct SelectionState {
  // Directory prefixes ("" or ending in '/' or ':').
  char pathTable[kPathSlots][kPathSize] = {};
  std::size_t slotsUsed = 0;
  std::size_t currentSlot = 0;
  // For a slot a file specification took (not a list file): the directory
  // part of that specification, which later ones of the same part share.
  char specDirectory[kPathSlots][kPathSize] = {};
  bool takenBySpec[kPathSlots] = {};
  // The name offered last by the current directory search: entries come in
  // name order, so a second file of the same name differs only in case.
  char lastOffered[256] = {};
  std::vector<FileEntry> table;
  // The largest files taken, largest first (at most kLargestNoted).
  std::vector<LargestFile> largest;
  // The files offered so far under each name, to tell a second file of a
  // name from the same file reached again.
  std::unordered_map<std::string, std::vector<OfferedFile>> offered;
  std::size_t count = 0;
  std::array<FileEntry, kWindowEntries> window{};
  std::size_t cursor = 0;
  std::size_t windowBlock = 0;  // block of the spill file the window came from
  // The block after the window's, as the spill file held it when peeked at;
  // no entry of it is given out or changed before the window moves there.
  std::array<FileEntry, kWindowEntries> nextWindow{};
  std::size_t nextWindowBlock = 0;  // 0: not read
  bool spilled = false;
  TempFile* spillFile = nullptr;  // the run's record of the spill file
  MessageState* messages = nullptr;  // where a file left out is counted
  // The run's options and names, while the table is built.
  const ArchiverOptions* options = nullptr;
  const RunNames* names = nullptr;
  bool writeBack = false;
  char previousName[sizeof(FileEntry::name)] = {};
};
// Builds the run's table from its file specifications; a large one spills
// into the run's spill file, which stays the table's until the next
// selection. Files left out count in the run's messages.
void selectFiles(UpdateRun& run);
// Number of entries; nextFileEntry is called exactly this many times.
std::size_t fileCount(const SelectionState& selection);
// The next entry in name order, or nullptr for a duplicate name.
FileEntry* nextFileEntry(SelectionState& selection);
void rewindFileTable(SelectionState& selection);
// The entry `ahead` places after the one nextFileEntry gives next, without
// moving on; nullptr when it lies beyond the window in memory and the block
// after it, or will come as a duplicate. The caller keeps `ahead` within the
// entries left. What it points to holds until nextFileEntry moves the
// window.
const FileEntry* peekFileEntry(SelectionState& selection, std::size_t ahead);
// How many entries from the next one peekFileEntry can see.
std::size_t peekableEntries(const SelectionState& selection);
void closeFileTable(SelectionState& selection);
// The entry's directory prefix followed by its name.
void entryPath(const SelectionState& selection, const FileEntry& entry, char* path);

// The name order of the table and of the merge; characters [ \ ] ^ _ `
// sort as they do in upper case.
int compareNames(const char* a, const char* b);

}  // namespace lampo::archiver
