// The byte sink the encoders write into: a buffer they fill directly, and a
// drain that empties it. The drain is called once per buffer-full, never per
// byte, so tests and benchmarks capture the output at no cost to the loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lampo::compress {

// Room behind the capacity: a block appended whole may reach past it.
inline constexpr std::size_t kSinkSlack = 16;

struct OutputSink {
  std::uint8_t* data = nullptr;  // capacity + kSinkSlack bytes
  std::size_t capacity = 0;
  std::size_t fill = 0;
  // Writes data[0, fill) away and sets fill to 0.
  void (*drain)(OutputSink& sink) = nullptr;
  void* context = nullptr;
};

// Appends bytes, draining whenever the buffer is exactly full and more
// bytes follow.
inline void sinkWrite(OutputSink& sink, const std::uint8_t* bytes, std::size_t count) {
  while (count > sink.capacity - sink.fill) {
    const std::size_t room = sink.capacity - sink.fill;
    std::memcpy(sink.data + sink.fill, bytes, room);
    sink.fill += room;
    bytes += room;
    count -= room;
    sink.drain(sink);
  }
  std::memcpy(sink.data + sink.fill, bytes, count);
  sink.fill += count;
}

inline void sinkPut(OutputSink& sink, std::uint8_t byte) {
  if (sink.fill >= sink.capacity) sink.drain(sink);
  sink.data[sink.fill++] = byte;
}

// Appends a block of at most kSinkSlack bytes whole (16 bytes are copied;
// `count` of them count), then drains when the capacity is reached.
inline void sinkAppendBlock(OutputSink& sink, const std::uint8_t* block, std::size_t count) {
  std::memcpy(sink.data + sink.fill, block, kSinkSlack);
  sink.fill += count;
  if (sink.fill >= sink.capacity) sink.drain(sink);
}

}  // namespace lampo::compress
