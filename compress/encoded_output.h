// The archiver's byte sinks: the archive output buffer (everything written to
// the new archive passes through it), the crunch output buffer with its
// overflow file (the LZW stream of pass 1), and garbling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/encoding_host.h"
#include "compress/input_source.h"
#include "compress/member_record.h"
#include "platform/dos.h"

namespace lampo::compress {

struct Encoder;

// Binds the encoder's outputs to the host's buffers and files and empties
// them; called once after the work memory is allocated (and by tests, to start afresh).
void initOutputs(Encoder& encoder, const EncodingHost& host);
// What initOutputs was given.
const EncodingHost& encodingHost(const Encoder& encoder);
// Each encoder's outputs are its own: a worker binds them to buffers of its
// own. From here on (nullptr: back to the new archive) what would go
// to the new archive and the console is kept in `record`, and the crunch
// output never spills: outgrowing its buffer marks the record overflowed.
void recordMember(Encoder& encoder, MemberRecord* record);

// Appends to the archive output buffer, flushing to the new archive when full.
void writeArchive(Encoder& encoder, const std::uint8_t* bytes, std::size_t count);
// Garbles the bytes in place, then writeArchive.
void writeArchiveGarbled(Encoder& encoder, std::uint8_t* bytes, std::size_t count);
// Writes the waiting bytes; a short write is fatal "Disk full file: ", and
// an archive that would reach 4 GiB, which its offsets cannot address, is
// fatal too.
void flushArchiveOutput(Encoder& encoder);
// File position of the new archive plus the bytes still buffered.
std::uint32_t archiveLogicalPosition(Encoder& encoder);

// Crunch output of one member.
void resetCrunchOutput(Encoder& encoder);  // empty, no overflow file yet
void writeCrunchOutput(Encoder& encoder, const std::uint8_t* bytes, std::size_t count);
void copyCrunchOutput(Encoder& encoder);  // the whole LZW stream into the archive, garbled
// The input file into the archive, garbled: exactly `length` bytes (stops
// early, or pads with zero bytes when the file shrank). Tells whether the
// file still held just those bytes, with that CRC.
enum class StoredCopy { Same, Changed, ReadError };
StoredCopy copyStoredFile(Encoder& encoder, const InputSource& source, dos::Handle input, std::uint32_t length,
                          std::uint16_t crc);
// Takes back everything written from `position` of the new archive on.
void discardArchiveFrom(Encoder& encoder, std::uint32_t position);

void restartKey(Encoder& encoder);
void garble(Encoder& encoder, std::uint8_t* bytes, std::size_t count);

// ---- Beyond the shared interface: the sinks as the encoders see them ----

// The crunch output buffer as the LZW encoder's sink; its drain spills to
// the crunch overflow file, which it creates on the first spill.
struct OutputSink;
OutputSink& crunchSink(Encoder& encoder);
// Writes the crunch output buffer to the overflow file.
void spillCrunchOutput(Encoder& encoder);
// A sink whose drain garbles its bytes and writes them to the archive
// output; the squeezer writes through it. Call drain once more at the end.
OutputSink& garbledArchiveSink(Encoder& encoder);
// Overwrites bytes already written at `position` of the new archive (after
// a flush), then moves the file back to its end. The result is not checked.
void patchArchive(Encoder& encoder, std::uint32_t position, const std::uint8_t* bytes, std::size_t count);

}  // namespace lampo::compress
