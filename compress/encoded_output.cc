// The archive output buffer, the crunch output with its overflow file, and
// the garbling of what goes into the archive.
#include "compress/encoded_output.h"

#include <cstring>

#include "common/arc_format.h"
#include "common/garble_key.h"
#include "common/output.h"
#include "compress/build_config.h"
#include "compress/encoder.h"
#include "compress/output_sink.h"

namespace lampo::compress {

namespace {

dos::Handle newArchive(const OutputState& out) { return *out.host.newArchive; }
dos::Handle crunchOverflow(const OutputState& out) { return *out.host.crunchOverflow; }

Encoder& encoderOf(const OutputSink& sink) { return *static_cast<Encoder*>(sink.context); }

void drainArchive(OutputSink& sink) { flushArchiveOutput(encoderOf(sink)); }

void drainCrunch(OutputSink& sink) { spillCrunchOutput(encoderOf(sink)); }

void recordText(void* context, const char* text, std::size_t count) {
  auto* record = static_cast<MemberRecord*>(context);
  record->add(MemberRecord::Kind::Text, 0, text, count);
}

void drainGarbled(OutputSink& sink) {
  writeArchiveGarbled(encoderOf(sink), sink.data, sink.fill);
  sink.fill = 0;
}

// Copies `length` bytes of the open file from where it stands into the
// archive, garbled, through ioBuffer. A read error ends the copy early; the
// rest is made up with zero bytes, so that the member still holds exactly
// the size its header gives and the archive stays readable behind it.
// Returns the CRC of the bytes read and counts them in `got`.
std::uint16_t copyFileGarbled(Encoder& e, const InputSource& source, dos::Handle handle, std::uint32_t length,
                              std::uint32_t& taken) {
  OutputState& out = e.out;
  std::uint32_t left = length;
  std::uint16_t crc = 0;
  while (left > 0) {
    const std::size_t want = left < kIoBufferSize ? left : kIoBufferSize;
    const std::size_t got = source.read(handle, out.host.ioBuffer, want);
    if (got == 0) break;
    crc = crc16(crc, out.host.ioBuffer, got);
    writeArchiveGarbled(e, out.host.ioBuffer, got);
    left -= static_cast<std::uint32_t>(got);
  }
  taken = length - left;
  while (left > 0) {
    const std::size_t n = left < kIoBufferSize ? left : kIoBufferSize;
    std::memset(out.host.ioBuffer, 0, n);
    writeArchiveGarbled(e, out.host.ioBuffer, n);
    left -= static_cast<std::uint32_t>(n);
  }
  return crc;
}

}  // namespace

void initOutputs(Encoder& e, const EncodingHost& host) {
  OutputState& out = e.out;
  out.host = host;
  out.archive = OutputSink{host.archiveOutput, host.archiveOutputSize, 0, drainArchive, &e};
  out.crunch = OutputSink{host.crunchOutput, host.crunchOutputSize, 0, drainCrunch, &e};
  out.crunchSpilled = 0;
  out.garbledSink = OutputSink{out.staging, kStagingSize, 0, drainGarbled, &e};
  restartKey(e);
}

const EncodingHost& encodingHost(const Encoder& e) { return e.out.host; }

void recordMember(Encoder& e, MemberRecord* record) {
  OutputState& out = e.out;
  out.record = record;
  captureOutput(record == nullptr ? OutputCapture{} : OutputCapture{recordText, record});
}

void writeArchive(Encoder& e, const std::uint8_t* bytes, std::size_t count) {
  OutputState& out = e.out;
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Bytes, 0, bytes, count);
    out.record->position += static_cast<std::uint32_t>(count);
    return;
  }
  sinkWrite(out.archive, bytes, count);
}

void writeArchiveGarbled(Encoder& e, std::uint8_t* bytes, std::size_t count) {
  garble(e, bytes, count);
  writeArchive(e, bytes, count);
}

void flushArchiveOutput(Encoder& e) {
  OutputState& out = e.out;
  if (out.archive.fill == 0) return;
  const std::int64_t at = dos::seek(newArchive(out), 0, 1);
  if (at >= 0 && std::uint64_t(at) + out.archive.fill > 0xFFFFFFFFu) {
    out.host.fatalExit("Archive would be too large (4 GiB or more): ", out.host.archivePath);
  }
  const std::size_t wrote = dos::write(newArchive(out), out.archive.data, out.archive.fill);
  if (wrote != out.archive.fill) out.host.fileFatal("Disk full file: ", out.host.newArchiveName);
  out.archive.fill = 0;
}

std::uint32_t archiveLogicalPosition(Encoder& e) {
  OutputState& out = e.out;
  if (out.record != nullptr) return out.record->position;
  const std::int64_t at = dos::seek(newArchive(out), 0, 1);
  return static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(out.archive.fill);
}

void patchArchive(Encoder& e, std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  OutputState& out = e.out;
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Patch, position, bytes, count);
    return;
  }
  flushArchiveOutput(e);
  dos::seek(newArchive(out), position, 0);
  dos::write(newArchive(out), bytes, count);
  dos::seek(newArchive(out), 0, 2);
}

void resetCrunchOutput(Encoder& e) {
  OutputState& out = e.out;
  out.crunch.fill = 0;
  out.crunchSpilled = 0;
  // Each member starts without an overflow file; one left open by a caller
  // would otherwise be read back into the next member.
  if (crunchOverflow(out) != dos::kNoHandle) out.host.removeCrunchOverflow();
}

OutputSink& crunchSink(Encoder& e) { return e.out.crunch; }

OutputSink& garbledArchiveSink(Encoder& e) { return e.out.garbledSink; }

void writeCrunchOutput(Encoder& e, const std::uint8_t* bytes, std::size_t count) {
  OutputState& out = e.out;
  sinkWrite(out.crunch, bytes, count);
}

void spillCrunchOutput(Encoder& e) {
  OutputState& out = e.out;
  if (out.record != nullptr) {
    out.record->overflowed = true;
    out.crunch.fill = 0;
    return;
  }
  if (crunchOverflow(out) == dos::kNoHandle) out.host.createCrunchOverflow();
  const std::size_t wrote = dos::write(crunchOverflow(out), out.crunch.data, out.crunch.fill);
  if (wrote != out.crunch.fill) out.host.fileFatal("Disk full file: ", out.host.crunchOverflowName);
  out.crunchSpilled += static_cast<std::uint32_t>(out.crunch.fill);
  out.crunch.fill = 0;
}

void copyCrunchOutput(Encoder& e) {
  OutputState& out = e.out;
  if (crunchOverflow(out) != dos::kNoHandle) {
    dos::seek(crunchOverflow(out), 0, 0);
    std::uint32_t taken = 0;
    copyFileGarbled(e, kFileInput, crunchOverflow(out), out.crunchSpilled, taken);
    // Our own file came back short: the member's data would be wrong.
    if (taken != out.crunchSpilled) out.host.fileFatal("Can't read: ", out.host.crunchOverflowName);
  }
  garble(e, out.crunch.data, out.crunch.fill);
  writeArchive(e, out.crunch.data, out.crunch.fill);
  out.crunch.fill = 0;
}

StoredCopy copyStoredFile(Encoder& e, const InputSource& source, dos::Handle input, std::uint32_t length,
                          std::uint16_t crc) {
  source.seek(input, 0, 0);
  const auto failed = [&source] { return source.failed != nullptr && source.failed(); };
  // A file that grew since it was measured is cut, one that shrank padded.
  std::uint32_t taken = 0;
  const std::uint16_t read = copyFileGarbled(e, source, input, length, taken);
  if (failed()) return StoredCopy::ReadError;
  std::uint8_t more;
  if (taken != length || read != crc || source.read(input, &more, 1) != 0) return StoredCopy::Changed;
  return failed() ? StoredCopy::ReadError : StoredCopy::Same;
}

void discardArchiveFrom(Encoder& e, std::uint32_t position) {
  OutputState& out = e.out;
  if (out.record != nullptr) {
    out.record->add(MemberRecord::Kind::Discard, position, nullptr, 0);
    out.record->position = position;
    return;
  }
  const std::int64_t at = dos::seek(newArchive(out), 0, 1);
  if (at >= 0 && std::int64_t{position} >= at) {
    out.archive.fill = static_cast<std::size_t>(position - at);
    return;
  }
  out.archive.fill = 0;
  dos::truncateFile(newArchive(out), position);
  dos::seek(newArchive(out), position, 0);
}

void restartKey(Encoder& e) {
  OutputState& out = e.out;
  out.key = KeyCycle(std::string_view(out.host.garbleKey, strnlen(out.host.garbleKey, out.host.garbleKeySize)));
}

void garble(Encoder& e, std::uint8_t* bytes, std::size_t count) { e.out.key.apply(bytes, count); }

}  // namespace lampo::compress
