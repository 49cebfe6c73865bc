// The archiver's side of the encoders: its buffers, files, header, options
// and failure reports, handed to compress/ in one place, and the progress
// line that an encoding prints.
#include "archiver/member_encoding.h"

#include <optional>
#include <string>

#include "archiver/messages.h"
#include "archiver/options.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/work_memory.h"
#include "common/output.h"
#include "compress/encoded_output.h"

namespace lampo::archiver {

namespace {

// What the failure names, kept for as long as the run reports it.
std::string overflowFailureName;

bool createCrunchOverflow(compress::WriteFailure& failure) {
  const std::optional<CreateFailure> why = tryCreateTemp(crunchOverflowFile);
  if (!why) return true;
  overflowFailureName = why->name;
  failure = compress::WriteFailure{why->message, overflowFailureName.c_str(), why->onFile};
  return false;
}
void removeCrunchOverflow() { removeTemp(crunchOverflowFile); }
compress::Encoder mainEncoder;
compress::FileArchiveSink mainSink;

void showRatio(std::uint32_t compressedSize, std::uint32_t length) {
  putChar('(');
  putRatio(compressedSize, length);
  putText("),");
}

}  // namespace

void ProgressLine::analysing(unsigned lzwBits) {
  putText(lzwBits == 13 ? " squashing " : " crunching ");
}

void ProgressLine::writing(ArcMethod method, std::uint32_t compressedSize, std::uint32_t length) {
  const char* word = nullptr;
  switch (method) {
    case ArcMethod::Stored:
      // An empty file had no analysis word to go back over.
      if (length == 0) putSpaces(11);
      word = "storing  ";
      break;
    case ArcMethod::Packed:
      word = "packing  ";
      break;
    case ArcMethod::Squeezed:
      word = "squeezing";
      break;
    default:  // the analysis word stands
      break;
  }
  if (word != nullptr) {
    // Ten backspaces bring the cursor back over the analysis word.
    putText("\b\b\b\b\b\b\b\b\b\b");
    putText(word);
    putChar(' ');
  }
  showRatio(compressedSize, length);
}

void ProgressLine::done() { putLine(" done."); }

void bindMemberEncoding() {
  compress::EncodingHost host;
  host.archiveOutput = work.archiveOutput;
  host.archiveOutputSize = work.archiveOutputSize;
  host.crunchOutput = work.crunchOutput;
  host.crunchOutputSize = work.crunchOutputSize;
  host.inputBlock = work.inputBlock;
  host.inputBlockSize = work.inputBlockSize;
  host.ioBuffer = ioBuffer;
  host.header = &newHeader;
  host.latestTimeStamp = &latestTimeStamp;
  host.newArchive = &newArchiveFile.handle;
  host.newArchiveName = newArchiveFile.name;
  host.archivePath = archivePath;
  host.crunchOverflow = &crunchOverflowFile.handle;
  host.crunchOverflowName = crunchOverflowFile.name;
  host.createCrunchOverflow = createCrunchOverflow;
  host.removeCrunchOverflow = removeCrunchOverflow;
  host.garbleKey = options.garbleKey;
  host.garbleKeySize = sizeof options.garbleKey;
  host.squashDisabled = &options.squashDisabled;
  mainSink.bind(host);
  compress::initOutputs(mainEncoder, host, mainSink);
}

compress::Encoder& memberEncoder() { return mainEncoder; }

compress::FileArchiveSink& memberSink() { return mainSink; }

void endOnFailure() {
  const compress::WriteFailure* failure = mainSink.failure();
  if (failure == nullptr) return;
  if (failure->onFile) fileFatal(failure->message, failure->name);
  fatalExit(failure->message, failure->name);
}

void writeNewArchive(const std::uint8_t* bytes, std::size_t count) {
  mainSink.write(bytes, count);
  endOnFailure();
}

void flushNewArchive() {
  mainSink.flush();
  endOnFailure();
}

}  // namespace lampo::archiver
