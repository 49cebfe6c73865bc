// Writes the benchmark corpus: four kinds of data (text, binary, long runs,
// incompressible), each as a set of files with DOS names in its own
// directory. The data are generated from a fixed seed, so every run and
// every machine measures the same bytes.
//
//   make_corpus DIR [MEGABYTES_PER_KIND]
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "tests/support/rng.h"

namespace {

using lampo::test::Rng;

// Words with a skewed frequency, arranged in lines of prose-like text.
std::string makeText(Rng& rng, std::size_t size) {
  static std::vector<std::string> words;
  if (words.empty()) {
    Rng w{12345};
    const char* letters = "etaoinshrdlucmfwypvbgkjqxz";
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      unsigned len = 1 + w.below(4) + w.below(5);
      for (unsigned j = 0; j < len; ++j) word += letters[w.below(8 + j * 3 > 26 ? 26 : 8 + j * 3)];
      words.push_back(word);
    }
  }
  std::string out;
  unsigned column = 0;
  while (out.size() < size) {
    // Skewed choice: small indices are far more common.
    unsigned r = rng.below(3000);
    unsigned index = (r * r / 3000) * r / 3000;
    const std::string& word = words[index];
    if (column + word.size() > 72) {
      out += "\r\n";
      column = 0;
    } else if (column) {
      out += ' ';
      ++column;
    }
    out += word;
    column += unsigned(word.size());
    if (rng.below(12) == 0) {
      out += rng.below(3) ? "," : ".";
      ++column;
    }
  }
  out.resize(size);
  return out;
}

// Program-like data: opcodes from a small set, little-endian offsets that
// grow, tables of small integers, zero padding.
std::string makeBinary(Rng& rng, std::size_t size) {
  std::string out;
  std::uint32_t address = 0x1000;
  static const unsigned char ops[] = {0x8B, 0x89, 0xE8, 0x50, 0x58, 0xC3, 0x83, 0xFF, 0x74, 0x75, 0x0F, 0x48};
  while (out.size() < size) {
    switch (rng.below(8)) {
      case 0:
      case 1:
      case 2:
      case 3:
        for (unsigned i = 0, n = 4 + rng.below(40); i < n; ++i) out += char(ops[rng.below(12)]);
        break;
      case 4:
        for (unsigned i = 0, n = 1 + rng.below(16); i < n; ++i) {
          address += 4 + rng.below(64);
          for (int b = 0; b < 4; ++b) out += char(address >> (8 * b));
        }
        break;
      case 5:
        for (unsigned i = 0, n = 8 + rng.below(64); i < n; ++i) out += char(rng.below(16));
        break;
      case 6:
        out.append(std::size_t(rng.below(48)), '\0');
        break;
      default:
        for (unsigned i = 0, n = 4 + rng.below(24); i < n; ++i) out += char(rng.next());
        break;
    }
  }
  out.resize(size);
  return out;
}

// Bitmap-like data: runs of a few values, some of them long.
std::string makeRuns(Rng& rng, std::size_t size) {
  std::string out;
  static const unsigned char values[] = {0x00, 0xFF, 0x20, 0x90, 0x11, 0x7F};
  while (out.size() < size) {
    unsigned len = rng.below(4) == 0 ? 1 + rng.below(600) : 1 + rng.below(12);
    out.append(len, char(values[rng.below(6)]));
  }
  out.resize(size);
  return out;
}

std::string makeRandom(Rng& rng, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = char(rng.next() >> 24);
  return out;
}

void writeFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_corpus DIR [MEGABYTES_PER_KIND]\n");
    return 2;
  }
  std::string dir = argv[1];
  std::size_t perKind = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 13) << 20;
  mkdir(dir.c_str(), 0755);
  struct Kind {
    const char* name;
    const char* ext;
    std::string (*make)(Rng&, std::size_t);
  } kinds[] = {{"text", "TXT", makeText}, {"binary", "BIN", makeBinary}, {"runs", "IMG", makeRuns},
               {"random", "RND", makeRandom}};
  // File sizes cycle through small, medium and large, so every path of the
  // method choice is taken.
  static const std::size_t sizes[] = {3000, 9000, 30000, 100000, 700000, 2500000};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (const Kind& kind : kinds) {
    std::string sub = dir + "/" + kind.name;
    mkdir(sub.c_str(), 0755);
    Rng rng{seed++};
    std::size_t total = 0;
    for (int i = 0; total < perKind; ++i) {
      std::size_t size = sizes[i % 6];
      if (total + size > perKind) size = perKind - total;
      char name[32];
      std::snprintf(name, sizeof name, "/F%04d.%s", i, kind.ext);
      writeFile(sub + name, kind.make(rng, size));
      total += size;
    }
  }
  return 0;
}
