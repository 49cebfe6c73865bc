// Test support for the decoders: run one member from bytes in memory and
// collect what comes out, and small independent encoders that make valid
// member data for round trips.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decompress/decoders.h"
#include "decompress/input_stream.h"
#include "decompress/member_decoder.h"
#include "decompress/memory_source.h"

namespace lampo::decompress::test {

using Bytes = std::vector<std::uint8_t>;

// Collects every flush and checks the carry byte in front of each.
class RecordingHandler : public FlushHandler {
 public:
  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    if (data[-1] != expectedCarry) carryMismatch = true;
    if (count != 0) expectedCarry = data[count - 1];
    sizes.push_back(count);
    bytes.insert(bytes.end(), data, data + count);
  }
  Bytes bytes;
  std::vector<std::size_t> sizes;
  std::uint8_t expectedCarry = 0;
  bool carryMismatch = false;
};

struct Decoded {
  MemberStatus status;
  Bytes bytes;
  std::vector<std::size_t> flushes;  // size of every flush, the final one included
  Bytes after;                       // the stream's bytes after the member
  bool carryMismatch;
};

struct RunOptions {
  std::size_t readLimit = 0;          // bytes per refill; 0 for a full buffer
  const char* password = nullptr;
  Bytes trailing;                     // bytes behind the member, as a next header
  std::size_t sizeSlack = 0;          // compressed size = data size - slack

  RunOptions& limit(std::size_t n) { readLimit = n; return *this; }
  RunOptions& key(const char* p) { password = p; return *this; }
  RunOptions& behind(Bytes b) { trailing = std::move(b); return *this; }
  RunOptions& slack(std::size_t n) { sizeSlack = n; return *this; }
};

inline Decoded runMember(int method, const Bytes& data, const RunOptions& options = {}) {
  Bytes stream = data;
  stream.insert(stream.end(), options.trailing.begin(), options.trailing.end());
  MemoryByteSource source(stream, options.readLimit);
  InputStream in;
  in.attach(&source);
  in.setPassword(options.password);
  RecordingHandler handler;
  OutputBuffer out;
  out.setHandler(&handler);
  const auto size = static_cast<std::uint32_t>(data.size() - std::min(data.size(), options.sizeSlack));
  Decoded d;
  d.status = decodeMemberData(in, out, method, size);
  for (int b; (b = in.readStreamByte()) != kEnd;) d.after.push_back(static_cast<std::uint8_t>(b));
  d.bytes = std::move(handler.bytes);
  d.flushes = std::move(handler.sizes);
  d.carryMismatch = handler.carryMismatch;
  return d;
}

inline Bytes decode(int method, const Bytes& data, std::size_t readLimit = 0) {
  return runMember(method, data, RunOptions().limit(readLimit)).bytes;
}

inline Bytes garble(Bytes data, const std::string& password) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= static_cast<std::uint8_t>(password[i % password.size()]);
  return data;
}

inline Bytes randomBytes(std::size_t n, unsigned seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % alphabet);
  return b;
}

// Text-like data with repeats, runs and the odd 90h: what real members hold.
inline Bytes mixedBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* const words[] = {"the ", "archive ", "member ", "of ", "data\r\n", "\x90", "code ",
                                      "AAAAAAAAAAAA", "table ", "\x00\x00\x00\x00\x00\x00\x00\x00"};
  Bytes b;
  while (b.size() < n) {
    const unsigned k = rng() % 10;
    const std::size_t len = k == 9 ? 8 : std::char_traits<char>::length(words[k]);
    b.insert(b.end(), words[k], words[k] + len);
    if (rng() % 7 == 0) b.push_back(static_cast<std::uint8_t>(rng()));
  }
  b.resize(n);
  return b;
}

// ---- Run-length packing: 90h as 90h 00h, runs of three or more as c 90h n.
inline Bytes packRuns(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size();) {
    const std::uint8_t c = in[i];
    if (c == 0x90) {
      out.push_back(0x90);
      out.push_back(0x00);
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (i + n < in.size() && in[i + n] == c && n < 255) ++n;
    out.push_back(c);
    if (n >= 3) {
      out.push_back(0x90);
      out.push_back(static_cast<std::uint8_t>(n));
    } else if (n == 2) {
      out.push_back(c);
    }
    i += n;
  }
  return out;
}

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
  std::map<int, std::pair<std::uint32_t, unsigned>> codes;
  struct Walk {
    const Tree& tree;
    std::map<int, std::pair<std::uint32_t, unsigned>>& codes;
    void operator()(int node, std::uint32_t path, unsigned depth) {
      for (int side = 0; side < 2; ++side) {
        const std::int16_t child = tree[node][side];
        const std::uint32_t p = path | (static_cast<std::uint32_t>(side) << depth);
        if (child < 0) codes[~child] = {p, depth + 1};
        else (*this)(child, p, depth + 1);
      }
    }
  };
  Bytes out;
  writeTree(out, tree, static_cast<unsigned>(tree.size()));
  if (tree.empty()) return out;
  Walk{tree, codes}(0, 0, 0);
  BitWriter bits;
  for (int s : symbols) bits.put(codes.at(s).first, codes.at(s).second);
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
  std::vector<std::uint16_t> table(static_cast<std::size_t>(limit) * 256, 0);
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
    const bool made = freeCode < limit;
    if (made) table[key] = static_cast<std::uint16_t>(freeCode);
    emit(prefix);
    prefix = c;
    if (made) grow(freeCode++);
    if (clearEvery != 0 && ++sinceClear == clearEvery) {
      emit(256);
      pad();
      width = 9;
      maxCode = 511;
      freeCode = 257;
      sinceClear = 0;
      std::fill(table.begin(), table.end(), 0);
    }
  }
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
  auto table = std::make_unique<OldCrunchTable>();
  table->initialise();
  std::map<std::pair<unsigned, unsigned>, unsigned> strings;
  for (unsigned s = 0; s < OldCrunchTable::kSlots; ++s)
    if (table->entries[s].used) strings[{table->entries[s].predecessor, table->entries[s].suffix}] = s;
  auto single = [&](unsigned c) { return strings.at({OldCrunchTable::kNoPredecessor, c}); };
  unsigned freeSlots = 3840;
  unsigned w = single(data[0]);
  for (std::size_t i = 1; i < data.size(); ++i) {
    const unsigned c = data[i];
    auto it = strings.find({w, c});
    if (it != strings.end()) {
      w = it->second;
      continue;
    }
    codes.push_back(w);
    if (freeSlots != 0) {
      strings[{w, c}] = table->add(static_cast<std::uint16_t>(w), static_cast<std::uint8_t>(c));
      --freeSlots;
    }
    w = single(c);
  }
  codes.push_back(w);
  return codes;
}

inline Bytes oldCrunch(const Bytes& data) { return packCodes12(oldCrunchCodes(data)); }

}  // namespace lampo::decompress::test
