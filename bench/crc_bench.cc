// CRC-16 throughput over buffers of the sizes the programs feed it: the
// encoder's 4096-byte reads and larger blocks.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/arc_format.h"

namespace {

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  // The fixed seed gives both benchmarks the same bytes for the same size.
  std::mt19937 rng(1);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

void BM_Crc16(benchmark::State& state) {
  const auto data = randomBytes(std::size_t(state.range(0)));
  std::uint16_t crc = 0;
  for (auto _ : state) {
    // Each result is the start value of the next call, so the calls form a chain and none can be
    // dropped or moved out of the loop.
    crc = lampo::crc16(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The plain byte-at-a-time form, for comparison.
void BM_Crc16Bytewise(benchmark::State& state) {
  const auto data = randomBytes(std::size_t(state.range(0)));
  std::uint16_t table[256];
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    // This is the reflected form of the polynomial, low bit first. Entry 128 shifts down to 1 in
    // seven steps, and the eighth gives 0xA001.
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001 : r >> 1;
    table[i] = std::uint16_t(r);
  }
  std::uint16_t crc = 0;
  for (auto _ : state) {
    // The low byte of crc, mixed with the data byte, picks the entry.
    for (std::uint8_t b : data) crc = std::uint16_t((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16Bytewise)->Arg(4096)->Arg(1 << 20);

}  // namespace
