// Where an encoder's members go: straight into the new archive (the main
// thread), or into a record of the member that the main thread writes into
// the new archive at the member's turn (a worker).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/encoding_host.h"
#include "compress/member_record.h"
#include "compress/output_sink.h"
#include "platform/dos.h"

namespace lampo::compress {

class WriteBehind;

// A failure that ends the run: the message and the name it gives. The
// archiver reports it; on a file, the current drive goes before a name
// without one.
struct WriteFailure {
  const char* message = "";
  const char* name = "";
  bool onFile = true;
};

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;

  // The first failure, after which nothing more is written; none so far:
  // nullptr.
  virtual const WriteFailure* failure() const = 0;

  // Appends bytes, garbled already.
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Where the next byte written goes.
  virtual std::uint32_t position() = 0;
  // Overwrites bytes already written at `position`.
  virtual void patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) = 0;
  // Takes back everything written from `position` on.
  virtual void discardFrom(std::uint32_t position) = 0;

  // The LZW stream of a member that outgrew the crunch output buffer: its
  // bytes so far are kept aside, and read back before the rest.
  virtual void spill(const std::uint8_t* bytes, std::size_t count) = 0;
  // A member starts: nothing is kept aside.
  virtual void dropSpilled() = 0;
  // Back to the first byte kept aside; how many there are.
  virtual std::uint32_t rewindSpilled() = 0;
  // The next of them, as many as come (a count of 0: none could be read).
  virtual dos::ReadResult readSpilled(std::uint8_t* buffer, std::size_t count) = 0;
  // They came back short: the member's data would be wrong.
  virtual void spilledLost() = 0;
  // From here on the bytes kept aside are written by `writer` (none: in
  // turn), each spill after the one before is settled.
  virtual void spillBehind(WriteBehind*) {}
  // The last spill is written, or its failure known.
  virtual void settleSpills() {}
};

// The new archive, written through the archive output buffer, with the
// crunch overflow file for what is kept aside.
class FileArchiveSink final : public ArchiveSink {
 public:
  FileArchiveSink() = default;
  FileArchiveSink(const FileArchiveSink&) = delete;
  FileArchiveSink& operator=(const FileArchiveSink&) = delete;

  // To the host's buffer and files, empty; the new archive is read where
  // the host keeps it, so it may be opened afterwards.
  void bind(const EncodingHost& host);
  // Writes the waiting bytes; a short write fails "Disk full file: ", and
  // an archive that would reach 4 GiB, which its offsets cannot address,
  // fails too. Each time kWriteOutStep more bytes were written, they are
  // sent on to the disk (see dos::writeOut): on the platform's own thread
  // when the run has threads, else in turn.
  void flush();

  // What the final sync of the new archive would otherwise wait for alone:
  // sent on in steps of this size it waits for little more than the last
  // step. Smaller steps measured faster down to about this one.
  static constexpr std::int64_t kWriteOutStep = std::int64_t{2} << 20;

  const WriteFailure* failure() const override { return failed_ ? &failure_ : nullptr; }
  void write(const std::uint8_t* bytes, std::size_t count) override;
  std::uint32_t position() override;
  // After a flush; then moves the file back to its end. The result is not
  // checked.
  void patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) override;
  void discardFrom(std::uint32_t position) override;
  // The overflow file is made at the first spill of a member.
  void spill(const std::uint8_t* bytes, std::size_t count) override;
  void dropSpilled() override;
  std::uint32_t rewindSpilled() override;
  dos::ReadResult readSpilled(std::uint8_t* buffer, std::size_t count) override;
  void spilledLost() override;
  void spillBehind(WriteBehind* writer) override;
  void settleSpills() override;

 private:
  void fail(const char* message, const char* name, bool onFile);

  dos::Handle archive() const { return *host_.newArchive; }
  dos::Handle overflow() const { return *host_.crunchOverflow; }
  // Where the archive's file pointer is, asked once (-1 when that fails).
  std::int64_t at();

  EncodingHost host_;
  // Only written through sinkWrite, so it needs no room behind its capacity.
  OutputSink buffer_;
  // The archive's file pointer once asked, else -1: nothing but the sink
  // moves the new archive while it is bound, so its writes and moves keep it.
  std::int64_t at_ = -1;
  dos::Handle atHandle_ = dos::kNoHandle;
  // Where the bytes not yet sent on to the disk begin.
  std::int64_t writtenOut_ = 0;
  bool writeOutBehind_ = false;
  std::uint32_t spilled_ = 0;  // bytes of this member in the overflow file
  WriteBehind* behind_ = nullptr;
  std::size_t behindCount_ = 0;  // bytes of the spill being written behind
  bool failed_ = false;
  WriteFailure failure_;
};

// A member kept in a record. What outgrows the crunch output buffer, or the
// record's bound, marks the record overflowed: it is incomplete.
class RecordingSink final : public ArchiveSink {
 public:
  explicit RecordingSink(MemberRecord& record) : record_(record) {}

  const WriteFailure* failure() const override { return nullptr; }
  void write(const std::uint8_t* bytes, std::size_t count) override;
  std::uint32_t position() override { return record_.position; }
  void patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) override;
  void discardFrom(std::uint32_t position) override;
  void spill(const std::uint8_t*, std::size_t) override { record_.overflowed = true; }
  void dropSpilled() override {}
  std::uint32_t rewindSpilled() override { return 0; }
  dos::ReadResult readSpilled(std::uint8_t*, std::size_t) override { return {}; }
  void spilledLost() override { record_.overflowed = true; }

 private:
  MemberRecord& record_;
};

}  // namespace lampo::compress
