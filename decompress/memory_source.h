// A ByteSource over bytes in memory, for tests, fuzzers and benchmarks. A
// read limit makes refills fall wherever a test needs them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decompress/input_stream.h"

namespace lampo::decompress {

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> data, std::size_t readLimit = 0)
      : data_(data), readLimit_(readLimit) {}

  std::size_t read(std::uint8_t* buffer, std::size_t count) override {
    if (readLimit_ != 0) count = std::min(count, readLimit_);
    const std::size_t n = std::min(count, data_.size() - position_);
    if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
  }

  // Bytes handed out so far.
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t readLimit_;
  std::size_t position_ = 0;
};

}  // namespace lampo::decompress
