// The list files of both programs, read whole into a block; and the
// archiver's small text file reader, which splits one such file at a time
// into lines from memory.
#pragma once

#include <cstddef>

#include "platform/dos.h"

namespace lampo {

// Of a longer list file only the first bytes count.
inline constexpr std::size_t kListFileMax = 32768;
// What both programs say when the block cannot be had.
inline constexpr char kListFileNoMemory[] = "Insufficent memory for list file: ";

// A list file read whole into a block of DOS memory (the caller frees it),
// the file still open.
struct ListFile {
  dos::Handle handle = dos::kNoHandle;
  void* block = nullptr;
  std::size_t length = 0;  // bytes read into the block
  dos::OpenError openError = dos::OpenError::None;  // why it could not be opened
};
enum class ListFileLoad { Loaded, CannotOpen, NoMemory };
ListFileLoad loadListFile(const char* name, int shareMode, ListFile& file);

// Called when the block for a text file cannot be had; must not return.
using TextFileFatal = void (*)(const char* message, const char* name);
// Without a handler (or if it returns), loadTextFile gives Refused instead.
void setTextFileFatal(TextFileFatal handler);
// Share mode used when opening text files.
void setTextFileShareMode(int mode);

// None when loaded, else why the file could not be opened.
dos::OpenError loadTextFile(const char* name);
// Delivers the next line (at most 64 characters and a terminator) into
// buffer, which holds at least 65 bytes. 0 when a line was delivered, 1 when
// the file is exhausted (the file is then closed and the block freed).
int readTextLine(char* buffer);

}  // namespace lampo
