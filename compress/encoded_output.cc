// The archive output buffer, the crunch output with its overflow file, and
// the garbling of what goes into the archive.
#include "compress/encoded_output.h"

#include <cstring>

#include "common/arc_format.h"
#include "common/garble_key.h"
#include "compress/build_config.h"
#include "common/output.h"
#include "compress/output_sink.h"

namespace lampo::compress {

namespace {

constexpr std::size_t kStagingSize = 8192;

struct OutputState {
  EncodingHost host;
  // The archive output buffer; it is only written through sinkWrite, so it
  // needs no room behind its capacity.
  OutputSink archive;
  OutputSink crunch;
  std::uint32_t crunchSpilled = 0;  // bytes of this member in the overflow file
  std::uint8_t staging[kStagingSize + kSinkSlack] = {};
  OutputSink garbledSink;
  // The position runs on across every buffer of one member.
  KeyCycle key;
  MemberRecord* record = nullptr;
};

// Each thread encodes with outputs of its own.
thread_local OutputState out;

dos::Handle newArchive() { return *out.host.newArchive; }
dos::Handle crunchOverflow() { return *out.host.crunchOverflow; }

void drainArchive(OutputSink&) { flushArchiveOutput(); }

void drainCrunch(OutputSink&) { spillCrunchOutput(); }

void recordText(void* context, const char* text, std::size_t count) {
  auto* record = static_cast<MemberRecord*>(context);
  record->add(MemberRecord::Kind::Text, 0, text, count);
}

void drainGarbled(OutputSink& sink) {
  writeArchiveGarbled(sink.data, sink.fill);
  sink.fill = 0;
}

// Copies `length` bytes of the open file from where it stands into the
// archive, garbled, through ioBuffer. A read error ends the copy early; the
// rest is made up with zero bytes, so that the member still holds exactly
// the size its header gives and the archive stays readable behind it.
// Returns the CRC of the bytes read and counts them in `got`; `failed` tells
// whether the last read ended by an error.
std::uint16_t copyFileGarbled(const InputSource& source, dos::Handle handle, std::uint32_t length,
                              std::uint32_t& taken, bool& failed) {
  std::uint32_t left = length;
  std::uint16_t crc = 0;
  failed = false;
  while (left > 0) {
    const std::size_t want = left < kIoBufferSize ? left : kIoBufferSize;
    const auto [got, readFailed] = source.read(handle, out.host.ioBuffer, want);
    failed = readFailed;
    if (got == 0) break;
    crc = crc16(crc, out.host.ioBuffer, got);
    writeArchiveGarbled(out.host.ioBuffer, got);
    left -= static_cast<std::uint32_t>(got);
  }
  taken = length - left;
  while (left > 0) {
    const std::size_t n = left < kIoBufferSize ? left : kIoBufferSize;
    std::memset(out.host.ioBuffer, 0, n);
    writeArchiveGarbled(out.host.ioBuffer, n);
    left -= static_cast<std::uint32_t>(n);
  }
  return crc;
}

}  // namespace

void initOutputs(const EncodingHost& host) {
  out.host = host;
  out.archive = OutputSink{host.archiveOutput, host.archiveOutputSize, 0, drainArchive, nullptr};
  out.crunch = OutputSink{host.crunchOutput, host.crunchOutputSize, 0, drainCrunch, nullptr};
  out.crunchSpilled = 0;
  out.garbledSink = OutputSink{out.staging, kStagingSize, 0, drainGarbled, nullptr};
  restartKey();
}

const EncodingHost& encodingHost() { return out.host; }

void recordMember(MemberRecord* record) {
  out.record = record;
  captureOutput(record == nullptr ? OutputCapture{} : OutputCapture{recordText, record});
}

void writeArchive(const std::uint8_t* bytes, std::size_t count) {
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Bytes, 0, bytes, count);
    out.record->position += static_cast<std::uint32_t>(count);
    return;
  }
  sinkWrite(out.archive, bytes, count);
}

void writeArchiveGarbled(std::uint8_t* bytes, std::size_t count) {
  garble(bytes, count);
  writeArchive(bytes, count);
}

void flushArchiveOutput() {
  if (out.archive.fill == 0) return;
  const std::int64_t at = dos::seek(newArchive(), 0, 1);
  if (at >= 0 && std::uint64_t(at) + out.archive.fill > 0xFFFFFFFFu) {
    out.host.fatalExit("Archive would be too large (4 GiB or more): ", out.host.archivePath);
  }
  const std::size_t wrote = dos::write(newArchive(), out.archive.data, out.archive.fill);
  if (wrote != out.archive.fill) out.host.fileFatal("Disk full file: ", out.host.newArchiveName);
  out.archive.fill = 0;
}

std::uint32_t archiveLogicalPosition() {
  if (out.record != nullptr) return out.record->position;
  const std::int64_t at = dos::seek(newArchive(), 0, 1);
  return static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(out.archive.fill);
}

void patchArchive(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Patch, position, bytes, count);
    return;
  }
  flushArchiveOutput();
  dos::seek(newArchive(), position, 0);
  dos::write(newArchive(), bytes, count);
  dos::seek(newArchive(), 0, 2);
}

void resetCrunchOutput() {
  out.crunch.fill = 0;
  out.crunchSpilled = 0;
  // Each member starts without an overflow file; one left open by a caller
  // would otherwise be read back into the next member.
  if (crunchOverflow() != dos::kNoHandle) out.host.removeCrunchOverflow();
}

OutputSink& crunchSink() { return out.crunch; }

OutputSink& garbledArchiveSink() { return out.garbledSink; }

void spillCrunchOutput() {
  if (out.record != nullptr) {
    out.record->overflowed = true;
    out.crunch.fill = 0;
    return;
  }
  if (crunchOverflow() == dos::kNoHandle) out.host.createCrunchOverflow();
  const std::size_t wrote = dos::write(crunchOverflow(), out.crunch.data, out.crunch.fill);
  if (wrote != out.crunch.fill) out.host.fileFatal("Disk full file: ", out.host.crunchOverflowName);
  out.crunchSpilled += static_cast<std::uint32_t>(out.crunch.fill);
  out.crunch.fill = 0;
}

void copyCrunchOutput() {
  if (crunchOverflow() != dos::kNoHandle) {
    dos::seek(crunchOverflow(), 0, 0);
    std::uint32_t taken = 0;
    bool failed = false;
    copyFileGarbled(kFileInput, crunchOverflow(), out.crunchSpilled, taken, failed);
    // Our own file came back short: the member's data would be wrong.
    if (taken != out.crunchSpilled) out.host.fileFatal("Can't read: ", out.host.crunchOverflowName);
  }
  garble(out.crunch.data, out.crunch.fill);
  writeArchive(out.crunch.data, out.crunch.fill);
  out.crunch.fill = 0;
}

StoredCopy copyStoredFile(const InputSource& source, dos::Handle input, std::uint32_t length,
                          std::uint16_t crc) {
  source.seek(input, 0, 0);
  // A file that grew since it was measured is cut, one that shrank padded.
  std::uint32_t taken = 0;
  bool failed = false;
  const std::uint16_t read = copyFileGarbled(source, input, length, taken, failed);
  if (failed) return StoredCopy::ReadError;
  if (taken != length || read != crc) return StoredCopy::Changed;
  std::uint8_t more;
  const dos::ReadResult after = source.read(input, &more, 1);
  if (after.count != 0) return StoredCopy::Changed;
  return after.failed ? StoredCopy::ReadError : StoredCopy::Same;
}

void discardArchiveFrom(std::uint32_t position) {
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Discard, position, nullptr, 0);
    out.record->position = position;
    return;
  }
  const std::int64_t at = dos::seek(newArchive(), 0, 1);
  if (at >= 0 && std::int64_t{position} >= at) {
    out.archive.fill = static_cast<std::size_t>(position - at);
    return;
  }
  out.archive.fill = 0;
  dos::truncateFile(newArchive(), position);
  dos::seek(newArchive(), position, 0);
}

void restartKey() {
  out.key = KeyCycle(std::string_view(out.host.garbleKey, strnlen(out.host.garbleKey, out.host.garbleKeySize)));
}

void garble(std::uint8_t* bytes, std::size_t count) { out.key.apply(bytes, count); }

}  // namespace lampo::compress
