// What the encoders write, on its way to the archive sink: the crunch
// output, the staging of garbled bytes, and the garbling itself.
#include "compress/encoded_output.h"

#include <cstring>

#include "common/arc_format.h"
#include "common/garble_key.h"
#include "compress/archive_sink.h"
#include "compress/build_config.h"
#include "compress/encoder.h"
#include "compress/output_sink.h"
#include "compress/write_behind.h"

namespace lampo::compress {

namespace {

Encoder& encoderOf(const OutputSink& sink) { return *static_cast<Encoder*>(sink.context); }

void drainCrunch(OutputSink& sink) { spillCrunchOutput(encoderOf(sink)); }

void drainGarbled(OutputSink& sink) {
  writeArchiveGarbled(encoderOf(sink), sink.data, sink.fill);
  sink.fill = 0;
}

// Copies `length` bytes from `read` into the archive, garbled, through
// ioBuffer. A read error ends the copy early; the rest is made up with zero
// bytes, so that the member still holds exactly the size its header gives
// and the archive stays readable behind it. Returns the CRC of the bytes
// read and counts them in `taken`; `failed` tells whether the last read
// ended by an error.
template <class Read>
std::uint16_t copyGarbled(Encoder& e, const Read& read, std::uint32_t length, std::uint32_t& taken,
                          bool& failed) {
  std::uint8_t* const buffer = e.out.host.ioBuffer;
  std::uint32_t left = length;
  std::uint16_t crc = 0;
  failed = false;
  while (left > 0) {
    const std::size_t want = left < kIoBufferSize ? left : kIoBufferSize;
    const auto [got, readFailed] = read(buffer, want);
    failed = readFailed;
    if (got == 0) break;
    crc = crc16(crc, buffer, got);
    writeArchiveGarbled(e, buffer, got);
    left -= static_cast<std::uint32_t>(got);
  }
  taken = length - left;
  while (left > 0) {
    const std::size_t n = left < kIoBufferSize ? left : kIoBufferSize;
    std::memset(buffer, 0, n);
    writeArchiveGarbled(e, buffer, n);
    left -= static_cast<std::uint32_t>(n);
  }
  return crc;
}

}  // namespace

void initOutputs(Encoder& e, const EncodingHost& host, ArchiveSink& sink) {
  OutputState& out = e.out;
  out.host = host;
  out.sink = &sink;
  out.crunch = OutputSink{host.crunchOutput, host.crunchOutputSize, 0, drainCrunch, &e};
  out.garbledSink = OutputSink{out.staging, kStagingSize, 0, drainGarbled, &e};
  restartKey(e);
}

void writeArchive(Encoder& e, const std::uint8_t* bytes, std::size_t count) {
  e.out.sink->write(bytes, count);
}

void writeArchiveGarbled(Encoder& e, std::uint8_t* bytes, std::size_t count) {
  garble(e, bytes, count);
  writeArchive(e, bytes, count);
}

std::uint32_t archiveLogicalPosition(Encoder& e) { return e.out.sink->position(); }

void patchArchive(Encoder& e, std::uint32_t position, const std::uint8_t* bytes, std::size_t count) {
  e.out.sink->patch(position, bytes, count);
}

void resetCrunchOutput(Encoder& e) {
  e.out.crunch.fill = 0;
  e.out.sink->dropSpilled();
}

OutputSink& crunchSink(Encoder& e) { return e.out.crunch; }

OutputSink& garbledArchiveSink(Encoder& e) { return e.out.garbledSink; }

void spillCrunchOutput(Encoder& e) {
  OutputState& out = e.out;
  out.sink->spill(out.crunch.data, out.crunch.fill);
  out.crunch.fill = 0;
  // Written behind, the buffer is the writer's until the next spill.
  if (out.behind != nullptr) out.crunch.data = out.behind->other(out.crunch.data, out.host.crunchOutput);
}

void copyCrunchOutput(Encoder& e) {
  OutputState& out = e.out;
  ArchiveSink& sink = *out.sink;
  const std::uint32_t spilled = sink.rewindSpilled();
  if (spilled > 0) {
    std::uint32_t taken = 0;
    bool failed = false;
    copyGarbled(e, [&sink](std::uint8_t* buffer, std::size_t n) { return sink.readSpilled(buffer, n); },
                spilled, taken, failed);
    if (taken != spilled) sink.spilledLost();
  }
  garble(e, out.crunch.data, out.crunch.fill);
  writeArchive(e, out.crunch.data, out.crunch.fill);
  out.crunch.fill = 0;
}

StoredCopy copyStoredFile(Encoder& e, const InputSource& source, dos::Handle input, std::uint32_t length,
                          std::uint16_t crc) {
  source.seek(input, 0, 0);
  // A file that grew since it was measured is cut, one that shrank padded.
  std::uint32_t taken = 0;
  bool failed = false;
  const auto read = [&source, input](std::uint8_t* buffer, std::size_t n) {
    return source.read(input, buffer, n);
  };
  const std::uint16_t sum = copyGarbled(e, read, length, taken, failed);
  if (failed) return StoredCopy::ReadError;
  if (taken != length || sum != crc) return StoredCopy::Changed;
  std::uint8_t more;
  const dos::ReadResult after = source.read(input, &more, 1);
  if (after.count != 0) return StoredCopy::Changed;
  return after.failed ? StoredCopy::ReadError : StoredCopy::Same;
}

void discardArchiveFrom(Encoder& e, std::uint32_t position) { e.out.sink->discardFrom(position); }

void restartKey(Encoder& e) {
  OutputState& out = e.out;
  out.key = KeyCycle(std::string_view(out.host.garbleKey, strnlen(out.host.garbleKey, out.host.garbleKeySize)));
}

void garble(Encoder& e, std::uint8_t* bytes, std::size_t count) { e.out.key.apply(bytes, count); }

}  // namespace lampo::compress
