// The garbling key: how both programs build it from the password and how
// it runs over a member's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lampo {

// The password repeated end to end as often as whole copies stay below
// `size` characters (at least once), with its terminator. False, and nothing
// written, when the password is empty or has `size` characters or more.
bool repeatPassword(char* key, std::size_t size, const char* password);

// The cycle of the key over a member: each byte is XORed with the key's next
// character, from the first again at each member's start. The same
// operation garbles and de-garbles. An empty key changes nothing.
class KeyCycle {
 public:
  KeyCycle() = default;
  // The key's text must outlive the cycle's use.
  explicit KeyCycle(std::string_view key) : key_(key) {}

  bool active() const { return !key_.empty(); }
  // Back to the key's first character: the start of a member.
  void restart() { position_ = 0; }
  // XORs `count` bytes in place; the position runs on across calls.
  void apply(std::uint8_t* bytes, std::size_t count);

 private:
  std::string_view key_;
  std::size_t position_ = 0;
};

}  // namespace lampo
