// The encoder's byte sinks: the archive sink (everything written to the new
// archive passes through it), the crunch output buffer (the LZW stream of
// pass 1), and garbling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/encoding_host.h"
#include "compress/input_source.h"
#include "platform/dos.h"

namespace lampo::compress {

class ArchiveSink;
struct Encoder;

// Binds the encoder's outputs to the host's buffers and to `sink`, where
// its members go, and empties them; called once after the work memory is
// allocated (a worker: for each member; tests: to start afresh).
void initOutputs(Encoder& encoder, const EncodingHost& host, ArchiveSink& sink);

// Appends to the archive sink.
void writeArchive(Encoder& encoder, const std::uint8_t* bytes, std::size_t count);
// Garbles the bytes in place, then writeArchive.
void writeArchiveGarbled(Encoder& encoder, std::uint8_t* bytes, std::size_t count);
// Where the next byte written goes in the new archive.
std::uint32_t archiveLogicalPosition(Encoder& encoder);

// Crunch output of one member.
void resetCrunchOutput(Encoder& encoder);  // empty, nothing kept aside
void copyCrunchOutput(Encoder& encoder);  // the whole LZW stream into the archive, garbled
// The input file into the archive, garbled: exactly `length` bytes (stops
// early, or pads with zero bytes when the file shrank). Tells whether the
// file still held just those bytes, with that CRC.
enum class StoredCopy { Same, Changed, ReadError };
StoredCopy copyStoredFile(Encoder& encoder, const InputSource& source, dos::Handle input,
                          std::uint32_t length, std::uint16_t crc);
// Takes back everything written from `position` of the new archive on.
void discardArchiveFrom(Encoder& encoder, std::uint32_t position);

void restartKey(Encoder& encoder);
void garble(Encoder& encoder, std::uint8_t* bytes, std::size_t count);

// ---- Beyond the shared interface: the sinks as the encoders see them ----

// The crunch output buffer as the LZW encoder's sink; its drain spills to
// the archive sink, which keeps the bytes aside.
struct OutputSink;
OutputSink& crunchSink(Encoder& encoder);
// Hands the crunch output buffer to the archive sink to keep aside.
void spillCrunchOutput(Encoder& encoder);
// A sink whose drain garbles its bytes and writes them to the archive
// output; the squeezer writes through it. Call drain once more at the end.
OutputSink& garbledArchiveSink(Encoder& encoder);
// Overwrites bytes already written at `position` of the new archive.
void patchArchive(Encoder& encoder, std::uint32_t position, const std::uint8_t* bytes,
                  std::size_t count);

}  // namespace lampo::compress
