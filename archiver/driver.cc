// The archiver's entry point: start-up, configuration, command line, and the
// steps of one run in their fixed order.
#include "archiver/driver.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "archiver/file_selection.h"
#include "archiver/listing.h"
#include "archiver/messages.h"
#include "archiver/member_encoding.h"
#include "archiver/old_archive.h"
#include "archiver/options.h"
#include "archiver/parallel_encoding.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/update_run.h"
#include "archiver/work_memory.h"
#include "archiver_texts.h"
#include "common/arc_format.h"
#include "common/front_door.h"
#include "common/runtime.h"
#include "compress/build_config.h"
#include "platform/dos.h"

namespace lampo::archiver {
namespace {

// The stored sign-on is read through a volatile pointer so that the check
// is made on the bytes in the program, not folded away at compile time.
void checkSignOn() {
  const char* volatile stored = texts::kSignOn;
  const volatile std::uint16_t expected = texts::kSignOnCrc;
  const char* text = stored;
  if (crc16(0, text, std::strlen(text)) != expected) {
    fatalExit("The program is damaged: its sign-on text has been altered.");
  }
}

void textFileFatal(const char* message, const char* name) { fatalExit(message, name); }

void useNullDevice() {
  dos::Handle null = dos::openReadWrite("NUL");
  if (null == dos::kNoHandle) null = dos::create("NUL", 0);
  if (null != dos::kNoHandle) messageHandle = null;
}

// The archive comment asked for before the pass (step 14).
void askArchiveComment(UpdateRun& run) {
  putText("Archive ");
  const bool commentMode = options.commentMode;
  options.commentMode = true;
  promptComment(run.old);
  options.commentMode = commentMode;
  if (run.old.commentInput.typed > 0) {
    std::memcpy(run.old.archiveComment, run.old.commentInput.text, kCommentSize);
  } else if (!run.old.archiveCommentPresent) {
    options.archiveCommentOnly = false;
    options.editArchiveComment = false;
  }
}

}  // namespace

void resetArchiverState() {
  resetOptionsState();
}

int runArchiver(int argc, char** argv) {
  checkSignOn();
  // The run's own state; the work memory goes back to DOS with it.
  const std::unique_ptr<UpdateRun> owned = std::make_unique<UpdateRun>();
  UpdateRun& run = *owned;
  TempFileState& files = run.temps;
  options.readShareMode = dos::version().major >= 3 ? 0x20 : 0;
  setTextFileShareMode(options.readShareMode);
  setTextFileFatal(textFileFatal);
  installBreakHandler();

  switch (frontDoorRequest(argc, argv)) {
    case FrontDoor::Help:
      putText(texts::kSignOn);
      putText(texts::kUsage);
      return kExitOk;
    case FrontDoor::Version:
      putTextLine(kSmallMemory ? "lampo-small " : "lampo ", texts::kVersion);
      return kExitOk;
    case FrontDoor::None:
      break;
  }
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "-zz") == 0) {
    useNullDevice();
    return kExitQuietCheck;
  }
  if (next < argc && std::strcmp(argv[next], "-Q") == 0) {
    useNullDevice();
    ++next;
  }
  putText(texts::kSignOn);
  if (next >= argc) {
    putText(texts::kUsage);
    return kExitError;
  }

  readConfigFile();
  options.switchChar = getSwitchChar();
  int used = 0;
  switch (parseCommand(argv + next, argc - next, used)) {
    case CommandResult::Usage:
      putText(texts::kUsage);
      return kExitError;
    case CommandResult::Help:
      putText(texts::kHelp);
      return kExitError;
    case CommandResult::Run:
      break;
  }
  next += used;
  if (next >= argc) fatalExit("No archive specified.");
  setArchiveName(argv[next++]);

  fileSpecs.clear();
  for (; next < argc; ++next) fileSpecs.push_back(argv[next]);
  if (fileSpecs.empty()) {
    if (options.deleteMembers) fatalExit("No files specified for deletion.");
    fileSpecs.push_back("*.*");
  }

  setTempDirectory();
  setTempNames(files);

  const bool deleting = options.deleteMembers;
  const bool editing = options.commentMembers;
  const bool commentOnly = options.archiveCommentOnly;
  if (!deleting && !options.verboseListing && !editing && !commentOnly) selectFiles(run.selection, files.spillFile, run.messages);

  // The temporary files' locks keep a second update of this archive out
  // from before the old archive is read until it has been replaced; a
  // failure is reported where the new archive's creation always was.
  // An archive named NAME.$$$ would be lost to its own temporary file.
  TempFile& newArchiveFile = files.newArchiveFile;
  TempFile& copyFile = files.copyFile;
  const bool sameName = std::strcmp(newArchiveFile.name, archivePath) == 0;
  dos::TempResult copyCreated = dos::TempResult::Created;
  dos::TempResult newCreated = dos::TempResult::Failed;
  if (!options.verboseListing && !sameName) {
    if (copyFile.name[0] != '\0') copyCreated = createLocked(copyFile);
    if (copyCreated == dos::TempResult::Created) newCreated = createLocked(newArchiveFile);
  }
  openOldArchive(run.old);
  if (options.verboseListing) return listArchive(run);

  allocateWorkMemory(run.work);
  bindMemberEncoding(run);
  if (sameName) fatalExit("Archive and temporary file have the same name: ", archivePath);
  requireCreated(copyFile, copyCreated);
  requireCreated(newArchiveFile, newCreated);

  if (options.archiveCommentOnly || options.editArchiveComment) askArchiveComment(run);
  startCommentCarrying(run.old, files.commentFile);

  if (deleting) {
    deletePass(run);
  } else if (editing) {
    editMemberComments(run);
  } else if (!commentOnly) {
    processFileTable(run);
  }

  finishArchive(run);
  if (options.moveSources || options.archiveBitMode) postPass(run);
  closeFileTable(run.selection);
  return run.messages.filesLeftOut ? kExitError : kExitOk;
}

}  // namespace lampo::archiver
