#include "compress/encoded_output.h"

#include <cstring>

#include "archiver/build_config.h"
#include "archiver/failures.h"
#include "archiver/options.h"
#include "common/arc_format.h"
#include "common/runtime.h"
#include "compress/output_sink.h"

namespace lampo::compress {

using archiver::crunchOverflowFile;
using archiver::newArchiveFile;

namespace {

// The archive output buffer; it is only written through sinkWrite, so it
// needs no room behind its capacity.
OutputSink archive;

OutputSink crunch;
std::uint32_t crunchSpilled = 0;  // bytes of this member in the overflow file

constexpr std::size_t kStagingSize = 8192;
std::uint8_t staging[kStagingSize + kSinkSlack];
OutputSink garbledSink;

// Garbling key: the position runs on across every buffer of one member.
const char* key = nullptr;
std::size_t keyLength = 0;
std::size_t keyPosition = 0;

void drainArchive(OutputSink&) { flushArchiveOutput(); }

void drainCrunch(OutputSink&) { spillCrunchOutput(); }

void drainGarbled(OutputSink& sink) {
  writeArchiveGarbled(sink.data, sink.fill);
  sink.fill = 0;
}

// Copies `length` bytes of the open file from where it stands into the
// archive, garbled, through ioBuffer. A read error ends the copy early; the
// rest is made up with zero bytes, so that the member still holds exactly
// the size its header gives and the archive stays readable behind it.
// Returns the CRC of the bytes read and counts them in `got`.
std::uint16_t copyFileGarbled(dos::Handle handle, std::uint32_t length, std::uint32_t& taken) {
  std::uint32_t left = length;
  std::uint16_t crc = 0;
  while (left > 0) {
    const std::size_t want = left < archiver::kIoBufferSize ? left : archiver::kIoBufferSize;
    const std::size_t got = readFar(handle, archiver::ioBuffer, want);
    if (got == 0) break;
    crc = crc16(crc, archiver::ioBuffer, got);
    writeArchiveGarbled(archiver::ioBuffer, got);
    left -= static_cast<std::uint32_t>(got);
  }
  taken = length - left;
  while (left > 0) {
    const std::size_t n = left < archiver::kIoBufferSize ? left : archiver::kIoBufferSize;
    std::memset(archiver::ioBuffer, 0, n);
    writeArchiveGarbled(archiver::ioBuffer, n);
    left -= static_cast<std::uint32_t>(n);
  }
  return crc;
}

}  // namespace

void initOutputs() {
  archive = OutputSink{archiver::work.archiveOutput, archiver::work.archiveOutputSize, 0, drainArchive,
                       nullptr};
  crunch = OutputSink{archiver::work.crunchOutput, archiver::work.crunchOutputSize, 0, drainCrunch,
                      nullptr};
  garbledSink = OutputSink{staging, kStagingSize, 0, drainGarbled, nullptr};
  restartKey();
}

void writeArchive(const std::uint8_t* bytes, std::size_t count) { sinkWrite(archive, bytes, count); }

void writeArchiveGarbled(std::uint8_t* bytes, std::size_t count) {
  garble(bytes, count);
  writeArchive(bytes, count);
}

void flushArchiveOutput() {
  if (archive.fill == 0) return;
  const std::int64_t at = seekHandle(newArchiveFile.handle, 0, 1);
  if (at >= 0 && std::uint64_t(at) + archive.fill > 0xFFFFFFFFu) {
    archiver::fatalExit("Archive would be too large (4 GiB or more): ", archiver::archivePath);
  }
  const std::size_t wrote = dos::write(newArchiveFile.handle, archive.data, archive.fill);
  if (wrote != archive.fill) archiver::fileFatal("Disk full file: ", newArchiveFile.name);
  archive.fill = 0;
}

std::uint32_t archiveLogicalPosition() {
  const std::int64_t at = seekHandle(newArchiveFile.handle, 0, 1);
  return static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(archive.fill);
}

void patchArchive(std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  flushArchiveOutput();
  seekHandle(newArchiveFile.handle, position, 0);
  dos::write(newArchiveFile.handle, bytes, count);
  seekHandle(newArchiveFile.handle, 0, 2);
}

void resetCrunchOutput() {
  crunch.fill = 0;
  crunchSpilled = 0;
  // Each member starts without an overflow file; one left open by a caller
  // would otherwise be read back into the next member.
  if (crunchOverflowFile.handle != dos::kNoHandle) archiver::removeTemp(crunchOverflowFile);
}

OutputSink& crunchSink() { return crunch; }

OutputSink& garbledArchiveSink() { return garbledSink; }

void writeCrunchOutput(const std::uint8_t* bytes, std::size_t count) {
  sinkWrite(crunch, bytes, count);
}

void spillCrunchOutput() {
  if (crunchOverflowFile.handle == dos::kNoHandle) archiver::createTemp(crunchOverflowFile);
  const std::size_t wrote = dos::write(crunchOverflowFile.handle, crunch.data, crunch.fill);
  if (wrote != crunch.fill) archiver::fileFatal("Disk full file: ", crunchOverflowFile.name);
  crunchSpilled += static_cast<std::uint32_t>(crunch.fill);
  crunch.fill = 0;
}

void copyCrunchOutput() {
  if (crunchOverflowFile.handle != dos::kNoHandle) {
    seekHandle(crunchOverflowFile.handle, 0, 0);
    std::uint32_t taken = 0;
    copyFileGarbled(crunchOverflowFile.handle, crunchSpilled, taken);
  }
  garble(crunch.data, crunch.fill);
  writeArchive(crunch.data, crunch.fill);
  crunch.fill = 0;
}

StoredCopy copyStoredFile(dos::Handle input, std::uint32_t length, std::uint16_t crc) {
  seekHandle(input, 0, 0);
  // A file that grew since it was measured is cut, one that shrank padded.
  std::uint32_t taken = 0;
  const std::uint16_t read = copyFileGarbled(input, length, taken);
  if (dos::lastReadFailed()) return StoredCopy::ReadError;
  std::uint8_t more;
  if (taken != length || read != crc || readFar(input, &more, 1) != 0) return StoredCopy::Changed;
  return dos::lastReadFailed() ? StoredCopy::ReadError : StoredCopy::Same;
}

void discardArchiveFrom(std::uint32_t position) {
  const std::int64_t at = seekHandle(newArchiveFile.handle, 0, 1);
  if (at >= 0 && std::int64_t{position} >= at) {
    archive.fill = static_cast<std::size_t>(position - at);
    return;
  }
  archive.fill = 0;
  dos::truncateFile(newArchiveFile.handle, position);
  seekHandle(newArchiveFile.handle, position, 0);
}

void restartKey() {
  key = archiver::options.garbleKey;
  keyLength = strnlen(key, archiver::kPathSize);
  keyPosition = 0;
}

void garble(std::uint8_t* bytes, std::size_t count) {
  if (keyLength == 0) return;
  const auto* k = reinterpret_cast<const std::uint8_t*>(key);
  std::size_t at = keyPosition;
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ k[at]);
    if (++at == keyLength) at = 0;
  }
  keyPosition = at;
}

}  // namespace lampo::compress
