// One member's encoding kept in memory instead of written: the steps that
// reach the new archive and what the encoding told of its progress, in the
// order they were made, so that the thread that owns the archive and the
// console can make them at the member's turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/arc_format.h"
#include "compress/encode_driver.h"

namespace lampo::compress {

struct MemberRecord {
  enum class Kind : std::uint8_t {
    Told,     // the progress told[at]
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
  // One call of EncodeProgress.
  struct Tale {
    enum class What : std::uint8_t { Analysing, Writing, Done };
    What what;
    unsigned lzwBits;
    ArcMethod method;
    std::uint32_t compressedSize;
    std::uint32_t length;
  };
  std::vector<Step> steps;
  std::vector<std::uint8_t> data;
  std::vector<Tale> told;
  std::uint32_t position = 0;  // archive bytes of the member so far
  // Bytes of data the record may hold; what goes beyond is not kept.
  std::size_t mostData = SIZE_MAX;
  // The crunch output outgrew its buffer, or the data its bound: the record
  // is incomplete.
  bool overflowed = false;

  void clear() {
    steps.clear();
    data.clear();
    told.clear();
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
  void tell(const Tale& tale) {
    steps.push_back(Step{Kind::Told, static_cast<std::uint32_t>(told.size()), 0, 0});
    told.push_back(tale);
  }
};

// Tells a recorded step of progress again.
inline void retell(const MemberRecord::Tale& tale, EncodeProgress& progress) {
  switch (tale.what) {
    case MemberRecord::Tale::What::Analysing:
      progress.analysing(tale.lzwBits);
      break;
    case MemberRecord::Tale::What::Writing:
      progress.writing(tale.method, tale.compressedSize, tale.length);
      break;
    case MemberRecord::Tale::What::Done:
      progress.done();
      break;
  }
}

// The progress of a member encoded into a record, kept in it.
class RecordingProgress final : public EncodeProgress {
 public:
  explicit RecordingProgress(MemberRecord& record) : record_(record) {}
  void analysing(unsigned lzwBits) override {
    record_.tell({MemberRecord::Tale::What::Analysing, lzwBits, ArcMethod::Stored, 0, 0});
  }
  void writing(ArcMethod method, std::uint32_t compressedSize, std::uint32_t length) override {
    record_.tell({MemberRecord::Tale::What::Writing, 0, method, compressedSize, length});
  }
  void done() override { record_.tell({MemberRecord::Tale::What::Done, 0, ArcMethod::Stored, 0, 0}); }

 private:
  MemberRecord& record_;
};

}  // namespace lampo::compress
