// The one archive builder of the tests. ArcBuilder writes archives byte by
// byte: member headers (also the short method-1 form), stored, packed and
// squeezed data, members with any header values, garbage, the end marker,
// the archive comment area, truncation. arc:: builds whole archives from a
// member list, with member comments, and parses strictly what the archiver
// wrote. The member data encoders are in member_data.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/arc_format.h"
#include "tests/support/member_data.h"

namespace lampo::test {

inline std::uint16_t dosDate(int year, int month, int day) {
  return std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
inline std::uint16_t dosTime(int hour, int minute, int second) {
  return std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
}
inline std::uint16_t crcOf(const std::string& data) { return crc16(0, data.data(), data.size()); }

// A member header: marker, method, the name in its 13-byte field with `fill`
// behind the terminator, then the sizes, date, time and CRC; method 1 has no
// original length.
inline std::string memberHeader(std::uint8_t method, const std::string& name, char fill, std::uint32_t size,
                                std::uint16_t date, std::uint16_t time, std::uint16_t crc, std::uint32_t length) {
  std::string h = {char(kArcMarker), char(method)};
  std::string field(kNameField, fill);
  const std::size_t n = std::min(name.size(), kNameField);
  field.replace(0, n, name, 0, n);
  if (n < kNameField) field[n] = 0;
  h += field;
  const auto le16 = [&h](std::uint16_t v) {
    h += char(v & 0xFF);
    h += char(v >> 8);
  };
  le16(std::uint16_t(size));
  le16(std::uint16_t(size >> 16));
  le16(date);
  le16(time);
  le16(crc);
  if (method != 1) {
    le16(std::uint16_t(length));
    le16(std::uint16_t(length >> 16));
  }
  return h;
}

// The archive comment as stored: cut or padded with spaces to its field.
inline std::string padComment(const std::string& text) {
  std::string c = text.substr(0, kCommentSize);
  c.resize(kCommentSize, ' ');
  return c;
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
    bytes_ += memberHeader(m.method, m.name, char(m.fill), m.sizeGiven ? m.compressedSize : std::uint32_t(m.data.size()),
                           m.date, m.time, m.crc, m.length);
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
    bytes_ += padComment(text);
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

// Whole archives from a member list, and the strict parser.
namespace lampo::test::arc {

struct Member {
  std::string name;
  std::string data;  // the compressed bytes as they stand in the archive
  std::uint8_t method = 2;
  std::uint16_t date = 0x5ACF;  // 2025-06-15
  std::uint16_t time = 0x63D6;  // 12:30:44
  std::optional<std::uint16_t> crc;     // default: CRC of data
  std::optional<std::uint32_t> length;  // default: data size
  std::string comment;                  // padded to 32 with spaces
  char fill = '^';                      // name bytes after the terminator
  std::uint32_t headerSize = 29;        // as parsed (25 for method 1)
};

inline std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string le32(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
inline std::uint32_t getLe32(const std::string& s, std::size_t at) {
  return lampo::getLe32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
inline std::uint16_t getLe16(const std::string& s, std::size_t at) {
  return lampo::getLe16(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}
using lampo::test::crcOf;
using lampo::test::padComment;

inline std::string header(const Member& m) {
  return memberHeader(m.method, m.name, m.fill, std::uint32_t(m.data.size()), m.date, m.time,
                      m.crc.value_or(crcOf(m.data)), m.length.value_or(std::uint32_t(m.data.size())));
}

inline std::string members(const std::vector<Member>& list) {
  std::string out;
  for (const auto& m : list) out += header(m) + m.data;
  return out;
}

// Members, end marker and (when asked for) the comment area.
inline std::string build(const std::vector<Member>& list,
                         std::optional<std::string> archiveComment = std::nullopt,
                         bool memberComments = false) {
  std::string out = members(list) + std::string("\x1A\x00", 2);
  if (!archiveComment && !memberComments) return out;
  if (archiveComment) out += padComment(*archiveComment);
  const auto x = std::uint32_t(out.size());
  std::string area(32, ' ');
  if (memberComments) {
    area[0] = 1;
    area[1] = char(lampo::commentCheck1(x));
    area[2] = char(lampo::commentCheck2(x));
  }
  if (archiveComment) area[3] = 0;
  out += area;
  if (memberComments)
    for (const auto& m : list) out += padComment(m.comment);
  out += std::string("LM\xAA\x55", 4) + le32(x);
  return out;
}

struct Parsed {
  bool ok = false;
  std::string error;
  std::vector<Member> members;
  bool commentArea = false;
  bool memberComments = false;
  std::optional<std::string> archiveComment;
};

// Reads an archive as this archiver writes it and refuses anything else:
// full headers, data exactly as long as the headers say, the end marker, and
// either nothing or a well-formed comment area up to the last byte.
inline Parsed parse(const std::string& bytes) {
  Parsed p;
  std::size_t at = 0;
  auto fail = [&](const std::string& why) {
    p.error = why + " at " + std::to_string(at);
    return p;
  };
  for (;;) {
    if (at + 2 > bytes.size()) return fail("no end marker");
    if (bytes[at] != 0x1A) return fail("no marker");
    const auto method = std::uint8_t(bytes[at + 1]);
    if (method == 0) {
      at += 2;
      break;
    }
    const std::size_t size = method == 1 ? 25 : 29;
    if (at + size > bytes.size()) return fail("short header");
    Member m;
    m.method = method;
    m.headerSize = std::uint32_t(size);
    const std::string name = bytes.substr(at + 2, 13);
    m.name = name.substr(0, name.find('\0'));
    const std::size_t end = name.find('\0');
    m.fill = end != std::string::npos && end + 1 < 13 ? name[end + 1] : 0;
    const std::uint32_t compressed = getLe32(bytes, at + 15);
    m.date = getLe16(bytes, at + 19);
    m.time = getLe16(bytes, at + 21);
    m.crc = getLe16(bytes, at + 23);
    m.length = method == 1 ? compressed : getLe32(bytes, at + 25);
    at += size;
    if (at + compressed > bytes.size()) return fail("short data");
    m.data = bytes.substr(at, compressed);
    at += compressed;
    p.members.push_back(m);
  }
  if (at == bytes.size()) {
    p.ok = true;
    return p;
  }
  p.commentArea = true;
  if (bytes.size() < at + 40) return fail("short comment area");
  const std::uint32_t x = getLe32(bytes, bytes.size() - 4);
  if (bytes.compare(bytes.size() - 8, 4, "LM\xAA\x55") != 0) return fail("no trailer");
  if (x != at && x != at + 32) return fail("comment area offset " + std::to_string(x));
  if (x == at + 32) p.archiveComment = bytes.substr(at, 32);
  const std::string area = bytes.substr(x, 32);
  if ((area[3] == 0) != p.archiveComment.has_value()) return fail("archive comment flag");
  if (area.substr(4) != std::string(28, ' ')) return fail("area header fill");
  p.memberComments = area[0] == 1;
  std::size_t comments = 0;
  if (p.memberComments) {
    if (std::uint8_t(area[1]) != std::uint8_t(x ^ (x >> 8) ^ (x >> 16) ^ (x >> 24)))
      return fail("check byte 1");
    if (std::uint8_t(area[2]) != lampo::commentCheck2(x)) return fail("check byte 2");
    comments = p.members.size();
  } else if (area[0] != ' ' || area[1] != ' ' || area[2] != ' ') {
    return fail("area header bytes 0-2");
  }
  if (x + 32 + 32 * comments + 8 != bytes.size()) return fail("comment area size");
  for (std::size_t i = 0; i < comments; ++i) p.members[i].comment = bytes.substr(x + 32 + 32 * i, 32);
  p.ok = true;
  return p;
}

}  // namespace lampo::test::arc
