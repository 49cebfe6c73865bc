// Where the archive walk takes a selected member's decoded bytes from: the
// archive itself, decoded on the walk's thread, or the job a worker decoded
// from the member's bytes read ahead. The walk chooses one per member.
#pragma once

#include <cstdint>
#include <memory>

#include "common/arc_format.h"
#include "decompress/input_stream.h"
#include "decompress/member_decoder.h"
#include "decompress/output_buffer.h"
#include "extractor/decode_pool.h"
#include "extractor/header_scan.h"
#include "extractor/output_sink.h"

namespace lampo::extractor {

class MemberSource {
 public:
  virtual ~MemberSource() = default;
  // Offset of the member's first data byte.
  virtual std::uint64_t start() const = 0;
  // Decodes the member's data into `sink`.
  virtual decompress::MemberStatus decode(const ArcHeader& header, OutputSink& sink) = 0;
  // Passes over whatever of the member is left in the archive, so that the
  // next header is looked for at its end.
  virtual void passOver() = 0;
};

// The member the scanner read last, decoded from the stream.
class ArchiveMember final : public MemberSource {
 public:
  // `decoded` counts the members decoded here, `inPieces` (when given)
  // those of them decoded in pieces.
  ArchiveMember(HeaderScanner& scanner, decompress::InputStream& in, decompress::OutputBuffer& out,
                unsigned long& decoded, unsigned long* inPieces = nullptr)
      : scanner_(scanner), in_(in), out_(out), decoded_(decoded), inPieces_(inPieces) {}

  std::uint64_t start() const override { return scanner_.memberStart(); }
  decompress::MemberStatus decode(const ArcHeader& header, OutputSink& sink) override;
  void passOver() override { scanner_.goToMemberEnd(); }

  // Decodes a member read ahead, whose data begin at `offset`, and puts the
  // stream back where the read-ahead was. A large crunched or squashed
  // member is decoded in pieces on `pool`'s workers when it can be.
  decompress::MemberStatus decodeAt(std::uint64_t offset, const ArcHeader& header, OutputSink& sink,
                                    DecodePool* pool = nullptr);

 private:
  // The member decoded in pieces; false, with the stream at `offset`, when
  // it is to be decoded as one stream.
  bool decodeInPieces(std::uint64_t offset, const ArcHeader& header, OutputSink& sink, DecodePool& pool);

  HeaderScanner& scanner_;
  decompress::InputStream& in_;
  decompress::OutputBuffer& out_;
  unsigned long& decoded_;
  unsigned long* inPieces_;
};

// A member read ahead: its job's output, or, for a member no worker could
// take, the archive's bytes at its offset. The read-ahead has passed it.
class JobMember final : public MemberSource {
 public:
  // `job` may be nullptr: the member was too large to be given out.
  JobMember(DecodePool& pool, DecodeJob* job, std::uint64_t start, ArchiveMember& archive)
      : pool_(pool), job_(job), start_(start), archive_(archive) {}

  std::uint64_t start() const override { return start_; }
  decompress::MemberStatus decode(const ArcHeader& header, OutputSink& sink) override;
  void passOver() override {}

 private:
  DecodePool& pool_;
  DecodeJob* job_;
  std::uint64_t start_;
  ArchiveMember& archive_;
};

}  // namespace lampo::extractor
