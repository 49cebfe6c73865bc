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

class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;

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
  // The next of them, as many as come (0: none could be read).
  virtual std::size_t readSpilled(std::uint8_t* buffer, std::size_t count) = 0;
};

// The new archive, written through the archive output buffer, with the
// crunch overflow file for what is kept aside. Failures are fatal.
class FileArchiveSink final : public ArchiveSink {
 public:
  FileArchiveSink() = default;
  FileArchiveSink(const FileArchiveSink&) = delete;
  FileArchiveSink& operator=(const FileArchiveSink&) = delete;

  // To the host's buffer and files, empty; the new archive is read where
  // the host keeps it, so it may be opened afterwards.
  void bind(const EncodingHost& host);
  // Writes the waiting bytes; a short write is fatal "Disk full file: ", and
  // an archive that would reach 4 GiB, which its offsets cannot address, is
  // fatal too.
  void flush();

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
  std::size_t readSpilled(std::uint8_t* buffer, std::size_t count) override;

 private:
  dos::Handle archive() const { return *host_.newArchive; }
  dos::Handle overflow() const { return *host_.crunchOverflow; }

  EncodingHost host_;
  // Only written through sinkWrite, so it needs no room behind its capacity.
  OutputSink buffer_;
  std::uint32_t spilled_ = 0;  // bytes of this member in the overflow file
};

// A member kept in a record. What outgrows the crunch output buffer, or the
// record's bound, marks the record overflowed: it is incomplete.
class RecordingSink final : public ArchiveSink {
 public:
  explicit RecordingSink(MemberRecord& record) : record_(record) {}

  void write(const std::uint8_t* bytes, std::size_t count) override;
  std::uint32_t position() override { return record_.position; }
  void patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) override;
  void discardFrom(std::uint32_t position) override;
  void spill(const std::uint8_t*, std::size_t) override { record_.overflowed = true; }
  void dropSpilled() override {}
  std::uint32_t rewindSpilled() override { return 0; }
  std::size_t readSpilled(std::uint8_t*, std::size_t) override { return 0; }

 private:
  MemberRecord& record_;
};

}  // namespace lampo::compress
