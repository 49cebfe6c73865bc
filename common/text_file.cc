// The text file reader.
#include "common/text_file.h"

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

constexpr std::int64_t kMaxTextFile = 32768;
constexpr std::size_t kMaxLine = 64;

}  // namespace

void setTextFileFatal(TextFileFatal handler) { textFileFatal = handler; }

void setTextFileShareMode(int mode) { textFileShareMode = mode; }

dos::OpenError loadTextFile(const char* name) {
  const auto [h, error] = dos::openRead(name, textFileShareMode);
  if (h == dos::kNoHandle) return error;
  std::int64_t size = dos::seek(h, 0, 2);
  dos::seek(h, 0, 0);
  if (size < 0) size = 0;
  if (size > kMaxTextFile) size = kMaxTextFile;
  void* block = dos::allocateParagraphs(std::uint32_t((size + 15) / 16));
  if (block == nullptr) {
    dos::close(h);
    if (textFileFatal != nullptr) textFileFatal("Insufficent memory for list file: ", name);
    // A handler must not return; without one the file counts as unreadable.
    return dos::OpenError::Refused;
  }
  reader.handle = h;
  reader.block = static_cast<std::uint8_t*>(block);
  reader.position = 0;
  reader.remaining = long(dos::read(h, block, std::size_t(size)).count);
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
