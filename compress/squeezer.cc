// The squeezer: the Huffman tree built from the symbol counts, its size
// estimate, and the writing of the tree and the codes.
#include "compress/squeezer.h"

namespace lampo::compress {

namespace {

// a > b: heavier, or as heavy and deeper. Equal nodes are not ordered, so
// the heap keeps their present places.
inline bool greater(const SqueezeTree& t, int a, int b) {
  const SqueezeNode& x = t.node[static_cast<std::size_t>(a)];
  const SqueezeNode& y = t.node[static_cast<std::size_t>(b)];
  return x.weight > y.weight || (x.weight == y.weight && x.depth > y.depth);
}

// Restores the min-heap in heap[top..last], both ends included, when only the entry at `top` may
// be out of place. The lightest node ends at heap[0].
void siftDown(SqueezeTree& t, int top, int last) {
  for (;;) {
    int k = 2 * top + 1;
    if (k > last) return;
    // On a tie the left child is taken. Changing this can change the tree's shape, and with it the
    // bytes written.
    if (k < last && greater(t, t.heap[k], t.heap[k + 1])) ++k;
    if (!greater(t, t.heap[top], t.heap[k])) return;
    std::swap(t.heap[top], t.heap[k]);
    top = k;
  }
}

// Scales the leaf weights so that their 16-bit sum stays within `ceiling`.
void scaleWeights(SqueezeTree& t, std::uint16_t ceiling) {
  std::uint16_t divisor;
  for (;;) {
    std::uint16_t sum = 0;
    std::uint16_t overflows = 0;
    for (std::size_t s = 0; s < kSqueezeSymbols; ++s) {
      const std::uint16_t w = t.node[s].weight;
      // The sum wraps at 16 bits, so this counts how often it passes the ceiling. For weights
      // 40000, 30000 and 1 under 65535, the room after the first is 25535, which gives one
      // overflow and a divisor of 2.
      if (static_cast<std::uint16_t>(ceiling - sum) < w) ++overflows;
      sum = static_cast<std::uint16_t>(sum + w);
    }
    divisor = static_cast<std::uint16_t>(overflows + 1);
    bool raised = false;
    for (std::size_t s = 0; s < kSqueezeSymbols; ++s) {
      std::uint16_t& w = t.node[s].weight;
      // A used symbol must not divide down to 0, or buildTree would leave it out and it would have
      // no code. Raising weights changes the sum, so the count is then made again.
      if (w != 0 && w < divisor) {
        w = divisor;
        raised = true;
      }
    }
    if (!raised) break;
  }
  if (divisor > 1) {
    for (std::size_t s = 0; s < kSqueezeSymbols; ++s) t.node[s].weight /= divisor;
  }
}

void buildTree(SqueezeTree& t) {
  int n = 0;
  for (int s = 0; s < static_cast<int>(kSqueezeSymbols); ++s) {
    if (t.node[static_cast<std::size_t>(s)].weight != 0) {
      t.node[static_cast<std::size_t>(s)].depth = 0;
      t.heap[static_cast<std::size_t>(n++)] = static_cast<std::int16_t>(s);
    }
  }
  if (n >= 2) {
    for (int top = (n - 2) / 2; top >= 0; --top) siftDown(t, top, n - 1);
  }
  // Leaves hold places 0 to 256. At most 257 leaves need 256 inner nodes, so the last place used
  // is 512.
  int next = 257;
  while (n > 1) {
    const int l = t.heap[0];
    t.heap[0] = t.heap[static_cast<std::size_t>(n - 1)];
    --n;
    siftDown(t, 0, n - 1);
    const int r = t.heap[0];
    SqueezeNode& f = t.node[static_cast<std::size_t>(next)];
    const SqueezeNode& ln = t.node[static_cast<std::size_t>(l)];
    const SqueezeNode& rn = t.node[static_cast<std::size_t>(r)];
    f.left = static_cast<std::int16_t>(l);
    f.right = static_cast<std::int16_t>(r);
    f.weight = static_cast<std::uint16_t>(ln.weight + rn.weight);
    f.depth = static_cast<std::int16_t>(1 + (ln.depth > rn.depth ? ln.depth : rn.depth));
    // The new node replaces its right child at the top, so one sift does for a removal and an
    // insertion.
    t.heap[0] = static_cast<std::int16_t>(next);
    ++next;
    siftDown(t, 0, n - 1);
  }
  // With a single leaf no inner node is made: the root is that leaf, and its code has length 0.
  t.root = t.heap[0];
}

// Gives every leaf under `node` its code; false as soon as one lies deeper
// than 16 levels.
bool assignCodes(SqueezeTree& t, int node, int level, std::uint16_t path) {
  const SqueezeNode& x = t.node[static_cast<std::size_t>(node)];
  if (x.left < 0 && x.right < 0) {
    if (level > kMaxCodeLength) return false;
    t.length[static_cast<std::size_t>(node)] = static_cast<std::uint8_t>(level);
    t.code[static_cast<std::size_t>(node)] =
        static_cast<std::uint16_t>(level >= 16 ? path : path & ((1u << level) - 1));
    return true;
  }
  // The step from the root is bit 0, left clear and right set: right, left, right gives code 5 of
  // length 3. From level 16 on no bit is left, but any leaf below is refused anyway.
  const std::uint16_t bit = level < 16 ? static_cast<std::uint16_t>(1u << level) : 0;
  if (x.left >= 0 && !assignCodes(t, x.left, level + 1, static_cast<std::uint16_t>(path & ~bit)))
    return false;
  if (x.right >= 0 && !assignCodes(t, x.right, level + 1, static_cast<std::uint16_t>(path | bit)))
    return false;
  return true;
}

inline void emitWord(SqueezeWriter& w) {
  OutputSink& s = *w.sink;
  const std::uint8_t b[4] = {
      static_cast<std::uint8_t>(w.bits), static_cast<std::uint8_t>(w.bits >> 8),
      static_cast<std::uint8_t>(w.bits >> 16), static_cast<std::uint8_t>(w.bits >> 24)};
  if (s.capacity - s.fill >= 4) {
    s.data[s.fill] = b[0];
    s.data[s.fill + 1] = b[1];
    s.data[s.fill + 2] = b[2];
    s.data[s.fill + 3] = b[3];
    s.fill += 4;
  } else {
    sinkWrite(s, b, 4);
  }
  w.bits >>= 32;
  w.bitCount -= 32;
  w.written += 4;
}

// At most 31 bits wait here and a code adds at most 16, so 47 fit in the 64 and one emitWord is
// enough. A symbol that was not counted has length 0 and would vanish silently.
inline void putSymbol(SqueezeWriter& w, unsigned symbol) {
  const SqueezeTree& t = *w.tree;
  w.bits |= std::uint64_t{t.code[symbol]} << w.bitCount;
  w.bitCount += t.length[symbol];
  if (w.bitCount >= 32) emitWord(w);
}

void putLe16(OutputSink& sink, std::int32_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value),
                             static_cast<std::uint8_t>(value >> 8)};
  sinkWrite(sink, b, 2);
}

}  // namespace

std::uint32_t estimateSqueeze(SqueezeTree& t, SymbolCounts& counts) {
  for (std::size_t s = 0; s < kSqueezeSymbols; ++s) {
    const std::uint32_t c = counts.count[s];
    t.node[s] = SqueezeNode{static_cast<std::uint16_t>(c < 65536 ? c : 65535), 0, -1, -1};
  }
  ++t.node[kEndOfData].weight;
  countSymbol(counts, kEndOfData);

  std::uint16_t ceiling = 65535;
  for (;;) {
    // Each retry scales the weights already scaled, under half the ceiling; flatter weights give a
    // shallower tree.
    scaleWeights(t, ceiling);
    ceiling = static_cast<std::uint16_t>(ceiling / 2);
    buildTree(t);
    t.length.fill(0);
    t.code.fill(0);
    if (assignCodes(t, t.root, 0, 0)) break;
  }

  std::uint64_t bits = 0;
  for (std::size_t s = 0; s < kSqueezeSymbols; ++s)
    bits += std::uint64_t{counts.count[s]} * t.length[s];
  // Uses the true counts, not the scaled weights. Three equal bytes and the end symbol take 4
  // bits: 1 byte, plus 4 for one node and 2 for the node count, makes 7.
  const std::uint64_t size = (bits + 7) / 8 + 4 * std::uint64_t{t.nodeCount()} + 2;
  return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

void startSqueezed(SqueezeWriter& w, const SqueezeTree& t, OutputSink& sink) {
  w.tree = &t;
  w.sink = &sink;
  w.bits = 0;
  w.bitCount = 0;
  const unsigned n = t.nodeCount();
  putLe16(sink, static_cast<std::int32_t>(n));
  // Inner nodes from the root down to 257; each child as -(symbol + 1) for
  // a leaf or its place in this list for an inner node.
  for (int i = t.root; i >= 257 && n != 0; --i) {
    const SqueezeNode& x = t.node[static_cast<std::size_t>(i)];
    for (int child : {static_cast<int>(x.left), static_cast<int>(x.right)}) {
      // Children are built before their parent, so an inner child always comes later in the list.
      // With root 259, child 257 is written as 2 and leaf 65 as -66.
      putLe16(sink, child <= 256 ? -(child + 1) : t.root - child);
    }
  }
  // putLe16 does not count its bytes, so the tree is added here.
  w.written = 2 + 4 * n;
}

void squeezeBytes(SqueezeWriter& w, const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) putSymbol(w, bytes[i]);
}

std::uint32_t finishSqueezed(SqueezeWriter& w) {
  putSymbol(w, kEndOfData);
  while (w.bitCount > 0) {
    sinkPut(*w.sink, static_cast<std::uint8_t>(w.bits));
    ++w.written;
    w.bits >>= 8;
    // The count is unsigned, so it is held at 0 instead of wrapping: 11 bits go to 3, then 0, in
    // two bytes.
    w.bitCount = w.bitCount >= 8 ? w.bitCount - 8 : 0;
  }
  return w.written;
}

}  // namespace lampo::compress
