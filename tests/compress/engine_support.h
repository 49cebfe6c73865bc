// Test support for the compression engines: sinks that capture output,
// whole-buffer drivers of the engines, small independent decoders of the
// three formats (written from the format rules, not from the encoders), and
// a fixed generated corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "compress/lzw_encoder.h"
#include "compress/output_sink.h"
#include "compress/packer.h"
#include "compress/squeezer.h"

namespace lampo::compress::test {

using Bytes = std::vector<std::uint8_t>;

// An OutputSink of a given capacity whose drain appends to `out` and
// records the fill at every drain.
class CaptureSink {
 public:
  // The buffer is larger than the announced capacity by kSinkSlack, so a block appended whole may
  // run past the capacity before the drain. The sink keeps a pointer to this object and to its
  // storage, so the object must stay where it was constructed for as long as an engine writes to
  // it.
  explicit CaptureSink(std::size_t capacity = 4096) : storage_(capacity + kSinkSlack) {
    sink.data = storage_.data();
    sink.capacity = capacity;
    sink.drain = [](OutputSink& s) {
      auto* self = static_cast<CaptureSink*>(s.context);
      self->out.insert(self->out.end(), s.data, s.data + s.fill);
      self->drains.push_back(s.fill);
      s.fill = 0;
    };
    sink.context = this;
  }
  // Everything written, drained or not.
  Bytes all() const {
    Bytes b = out;
    b.insert(b.end(), sink.data, sink.data + sink.fill);
    return b;
  }
  OutputSink sink;
  Bytes out;
  std::vector<std::size_t> drains;

 private:
  std::vector<std::uint8_t> storage_;
};

// The bytes flushed at the end of the input are in `stream` but not in `buffers`, so the buffer
// sizes can add up to less than the stream.
struct PackResult {
  Bytes stream;
  std::vector<std::size_t> buffers;  // size of each packChunk result
  SymbolCounts counts;
};

// Packs `input` fed in chunks of `chunk` bytes into a buffer of `limit`.
inline PackResult packAll(const Bytes& input, std::size_t chunk, std::size_t limit) {
  PackResult r;
  clearCounts(r.counts);
  // One state serves all chunks, so a run that crosses a chunk boundary is packed as one run.
  // `chunk` must not be 0, or the loop below would not advance.
  PackState state;
  std::vector<std::uint8_t> buffer(limit + kPackOverflowRoom);
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    const std::uint8_t* p = input.data() + at;
    const std::uint8_t* end = input.data() + std::min(input.size(), at + chunk);
    // A call may stop before the end of the chunk once the buffer reaches its limit. It moves `p`
    // past what it consumed, and the loop calls again for the rest.
    while (p < end) {
      const std::size_t n = packChunk(state, r.counts, p, end, buffer.data(), limit);
      r.buffers.push_back(n);
      r.stream.insert(r.stream.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
    }
  }
  std::uint8_t tail[2];
  // A run still pending after the last chunk is written only here; without this call the stream
  // would lose its end.
  const std::size_t n = flushRun(state, tail);
  r.stream.insert(r.stream.end(), tail, tail + n);
  return r;
}

inline Bytes pack(const Bytes& input) { return packAll(input, 4096, 1536).stream; }

// The run-length expansion: 90 00 is a 90; 90 n repeats the previous byte
// n - 1 more times (the byte before the first is 0).
inline Bytes unpack(const Bytes& packed) {
  Bytes out;
  bool marker = false;
  for (std::uint8_t b : packed) {
    if (!marker) {
      if (b == 0x90) {
        marker = true;
      } else {
        out.push_back(b);
      }
      continue;
    }
    marker = false;
    if (b == 0) {
      out.push_back(0x90);
    } else {
      // For example, 41 90 04 gives one 41 and then three more. After 90 00 the last byte is
      // itself a 90, so a following 90 03 repeats that 90 twice.
      const std::uint8_t last = out.empty() ? 0 : out.back();
      for (int i = 1; i < b; ++i) out.push_back(last);
    }
  }
  return out;
}

struct LzwResult {
  Bytes stream;
  std::uint32_t lzwSize = 0;
  std::uint32_t widthRatio = 0;
};

struct LzwOptions {
  unsigned maxBits = 12;
  bool text = false;
  std::size_t chunk = 4096;
  std::size_t sinkCapacity = 4096;
  bool nearEnd = false;
};

// Encodes `input` (for 12 bits this is a packed stream) with `encoder`,
// which keeps its widthRatio from earlier calls.
inline LzwResult lzwEncode(LzwEncoder& encoder, const Bytes& input, const LzwOptions& o) {
  CaptureSink capture(o.sinkCapacity);
  LzwResult r;
  // startLzw takes the first byte, so empty input never touches the encoder: the stream is empty,
  // lzwSize is 0 and widthRatio stays as it was.
  if (!input.empty()) {
    encoder.nearEnd = o.nearEnd;
    startLzw(encoder, capture.sink, o.maxBits, o.text, input[0]);
    // Starts at 1 because startLzw already has byte 0. For a one-byte input the loop does not run.
    for (std::size_t at = 1; at < input.size(); at += o.chunk) {
      lzwEncodeChunk(encoder, input.data() + at, std::min(o.chunk, input.size() - at));
    }
    finishLzw(encoder);
    r.lzwSize = encoder.lzwSize;
  }
  r.stream = capture.all();
  r.widthRatio = encoder.widthRatio;
  return r;
}

inline LzwResult lzwEncode(const Bytes& input, const LzwOptions& o) {
  auto encoder = std::make_unique<LzwEncoder>();
  return lzwEncode(*encoder, input, o);
}

// The codes as a decoder reads them: groups of `width` bytes, a new group
// when the group is used up, when the width grows and after a clear.
struct DecodedLzw {
  Bytes output;
  std::vector<std::uint32_t> codes;
  std::vector<unsigned> widths;
};

inline DecodedLzw lzwDecode(const Bytes& data, unsigned maxWidth) {
  DecodedLzw d;
  // A 12-bit stream has a leading byte before its codes, which is skipped unchecked; a 13-bit
  // stream starts with the codes.
  std::size_t pos = maxWidth == 12 ? 1 : 0;
  const std::uint32_t limit = 1u << maxWidth;
  unsigned width = 9;
  // 256 is the clear code, so the first string gets 257.
  std::uint32_t maxCode = 511, nextCode = 257;
  std::uint8_t group[16] = {};
  unsigned groupBits = 0, offset = 0;
  std::vector<std::uint16_t> prefix(limit);
  std::vector<std::uint8_t> suffix(limit);

  auto readCode = [&](std::uint32_t& code) {
    // With 9 bits, string 511 makes nextCode 512, so the next code is read with 10 bits and
    // maxCode becomes 1023. At the largest width maxCode is `limit`, which nextCode can reach but
    // not pass, so the width stops growing. Setting offset to groupBits drops the unread rest of
    // the group.
    if (nextCode > maxCode) {
      ++width;
      maxCode = width == maxWidth ? limit : (1u << width) - 1;
      offset = groupBits;
    }
    if (offset + width > groupBits) {
      // A full group of `width` bytes holds exactly eight codes. The last group may be shorter:
      // two bytes are 16 bits, which hold one 9-bit code, and the 7 bits left over are not read as
      // a code.
      const std::size_t take = std::min<std::size_t>(width, data.size() - pos);
      if (take == 0) return false;
      std::fill(std::begin(group), std::end(group), 0);
      std::copy(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + take),
                group);
      pos += take;
      groupBits = static_cast<unsigned>(8 * take);
      offset = 0;
      if (width > groupBits) return false;
    }
    code = 0;
    // Codes are packed from the lowest bit up. The bytes 41 02 0A at 9 bits give 0x41 from bits 0
    // to 8, then 0x101 from bits 9 to 17.
    for (unsigned i = 0; i < width; ++i) {
      const unsigned bit = offset + i;
      code |= static_cast<std::uint32_t>((group[bit / 8] >> (bit % 8)) & 1) << i;
    }
    offset += width;
    d.codes.push_back(code);
    d.widths.push_back(width);
    return true;
  };

  std::uint32_t c;
  // The first code is taken as a single byte and defines no string, since there is no earlier code
  // to extend.
  if (!readCode(c)) return d;
  std::uint32_t oldCode = c;
  std::uint8_t firstChar = static_cast<std::uint8_t>(c);
  d.output.push_back(firstChar);
  Bytes stack;
  // Following the prefixes yields a string's bytes from last to first, so they are stacked and
  // written in reverse. It leaves the string's first byte in firstChar, which becomes the suffix
  // of the next string defined.
  auto walk = [&](std::uint32_t code) {
    while (code >= 256) {
      stack.push_back(suffix[code]);
      code = prefix[code];
    }
    firstChar = static_cast<std::uint8_t>(code);
    d.output.push_back(firstChar);
    d.output.insert(d.output.end(), stack.rbegin(), stack.rend());
    stack.clear();
  };
  while (readCode(c)) {
    if (c == 256) {
      width = 9;
      maxCode = 511;
      // One below the starting value, because the first code after a clear also passes through the
      // definition step below. That fills entry 256, which is never looked up since 256 is read as
      // a clear, and the next code then defines 257 as at the start.
      nextCode = 256;
      offset = groupBits;
      continue;
    }
    if (c < 256) {
      firstChar = static_cast<std::uint8_t>(c);
      d.output.push_back(firstChar);
    } else if (c < nextCode) {
      walk(c);
    } else {
      // The string being defined: the previous one and its first byte.
      const std::uint8_t last = firstChar;
      // After a clear, oldCode can still name a string from before it, whose entry no longer
      // counts. It is not expanded, and the code gives no output.
      if (oldCode >= nextCode) {
        oldCode = c;
        continue;
      }
      // For ten 41s the codes are 41, 101, 102, 103 (hex). Code 101 arrives while nextCode is
      // still 101, so it expands to the previous string 41 plus its first byte 41. The four codes
      // give 1 + 2 + 3 + 4 bytes.
      walk(oldCode);
      d.output.push_back(last);
    }
    // Once the table is full, codes are still decoded but define nothing until a clear.
    if (nextCode < limit) {
      prefix[nextCode] = static_cast<std::uint16_t>(oldCode);
      suffix[nextCode] = firstChar;
      ++nextCode;
    }
    oldCode = c;
  }
  return d;
}

// Decodes squeezed member data back to the packed stream.
inline Bytes unsqueeze(const Bytes& data, bool* sawEnd = nullptr) {
  Bytes out;
  if (sawEnd) *sawEnd = false;
  if (data.size() < 2) return out;
  const unsigned n = data[0] | (data[1] << 8);
  if (n == 0) {
    if (sawEnd) *sawEnd = true;
    return out;
  }
  // Two children per node, each a signed 16-bit little-endian value. Zero or more is the index of
  // another node; a negative value is a leaf holding -(symbol + 1).
  std::vector<std::int16_t> child(2 * n);
  for (unsigned i = 0; i < 2 * n; ++i) {
    child[i] = static_cast<std::int16_t>(data[2 + 2 * i] | (data[3 + 2 * i] << 8));
  }
  int node = 0;
  for (std::size_t at = 2 + 4 * n; at < data.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      const std::int16_t next = child[static_cast<std::size_t>(2 * node + ((data[at] >> bit) & 1))];
      if (next >= 0) {
        node = next;
        continue;
      }
      // A leaf of -66 is symbol 65, and -257 is 256, the end mark. The bits after the end mark are
      // ignored.
      const int symbol = -(next + 1);
      if (symbol == 256) {
        if (sawEnd) *sawEnd = true;
        return out;
      }
      out.push_back(static_cast<std::uint8_t>(symbol));
      node = 0;
    }
  }
  // The data ran out before the end mark, so sawEnd stays false.
  return out;
}

struct SqueezeResult {
  Bytes data;
  std::uint32_t estimate = 0;
  std::uint32_t written = 0;
  std::unique_ptr<SqueezeTree> tree;
};

// Squeezes a packed stream: counts, estimate, then the writer.
inline SqueezeResult squeeze(const Bytes& packed, std::size_t sinkCapacity = 4096) {
  SqueezeResult r;
  r.tree = std::make_unique<SqueezeTree>();
  SymbolCounts counts;
  clearCounts(counts);
  // Every byte must be counted before estimateSqueeze, which prepares the tree the writer then
  // uses.
  for (std::uint8_t b : packed) countSymbol(counts, b);
  r.estimate = estimateSqueeze(*r.tree, counts);
  CaptureSink capture(sinkCapacity);
  SqueezeWriter w;
  startSqueezed(w, *r.tree, capture.sink);
  squeezeBytes(w, packed.data(), packed.size());
  r.written = finishSqueezed(w);
  r.data = capture.all();
  return r;
}

// A fixed corpus, the same on every run and in both builds.
enum class Kind { Text, Binary, Runs, Random, Mixed };
inline void PrintTo(Kind kind, std::ostream* os) {
  static constexpr const char* kNames[] = {"Text", "Binary", "Runs", "Random", "Mixed"};
  *os << kNames[int(kind)];
}

inline Bytes generate(Kind kind, std::size_t size, std::uint32_t seed) {
  // The seed changes only the low 32 bits, so the state cannot be zero, from which the shifts
  // below would never leave. The corpus depends on the number and order of the draws: adding,
  // removing or moving a call to next() changes the bytes and so the recorded sizes and CRCs.
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x >> 16);
  };
  static const char* const kWords[] = {"the",    "archive", "member", "of",     "and",  "file",
                                       "header", "int",     "return", "static", "void", "=",
                                       "if",     "{",       "}",      "data",   "size", "0x90",
                                       "while",  "for",     "buffer", "count",  "*",    "+="};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    Kind k = kind;
    // Picks one of the first four kinds, so Mixed must stay last in the enum. Each piece is 512 to
    // 4607 bytes, cut at the requested size.
    if (kind == Kind::Mixed) k = static_cast<Kind>(next() % 4);
    const std::size_t piece = kind == Kind::Mixed ? 512 + next() % 4096 : size;
    const std::size_t stop = std::min(size, out.size() + piece);
    while (out.size() < stop) {
      switch (k) {
        case Kind::Text: {
          const char* w = kWords[next() % (sizeof kWords / sizeof kWords[0])];
          for (; *w && out.size() < stop; ++w) out.push_back(static_cast<std::uint8_t>(*w));
          // Drawn even when there is no room left for the separator. On average one in 16 is a
          // newline, one a tab and the rest spaces.
          const std::uint32_t r = next() % 16;
          if (out.size() < stop) out.push_back(r == 0 ? '\n' : r == 1 ? '\t' : ' ');
          break;
        }
        case Kind::Binary: {
          // Records of small little-endian integers with a repeated tag.
          const std::uint32_t v = next() % 300;
          const std::uint8_t rec[8] = {
              0x4D, 0x5A, static_cast<std::uint8_t>(v),          static_cast<std::uint8_t>(v >> 8),
              0,    0,    static_cast<std::uint8_t>(next() % 4), 0xFF};
          for (std::uint8_t b : rec)
            if (out.size() < stop) out.push_back(b);
          break;
        }
        case Kind::Runs: {
          const std::uint32_t r = next();
          // One run in eight is forced to the marker byte 0x90, to exercise its escape. Lengths
          // are 1 to 300, so some exceed what a single count byte can express.
          const std::uint8_t b = (r & 7) == 0 ? 0x90 : static_cast<std::uint8_t>(r >> 8);
          const std::size_t len = 1 + (r >> 20) % 300;
          for (std::size_t i = 0; i < len && out.size() < stop; ++i) out.push_back(b);
          break;
        }
        case Kind::Random:
        case Kind::Mixed:
          out.push_back(static_cast<std::uint8_t>(next()));
          break;
      }
    }
  }
  return out;
}

}  // namespace lampo::compress::test
