// Writes an archive of N stored one-line members F00000.TXT, F00001.TXT, ...
// for the extraction-at-scale benchmark.
//
//   make_many ARCHIVE N
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/arc_format.h"

namespace {

// Builds the whole archive in memory and writes it in one go. Each member is a 29-byte header
// followed by the same 18-byte line, so one CRC serves them all, and a marker with method 0 ends
// the archive.
void le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_many ARCHIVE N\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::string line = "one line of text\r\n";
  const std::uint16_t crc = lampo::crc16(0, line.data(), line.size());
  std::string out;
  for (long i = 0; i < count; ++i) {
    char name[lampo::kNameField] = {};
    // Index 7 gives F00007.TXT, ten characters; the rest of the 13-byte field stays zero. Up to
    // seven digits fit with the terminator, and a longer name is cut.
    std::snprintf(name, sizeof name, "F%05ld.TXT", i);
    out += char(lampo::kArcMarker);
    out += char(2);
    out.append(name, sizeof name);
    le(out, std::uint32_t(line.size()), 4);
    le(out, 0x14CF, 2);  // 15 June 1990
    le(out, 0x63D6, 2);
    le(out, crc, 2);
    le(out, std::uint32_t(line.size()), 4);
    out += line;
  }
  out += char(lampo::kArcMarker);
  out += char(0);
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
