// The archiver's side of the encoders' host: its buffers, files, header, options
// and failure reports, handed to compress/ in one place.
#include "archiver/member_encoding.h"

#include "archiver/failures.h"
#include "archiver/options.h"
#include "archiver/update_engine.h"
#include "compress/encoded_output.h"

namespace lampo::archiver {

namespace {

void createCrunchOverflow() { createTemp(crunchOverflowFile); }
void removeCrunchOverflow() { removeTemp(crunchOverflowFile); }
void fatal(const char* message, const char* name) { fatalExit(message, name); }

compress::Encoder mainEncoder;
compress::FileArchiveSink mainSink;

}  // namespace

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
  host.fatalExit = fatal;
  host.fileFatal = fileFatal;
  host.garbleKey = options.garbleKey;
  host.garbleKeySize = sizeof options.garbleKey;
  host.squashDisabled = &options.squashDisabled;
  mainSink.bind(host);
  compress::initOutputs(mainEncoder, host, mainSink);
}

compress::Encoder& memberEncoder() { return mainEncoder; }

compress::FileArchiveSink& memberSink() { return mainSink; }

}  // namespace lampo::archiver
