// Console output, number forms, strings and memory, paths and the DOS
// wrappers. Output is unbuffered and unchecked: each text or character is one
// write to messageHandle.
#include "common/runtime.h"

#include <cstring>
#include <string>
#include <string_view>

#include "common/arc_format.h"

namespace lampo {

dos::Handle messageHandle = dos::kStdOut;

// ---- Output ----------------------------------------------------------------

void putText(const char* text) { dos::write(messageHandle, text, strLength(text)); }

void putChar(char c) { dos::write(messageHandle, &c, 1); }

void putNewline() { dos::write(messageHandle, "\r\n", 2); }

void putLine(const char* text) {
  putText(text);
  putNewline();
}

void putTextLine(const char* a, const char* b) {
  putText(a);
  putText(b);
  putNewline();
}

void putName(const char* name) {
  // Safe runs go out whole; each control character becomes one '?'.
  const char* run = name;
  for (const char* p = name;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c != 0 && c >= 0x20 && c != 0x7F) continue;
    if (p != run) dos::write(messageHandle, run, std::size_t(p - run));
    if (c == 0) return;
    putChar('?');
    run = p + 1;
  }
}

void putSpace() { putChar(' '); }

void putSpaces(int n) {
  for (; n > 0; --n) putChar(' ');
}

void putDashes(int n) {
  for (; n > 0; --n) putChar('-');
}

void putDashesSpaces(int dashes, int spaces) {
  putDashes(dashes);
  putSpaces(spaces);
}

void putDigit(unsigned v) { putChar(char('0' + v % 10)); }

void putTwoDigits(unsigned v) {
  putDigit(v / 10);
  putDigit(v);
}

void putFourDigits(unsigned v) {
  putTwoDigits(v / 100);
  putTwoDigits(v % 100);
}

void putTriple(unsigned a, unsigned b, unsigned c, char separator) {
  putSpaces(2);
  putTwoDigits(a);
  putChar(separator);
  putTwoDigits(b);
  putChar(separator);
  putTwoDigits(c);
}

void putRatio(std::uint32_t compressed, std::uint32_t uncompressed) {
  std::uint16_t p = 0;
  if (uncompressed != 0) {
    const std::uint32_t q = std::uint32_t(compressed * 100u) / uncompressed;
    p = std::uint16_t(100 - std::uint16_t(q));
  }
  if (p <= 99) {
    const std::uint16_t t = p / 10;
    if (t == 0)
      putSpace();
    else
      putDigit(t);
    putDigit(p);
    putChar('%');
  } else if (p == 100) {
    // Nothing left of the data.
    putText("100");
  } else {
    // The data grew: the 16-bit difference has wrapped below zero.
    const std::uint16_t growth = std::uint16_t(0 - p);
    if (growth <= 9) {
      putChar('-');
      putDigit(growth);
      putChar('%');
    } else {
      putText("-**");
    }
  }
}

void putLong(std::uint32_t value) {
  putSpace();
  bool leading = true;
  for (std::uint32_t divisor = 10000000; divisor >= 10; divisor /= 10) {
    const unsigned digit = (value / divisor) % 10;
    if (digit != 0) leading = false;
    if (leading)
      putSpace();
    else
      putDigit(digit);
  }
  putDigit(value % 10);
  putSpaces(2);
}

void putHex4(std::uint16_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) putChar(kHex[(value >> shift) & 0xF]);
}

void putSizeColumns(std::uint32_t length, std::uint8_t method, std::uint32_t compressed) {
  putLong(length);
  const std::string_view name = methodName(method);
  dos::write(messageHandle, name.data(), name.size());
  putLong(compressed);
  putSpace();
  putRatio(compressed, length);
  putSpace();
}

void putDateTime(std::uint16_t date, std::uint16_t time) {
  putTriple((date >> 5) & 0x0F, date & 0x1F, (date >> 9) + 80, '-');
  putTriple(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2, ':');
}

void putTotalsRule() {
  putDashesSpaces(4, 12);
  putDashesSpaces(6, 13);
  putDashesSpaces(6, 2);
  putDashes(5);
}

void putTotalsLine(std::uint16_t count, std::uint32_t totalLength, std::uint32_t totalSize) {
  putFourDigits(count);
  putSpaces(9);
  putLong(totalLength);
  putSpaces(8);
  putLong(totalSize);
  putSpace();
  putRatio(totalSize, totalLength);
}

// ---- Strings and memory ----------------------------------------------------

char* strCopy(char* destination, const char* source) {
  char* d = destination;
  while ((*d++ = *source++) != 0) {
  }
  return destination;
}

char* strAppend(char* destination, const char* source) {
  strCopy(destination + strLength(destination), source);
  return destination;
}

std::size_t strLength(const char* text) { return std::strlen(text); }

int strDiffer(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : 1; }

const char* strFindChar(const char* text, char c) {
  for (;; ++text) {
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}

char* strFindChar(char* text, char c) {
  return const_cast<char*>(strFindChar(static_cast<const char*>(text), c));
}

char* strUpper(char* text) {
  for (char* p = text; *p != 0; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
  return text;
}

void* memCopy(void* destination, const void* source, std::size_t count) {
  auto* d = static_cast<std::uint8_t*>(destination);
  const auto* s = static_cast<const std::uint8_t*>(source);
  if (d > s && d < s + count) {
    // Overlap with the destination behind the source: keep the front-to-back
    // order, which repeats the copied bytes.
    for (std::size_t i = 0; i < count; ++i) d[i] = s[i];
  } else if (count != 0) {
    std::memmove(d, s, count);
  }
  return destination;
}

const std::uint8_t* memFind(const std::uint8_t* pattern, std::size_t patternLength,
                            const std::uint8_t* text, std::size_t textLength) {
  if (patternLength == 0) return text;
  // A mismatch restarts the pattern at the next text byte; the scan never
  // steps back, so some overlapping occurrences are passed over.
  std::size_t matched = 0;
  for (std::size_t i = 0; i < textLength; ++i) {
    if (text[i] == pattern[matched]) {
      if (++matched == patternLength) return text + i + 1;
    } else {
      matched = 0;
    }
  }
  return nullptr;
}

char* copyName12(char* destination, const char* source) {
  std::memcpy(destination, source, 12);
  destination[12] = 0;
  return destination;
}

bool repeatPassword(char* key, std::size_t size, const char* password) {
  const std::size_t length = strLength(password);
  if (length == 0 || length >= size) return false;
  std::size_t keyLength = 0;
  do {
    std::memcpy(key + keyLength, password, length);
    keyLength += length;
  } while (length + keyLength < size);
  key[keyLength] = '\0';
  return true;
}

// ---- Paths and names -------------------------------------------------------

char* toSlashes(char* path) {
  for (char* p = path; *p != 0; ++p)
    if (*p == '\\') *p = '/';
  return path;
}

char* addSeparator(char* path) {
  toSlashes(path);
  const std::size_t n = strLength(path);
  // An empty path names the current directory and stays empty.
  if (n != 0 && path[n - 1] != ':' && path[n - 1] != '/') strCopy(path + n, "/");
  return path;
}

char* setExtension(char* path, const char* extension) {
  const std::size_t n = strLength(path);
  char* at = path + n;
  for (std::size_t i = n; i-- > 0;) {
    if (path[i] == '/') break;
    if (path[i] == '.') {
      at = path + i;
      break;
    }
  }
  strCopy(at, extension);
  return at;
}

int matchWildcard(const char* name, const char* pattern) {
  const char* a = name;
  const char* b = pattern;

  // Base parts.
  for (;;) {
    if (*a == 0 || *a == '.') {
      if (*b == '*' || *b == '?') goto star;
      goto dots;
    }
    if (*b == 0 || *b == '.') goto dots;
    if (*a == *b || *b == '?') {
      ++a;
      ++b;
      continue;
    }
    if (*b == '*') goto star;
    return 0;
  }

star:
  // The wildcards take the rest of the name's base part; a literal byte left
  // in the pattern's base part then fails at the dots.
  while (*b == '*' || *b == '?') ++b;
  while (*a != 0 && *a != '.') ++a;
  if (*a == 0 && *b == '.' && b[1] != 0) return b[1] == '*' ? 1 : 0;

dots : {
  const bool nameDot = *a == '.';
  const bool patternDot = *b == '.';
  if (nameDot) {
    if (*b != 0 && !patternDot) return 0;
    ++a;
  }
  if (patternDot) {
    if (!nameDot && *a != 0) return 0;
    ++b;
  }
}

  // Extensions; a trailing '?' may match nothing.
  for (;;) {
    if (*a == *b || *b == '?') {
      if (*a != 0) {
        ++a;
        ++b;
        continue;
      }
      if (*b == 0 || b[1] == 0) return 1;
      if (b[1] == '?') {
        ++b;
        continue;
      }
      return 0;
    }
    return *b == '*' ? 1 : 0;
  }
}

// ---- Text files --------------------------------------------------------------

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

int loadTextFile(const char* name) {
  const dos::Handle h = dos::openRead(name, textFileShareMode);
  if (h == dos::kNoHandle) return -1;
  std::int64_t size = dos::seek(h, 0, 2);
  dos::seek(h, 0, 0);
  if (size < 0) size = 0;
  if (size > kMaxTextFile) size = kMaxTextFile;
  void* block = dos::allocateParagraphs(std::uint32_t((size + 15) / 16));
  if (block == nullptr) {
    dos::close(h);
    if (textFileFatal != nullptr) textFileFatal("Insufficent memory for list file: ", name);
    // A handler must not return; without one the file counts as unreadable.
    return -1;
  }
  reader.handle = h;
  reader.block = static_cast<std::uint8_t*>(block);
  reader.position = 0;
  reader.remaining = long(dos::read(h, block, std::size_t(size)));
  return 0;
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

// ---- DOS wrappers --------------------------------------------------------------

dos::Handle createTempFile(char* directory, std::uint8_t attributes) {
  std::string path(directory);
  const dos::Handle h = dos::createUnique(path, attributes);
  if (h == dos::kNoHandle) return -1;
  strCopy(directory, path.c_str());
  return h;
}

char getSwitchChar() { return dos::switchChar(); }

}  // namespace lampo
