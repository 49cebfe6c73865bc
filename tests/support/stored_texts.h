// The programs' stored texts as the programs print them: a section of
// archiver/texts.txt or extractor/texts.txt, each line ended by CR LF, the
// project's version in place of @VERSION@.
#pragma once

#include <fstream>
#include <string>

namespace lampo::test {

inline std::string storedText(const std::string& file, const std::string& section) {
  std::ifstream in(std::string(LAMPO_SOURCE_DIR) + "/" + file, std::ios::binary);
  std::string line, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (auto at = line.find("@VERSION@"); at != std::string::npos; at = line.find("@VERSION@"))
      line.replace(at, 9, LAMPO_VERSION);
    if (line.rfind("@@ ", 0) == 0) {
      inside = line.substr(3) == section;
    } else if (inside) {
      text += line + "\r\n";
    }
  }
  return text;
}

}  // namespace lampo::test
