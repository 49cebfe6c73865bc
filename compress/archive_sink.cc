// The two places a member goes: the new archive and a record of it.
#include "compress/archive_sink.h"

#include "compress/write_behind.h"

namespace lampo::compress {

namespace {

// The buffer's drain callback: `context` is the sink itself, set in bind(), so whoever fills the
// buffer has it emptied through flush(), with the same size check and failure handling.
void drainBuffer(OutputSink& sink) { static_cast<FileArchiveSink*>(sink.context)->flush(); }

}  // namespace

void FileArchiveSink::bind(const EncodingHost& host) {
  host_ = host;
  buffer_ = OutputSink{host.archiveOutput, host.archiveOutputSize, 0, drainBuffer, this};
  spilled_ = 0;
  at_ = -1;
  behind_ = nullptr;
  behindCount_ = 0;
  failed_ = false;
  writtenOut_ = 0;
  writeOutBehind_ = dos::threadCount() > 1;
}

std::int64_t FileArchiveSink::at() {
  // A changed handle means another archive file, so the pointer is asked again, and sending on to
  // the disk starts from there.
  if (at_ < 0 || atHandle_ != archive()) {
    atHandle_ = archive();
    at_ = dos::seek(atHandle_, 0, 1);
    writtenOut_ = at_ < 0 ? 0 : at_;
  }
  return at_;
}

void FileArchiveSink::fail(const char* message, const char* name, bool onFile) {
  // Only the first failure is kept; later ones must not replace its message.
  if (failed_) return;
  failed_ = true;
  failure_ = WriteFailure{message, name, onFile};
}

void FileArchiveSink::flush() {
  if (buffer_.fill == 0) return;
  if (failed_) {
    // The bytes are dropped, but the buffer is still emptied, so that its users find room and can
    // run to their end.
    buffer_.fill = 0;
    return;
  }
  const std::int64_t at = this->at();
  // Summed in 64 bits, as 32 would wrap: at 0xFFFFFF00, 255 waiting bytes still pass and 256 fail.
  if (at >= 0 && std::uint64_t(at) + buffer_.fill > 0xFFFFFFFFu) {
    fail("Archive would be too large (4 GiB or more): ", host_.archivePath, false);
    buffer_.fill = 0;
    return;
  }
  const std::size_t wrote = dos::write(archive(), buffer_.data, buffer_.fill);
  // Moves by what was really written, so that it agrees with the file pointer after a short write
  // too.
  if (at_ >= 0) at_ += static_cast<std::int64_t>(wrote);
  if (wrote != buffer_.fill) fail("Disk full file: ", host_.newArchiveName, true);
  buffer_.fill = 0;
  // With flushes of 64 KiB from offset 0, the 32nd reaches 2 MiB and sends all of it on.
  if (!failed_ && at_ >= 0 && at_ - writtenOut_ >= kWriteOutStep) {
    dos::writeOut(archive(), static_cast<std::uint64_t>(writtenOut_), static_cast<std::uint64_t>(at_ - writtenOut_),
                  writeOutBehind_);
    writtenOut_ = at_;
  }
}

void FileArchiveSink::write(const std::uint8_t* bytes, std::size_t count) {
  sinkWrite(buffer_, bytes, count);
}

std::uint32_t FileArchiveSink::position() {
  const std::int64_t at = this->at();
  return static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(buffer_.fill);
}

void FileArchiveSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  // The bytes to overwrite may still be waiting in the buffer.
  flush();
  if (failed_) return;
  dos::seek(archive(), position, 0);
  dos::write(archive(), bytes, count);
  at_ = dos::seek(archive(), 0, 2);
}

void FileArchiveSink::discardFrom(std::uint32_t position) {
  if (failed_) return;
  const std::int64_t at = this->at();
  // With the file at 1000 and 500 bytes waiting, discarding from 1200 keeps 200 of them and leaves
  // the file alone; from 900 it empties the buffer and cuts the file.
  if (at >= 0 && std::int64_t{position} >= at) {
    buffer_.fill = static_cast<std::size_t>(position - at);
    return;
  }
  buffer_.fill = 0;
  dos::truncateFile(archive(), position);
  at_ = dos::seek(archive(), position, 0);
  // Otherwise the bytes written anew below the old mark would not be sent on.
  if (writtenOut_ > std::int64_t{position}) writtenOut_ = position;
}

void FileArchiveSink::spill(const std::uint8_t* bytes, std::size_t count) {
  // `behindCount_` describes a single spill, so the one before must be settled first; its failure
  // also stops this one.
  settleSpills();
  if (failed_) return;
  if (overflow() == dos::kNoHandle) {
    WriteFailure why;
    if (!host_.createCrunchOverflow(host_.crunchOverflowContext, why)) {
      fail(why.message, why.name, why.onFile);
      return;
    }
  }
  if (behind_ != nullptr && behind_->post(overflow(), bytes, count)) {
    behindCount_ = count;
  } else if (dos::write(overflow(), bytes, count) != count) {
    fail("Disk full file: ", host_.crunchOverflowName, true);
  }
  spilled_ += static_cast<std::uint32_t>(count);
}

void FileArchiveSink::spillBehind(WriteBehind* writer) {
  settleSpills();
  behind_ = writer;
}

// A spill written behind fails as one written in turn, only later.
void FileArchiveSink::settleSpills() {
  if (behind_ == nullptr || behindCount_ == 0) return;
  const std::size_t wrote = behind_->settle();
  if (wrote != behindCount_) fail("Disk full file: ", host_.crunchOverflowName, true);
  behindCount_ = 0;
}

void FileArchiveSink::dropSpilled() {
  spilled_ = 0;
  // One left open by a caller would otherwise be read back into the member.
  if (overflow() != dos::kNoHandle) host_.removeCrunchOverflow(host_.crunchOverflowContext);
}

// Settles nothing itself: a spill written behind must be settled before, as encodeOnce does with
// spillBehind(nullptr) after pass 1.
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

// Overwrites in place, so the record's position stays.
void RecordingSink::patch(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  record_.add(MemberRecord::Kind::Patch, position, bytes, count);
}

// Moves the position back, so that the next write counts from there.
void RecordingSink::discardFrom(std::uint32_t position) {
  record_.add(MemberRecord::Kind::Discard, position, nullptr, 0);
  record_.position = position;
}

}  // namespace lampo::compress
