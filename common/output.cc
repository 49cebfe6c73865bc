// Console output and number forms: one write per text or character.
#include "common/output.h"

#include <cstring>

namespace lampo {

// Every routine here ends in putBytes, which hands its bytes to the calling thread's innermost
// OutputCapture or, without one, writes them to messageHandle. Captures form a stack: each
// remembers the one before it in outer_ and puts it back when destroyed. They must therefore end
// in reverse order of creation, on the thread that made them.
dos::Handle messageHandle = dos::kStdOut;

namespace {
thread_local OutputCapture* capture = nullptr;
}  // namespace

OutputCapture::OutputCapture(std::string& into, std::size_t most) : into_(into), most_(most), outer_(capture) {
  into_.clear();
  capture = this;
}

OutputCapture::~OutputCapture() { capture = outer_; }

void OutputCapture::take(const char* text, std::size_t count) {
  // Comparing with the room left, rather than adding the sizes, cannot overflow. Once a text has
  // been refused, later ones are too, even if they would fit, so no text with a gap is kept.
  if (overflowed_ || count > most_ - into_.size()) {
    overflowed_ = true;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(into_);
    return;
  }
  into_.append(text, count);
}

void putBytes(const char* text, std::size_t count) {
  if (capture != nullptr) {
    capture->take(text, count);
    return;
  }
  dos::write(messageHandle, text, count);
}

void putText(const char* text) { putBytes(text, std::strlen(text)); }

void putChar(char c) { putBytes(&c, 1); }

void putNewline() { putBytes("\r\n", 2); }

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
    // As unsigned values, bytes from 80h up pass as printable; a signed char would make them
    // negative and thus below 20h.
    const auto c = static_cast<unsigned char>(*p);
    if (c != 0 && c >= 0x20 && c != 0x7F) continue;
    if (p != run) putBytes(run, std::size_t(p - run));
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

// Taking the remainder here lets callers pass undivided values: putTwoDigits(47) sends 4, then 47,
// which prints as 7.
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

void putRatio(std::uint64_t compressed, std::uint64_t uncompressed) {
  // Quotients of 0..100 are savings; above 100 the data grew.
  std::uint64_t q = 100;
  // The division truncates: 1005 of 1000 gives 100 and shows as 0%, 1075 gives 107 and shows as
  // -7%, and 3 gives 0 and shows as 100.
  if (uncompressed != 0) q = compressed * 100 / uncompressed;
  if (q >= 1 && q <= 100) {
    const unsigned p = unsigned(100 - q);
    const unsigned t = p / 10;
    if (t == 0)
      putSpace();
    else
      putDigit(t);
    putDigit(p);
    putChar('%');
  } else if (q == 0) {
    // Nothing left of the data.
    putText("100");
  } else if (q <= 109) {
    putChar('-');
    putDigit(unsigned(q - 100));
    putChar('%');
  } else {
    putText("-**");
  }
}

void putLong(std::uint64_t value) {
  putSpace();
  // Eight columns, or as many as the digits need.
  std::uint64_t divisor = 10000000;
  while (value / divisor >= 10) divisor *= 10;
  bool leading = true;
  for (; divisor >= 10; divisor /= 10) {
    const unsigned digit = unsigned(value / divisor % 10);
    if (digit != 0) leading = false;
    if (leading)
      putSpace();
    else
      putDigit(digit);
  }
  // The last digit stays outside the loop so that it is never blanked: 0 prints as seven blanks
  // and a 0.
  putDigit(unsigned(value % 10));
  putSpaces(2);
}

void putHex4(std::uint16_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) putChar(kHex[(value >> shift) & 0xF]);
}

MoreAnswer askMore(const char* lead, const char* escAction) {
  static constexpr char kEnterArrow[] = {'\x11', '\xC4', '\xD9', 0};
  if (*lead != 0) putText(lead);
  putText("More: Space for next screen, ");
  putText(kEnterArrow);
  putText(" for next line, Esc to ");
  putText(escAction);
  for (;;) {
    dos::flushTypeAhead();
    const int key = dos::readKey();
    if (key == ' ') return MoreAnswer::NextScreen;
    if (key == '\r' || key == '\n') return MoreAnswer::NextLine;
    // Other keys are read again without repeating the prompt; a negative key must leave the loop,
    // or an ended input could keep it turning forever.
    if (key == 0x1B || key < 0) return MoreAnswer::Stop;
  }
}

}  // namespace lampo
