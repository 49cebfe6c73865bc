// Throughput of the archiver's encoders over four kinds of data: prose-like
// text, program-like binary, runs, and random bytes, and of the LZW encoder
// over real text found on the machine. MB/s counts input bytes. The
// chunking is the program's: 4096-byte chunks, the packed buffer of the
// full build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "compress/build_config.h"
#include "compress/lzw_encoder.h"
#include "compress/output_sink.h"
#include "compress/packer.h"
#include "compress/squeezer.h"
#include "tests/support/rng.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace lampo::compress;

using lampo::test::Rng;

// The fixed seed gives the same text in every run, so timings and ratios can be compared. The
// vocabulary is built first and the lines are then drawn from it.
Bytes makeText(std::size_t size) {
  Rng rng{1};
  std::vector<std::string> words;
  const char* letters = "etaoinshrdlucmfwypvbgkjqxz";
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    // The length n is drawn once, in the loop's initializer; in the condition it would be drawn
    // anew for each letter. Early letters come from the front of the list, the first from 8
    // letters, and the choice widens by 3 per position until all 26 are open at j = 6.
    for (unsigned j = 0, n = 1 + rng.below(4) + rng.below(5); j < n; ++j)
      w += letters[rng.below(8 + j * 3 > 26 ? 26 : 8 + j * 3)];
    words.push_back(w);
  }
  Bytes out;
  unsigned column = 0;
  while (out.size() < size) {
    const unsigned r = rng.below(3000);
    // The index grows roughly with the cube of r, so words at the front repeat far more often than
    // those at the back. For r = 1500 it is 750 * 1500 / 3000 = 375: half of the draws fall in the
    // first eighth of the words. The products stay below 9,000,000 and fit 32 bits.
    const std::string& w = words[(r * r / 3000) * r / 3000];
    if (column + w.size() > 72) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    } else if (column) {
      out.push_back(' ');
      ++column;
    }
    out.insert(out.end(), w.begin(), w.end());
    column += unsigned(w.size());
  }
  // The last word may run past the size asked for, so the excess is cut off.
  out.resize(size);
  return out;
}

// Half of the draws give a stretch of bytes from ops; the other half is shared evenly by address
// tables, small values, zero fill and random bytes. The shares count stretches, not bytes, as the
// stretches differ in length.
Bytes makeBinary(std::size_t size) {
  Rng rng{2};
  Bytes out;
  std::uint32_t address = 0x1000;
  static const std::uint8_t ops[] = {0x8B, 0x89, 0xE8, 0x50, 0x58, 0xC3,
                                     0x83, 0xFF, 0x74, 0x75, 0x0F, 0x48};
  while (out.size() < size) {
    switch (rng.below(8)) {
      case 0:
      case 1:
      case 2:
      case 3:
        for (unsigned i = 0, n = 4 + rng.below(40); i < n; ++i) out.push_back(ops[rng.below(12)]);
        break;
      case 4:
        for (unsigned i = 0, n = 1 + rng.below(16); i < n; ++i) {
          // Addresses only climb in small steps, and each is stored low byte first, so
          // neighbouring entries mostly agree in their upper bytes.
          address += 4 + rng.below(64);
          for (int b = 0; b < 4; ++b) out.push_back(std::uint8_t(address >> (8 * b)));
        }
        break;
      case 5:
        for (unsigned i = 0, n = 8 + rng.below(64); i < n; ++i)
          out.push_back(std::uint8_t(rng.below(16)));
        break;
      case 6:
        // The length may be 0, which adds nothing; the outer loop simply draws again.
        out.insert(out.end(), rng.below(48), 0);
        break;
      default:
        for (unsigned i = 0, n = 4 + rng.below(24); i < n; ++i)
          out.push_back(std::uint8_t(rng.next()));
        break;
    }
  }
  out.resize(size);
  return out;
}

Bytes makeRuns(std::size_t size) {
  Rng rng{3};
  static const std::uint8_t values[] = {0x00, 0xFF, 0x20, 0x90, 0x11, 0x7F};
  Bytes out;
  while (out.size() < size) {
    // About one run in four may be up to 600 bytes long, the others up to 12. Two neighbours may
    // draw the same value and so form one longer run.
    const unsigned len = rng.below(4) == 0 ? 1 + rng.below(600) : 1 + rng.below(12);
    out.insert(out.end(), len, values[rng.below(6)]);
  }
  out.resize(size);
  return out;
}

Bytes makeRandom(std::size_t size) {
  Rng rng{4};
  Bytes out(size);
  for (auto& b : out) b = std::uint8_t(rng.next() >> 24);
  return out;
}

constexpr std::size_t kDataSize = 4 << 20;

const Bytes& data(int kind) {
  // All four sets are built on the first call, whichever kind is asked for, and then kept. The
  // benchmarks call this ahead of their timed loops, so the building is not measured. The kind
  // must be 0 to 3, as nothing checks it.
  static const Bytes sets[4] = {makeText(kDataSize), makeBinary(kDataSize), makeRuns(kDataSize),
                                makeRandom(kDataSize)};
  return sets[kind];
}

const char* kindName(int kind) {
  static const char* names[] = {"text", "binary", "runs", "random"};
  return names[kind];
}

// A sink that drops what it is given, as a crunch buffer of the program's
// size that spills.
struct NullSink {
  // The storage is larger than the capacity by kSinkSlack, so there is room behind the point where
  // the sink counts as full. The capacity of 63488 is the most allocateWorkMemory gives the crunch
  // buffer. The sink points into this object's own vector, so the object should stay where it was
  // made.
  NullSink() : storage(63488 + kSinkSlack) {
    sink.data = storage.data();
    sink.capacity = 63488;
    // Setting fill back to 0 is what makes the room again. Touching one byte keeps the compiler
    // from treating the output as unused.
    sink.drain = [](OutputSink& s) {
      benchmark::DoNotOptimize(s.data[0]);
      s.fill = 0;
    };
  }
  std::vector<std::uint8_t> storage;
  OutputSink sink;
};

// Packs in the program's chunk and buffer sizes; calls `use` per buffer.
template <typename Use>
void packInChunks(const Bytes& input, SymbolCounts& counts, Use use) {
  // One state serves all chunks, so a run of equal bytes that crosses a 4096-byte border is not
  // cut there.
  PackState run;
  std::uint8_t buffer[lampo::kPackedBufferLimit + kPackOverflowRoom];
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    const std::uint8_t* p = input.data() + at;
    const std::uint8_t* end = input.data() + std::min(input.size(), at + 4096);
    // A call may stop when the buffer is full, before the chunk is used up, so it is repeated
    // until p, which it moves on, reaches the end.
    while (p < end)
      use(buffer, packChunk(run, counts, p, end, buffer, lampo::kPackedBufferLimit));
  }
  std::uint8_t tail[2];
  // What the state still holds after the last chunk comes out here, at most 2 bytes. Leaving this
  // out would lose the end of the data.
  use(tail, flushRun(run, tail));
}

void BM_Pack(benchmark::State& state) {
  const Bytes& input = data(int(state.range(0)));
  SymbolCounts counts;
  for (auto _ : state) {
    // Packing adds to the counts, so without this each iteration would pile its own on those of
    // the last.
    clearCounts(counts);
    std::size_t total = 0;
    packInChunks(input, counts, [&](const std::uint8_t*, std::size_t n) { total += n; });
    benchmark::DoNotOptimize(total);
  }
  state.SetLabel(kindName(int(state.range(0))));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

// Crunching as pass 1 does it: packing with counts, then LZW of 9-12 bits.
void BM_Crunch(benchmark::State& state) {
  const Bytes& input = data(int(state.range(0)));
  auto encoder = std::make_unique<LzwEncoder>();
  NullSink out;
  SymbolCounts counts;
  std::uint32_t size = 0;
  for (auto _ : state) {
    clearCounts(counts);
    bool started = false;
    packInChunks(input, counts, [&](const std::uint8_t* b, std::size_t n) {
      // An empty buffer has no b[0] to start the encoder with, so it is passed over.
      if (n == 0) return;
      if (!started) {
        // The encoder takes the first byte of the packed stream at its start, so that byte must
        // not be encoded again: b and n step past it. The start waits for the first buffer because
        // the byte is known only then. The flag before it is true for the text set alone.
        startLzw(*encoder, out.sink, 12, state.range(0) == 0, b[0]);
        started = true;
        ++b;
        --n;
      }
      lzwEncodeChunk(*encoder, b, n);
    });
    finishLzw(*encoder);
    // The size is read after finishLzw, so that it covers what the finish still writes.
    size = encoder->lzwSize;
  }
  // The ratio compares with the raw input, so it includes the gain from packing. Five characters
  // are kept of the number: 43.214567 shows as 43.21.
  state.SetLabel(std::string(kindName(int(state.range(0)))) + " ratio " +
                 std::to_string(100.0 * size / double(input.size())).substr(0, 5) + "%");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

// Squashing: LZW of 9-13 bits over the raw bytes.
void BM_Squash(benchmark::State& state) {
  const Bytes& input = data(int(state.range(0)));
  auto encoder = std::make_unique<LzwEncoder>();
  NullSink out;
  std::uint32_t size = 0;
  for (auto _ : state) {
    startLzw(*encoder, out.sink, 13, state.range(0) == 0, input[0]);
    // Byte 0 went to startLzw, so the chunks begin at 1. For 4194304 bytes that makes 744 full
    // chunks and a last one of 4095.
    for (std::size_t at = 1; at < input.size(); at += 5632) {
      lzwEncodeChunk(*encoder, input.data() + at, std::min<std::size_t>(5632, input.size() - at));
    }
    finishLzw(*encoder);
    size = encoder->lzwSize;
  }
  state.SetLabel(std::string(kindName(int(state.range(0)))) + " ratio " +
                 std::to_string(100.0 * size / double(input.size())).substr(0, 5) + "%");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

// Squeezing as the program does it when it wins: a packing pass with
// counts, the estimate, and a second packing pass coded by the tree.
void BM_Squeeze(benchmark::State& state) {
  const Bytes& input = data(int(state.range(0)));
  auto tree = std::make_unique<SqueezeTree>();
  NullSink out;
  SymbolCounts counts;
  std::uint32_t size = 0;
  for (auto _ : state) {
    clearCounts(counts);
    // This pass is run for its counts alone, and its output is dropped. The tree must be estimated
    // from them before anything can be coded.
    packInChunks(input, counts, [](const std::uint8_t*, std::size_t) {});
    estimateSqueeze(*tree, counts);
    SqueezeWriter writer;
    startSqueezed(writer, *tree, out.sink);
    // The same chunking over the same input yields the same packed bytes, so the symbols coded are
    // those the tree was made for. The counts grow again here, but the estimate is done by then
    // and the next iteration clears them.
    packInChunks(input, counts,
                 [&](const std::uint8_t* b, std::size_t n) { squeezeBytes(writer, b, n); });
    size = finishSqueezed(writer);
  }
  state.SetLabel(std::string(kindName(int(state.range(0)))) + " ratio " +
                 std::to_string(100.0 * size / double(input.size())).substr(0, 5) + "%");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

// Up to 20 MB of real text: the licences and the packages' copyright files
// (empty when the machine has none).
const Bytes& realText() {
  static const Bytes text = [] {
    namespace fs = std::filesystem;
    constexpr std::size_t kSize = 20000000;
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a missing directory gives an empty loop instead of an exception.
    for (const auto& f : fs::directory_iterator("/usr/share/common-licenses", ec))
      if (f.is_regular_file()) files.push_back(f.path());
    for (const auto& d : fs::directory_iterator("/usr/share/doc", ec))
      if (fs::is_regular_file(d.path() / "copyright", ec)) files.push_back(d.path() / "copyright");
    // Directory order is not specified; sorting makes the text the same in each run on one
    // machine.
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (out.size() >= kSize) break;
    }
    out.resize(std::min(out.size(), kSize));
    return out;
  }();
  return text;
}

// The LZW encoder over real text as `lampo a` runs it on a large text file
// (squashing, chunks of 5632 bytes) or with squashing off (crunching the
// packed stream).
void BM_LzwRealText(benchmark::State& state) {
  const Bytes& input = realText();
  // The first byte starts the encoder, so at least one more is needed to have something to encode.
  if (input.size() < 2) {
    state.SkipWithError("no text under /usr/share/common-licenses or /usr/share/doc");
    return;
  }
  const unsigned bits = unsigned(state.range(0));
  // Packing is done once, outside the timed loop, so the 12-bit case times LZW alone, unlike
  // BM_Crunch. For 13 bits this stays empty and the raw text is used.
  const Bytes packed = [&] {
    if (bits == 13) return Bytes{};
    SymbolCounts counts;
    clearCounts(counts);
    Bytes out;
    packInChunks(input, counts,
                 [&](const std::uint8_t* b, std::size_t n) { out.insert(out.end(), b, b + n); });
    return out;
  }();
  const Bytes& data = bits == 13 ? input : packed;
  const std::size_t chunk = bits == 13 ? lampo::kSquashChunk : 4096;
  auto encoder = std::make_unique<LzwEncoder>();
  NullSink out;
  std::uint32_t size = 0;
  for (auto _ : state) {
    startLzw(*encoder, out.sink, bits, true, data[0]);
    for (std::size_t at = 1; at < data.size(); at += chunk)
      lzwEncodeChunk(*encoder, data.data() + at, std::min(chunk, data.size() - at));
    finishLzw(*encoder);
    size = encoder->lzwSize;
  }
  // Ratio and speed both refer to the raw text, even where the encoder was fed the shorter packed
  // stream.
  state.SetLabel(std::to_string(input.size() / 1000000) + " MB real text, " +
                 std::to_string(bits) + " bits, ratio " +
                 std::to_string(100.0 * size / double(input.size())).substr(0, 5) + "%");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(input.size()));
}

BENCHMARK(BM_Pack)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crunch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squash)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squeeze)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// The argument is the code width, which also selects raw or packed input.
BENCHMARK(BM_LzwRealText)->Arg(13)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
