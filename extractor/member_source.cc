#include "extractor/member_source.h"

#include <chrono>

namespace lampo::extractor {

namespace {
// How long the walk waits for a worker before the console text written so
// far is shown: as long as the console keeps text before a read.
constexpr std::chrono::milliseconds kConsoleWait{100};
}  // namespace

decompress::MemberStatus ArchiveMember::decode(const ArcHeader& header, OutputSink& sink) {
  ++decoded_;
  out_.setHandler(&sink);
  return decompress::decodeMemberData(in_, out_, header.method, header.compressedSize);
}

decompress::MemberStatus ArchiveMember::decodeAt(std::uint64_t offset, const ArcHeader& header, OutputSink& sink) {
  scanner_.reposition(offset);
  const decompress::MemberStatus status = decode(header, sink);
  scanner_.reposition(scanner_.memberEnd());
  return status;
}

decompress::MemberStatus JobMember::decode(const ArcHeader& header, OutputSink& sink) {
  if (job_ != nullptr) {
    // The progress text written so far shows while the worker is busy.
    if (!pool_.waitFor(*job_, kConsoleWait)) dos::flushConsole();
    pool_.wait(*job_);
    // A squeezed tree that reads on behind the member's bytes, and a job no
    // worker decoded, need the archive itself.
    const bool needsArchive = job_->notDecoded || job_->status == decompress::MemberStatus::EndOfArchive ||
                              job_->status == decompress::MemberStatus::TreePastEnd;
    if (!needsArchive) {
      sink.takeChecked(job_->check);
      const std::uint8_t* data = job_->output.data();
      for (const std::uint32_t count : job_->flushes) {
        sink.deliver(data, count);
        data += count;
      }
      return job_->status;
    }
  }
  return archive_.decodeAt(start_, header, sink);
}

}  // namespace lampo::extractor
