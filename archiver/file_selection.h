// File selection: file specifications and list files become the sorted file
// table, paged through a 64-entry window from a spill file when large.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archiver/options.h"
#include "archiver/temp_files.h"

namespace lampo::archiver {

struct FileEntry {
  char name[13];  // upper case 8.3, 0-padded; name[0] == 0: blanked
  std::uint8_t flags;
  std::uint8_t pathIndex() const { return flags & 0x3F; }
  bool large() const { return (flags & 0x40) != 0; }      // >= 12800 bytes
  bool veryLarge() const { return (flags & 0x80) != 0; }  // >= 60416 bytes
};
static_assert(sizeof(FileEntry) == 14);

inline constexpr std::size_t kPathSlots = 24;
inline constexpr std::size_t kWindowEntries = 64;

// Forgets the table, its window and the directory prefixes (a spill file
// still open stays open: closeFileTable removes it).
void resetSelectionState();

// Builds the table; a large one spills into `spillFile`, which stays the
// table's until the next selection.
void selectFiles(TempFile& spillFile);
// Number of entries; nextFileEntry is called exactly this many times.
std::size_t fileCount();
// The next entry in name order, or nullptr for a duplicate name.
FileEntry* nextFileEntry();
void rewindFileTable();
// The entry `ahead` places after the one nextFileEntry gives next, without
// moving on; nullptr when it lies beyond the window in memory and the block
// after it, or will come as a duplicate. The caller keeps `ahead` within the
// entries left. What it points to holds until nextFileEntry moves the
// window.
const FileEntry* peekFileEntry(std::size_t ahead);
// How many entries from the next one peekFileEntry can see.
std::size_t peekableEntries();
void closeFileTable();
// The entry's directory prefix followed by its name.
void entryPath(const FileEntry& entry, char* path);

// The name order of the table and of the merge; characters [ \ ] ^ _ `
// sort as they do in upper case.
int compareNames(const char* a, const char* b);

}  // namespace lampo::archiver
