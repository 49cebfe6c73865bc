// Member data for tests, made by small encoders independent of the
// archiver's: run-length packing, squeezing over any code tree, LZW of
// methods 8 and 9 and the old 12-bit crunch of methods 5 and 6.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decompress/decoders.h"

namespace lampo::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- Run-length packing: runs of 3 or more become X 90h n, a literal 90h
// becomes 90h 00h (a run of them 90h 00h 90h n).
inline std::string packRuns(const std::string& data) {
  std::string out;
  std::size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    std::size_t run = 1;
    while (i + run < data.size() && data[i + run] == c && run < 255) ++run;
    if (c == char(0x90)) {
      out += "\x90";
      out += '\0';
      if (run >= 2) {
        out += char(0x90);
        out += char(run);
      }
    } else if (run >= 3) {
      out += c;
      out += char(0x90);
      out += char(run);
    } else {
      out.append(run, c);
    }
    i += run;
  }
  return out;
}
inline Bytes packRuns(const Bytes& data) { return toBytes(packRuns(toString(data))); }

// ---- Bits filled from each byte's least significant bit up.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i, ++bits_) {
      if (bits_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<std::uint8_t>(1u << (bits_ % 8));
    }
  }
  Bytes bytes;

 private:
  std::size_t bits_ = 0;
};

// ---- Squeezing. A tree is a list of nodes, node 0 the root; a child >= 0 is
// a node, < 0 the leaf of symbol ~child.
using Tree = std::vector<std::array<std::int16_t, 2>>;

inline std::int16_t leaf(int symbol) { return static_cast<std::int16_t>(~symbol); }

inline Tree huffmanTree(const std::vector<int>& symbols) {
  std::map<int, std::uint64_t> counts;
  for (int s : symbols) ++counts[s];
  if (counts.size() < 2) return {};
  // Children of inner node k (k >= 0 in build order) are stored as leaves
  // (< 0) or as ~(1000 + k) placeholders, renumbered below.
  struct Item {
    std::uint64_t weight;
    int order;
    std::int32_t ref;  // < 0: leaf ~symbol; >= 0: built node
  };
  auto cmp = [](const Item& a, const Item& b) { return a.weight != b.weight ? a.weight > b.weight : a.order > b.order; };
  std::priority_queue<Item, std::vector<Item>, decltype(cmp)> heap(cmp);
  int order = 0;
  for (auto [s, n] : counts) heap.push({n, order++, ~s});
  std::vector<std::array<std::int32_t, 2>> built;
  while (heap.size() > 1) {
    Item a = heap.top();
    heap.pop();
    Item b = heap.top();
    heap.pop();
    built.push_back({a.ref, b.ref});
    heap.push({a.weight + b.weight, order++, static_cast<std::int32_t>(built.size() - 1)});
  }
  // Breadth first from the root, which is the last node built.
  Tree tree;
  std::vector<int> queue{static_cast<int>(built.size() - 1)};
  std::map<int, int> index{{queue[0], 0}};
  for (std::size_t q = 0; q < queue.size(); ++q) {
    for (int side = 0; side < 2; ++side) {
      const int ref = built[queue[q]][side];
      if (ref >= 0 && !index.count(ref)) {
        index[ref] = static_cast<int>(queue.size());
        queue.push_back(ref);
      }
    }
  }
  for (int ref : queue) {
    std::array<std::int16_t, 2> node{};
    for (int side = 0; side < 2; ++side) {
      const int child = built[ref][side];
      node[side] = static_cast<std::int16_t>(child < 0 ? child : index[child]);
    }
    tree.push_back(node);
  }
  return tree;
}

// Node i has the leaf of symbols[i] on its 0 side and node i + 1 on its 1
// side; the last node has two leaves. Symbol i's code is i ones and a zero.
inline Tree chainTree(const std::vector<int>& symbols) {
  Tree tree;
  for (std::size_t i = 0; i + 2 < symbols.size(); ++i)
    tree.push_back({leaf(symbols[i]), static_cast<std::int16_t>(i + 1)});
  tree.push_back({leaf(symbols[symbols.size() - 2]), leaf(symbols.back())});
  return tree;
}

inline void writeTree(Bytes& out, const Tree& tree, unsigned count) {
  out.push_back(static_cast<std::uint8_t>(count));
  out.push_back(static_cast<std::uint8_t>(count >> 8));
  for (const auto& node : tree)
    for (std::int16_t v : node) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
}

// The tree, then the codes of `symbols` (which should end with 256).
inline Bytes squeezeWith(const Tree& tree, const std::vector<int>& symbols) {
  // Path and length of each symbol's code, by symbol (256 is the end):
  // arrays, not maps, which cost much under a sanitizer.
  using Codes = std::array<std::pair<std::uint32_t, unsigned>, 257>;
  Codes codes{};
  std::array<bool, 257> known{};
  struct Walk {
    const Tree& tree;
    Codes& codes;
    std::array<bool, 257>& known;
    void operator()(int node, std::uint32_t path, unsigned depth) {
      for (int side = 0; side < 2; ++side) {
        const std::int16_t child = tree[node][side];
        const std::uint32_t p = path | (static_cast<std::uint32_t>(side) << depth);
        if (child < 0) {
          // A leaf twice: its 0 side.
          const int symbol = ~child;
          if (symbol <= 256 && !known[symbol]) {
            known[symbol] = true;
            codes[symbol] = {p, depth + 1};
          }
        } else {
          (*this)(child, p, depth + 1);
        }
      }
    }
  };
  Bytes out;
  writeTree(out, tree, static_cast<unsigned>(tree.size()));
  if (tree.empty()) return out;
  Walk{tree, codes, known}(0, 0, 0);
  BitWriter bits;
  for (int s : symbols) {
    if (s < 0 || s > 256 || !known[s]) throw std::out_of_range("a symbol without a code");
    bits.put(codes[s].first, codes[s].second);
  }
  out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
  return out;
}

inline std::vector<int> withEnd(const Bytes& packed) {
  std::vector<int> s(packed.begin(), packed.end());
  s.push_back(256);
  return s;
}

inline Bytes squeeze(const Bytes& data) {
  const std::vector<int> symbols = withEnd(packRuns(data));
  return squeezeWith(huffmanTree(symbols), symbols);
}

// ---- LZW of methods 8 and 9, with the width and group rules of the
// format; optionally a clear code after every `clearEvery` codes.
inline Bytes lzwEncode(const Bytes& data, unsigned maxWidth, unsigned clearEvery = 0) {
  const unsigned limit = 1u << maxWidth;
  Bytes out;
  if (maxWidth == 12) out.push_back(0x0C);
  if (data.empty()) return out;
  // One table per thread, kept from call to call: a call clears only the
  // entries it made, which costs far less than a fresh table for a short
  // member (a fresh one is 2 or 4 MiB to fill).
  thread_local std::vector<std::uint16_t> table;
  if (table.size() < static_cast<std::size_t>(limit) * 256) table.assign(static_cast<std::size_t>(limit) * 256, 0);
  std::vector<std::size_t> made;
  const auto clearMade = [&] {
    for (const std::size_t key : made) table[key] = 0;
    made.clear();
  };
  unsigned width = 9, maxCode = 511, freeCode = 257, sinceClear = 0;
  std::array<std::uint8_t, 16> group{};
  unsigned bits = 0;
  auto emit = [&](unsigned code) {
    for (unsigned i = 0; i < width; ++i, ++bits)
      if ((code >> i) & 1) group[bits / 8] |= static_cast<std::uint8_t>(1u << (bits % 8));
    if (bits == 8 * width) {
      out.insert(out.end(), group.begin(), group.begin() + width);
      group.fill(0);
      bits = 0;
    }
  };
  auto pad = [&] {
    if (bits == 0) return;
    out.insert(out.end(), group.begin(), group.begin() + width);
    group.fill(0);
    bits = 0;
  };
  auto grow = [&](unsigned given) {
    if (given <= maxCode) return;
    pad();
    ++width;
    maxCode = width == maxWidth ? limit : (1u << width) - 1;
  };
  unsigned prefix = data[0];
  for (std::size_t i = 1; i < data.size(); ++i) {
    const unsigned c = data[i];
    const std::size_t key = static_cast<std::size_t>(prefix) * 256 + c;
    if (table[key] != 0) {
      prefix = table[key];
      continue;
    }
    const bool makes = freeCode < limit;
    if (makes) {
      table[key] = static_cast<std::uint16_t>(freeCode);
      made.push_back(key);
    }
    emit(prefix);
    prefix = c;
    if (makes) grow(freeCode++);
    if (clearEvery != 0 && ++sinceClear == clearEvery) {
      emit(256);
      pad();
      width = 9;
      maxCode = 511;
      freeCode = 257;
      sinceClear = 0;
      clearMade();
    }
  }
  clearMade();
  emit(prefix);
  if (bits != 0) out.insert(out.end(), group.begin(), group.begin() + (bits + 7) / 8);
  return out;
}

// ---- Methods 5 and 6: LZW over the hashed table, 12-bit codes high bits
// first, two codes in three bytes.
inline Bytes packCodes12(const std::vector<unsigned>& codes) {
  Bytes out;
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(codes[i] >> 4));
    if (i + 1 < codes.size()) {
      out.push_back(static_cast<std::uint8_t>(((codes[i] & 0xF) << 4) | (codes[i + 1] >> 8)));
      out.push_back(static_cast<std::uint8_t>(codes[i + 1]));
    } else {
      out.push_back(static_cast<std::uint8_t>((codes[i] & 0xF) << 4));
    }
  }
  return out;
}

inline std::vector<unsigned> oldCrunchCodes(const Bytes& data) {
  std::vector<unsigned> codes;
  if (data.empty()) return codes;
  auto table = std::make_unique<decompress::OldCrunchTable>();
  table->initialise();
  // The slot of each string, by its predecessor and suffix (a hash, not a
  // tree: this runs for every byte, under the sanitizers too).
  std::unordered_map<std::uint32_t, unsigned> strings;
  strings.reserve(2 * decompress::OldCrunchTable::kSlots);
  const auto key = [](unsigned predecessor, unsigned suffix) { return std::uint32_t(predecessor) << 8 | suffix; };
  for (unsigned s = 0; s < decompress::OldCrunchTable::kSlots; ++s)
    if (table->entries[s].used) strings[key(table->entries[s].predecessor, table->entries[s].suffix)] = s;
  auto single = [&](unsigned c) { return strings.at(key(decompress::OldCrunchTable::kNoPredecessor, c)); };
  unsigned freeSlots = 3840;
  unsigned w = single(data[0]);
  for (std::size_t i = 1; i < data.size(); ++i) {
    const unsigned c = data[i];
    auto it = strings.find(key(w, c));
    if (it != strings.end()) {
      w = it->second;
      continue;
    }
    codes.push_back(w);
    if (freeSlots != 0) {
      strings[key(w, c)] = table->add(static_cast<std::uint16_t>(w), static_cast<std::uint8_t>(c));
      --freeSlots;
    }
    w = single(c);
  }
  codes.push_back(w);
  return codes;
}

inline Bytes oldCrunch(const Bytes& data) { return packCodes12(oldCrunchCodes(data)); }


// Squeezed member data for `data` (which must hold no byte 90h, so that no
// packing is needed): a balanced code tree over the bytes that occur, in
// order of first occurrence, plus the end symbol, then the codes.
inline std::string squeezeBalanced(const std::string& data) {
  std::vector<int> symbols;
  for (unsigned char c : data)
    if (std::find(symbols.begin(), symbols.end(), int(c)) == symbols.end()) symbols.push_back(c);
  symbols.push_back(256);
  Tree tree;
  // Builds the subtree over symbols[lo, hi), nodes numbered in preorder.
  struct Builder {
    const std::vector<int>& symbols;
    Tree& tree;
    std::int16_t build(std::size_t lo, std::size_t hi) {
      if (hi - lo == 1) return leaf(symbols[lo]);
      const std::size_t index = tree.size();
      tree.push_back({0, 0});
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::int16_t zero = build(lo, mid);
      const std::int16_t one = build(mid, hi);
      tree[index] = {zero, one};
      return static_cast<std::int16_t>(index);
    }
  } builder{symbols, tree};
  if (symbols.size() == 1) tree.push_back({leaf(256), leaf(256)});
  else builder.build(0, symbols.size());
  std::vector<int> coded;
  for (unsigned char c : data) coded.push_back(c);
  coded.push_back(256);
  return toString(squeezeWith(tree, coded));
}

}  // namespace lampo::test
