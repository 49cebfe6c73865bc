// The wildcard match: the base parts, the dots, then the extensions.
#include "common/wildcard.h"

namespace lampo {

namespace {

bool isWild(char c) { return c == '*' || c == '?'; }

enum class BaseEnd { Mismatch, Dots, Wildcards };

// Walks both base parts while their bytes match; `a` and `b` are left where
// the walk ended.
BaseEnd matchBase(const char*& a, const char*& b) {
  for (;;) {
    if (*a == 0 || *a == '.') return isWild(*b) ? BaseEnd::Wildcards : BaseEnd::Dots;
    if (*b == 0 || *b == '.') return BaseEnd::Dots;
    if (*a == *b || *b == '?') {
      ++a;
      ++b;
      continue;
    }
    return *b == '*' ? BaseEnd::Wildcards : BaseEnd::Mismatch;
  }
}

// Steps over the dots that end both base parts; false when only one side has
// a dot where the other still has bytes.
bool matchDots(const char*& a, const char*& b) {
  const bool nameDot = *a == '.';
  const bool patternDot = *b == '.';
  if (nameDot) {
    if (*b != 0 && !patternDot) return false;
    ++a;
  }
  if (patternDot) {
    if (!nameDot && *a != 0) return false;
    ++b;
  }
  return true;
}

// The extensions; a trailing '?' may match nothing.
bool matchExtension(const char* a, const char* b) {
  for (;;) {
    if (*a != *b && *b != '?') return *b == '*';
    if (*a != 0) {
      ++a;
      ++b;
      continue;
    }
    if (*b == 0 || b[1] == 0) return true;
    if (b[1] != '?') return false;
    ++b;
  }
}

}  // namespace

int matchWildcard(const char* name, const char* pattern) {
  const char* a = name;
  const char* b = pattern;
  switch (matchBase(a, b)) {
    case BaseEnd::Mismatch:
      return 0;
    case BaseEnd::Wildcards:
      // The wildcards take the rest of the name's base part; a literal byte
      // left in the pattern's base part then fails at the dots.
      while (isWild(*b)) ++b;
      while (*a != 0 && *a != '.') ++a;
      if (*a == 0 && *b == '.' && b[1] != 0) return b[1] == '*' ? 1 : 0;
      break;
    case BaseEnd::Dots:
      break;
  }
  if (!matchDots(a, b)) return 0;
  return matchExtension(a, b) ? 1 : 0;
}

}  // namespace lampo
