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

void buildByteLookup(const DecodeTree& tree, unsigned nodeLimit, ByteLookup& lookup) {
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

TreeStatus readDecodeTree(InputStream& in, DecodeTree& tree) {
  const int lo = in.readStreamByte();
  if (lo == kEnd) return TreeStatus::EndOfArchive;
  const int hi = in.readStreamByte();
  if (hi == kEnd) return TreeStatus::EndOfArchive;
  const unsigned count = static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
  if (count > 256) {
    in.remainingBytes -= std::min<std::uint32_t>(in.remainingBytes, 2);
    return TreeStatus::Invalid;
  }
  const std::uint32_t treeSize = 2 + 4 * count;
  const bool pastEnd = treeSize > in.remainingBytes;
  in.remainingBytes -= std::min(in.remainingBytes, treeSize);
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
  return pastEnd ? TreeStatus::PastMemberEnd : TreeStatus::Ok;
}

// The window holds the next eight bits in full and up to seven more while
// the member has bytes; a byte is taken as soon as fewer than eight are
// held. No byte beyond the member's compressed size is ever taken: at its
// end the bits still held are decoded as far as they hold whole codes, so a
// member whose end code is cut off ends there.
void decodeSqueezed(InputStream& in, OutputBuffer& out, const DecodeTree& tree) {
  const unsigned nodeLimit = std::max(tree.count, 1u);
  ByteLookup lookup;
  buildByteLookup(tree, nodeLimit, lookup);

  // A member with a tree but no byte after it decodes to nothing.
  const int first = in.readMemberByte();
  if (first == kEnd) return;

  detail::Writer w(out);
  // Bytes from in.readPos to p are taken but not yet counted; `end` stops at
  // the member's end as well as at the buffer's.
  const std::uint8_t* p = in.buffer.data() + in.readPos;
  auto memberEnd = [&] {
    return p + std::min<long>(std::max(in.buffered, 0L), static_cast<long>(in.remainingBytes));
  };
  const std::uint8_t* end = memberEnd();
  std::uint32_t window = static_cast<std::uint32_t>(first);
  unsigned bits = 8;
  bool exhausted = false;

  auto account = [&] {
    const auto pos = static_cast<std::size_t>(p - in.buffer.data());
    const auto n = static_cast<std::uint32_t>(pos - in.readPos);
    in.remainingBytes -= std::min(in.remainingBytes, n);
    in.buffered -= static_cast<long>(n);
    in.readPos = pos;
  };
  // Tops the window up by a byte while the member has one.
  auto topUp = [&] {
    if (exhausted) return;
    if (p == end) [[unlikely]] {
      account();
      if (in.remainingBytes == 0 || (in.buffered <= 0 && in.refillInput() == kEnd)) {
        exhausted = true;
        return;
      }
      p = in.buffer.data() + in.readPos;
      end = memberEnd();
    }
    window |= static_cast<std::uint32_t>(*p++) << bits;
    bits += 8;
  };

  while (bits != 0) {
    const LookupEntry entry = lookup[window & 0xFF];
    if (entry.symbol < 256) {
      if (entry.length > bits) break;  // cut off by the member's end
      window >>= entry.length;
      bits -= entry.length;
      w.expand(static_cast<std::uint8_t>(entry.symbol));
      if (bits < 8) topUp();
      continue;
    }
    if (entry.symbol != kNoLeaf || bits < 8) break;
    // A code longer than eight bits: one bit at a time from the node reached.
    window >>= 8;
    bits -= 8;
    topUp();
    int node = entry.node;
    bool more = false;
    while (bits != 0) {
      const Step step = follow(tree.nodes[node][window & 1], nodeLimit);
      window >>= 1;
      --bits;
      if (bits < 8) topUp();
      if (step.node < 0) {
        more = step.symbol != kEndSymbol;
        if (more) w.expand(static_cast<std::uint8_t>(step.symbol));
        break;
      }
      node = step.node;
    }
    if (!more) break;
  }

  if (in.buffered >= 0) account();
}

}  // namespace lampo::decompress
