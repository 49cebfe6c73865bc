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
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "common/output.h"
#include "compress/encoded_output.h"

namespace lampo::archiver {

namespace {

bool createCrunchOverflow(void* context, compress::WriteFailure& failure) {
  UpdateRun& run = *static_cast<UpdateRun*>(context);
  const std::optional<CreateFailure> why = tryCreateTemp(run.temps.crunchOverflowFile);
  if (!why) return true;
  // What the failure names lives as long as the run that reports it.
  std::string& name = run.update.failureName;
  name = why->name;
  failure = compress::WriteFailure{why->message, name.c_str(), why->onFile};
  return false;
}

void removeCrunchOverflow(void* context) {
  removeTemp(static_cast<UpdateRun*>(context)->temps.crunchOverflowFile);
}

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

void bindMemberEncoding(UpdateRun& run) {
  const WorkMemory& work = run.work;
  compress::EncodingHost host;
  host.archiveOutput = work.archiveOutput;
  host.archiveOutputSize = work.archiveOutputSize;
  host.crunchOutput = work.crunchOutput;
  host.crunchOutputSize = work.crunchOutputSize;
  host.inputBlock = work.inputBlock;
  host.inputBlockSize = work.inputBlockSize;
  host.ioBuffer = work.ioBuffer();
  host.latestTimeStamp = &run.update.latestTimeStamp;
  TempFileState& files = run.temps;
  host.newArchive = &files.newArchiveFile.handle;
  host.newArchiveName = files.newArchiveFile.name;
  host.archivePath = archivePath;
  host.crunchOverflow = &files.crunchOverflowFile.handle;
  host.crunchOverflowName = files.crunchOverflowFile.name;
  host.createCrunchOverflow = createCrunchOverflow;
  host.removeCrunchOverflow = removeCrunchOverflow;
  host.crunchOverflowContext = &run;
  host.garbleKey = options.garbleKey;
  host.garbleKeySize = sizeof options.garbleKey;
  host.squashDisabled = &options.squashDisabled;
  run.sink.bind(host);
  compress::initOutputs(run.encoder, host, run.sink);
}

void endOnFailure(const compress::FileArchiveSink& sink) {
  const compress::WriteFailure* failure = sink.failure();
  if (failure == nullptr) return;
  if (failure->onFile) fileFatal(failure->message, failure->name);
  fatalExit(failure->message, failure->name);
}

void writeNewArchive(UpdateRun& run, const std::uint8_t* bytes, std::size_t count) {
  run.sink.write(bytes, count);
  endOnFailure(run.sink);
}

void flushNewArchive(UpdateRun& run) {
  run.sink.flush();
  endOnFailure(run.sink);
}

}  // namespace lampo::archiver
