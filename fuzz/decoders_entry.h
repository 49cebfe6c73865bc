// The body of the decoders' fuzz target, shared with the test that replays
// the seed corpus.
//
// Input: a selector byte, a tuning byte, then the stream. The selector picks
// the method (low three bits) and a password (bit 3, with bits 4-5 choosing
// which); the tuning byte picks the bytes per refill (low three bits) and how
// many of the stream's last bytes lie behind the member (the rest).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/arc_format.h"
#include "decompress/input_stream.h"
#include "decompress/member_decoder.h"
#include "decompress/memory_source.h"

namespace lampo::decompress::fuzz {

struct Result {
  MemberStatus status = MemberStatus::Ok;
  std::uint16_t crc = 0;
  std::uint64_t length = 0;
  bool sane = true;  // false: an invariant was broken
};

class CheckingHandler : public FlushHandler {
 public:
  explicit CheckingHandler(std::size_t maxFlush) : maxFlush_(maxFlush) {}
  void flushOutput(const std::uint8_t* data, std::size_t count) override {
    if (data[-1] != carry_ || count > maxFlush_) result.sane = false;
    if (count != 0) carry_ = data[count - 1];
    result.crc = crc16(result.crc, data, count);
    result.length += count;
  }
  Result result;

 private:
  std::size_t maxFlush_;
  std::uint8_t carry_ = 0;
};

inline Result decodeOnce(const std::uint8_t* data, std::size_t size) {
  static constexpr int kMethods[8] = {2, 3, 4, 5, 6, 8, 9, 4};
  static constexpr std::size_t kReadLimits[8] = {0, 1, 2, 3, 7, 64, 509, 4096};
  static constexpr const char* kPasswords[4] = {"A", "PW", "SECRET", "\xFF\x01\x90"};
  Result none;
  if (size < 2) return none;
  const std::uint8_t selector = data[0], tuning = data[1];
  const int method = kMethods[selector & 7];
  const char* password = (selector & 8) ? kPasswords[(selector >> 4) & 3] : nullptr;
  const std::span<const std::uint8_t> stream(data + 2, size - 2);
  const std::size_t behind = std::min<std::size_t>(stream.size(), tuning >> 3);
  const auto compressedSize = static_cast<std::uint32_t>(stream.size() - behind);

  MemoryByteSource source(stream, kReadLimits[tuning & 7]);
  InputStream in;
  in.attach(&source);
  in.setPassword(password);
  // Methods without run-length expansion never pass the threshold.
  const bool expands = method == 3 || method == 4 || method == 6 || method == 8;
  CheckingHandler handler(expands ? OutputBuffer::kSize + OutputBuffer::kSpare : OutputBuffer::kSize);
  OutputBuffer out;
  out.setHandler(&handler);
  Result result;
  result.status = decodeMemberData(in, out, method, compressedSize);
  result.crc = handler.result.crc;
  result.length = handler.result.length;
  result.sane = handler.result.sane;

  // Whatever was read and handed back, the bytes behind the member come out
  // of the stream as they are in the archive: the key never touches them.
  std::size_t position = source.position() - static_cast<std::size_t>(std::max(in.buffered, 0L));
  for (int b; (b = in.readStreamByte()) != kEnd; ++position) {
    if (position >= stream.size()) {
      result.sane = false;
      break;
    }
    if (position >= compressedSize && b != stream[position]) result.sane = false;
  }
  return result;
}

// False when an invariant was broken or two runs over the same input differ.
inline bool checkInput(const std::uint8_t* data, std::size_t size) {
  const Result a = decodeOnce(data, size);
  const Result b = decodeOnce(data, size);
  return a.sane && a.status == b.status && a.crc == b.crc && a.length == b.length;
}

}  // namespace lampo::decompress::fuzz
