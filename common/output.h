// Console output: unbuffered and unchecked, each text or character one DOS
// write to messageHandle, and the fixed-width number forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace lampo {

// The handle every output routine writes to; standard output by default.
extern dos::Handle messageHandle;

// One write of `count` bytes, as a text is written.
void putBytes(const char* text, std::size_t count);

// While one lives, what the calling thread's output routines write is kept
// in `into` (emptied first) instead, up to `most` bytes; beyond that
// nothing is kept and the capture counts as overflowed. Another thread's
// output is left alone, so that work run ahead on a worker can be shown at
// its turn.
class OutputCapture {
 public:
  OutputCapture(std::string& into, std::size_t most);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  bool overflowed() const { return overflowed_; }
  void take(const char* text, std::size_t count);

 private:
  std::string& into_;
  std::size_t most_;
  bool overflowed_ = false;
  OutputCapture* outer_;
};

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
// The saving, 100 - compressed * 100 / uncompressed (0 when uncompressed is
// 0), in three columns: " 7%", "75%" for 0..99; "100" when nothing is left;
// "-N%" when the data grew by N = 1..9 percent and "-**" when it grew by
// more. The product is taken in 64 bits, so that large members and totals
// get their true figure.
void putRatio(std::uint64_t compressed, std::uint64_t uncompressed);

// The pager's question after a screen: `lead`, then "More: Space for next
// screen, ", the Enter arrow of code page 437, " for next line, Esc to " and
// `escAction`. Keys are read, the type-ahead emptied before each, until
// Space, Enter (a carriage return, or a line feed from a pipe) or Esc; the
// end of the input counts as Esc. Each listing erases it its own way.
enum class MoreAnswer { NextScreen, NextLine, Stop };
MoreAnswer askMore(const char* lead, const char* escAction);
// A space, the value in eight columns with leading blanks, two spaces. A
// value of 100,000,000 or more shows all its digits, and the field widens.
void putLong(std::uint64_t value);
// Four upper-case hexadecimal digits, most significant first.
void putHex4(std::uint16_t value);

}  // namespace lampo
