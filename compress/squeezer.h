// Squeezing (method 4): static Huffman coding of the packed stream over 257
// symbols, the bytes and an end-of-data symbol. The tree is built in one
// fixed way (heap order, ties, rescaling when a code would pass 16 bits), so
// the size can be computed from the symbol counts before anything is
// written, and the bytes written are the same on every run.
//
// Member data: the node count N (2 bytes), N nodes of two signed 16-bit
// children each (a leaf for symbol v is -(v + 1), an inner node its place in
// the list), then the codes, filled into each byte from bit 0 up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "compress/output_sink.h"
#include "compress/packer.h"

namespace lampo::compress {

inline constexpr std::size_t kSqueezeSymbols = 257;
inline constexpr std::size_t kSqueezeNodes = 513;
inline constexpr int kMaxCodeLength = 16;

struct SqueezeNode {
  std::uint16_t weight = 0;
  std::int16_t depth = 0;
  std::int16_t left = -1;
  std::int16_t right = -1;
};

// The tree and code table of one member, built by estimateSqueeze and used
// by the writer afterwards.
struct SqueezeTree {
  std::array<SqueezeNode, kSqueezeNodes> node{};
  std::array<std::int16_t, kSqueezeSymbols> heap{};
  std::array<std::uint16_t, kSqueezeSymbols> code{};
  std::array<std::uint8_t, kSqueezeSymbols> length{};
  int root = 0;
  // Node count as written: root - 256 when the root is inner, else 0.
  unsigned nodeCount() const { return root > 256 ? static_cast<unsigned>(root - 256) : 0; }
};

// Adds the end-of-data symbol to the counts, builds the tree and the codes,
// and returns the size that writing the same packed stream will give.
std::uint32_t estimateSqueeze(SqueezeTree& tree, SymbolCounts& counts);

// Writes the tree and then the codes of the packed bytes handed to
// squeezeBytes; finishSqueezed codes the end-of-data symbol, writes the last
// partial byte and returns the number of bytes written.
struct SqueezeWriter {
  const SqueezeTree* tree = nullptr;
  OutputSink* sink = nullptr;
  std::uint64_t bits = 0;  // pending bits, the next one in bit 0
  unsigned bitCount = 0;
  std::uint32_t written = 0;
};

void startSqueezed(SqueezeWriter& writer, const SqueezeTree& tree, OutputSink& sink);
void squeezeBytes(SqueezeWriter& writer, const std::uint8_t* bytes, std::size_t count);
std::uint32_t finishSqueezed(SqueezeWriter& writer);

}  // namespace lampo::compress
