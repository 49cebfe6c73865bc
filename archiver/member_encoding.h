// The one place where the archiver hands the encoders what they take from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/archive_sink.h"
#include "compress/encode_driver.h"
#include "compress/encoder.h"

namespace lampo::archiver {

// Binds the encoders' outputs to the work memory, the temporary files, the
// member header and the options, and empties them. Called once the work
// memory is allocated.
void bindMemberEncoding();

// The rest of a member's progress line, after its name: the analysis word,
// then backspaces over it, the method word and the saving, then " done.".
class ProgressLine final : public compress::EncodeProgress {
 public:
  void analysing(unsigned lzwBits) override;
  void writing(ArcMethod method, std::uint32_t compressedSize, std::uint32_t length) override;
  void done() override;
};

// The main thread's encoder: every member encoded at its turn, and every
// byte the run writes to the new archive, go through it.
compress::Encoder& memberEncoder();
// The new archive, as the main thread's encoder and the run write it.
compress::FileArchiveSink& memberSink();
// Ends the run when the new archive failed, with the failure's message.
void endOnFailure();
// Appends to the new archive, and writes what it buffers; either ends the
// run when the new archive fails.
void writeNewArchive(const std::uint8_t* bytes, std::size_t count);
void flushNewArchive();

}  // namespace lampo::archiver
