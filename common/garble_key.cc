// The garbling key and its cycle.
#include "common/garble_key.h"

#include <cstring>

namespace lampo {

// Fills a key buffer with whole copies of a password, and XORs data with a key whose position
// carries over between calls.
bool repeatPassword(char* key, std::size_t size, const char* password) {
  const std::size_t length = std::strlen(password);
  if (length == 0 || length >= size) return false;
  std::size_t keyLength = 0;
  do {
    std::memcpy(key + keyLength, password, length);
    keyLength += length;
  } while (length + keyLength < size);
  // With size 10 and "abc", copies end at 3, 6 and 9, so the terminator takes the last byte.
  key[keyLength] = '\0';
  return true;
}

void KeyCycle::apply(std::uint8_t* bytes, std::size_t count) {
  if (key_.empty()) return;
  std::size_t at = position_;
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ static_cast<std::uint8_t>(key_[at]));
    if (++at == key_.size()) at = 0;
  }
  position_ = at;
}

}  // namespace lampo
