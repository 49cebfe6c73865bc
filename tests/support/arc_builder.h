// Builds ARC archives byte by byte for tests: member headers (also the short
// method-1 form), stored, packed and squeezed data, members with any header
// values, garbage, the end marker, the archive comment area, truncation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/arc_format.h"

namespace lampo::test {

inline std::uint16_t dosDate(int year, int month, int day) {
  return std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
inline std::uint16_t dosTime(int hour, int minute, int second) {
  return std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
}
inline std::uint16_t crcOf(const std::string& data) { return crc16(0, data.data(), data.size()); }

// Run-length packing: runs of 3 or more become X 90h n, a literal 90h
// becomes 90h 00h.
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

// Squeezed member data for `data` (which must hold no byte 90h, so that no
// packing is needed): a balanced code tree over the bytes that occur plus
// the end symbol, then the codes, bit 0 of each byte first.
inline std::string squeezeBalanced(const std::string& data) {
  std::vector<int> symbols;
  for (unsigned char c : data)
    if (std::find(symbols.begin(), symbols.end(), int(c)) == symbols.end()) symbols.push_back(c);
  symbols.push_back(256);
  std::vector<std::array<std::int16_t, 2>> nodes;
  std::vector<std::string> codes(257);
  // Builds the subtree over symbols[lo, hi) and returns its child value.
  struct Builder {
    std::vector<int>& symbols;
    std::vector<std::array<std::int16_t, 2>>& nodes;
    std::vector<std::string>& codes;
    std::int16_t build(std::size_t lo, std::size_t hi, const std::string& path) {
      if (hi - lo == 1) {
        codes[std::size_t(symbols[lo])] = path;
        return std::int16_t(-(symbols[lo] + 1));
      }
      const std::size_t index = nodes.size();
      nodes.push_back({0, 0});
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::int16_t zero = build(lo, mid, path + "0");
      const std::int16_t one = build(mid, hi, path + "1");
      nodes[index] = {zero, one};
      return std::int16_t(index);
    }
  } builder{symbols, nodes, codes};
  if (symbols.size() == 1) {
    nodes.push_back({-257, -257});
    codes[256] = "0";
  } else {
    builder.build(0, symbols.size(), "");
  }
  std::string out;
  out += char(nodes.size() & 0xFF);
  out += char(nodes.size() >> 8);
  for (const auto& node : nodes)
    for (std::int16_t child : node) {
      out += char(std::uint16_t(child) & 0xFF);
      out += char(std::uint16_t(child) >> 8);
    }
  std::string bits;
  for (unsigned char c : data) bits += codes[c];
  bits += codes[256];
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k < 8 && i + k < bits.size(); ++k)
      if (bits[i + k] == '1') byte |= 1u << k;
    out += char(byte);
  }
  return out;
}

struct MemberSpec {
  std::uint8_t method = 2;
  std::string name;
  std::string data;  // the member data as stored in the archive
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  std::uint16_t date = dosDate(1990, 6, 15);
  std::uint16_t time = dosTime(12, 30, 44);
  std::uint8_t fill = kNameFill;  // the name field's bytes behind the terminator
  bool sizeGiven = false;         // compressedSize overrides the data's size
  std::uint32_t compressedSize = 0;
};

class ArcBuilder {
 public:
  // Any header, exactly as given.
  ArcBuilder& member(const MemberSpec& m) {
    bytes_ += char(kArcMarker);
    bytes_ += char(m.method);
    char name[kNameField];
    std::memset(name, m.fill, kNameField);
    const std::size_t n = std::min(m.name.size(), kNameField);
    std::memcpy(name, m.name.data(), n);
    if (n < kNameField) name[n] = 0;
    bytes_.append(name, kNameField);
    le32(m.sizeGiven ? m.compressedSize : std::uint32_t(m.data.size()));
    le16(m.date);
    le16(m.time);
    le16(m.crc);
    if (m.method != 1) le32(m.length);
    bytes_ += m.data;
    return *this;
  }
  ArcBuilder& stored(const std::string& name, const std::string& content, std::uint16_t date = dosDate(1990, 6, 15),
                     std::uint16_t time = dosTime(12, 30, 44)) {
    return member({2, name, content, std::uint32_t(content.size()), crcOf(content), date, time});
  }
  ArcBuilder& storedShort(const std::string& name, const std::string& content) {
    return member({1, name, content, 0, crcOf(content)});
  }
  ArcBuilder& packed(const std::string& name, const std::string& content) {
    return member({3, name, packRuns(content), std::uint32_t(content.size()), crcOf(content)});
  }
  ArcBuilder& squeezed(const std::string& name, const std::string& content) {
    return member({4, name, squeezeBalanced(content), std::uint32_t(content.size()), crcOf(content)});
  }
  ArcBuilder& raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  ArcBuilder& end() {
    bytes_ += char(kArcMarker);
    bytes_ += '\0';
    return *this;
  }
  // Archive comment and comment area header without member comments, then
  // the trailer.
  ArcBuilder& comment(const std::string& text) {
    std::string padded = text.substr(0, kCommentSize);
    padded.resize(kCommentSize, ' ');
    bytes_ += padded;
    const auto x = std::uint32_t(bytes_.size());
    std::string header(kCommentSize, ' ');
    header[3] = '\0';
    bytes_ += header;
    bytes_.append(reinterpret_cast<const char*>(kTrailerMagic.data()), kTrailerMagic.size());
    le32(x);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::string truncated(std::size_t size) const { return bytes_.substr(0, size); }

 private:
  void le16(std::uint16_t v) {
    bytes_ += char(v & 0xFF);
    bytes_ += char(v >> 8);
  }
  void le32(std::uint32_t v) {
    le16(std::uint16_t(v));
    le16(std::uint16_t(v >> 16));
  }
  std::string bytes_;
};

}  // namespace lampo::test
