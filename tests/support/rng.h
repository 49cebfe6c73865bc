// A small deterministic generator (xorshift64) for test and benchmark data,
// so that every run and every machine sees the same bytes.
#pragma once

#include <cstdint>

namespace lampo::test {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  unsigned below(unsigned n) { return unsigned(next() % n); }
};

}  // namespace lampo::test
