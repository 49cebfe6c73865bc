// The two places a member goes: the new archive and a record of it.
#include "compress/archive_sink.h"

namespace lampo::compress {

namespace {

void drainBuffer(OutputSink& sink) { static_cast<FileArchiveSink*>(sink.context)->flush(); }

}  // namespace

void FileArchiveSink::bind(const EncodingHost& host) {
  host_ = host;
  buffer_ = OutputSink{host.archiveOutput, host.archiveOutputSize, 0, drainBuffer, this};
  spilled_ = 0;
  failed_ = false;
}

void FileArchiveSink::fail(const char* message, const char* name, bool onFile) {
  if (failed_) return;
  failed_ = true;
  failure_ = WriteFailure{message, name, onFile};
}

void FileArchiveSink::flush() {
  if (buffer_.fill == 0) return;
  if (failed_) {
    buffer_.fill = 0;
    return;
  }
  const std::int64_t at = dos::seek(archive(), 0, 1);
  if (at >= 0 && std::uint64_t(at) + buffer_.fill > 0xFFFFFFFFu) {
    fail("Archive would be too large (4 GiB or more): ", host_.archivePath, false);
    buffer_.fill = 0;
    return;
  }
  const std::size_t wrote = dos::write(archive(), buffer_.data, buffer_.fill);
  if (wrote != buffer_.fill) fail("Disk full file: ", host_.newArchiveName, true);
  buffer_.fill = 0;
}

void FileArchiveSink::write(const std::uint8_t* bytes, std::size_t count) {
  sinkWrite(buffer_, bytes, count);
}

std::uint32_t FileArchiveSink::position() {
  const std::int64_t at = dos::seek(archive(), 0, 1);
  return static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(buffer_.fill);
}

void FileArchiveSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  flush();
  if (failed_) return;
  dos::seek(archive(), position, 0);
  dos::write(archive(), bytes, count);
  dos::seek(archive(), 0, 2);
}

void FileArchiveSink::discardFrom(std::uint32_t position) {
  if (failed_) return;
  const std::int64_t at = dos::seek(archive(), 0, 1);
  if (at >= 0 && std::int64_t{position} >= at) {
    buffer_.fill = static_cast<std::size_t>(position - at);
    return;
  }
  buffer_.fill = 0;
  dos::truncateFile(archive(), position);
  dos::seek(archive(), position, 0);
}

void FileArchiveSink::spill(const std::uint8_t* bytes, std::size_t count) {
  if (failed_) return;
  if (overflow() == dos::kNoHandle) {
    WriteFailure why;
    if (!host_.createCrunchOverflow(host_.crunchOverflowContext, why)) {
      fail(why.message, why.name, why.onFile);
      return;
    }
  }
  const std::size_t wrote = dos::write(overflow(), bytes, count);
  if (wrote != count) fail("Disk full file: ", host_.crunchOverflowName, true);
  spilled_ += static_cast<std::uint32_t>(count);
}

void FileArchiveSink::dropSpilled() {
  spilled_ = 0;
  // One left open by a caller would otherwise be read back into the member.
  if (overflow() != dos::kNoHandle) host_.removeCrunchOverflow(host_.crunchOverflowContext);
}

std::uint32_t FileArchiveSink::rewindSpilled() {
  if (overflow() == dos::kNoHandle) return 0;
  dos::seek(overflow(), 0, 0);
  return spilled_;
}

dos::ReadResult FileArchiveSink::readSpilled(std::uint8_t* buffer, std::size_t count) {
  return dos::read(overflow(), buffer, count);
}

void FileArchiveSink::spilledLost() { fail("Can't read: ", host_.crunchOverflowName, true); }

void RecordingSink::write(const std::uint8_t* bytes, std::size_t count) {
  record_.add(MemberRecord::Kind::Bytes, 0, bytes, count);
  record_.position += static_cast<std::uint32_t>(count);
}

void RecordingSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  record_.add(MemberRecord::Kind::Patch, position, bytes, count);
}

void RecordingSink::discardFrom(std::uint32_t position) {
  record_.add(MemberRecord::Kind::Discard, position, nullptr, 0);
  record_.position = position;
}

}  // namespace lampo::compress
