// Test data of every kind a member is made of, the same bytes on every
// machine: each of the generators below gives data that one method wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace lampo::test {

// Incompressible bytes: always stored.
inline std::string randomData(std::size_t size, std::uint64_t seed) {
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  std::string out(size, '\0');
  for (auto& c : out) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    c = char(s >> 29);
  }
  return out;
}

// The generators' own sequence.
struct DataRng {
  std::uint64_t s;
  explicit DataRng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return std::uint32_t(s >> 29);
  }
};

// Lines of words: text whose LZW table fills.
inline std::string words(std::size_t size, std::uint64_t seed) {
  static const char* const kWords[] = {
      "the",    "archive", "member", "file",  "of",     "and",    "copy",   "right",  "licence",
      "to",     "header",  "table",  "code",  "width",  "ratio",  "string", "prefix", "disk",
      "a",      "program", "write",  "read",  "block",  "buffer", "output", "input",  "error",
      "signal", "thread",  "worker", "order", "method", "stored", "packed", "crunch", "squash"};
  DataRng rng(seed);
  std::string out;
  while (out.size() < size) {
    std::string line;
    while (line.size() < 60) {
      line += kWords[rng.next() % std::size(kWords)];
      line += rng.next() % 7 == 0 ? ", " : " ";
      if (rng.next() % 11 == 0) line += std::to_string(rng.next() % 1000) + " ";
    }
    out += line + "\r\n";
  }
  out.resize(size);
  return out;
}

// Records of counters, small numbers and flags: binary that compresses well.
inline std::string records(std::size_t size, std::uint64_t seed) {
  DataRng rng(seed);
  std::string out;
  for (std::uint32_t i = 0; out.size() < size; ++i) {
    const std::uint32_t v[4] = {i, rng.next() % 16, 0xFFFF0000u | (i & 0xFF), rng.next() % 3 == 0 ? 0x80u : 0u};
    out.append(reinterpret_cast<const char*>(v), sizeof v);
  }
  out.resize(size);
  return out;
}

// Runs of random bytes and lengths, too short to be squeezed: packing saves
// most.
inline std::string runs(std::size_t size, std::uint64_t seed) {
  DataRng rng(seed);
  std::string out;
  while (out.size() < size) out += std::string(3 + rng.next() % 253, char(rng.next()));
  out.resize(size);
  return out;
}

// Bytes drawn apart from each other, most of them one of four: squeezing
// saves most.
inline std::string skewed(std::size_t size, std::uint64_t seed) {
  DataRng rng(seed);
  std::string out(size, '\0');
  for (char& c : out) {
    const std::uint32_t r = rng.next() % 652;
    c = char(r < 400 ? r / 100 : 4 + (r - 400));
  }
  return out;
}

// A block of random bytes over and over: binary whose LZW ratio is high when
// its code width grows, higher than text reaches.
inline std::string pattern(std::size_t size, std::uint64_t seed) {
  const std::string block = randomData(50, seed);
  std::string out;
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

}  // namespace lampo::test
