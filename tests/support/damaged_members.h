// Damaged member data shared by the end-to-end tests of the extractor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lampo::test {

// Methods 5 and 6 place strings by a hash; a damaged member can make a
// string its own predecessor, whose decoding never ends. `fillers` codes
// for 'A' come before that string is decoded.
inline std::string tableOverflowData(unsigned fillers = 0) {
  const auto hash = [](unsigned p, unsigned c) {
    const std::uint32_t v = ((p + c) & 0xFFFF) | 0x0800;
    return unsigned((v * v) >> 6) & 0x0FFF;
  };
  std::vector<bool> used(4096);
  std::vector<unsigned> next(4096), single(256);
  const auto place = [&](unsigned p, unsigned c) {
    unsigned k = hash(p, c);
    if (used[k]) {
      while (next[k] != 0) k = next[k];
      unsigned t = (k + 101) & 0x0FFF;
      while (used[t]) t = (t + 1) & 0x0FFF;
      next[k] = t;
      k = t;
    }
    used[k] = true;
    return k;
  };
  for (unsigned c = 0; c < 256; ++c) single[c] = place(0xFFFF, c);
  // Codes: 'A'; an unused slot u (adds A+A); byte f, which adds (u, f) at u
  // itself; then u, the string that contains itself.
  const unsigned added = hash(single['A'], 'A');
  for (unsigned u = 0; u < 4096; ++u) {
    if (used[u] || u == added) continue;
    for (unsigned f = 0; f < 256; ++f) {
      if (hash(u, f) != u) continue;
      std::vector<unsigned> codes = {single['A'], u, single[f]};
      codes.insert(codes.end(), fillers, single['A']);
      codes.push_back(u);
      std::string data;
      for (std::size_t i = 0; i < codes.size(); i += 2) {
        const unsigned second = i + 1 < codes.size() ? codes[i + 1] : 0;
        data += char(codes[i] >> 4);
        data += char(((codes[i] & 0x0F) << 4) | (second >> 8));
        if (i + 1 < codes.size()) data += char(second & 0xFF);  // else a half byte left over
      }
      return data;
    }
  }
  return {};
}

}  // namespace lampo::test
