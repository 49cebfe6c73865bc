// Decoder speed in MB/s of decoded output, over text-like and binary-like
// data encoded by the test encoders. The flush handler only takes the CRC,
// as testing an archive does.
#include <benchmark/benchmark.h>

#include <string>

#include "common/arc_format.h"
#include "tests/decompress/decode_fixture.h"

namespace lampo::decompress::test {
namespace {

constexpr std::size_t kPlainSize = 4 << 20;

// Prose-like lines from a skewed vocabulary.
Bytes textData() {
  std::mt19937 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    const int len = 2 + static_cast<int>(rng() % 7);
    for (int j = 0; j < len; ++j) w.push_back("etaoinshrdlucmfwypvbgk"[rng() % (6 + j * 3 > 22 ? 22 : 6 + j * 3)]);
    words.push_back(w);
  }
  Bytes out;
  std::size_t column = 0;
  while (out.size() < kPlainSize) {
    const unsigned r = rng() % 2000;
    const std::string& w = words[r * r / 2000 * r / 2000];
    if (column + w.size() > 72) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    }
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(' ');
    column += w.size() + 1;
  }
  out.resize(kPlainSize);
  return out;
}

// Records of small integers, zero padding and a few random words.
Bytes binaryData() {
  std::mt19937 rng(8);
  Bytes out;
  while (out.size() < kPlainSize) {
    const std::uint32_t id = static_cast<std::uint32_t>(out.size() / 32);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(rng() % 16));
    for (int i = 0; i < 12; ++i) out.push_back(0);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  out.resize(kPlainSize);
  return out;
}

class CrcHandler : public FlushHandler {
 public:
  void flushOutput(const std::uint8_t* data, std::size_t count) override { crc = crc16(crc, data, count); }
  std::uint16_t crc = 0;
};

void runDecoder(benchmark::State& state, int method, const Bytes& data, std::size_t plainSize) {
  for (auto _ : state) {
    MemoryByteSource source(data);
    InputStream in;
    in.attach(&source);
    CrcHandler handler;
    OutputBuffer out;
    out.setHandler(&handler);
    decodeMemberData(in, out, method, static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(handler.crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plainSize));
  state.counters["ratio%"] = 100.0 * static_cast<double>(data.size()) / static_cast<double>(plainSize);
}

const Bytes& plainOf(int kind) {
  static const Bytes text = textData();
  static const Bytes binary = binaryData();
  return kind == 0 ? text : binary;
}

Bytes encode(int method, const Bytes& plain) {
  switch (method) {
    case 2: return plain;
    case 3: return packRuns(plain);
    case 4: return squeeze(plain);
    case 5: return oldCrunch(plain);
    case 6: return oldCrunch(packRuns(plain));
    case 8: return lzwEncode(packRuns(plain), 12, 0);
    default: return lzwEncode(plain, 13, 0);
  }
}

// Without clears the LZW table freezes early; an encoder resets it when the
// ratio falls, so the benchmark clears every so many codes as it would.
Bytes encodeForBench(int method, const Bytes& plain) {
  if (method == 8) return lzwEncode(packRuns(plain), 12, 6000);
  if (method == 9) return lzwEncode(plain, 13, 12000);
  return encode(method, plain);
}

void BM_Decode(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  const int kind = static_cast<int>(state.range(1));
  static std::map<std::pair<int, int>, Bytes> cache;
  auto key = std::make_pair(method, kind);
  if (!cache.count(key)) cache[key] = encodeForBench(method, plainOf(kind));
  state.SetLabel(std::string(kind == 0 ? "text" : "binary"));
  runDecoder(state, method, cache[key], plainOf(kind).size());
}

BENCHMARK(BM_Decode)
    ->ArgNames({"method", "kind"})
    ->ArgsProduct({{2, 3, 4, 5, 6, 8, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lampo::decompress::test
