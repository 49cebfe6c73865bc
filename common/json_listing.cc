// The JSON document of one archive's listing.
#include "common/json_listing.h"

#include <cstdio>

namespace lampo::json {

namespace {

// Writes the listing as JSON by appending straight to one string. begin opens the object and its
// members array, member adds an element and its sizes to the running totals, and end closes the
// array and writes those totals, so the calls must come in that order.
void appendNumber(std::string& out, std::int64_t value) { out += std::to_string(value); }
void appendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// The key goes out unescaped, so it must hold no quote, backslash or control character.
void appendKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void appendComment(std::string& out, std::optional<std::string_view> comment) {
  appendKey(out, "comment");
  if (comment)
    appendString(out, *comment);
  else
    out += "null";
}

// The listing's method column without the blanks that centre it.
std::string_view trimmedMethodName(std::uint8_t method) {
  std::string_view name = methodName(method);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  out += '"';
}

// Ends at the first zero byte or at size, then drops trailing blanks. An empty or all-blank field
// gives nullopt, which appendComment writes as null. The view points into field.
std::optional<std::string_view> commentText(const char* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length] != 0) ++length;
  while (length > 0 && field[length - 1] == ' ') --length;
  if (length == 0) return std::nullopt;
  return std::string_view(field, length);
}

// The division rounds down, so the saving rounds up: 2 bytes of 3 give 100 - 66 = 34. Data that
// grew gives a negative value, 150 of 100 giving -50.
std::int64_t savingPercent(std::uint64_t compressed, std::uint64_t length) {
  if (length == 0) return 0;
  // The sizes are those of one archive's members, far below 2^57 in any
  // archive a file system holds, so 100 times them stays within 64 bits.
  return 100 - std::int64_t(compressed * 100 / length);
}

// Seconds are stored halved, hence the doubling. Date 0x14CF with time 0x63D6 gives
// 1990-06-15T12:30:44; a zero date gives month and day 00.
std::string isoDateTime(std::uint16_t date, std::uint16_t time) {
  char text[24];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu, unsigned(time >> 11), (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return text;
}

void ArchiveDocument::begin(std::string_view archive, std::optional<std::string_view> comment) {
  // Only the totals restart here; text already in out_ stays in front of the new document.
  count_ = totalLength_ = totalSize_ = 0;
  out_ += '{';
  appendKey(out_, "archive");
  appendString(out_, archive);
  out_ += ',';
  appendComment(out_, comment);
  out_ += ',';
  appendKey(out_, "members");
  out_ += '[';
}

void ArchiveDocument::member(const ArcHeader& header, std::optional<std::string_view> comment) {
  if (count_ > 0) out_ += ',';
  ++count_;
  totalLength_ += header.length;
  totalSize_ += header.compressedSize;
  out_ += '{';
  appendKey(out_, "name");
  // The view ends at the name's terminator, so fill bytes behind it stay out.
  appendString(out_, std::string_view(header.name.data()));
  out_ += ',';
  appendKey(out_, "method");
  appendNumber(out_, std::uint64_t{header.method});
  out_ += ',';
  appendKey(out_, "method_name");
  appendString(out_, trimmedMethodName(header.method));
  out_ += ',';
  appendKey(out_, "original_size");
  appendNumber(out_, std::uint64_t{header.length});
  out_ += ',';
  appendKey(out_, "compressed_size");
  appendNumber(out_, std::uint64_t{header.compressedSize});
  out_ += ',';
  appendKey(out_, "ratio");
  appendNumber(out_, savingPercent(header.compressedSize, header.length));
  out_ += ',';
  appendKey(out_, "modified");
  appendString(out_, isoDateTime(header.date, header.time));
  out_ += ',';
  appendKey(out_, "crc");
  char crc[5];
  std::snprintf(crc, sizeof crc, "%04X", unsigned{header.crc});
  appendString(out_, crc);
  out_ += ',';
  appendComment(out_, comment);
  out_ += '}';
}

void ArchiveDocument::end(bool damaged) {
  out_ += "],";
  appendKey(out_, "count");
  appendNumber(out_, count_);
  out_ += ',';
  appendKey(out_, "original_size");
  appendNumber(out_, totalLength_);
  out_ += ',';
  appendKey(out_, "compressed_size");
  appendNumber(out_, totalSize_);
  out_ += ',';
  appendKey(out_, "ratio");
  // Taken from the summed sizes, so large members weigh more than in an average of the member
  // ratios.
  appendNumber(out_, savingPercent(totalSize_, totalLength_));
  out_ += ',';
  appendKey(out_, "damaged");
  out_ += damaged ? "true" : "false";
  out_ += "}\n";
}

}  // namespace lampo::json
