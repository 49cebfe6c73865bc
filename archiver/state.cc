// The archiver's shared module state, defined in one place so that each
// module (and its tests) links without pulling in the others.
#include "archiver/failures.h"
#include "archiver/file_selection.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/update_engine.h"
#include "compress/build_config.h"

namespace lampo::archiver {

ArchiverOptions options;
// Zero-filled, so it reads as an empty string until a path is put in. kPathSize counts the
// terminating zero too.
char archivePath[kPathSize] = {};
// Points into archivePath itself, not at a copy: it starts as an empty name, and whatever is
// written at the start of archivePath shows through it until it is pointed elsewhere.
const char* archiveBaseName = archivePath;
char exclusionName[kPathSize] = {};
// Holds pointers only; the strings belong to someone else and must outlive every use of the list.
std::vector<const char*> fileSpecs;
char tempDirectory[kPathSize] = {};

TempFile newArchiveFile;
TempFile commentFile;
TempFile crunchOverflowFile;
TempFile spillFile;
TempFile copyFile;
char archiveTarget[kPathSize] = {};
bool filesLeftOut = false;
volatile std::sig_atomic_t replacing = 0;
WorkMemory work;
namespace {
std::uint8_t ioStorage[kIoBufferSize];
}
std::uint8_t* const ioBuffer = ioStorage;
std::uint32_t latestTimeStamp = 0;

char pathTable[kPathSlots][kPathSize] = {};

dos::Handle oldArchive = dos::kNoHandle;
std::uint32_t oldArchiveSize = 0;
bool oldAtEnd = false;
ArcHeader oldHeader;
std::uint8_t newArchiveAttributes = dos::kArchive;
char archiveComment[kCommentSize] = {};
bool archiveCommentPresent = false;
bool archiveHasComments = false;
bool commentsCarried = false;
CommentInput commentInput;

ArcHeader newHeader;
bool pendingOld = false;
std::uint16_t changedCount = 0;

}  // namespace lampo::archiver
