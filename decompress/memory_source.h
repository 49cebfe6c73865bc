// An archive held in memory, for tests, fuzzers and benchmarks. A read
// limit makes refills fall wherever a test needs them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "decompress/input_stream.h"

namespace lampo::decompress {

class MemoryByteSource final : public ArchiveSource {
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

  bool seekTo(std::uint64_t position) override {
    position_ = position < data_.size() ? static_cast<std::size_t>(position) : data_.size();
    return true;
  }

  // Where the next read starts: the bytes handed out so far, when the
  // source was never repositioned.
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t readLimit_;
  std::size_t position_ = 0;
};

}  // namespace lampo::decompress
