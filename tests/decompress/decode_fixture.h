// Test support for the decoders: run one member from bytes in memory and
// collect what comes out. The encoders that make valid member data for
// round trips live with the archive builder in tests/support/.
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
#include "tests/support/member_data.h"

namespace lampo::decompress::test {

// The member data encoders are shared with the other tests.
using lampo::test::BitWriter;
using lampo::test::Bytes;
using lampo::test::chainTree;
using lampo::test::huffmanTree;
using lampo::test::leaf;
using lampo::test::lzwEncode;
using lampo::test::oldCrunch;
using lampo::test::oldCrunchCodes;
using lampo::test::packCodes12;
using lampo::test::packRuns;
using lampo::test::squeeze;
using lampo::test::squeezeWith;
using lampo::test::Tree;
using lampo::test::withEnd;
using lampo::test::writeTree;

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

}  // namespace lampo::decompress::test
