// One member's encoding kept in memory instead of written: the steps that
// reach the console and the new archive, in the order they were made, so
// that the thread that owns both can make them at the member's turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lampo::compress {

struct MemberRecord {
  enum class Kind : std::uint8_t {
    Text,     // console output: data[begin, begin + count), one write
    Bytes,    // archive bytes, already garbled: data[begin, begin + count)
    Patch,    // data[begin, begin + count) over the member's bytes at `at`
    Discard,  // the member's bytes from `at` on are taken back
  };
  struct Step {
    Kind kind;
    std::uint32_t at;
    std::uint32_t begin;
    std::uint32_t count;
  };
  std::vector<Step> steps;
  std::vector<std::uint8_t> data;
  std::uint32_t position = 0;  // archive bytes of the member so far
  // Bytes of data the record may hold; what goes beyond is not kept.
  std::size_t mostData = SIZE_MAX;
  // The crunch output outgrew its buffer, or the data its bound: the record
  // is incomplete.
  bool overflowed = false;

  void clear() {
    steps.clear();
    data.clear();
    position = 0;
    overflowed = false;
  }
  void add(Kind kind, std::uint32_t at, const void* bytes, std::size_t count) {
    if (count > mostData - data.size()) {
      overflowed = true;
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    const auto begin = static_cast<std::uint32_t>(data.size());
    data.insert(data.end(), p, p + count);
    if (kind == Kind::Bytes && !steps.empty() && steps.back().kind == Kind::Bytes) {
      steps.back().count += static_cast<std::uint32_t>(count);
      return;
    }
    steps.push_back(Step{kind, at, begin, static_cast<std::uint32_t>(count)});
  }
};

}  // namespace lampo::compress
