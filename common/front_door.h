// The two questions every Linux tool answers, asked before the DOS command
// line is read: an argument list of exactly "--help" or exactly "--version".
// Any other command line, one that merely holds these words included, is
// read by the program as always.
#pragma once

#include <string_view>

namespace lampo {

enum class FrontDoor { None, Help, Version };

inline FrontDoor frontDoorRequest(int argc, const char* const* argv) {
  if (argc != 2) return FrontDoor::None;
  const std::string_view arg = argv[1];
  if (arg == "--help") return FrontDoor::Help;
  if (arg == "--version") return FrontDoor::Version;
  return FrontDoor::None;
}

}  // namespace lampo
