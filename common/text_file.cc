// The text file reader.
#include "common/text_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace lampo {

namespace {

// One text file at a time, split into lines from memory.
struct TextFileReader {
  dos::Handle handle = dos::kNoHandle;
  std::uint8_t* block = nullptr;
  std::size_t position = 0;
  long remaining = -1;  // -1 once the reader has run past the end
};

TextFileReader reader;
TextFileFatal textFileFatal = nullptr;
int textFileShareMode = 0;

constexpr std::size_t kMaxLine = 64;

}  // namespace

ListFileLoad loadListFile(const char* name, int shareMode, ListFile& file) {
  const auto [h, error] = dos::openRead(name, shareMode);
  file.openError = error;
  if (h == dos::kNoHandle) return ListFileLoad::CannotOpen;
  const std::int64_t length = dos::seek(h, 0, 2);
  dos::seek(h, 0, 0);
  const std::size_t size = length <= 0 ? 0 : std::size_t(std::min<std::int64_t>(length, kListFileMax));
  void* block = dos::allocateParagraphs(std::uint32_t((size + 15) / 16));
  if (block == nullptr) {
    dos::close(h);
    return ListFileLoad::NoMemory;
  }
  file.handle = h;
  file.block = block;
  file.length = size == 0 ? 0 : dos::read(h, block, size).count;
  return ListFileLoad::Loaded;
}

void setTextFileFatal(TextFileFatal handler) { textFileFatal = handler; }

void setTextFileShareMode(int mode) { textFileShareMode = mode; }

dos::OpenError loadTextFile(const char* name) {
  ListFile file;
  switch (loadListFile(name, textFileShareMode, file)) {
    case ListFileLoad::CannotOpen:
      return file.openError;
    case ListFileLoad::NoMemory:
      if (textFileFatal != nullptr) textFileFatal(kListFileNoMemory, name);
      // A handler must not return; without one the file counts as unreadable.
      return dos::OpenError::Refused;
    case ListFileLoad::Loaded:
      break;
  }
  reader.handle = file.handle;
  reader.block = static_cast<std::uint8_t*>(file.block);
  reader.position = 0;
  reader.remaining = long(file.length);
  return dos::OpenError::None;
}

int readTextLine(char* buffer) {
  if (reader.block == nullptr) return 1;
  std::size_t stored = 0;
  while (stored < kMaxLine) {
    if (--reader.remaining < 0) {
      // Text after the last line end is not delivered.
      dos::close(reader.handle);
      dos::freeBlock(reader.block);
      reader = TextFileReader{};
      return 1;
    }
    const char c = char(reader.block[reader.position++]);
    if (c == ' ') continue;
    if (c == '\n') {
      // A line feed after a carriage return (or Ctrl-Z) belongs to that line
      // end; a lone one ends a line, as text files written on Linux have it.
      if (reader.position >= 2 &&
          (reader.block[reader.position - 2] == '\r' || reader.block[reader.position - 2] == 0x1A))
        continue;
      break;
    }
    if (c == '\r' || c == 0x1A) break;
    buffer[stored++] = c;
  }
  buffer[stored] = 0;
  return 0;
}

}  // namespace lampo
