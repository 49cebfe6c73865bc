// Method 4: Huffman codes over the run-length packed stream, decoded eight
// bits at a time through a table built from the member's tree.
//
// Trees come from the archive as they are. A child naming a node outside the
// member's tree (at or after its node count, node 0 counting when the count
// is 0) ends the data like the end-of-data leaf, and so does any leaf symbol
// above 255; a cycle of inner nodes takes bits until the input ends.
#include <algorithm>

#include "decompress/decoders.h"
#include "decompress/writer.h"

namespace lampo::decompress {
namespace {

constexpr std::uint16_t kEndSymbol = 256;
constexpr std::uint16_t kNoLeaf = 0xFFFF;
constexpr std::int16_t kEndLeaf = -257;  // FEFFh

struct LookupEntry {
  std::uint16_t symbol;  // byte, kEndSymbol, or kNoLeaf within eight bits
  std::uint8_t node;     // with kNoLeaf: the node reached after eight bits
  std::uint8_t length;   // bits used
};
using ByteLookup = std::array<LookupEntry, 256>;

// Where a child leads: a byte symbol, the end, or an inner node (>= 0 in
// `node`).
struct Step {
  std::uint16_t symbol;
  int node;
};

inline Step follow(std::int16_t child, unsigned nodeLimit) {
  if (child < 0) {
    const int symbol = ~child;
    return {static_cast<std::uint16_t>(symbol < 256 ? symbol : kEndSymbol), -1};
  }
  if (static_cast<unsigned>(child) >= nodeLimit) return {kEndSymbol, -1};
  return {kNoLeaf, child};
}

void buildByteLookup(const SqueezeTree& tree, unsigned nodeLimit, ByteLookup& lookup) {
  for (unsigned x = 0; x < 256; ++x) {
    int node = 0;
    LookupEntry entry{kNoLeaf, 0, 8};
    for (unsigned bit = 0; bit < 8; ++bit) {
      const Step step = follow(tree.nodes[node][(x >> bit) & 1], nodeLimit);
      if (step.node < 0) {
        entry = {step.symbol, 0, static_cast<std::uint8_t>(bit + 1)};
        break;
      }
      node = step.node;
    }
    if (entry.symbol == kNoLeaf) entry.node = static_cast<std::uint8_t>(node);
    lookup[x] = entry;
  }
}

}  // namespace

TreeStatus readSqueezeTree(InputStream& in, SqueezeTree& tree) {
  const int lo = in.readStreamByte();
  if (lo == kEnd) return TreeStatus::EndOfArchive;
  const int hi = in.readStreamByte();
  if (hi == kEnd) return TreeStatus::EndOfArchive;
  const unsigned count = static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
  if (count > 256) {
    in.remainingBytes -= std::min<std::uint32_t>(in.remainingBytes, 2);
    return TreeStatus::Invalid;
  }
  in.remainingBytes -= std::min<std::uint32_t>(in.remainingBytes, 2 + 4 * count);
  tree.nodes[0] = {kEndLeaf, kEndLeaf};
  tree.count = count;
  for (unsigned i = 0; i < count; ++i) {
    for (int side = 0; side < 2; ++side) {
      const int b0 = in.readStreamByte();
      if (b0 == kEnd) return TreeStatus::EndOfArchive;
      const int b1 = in.readStreamByte();
      if (b1 == kEnd) return TreeStatus::EndOfArchive;
      tree.nodes[i][side] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b0 | (b1 << 8)));
    }
  }
  return TreeStatus::Ok;
}

// The window holds the next eight bits in full and up to seven more; a byte
// is taken as soon as fewer than eight are held, never earlier, so that at
// the end at most one byte beyond the end-of-data code has been taken.
void decodeSqueezed(InputStream& in, OutputBuffer& out, const SqueezeTree& tree) {
  const unsigned nodeLimit = std::max(tree.count, 1u);
  ByteLookup lookup;
  buildByteLookup(tree, nodeLimit, lookup);

  // A member with a tree but no byte after it decodes to nothing.
  const int first = in.readMemberByte();
  if (first == kEnd) return;

  detail::Writer w(out);
  // Bytes from in.readPos to p are taken but not yet counted.
  const std::uint8_t* p = in.buffer.data() + in.readPos;
  const std::uint8_t* end = p + std::max(in.buffered, 0L);
  std::uint32_t window = static_cast<std::uint32_t>(first);
  unsigned bits = 8;

  auto account = [&] {
    const auto pos = static_cast<std::size_t>(p - in.buffer.data());
    const auto n = static_cast<std::uint32_t>(pos - in.readPos);
    in.remainingBytes -= std::min(in.remainingBytes, n);
    in.readPos = pos;
    in.buffered = end - p;
  };
  // Tops the window up to eight bits or more; false at the end of input.
  auto topUp = [&]() -> bool {
    if (p == end) [[unlikely]] {
      account();
      if (in.refillInput() == kEnd) return false;
      p = in.buffer.data() + in.readPos;
      end = p + in.buffered;
    }
    window |= static_cast<std::uint32_t>(*p++) << bits;
    bits += 8;
    return true;
  };

  for (;;) {
    const LookupEntry entry = lookup[window & 0xFF];
    if (entry.symbol < 256) {
      window >>= entry.length;
      bits -= entry.length;
      w.expand(static_cast<std::uint8_t>(entry.symbol));
      if (bits < 8 && !topUp()) break;
      continue;
    }
    if (entry.symbol != kNoLeaf) break;
    // A code longer than eight bits: one bit at a time from the node reached.
    window >>= 8;
    bits -= 8;
    if (!topUp()) break;
    int node = entry.node;
    bool more = true;
    for (;;) {
      const Step step = follow(tree.nodes[node][window & 1], nodeLimit);
      window >>= 1;
      --bits;
      if (step.node < 0) {
        if (step.symbol == kEndSymbol) {
          more = false;
        } else {
          w.expand(static_cast<std::uint8_t>(step.symbol));
          more = bits >= 8 || topUp();
        }
        break;
      }
      node = step.node;
      if (bits < 8 && !topUp()) {
        more = false;
        break;
      }
    }
    if (!more) break;
  }

  if (in.buffered >= 0) account();
}

}  // namespace lampo::decompress
