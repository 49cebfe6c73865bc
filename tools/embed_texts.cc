// Build tool: turns a texts file into a header of string constants, each
// with its CRC-16, so that the programs can check their stored texts at start.
//
// Input: sections that begin with a line "@@ Name"; every following line up
// to the next section becomes part of kName, each line ended by "\r\n",
// with every "@VERSION@" replaced by the version given.
// Output: inline constexpr char kName[] and std::uint16_t kNameCrc, and
// kVersion, the version, which the sign-on must show after "Version ", so
// that --version answers with the version the sign-on shows.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/arc_format.h"

namespace {

constexpr std::string_view kVersionMark = "@VERSION@";

std::string escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_texts INPUT OUTPUT VERSION\n";
    return 2;
  }
  const std::string version = argv[3];
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "embed_texts: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> sections;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (auto at = line.find(kVersionMark); at != std::string::npos; at = line.find(kVersionMark, at + version.size()))
      line.replace(at, kVersionMark.size(), version);
    if (line.rfind("@@ ", 0) == 0) {
      sections.emplace_back(line.substr(3), std::string());
    } else if (!sections.empty()) {
      sections.back().second += line + "\r\n";
    }
  }
  std::ostringstream out;
  out << "// Generated from " << argv[1] << "; do not edit.\n#pragma once\n#include <cstdint>\n"
      << "namespace lampo::texts {\n";
  for (const auto& [name, text] : sections) {
    out << "inline constexpr char k" << name << "[] = \"" << escape(text) << "\";\n";
    out << "inline constexpr std::uint16_t k" << name << "Crc = 0x" << std::hex
        << lampo::crc16(0, text.data(), text.size()) << std::dec << ";\n";
  }
  bool shown = false;
  for (const auto& [name, text] : sections) {
    const auto at = text.find("Version " + version);
    if (name != "SignOn" || at == std::string::npos) continue;
    const char after = text[at + 8 + version.size()];
    shown = after == ' ' || after == '\r';
  }
  if (!shown) {
    std::cerr << "embed_texts: " << argv[1] << ": the SignOn section does not show \"Version " << version << "\"\n";
    return 1;
  }
  out << "inline constexpr char kVersion[] = \"" << escape(version) << "\";\n";
  out << "}  // namespace lampo::texts\n";
  std::ofstream file(argv[2], std::ios::binary);
  file << out.str();
  return file ? 0 : 1;
}
