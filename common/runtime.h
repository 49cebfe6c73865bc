// The runtime library both programs share: unbuffered output to the message
// handle, fixed-width number forms, zero-terminated string and memory
// routines, path and name routines, the DOS wildcard match, the small text
// file reader, and thin wrappers over the DOS services.
//
// The library holds no policy: nothing here ends the program, except
// loadTextFile, which calls the handler set with setTextFileFatal when memory
// runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace lampo {

// ---- Output (one DOS write per text or character, results unchecked) -------

// The handle every output routine writes to; standard output by default.
extern dos::Handle messageHandle;

void putText(const char* text);
void putChar(char c);
void putNewline();
void putLine(const char* text);
void putTextLine(const char* a, const char* b);
// A name from an archive or a directory: control characters (below 20h, and
// 7Fh) show as '?', so that no name can drive the terminal.
void putName(const char* name);
void putSpace();
void putSpaces(int n);
void putDashes(int n);
void putDashesSpaces(int dashes, int spaces);

void putDigit(unsigned v);
void putTwoDigits(unsigned v);
void putFourDigits(unsigned v);
void putTriple(unsigned a, unsigned b, unsigned c, char separator);
// The saving, 100 - (compressed * 100 mod 2^32) / uncompressed on 16 bits
// (0 when uncompressed is 0), in three columns: " 7%", "75%" for 0..99;
// "100" when nothing is left; "-N%" when the data grew by N = 1..9 percent
// and "-**" when it grew by more.
void putRatio(std::uint32_t compressed, std::uint32_t uncompressed);
// A space, the value in eight columns with leading blanks (its remainder by
// 100,000,000), two spaces.
void putLong(std::uint32_t value);
// Four upper-case hexadecimal digits, most significant first.
void putHex4(std::uint16_t value);

// The member columns that both listings share: the uncompressed size, the
// eight-column method name, the compressed size and the ratio, with a space
// on either side of the ratio.
void putSizeColumns(std::uint32_t length, std::uint8_t method, std::uint32_t compressed);
// A DOS date and time as two spaces, MM-DD-YY, two spaces, HH:MM:SS.
void putDateTime(std::uint16_t date, std::uint16_t time);
// The totals of both listings: their rule (without its line end), and the
// line of count, sizes and ratio (without its line end).
void putTotalsRule();
void putTotalsLine(std::uint16_t count, std::uint32_t totalLength, std::uint32_t totalSize);

// ---- Strings and memory ----------------------------------------------------

char* strCopy(char* destination, const char* source);
char* strAppend(char* destination, const char* source);
std::size_t strLength(const char* text);
int strDiffer(const char* a, const char* b);  // 0 when equal, else 1
char* strFindChar(char* text, char c);        // nullptr when absent
const char* strFindChar(const char* text, char c);
char* strUpper(char* text);
void* memCopy(void* destination, const void* source, std::size_t count);
// Address just behind the first occurrence (scan never steps back), or nullptr.
const std::uint8_t* memFind(const std::uint8_t* pattern, std::size_t patternLength,
                            const std::uint8_t* text, std::size_t textLength);
// Copies 12 bytes and writes a terminator as the 13th.
char* copyName12(char* destination, const char* source);
// The garbling key of both programs: the password repeated end to end as
// often as whole copies stay below `size` characters (at least once), with
// its terminator. False, and nothing written, when the password is empty or
// has `size` characters or more.
bool repeatPassword(char* key, std::size_t size, const char* password);

// ---- Paths and names ---------------------------------------------------------

char* toSlashes(char* path);
// Converts backslashes, then appends '/' unless the path ends in ':' or '/'.
// An empty path (the current directory) stays empty.
char* addSeparator(char* path);
// Returns the address at which the extension was written.
char* setExtension(char* path, const char* extension);
int matchWildcard(const char* name, const char* pattern);  // 1 match, 0 not

// ---- Text files (archiver) -----------------------------------------------------

// Called when the block for a text file cannot be had; must not return.
using TextFileFatal = void (*)(const char* message, const char* name);
// Without a handler (or if it returns), loadTextFile gives -1 instead.
void setTextFileFatal(TextFileFatal handler);
// Share mode used when opening text files.
void setTextFileShareMode(int mode);

// 0 when loaded, -1 when the file cannot be opened.
int loadTextFile(const char* name);
// Delivers the next line (at most 64 characters and a terminator) into
// buffer, which holds at least 65 bytes. 0 when a line was delivered, 1 when
// the file is exhausted (the file is then closed and the block freed).
int readTextLine(char* buffer);

// ---- DOS wrappers ------------------------------------------------------------------

// `directory` is a buffer holding a directory path ending in a separator
// (or empty) with room for 13 more bytes; the new name is appended.
dos::Handle createTempFile(char* directory, std::uint8_t attributes);
char getSwitchChar();

}  // namespace lampo
