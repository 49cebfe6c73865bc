// The one place where the archiver hands the encoders what they take from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compress/archive_sink.h"
#include "compress/encode_driver.h"
#include "compress/encoder.h"

namespace lampo::archiver {

struct UpdateRun;

// Binds the run's encoder and sink to its work memory, the temporary files
// and the options, and empties them. Called once the work memory is
// allocated.
void bindMemberEncoding(UpdateRun& run);

// The rest of a member's progress line, after its name: the analysis word,
// then backspaces over it, the method word and the saving, then " done.".
class ProgressLine final : public compress::EncodeProgress {
 public:
  void analysing(unsigned lzwBits) override;
  void writing(ArcMethod method, std::uint32_t compressedSize, std::uint32_t length) override;
  void done() override;
};

// Ends the run when the new archive failed, with the failure's message.
void endOnFailure(const compress::FileArchiveSink& sink);
// Appends to the new archive, and writes what it buffers; either ends the
// run when the new archive fails.
void writeNewArchive(UpdateRun& run, const std::uint8_t* bytes, std::size_t count);
void flushNewArchive(UpdateRun& run);

}  // namespace lampo::archiver
