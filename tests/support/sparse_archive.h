// Archives whose member data are holes: headers may claim members of any
// size at no cost, for the listings, which skip the data.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/arc_builder.h"

namespace lampo::test {

struct SparseMember {
  std::uint8_t method;
  std::string name;
  std::uint32_t length;
  std::uint32_t compressedSize;  // bytes of zeros, as a hole
  std::uint16_t crc;
};

// Writes each header, a hole of its compressed size, and the end marker.
inline void writeSparseArchive(const std::string& path, const std::vector<SparseMember>& members,
                               std::uint16_t date = dosDate(2025, 6, 15), std::uint16_t time = dosTime(12, 30, 44)) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  bool ok = true;
  off_t at = 0;
  const auto put = [&](const std::string& bytes) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
    at += off_t(bytes.size());
  };
  for (const SparseMember& m : members) {
    put(memberHeader(m.method, m.name, kNameFill, m.compressedSize, date, time, m.crc, m.length));
    at += off_t(m.compressedSize);
  }
  put(std::string{char(kArcMarker), 0});
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace lampo::test
