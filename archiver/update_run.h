// One run of the archiver as one object: what the run keeps from its start
// to its end, passed by reference to the functions that use it.
#pragma once

#include "archiver/file_selection.h"
#include "archiver/messages.h"
#include "archiver/temp_files.h"
#include "archiver/update_engine.h"
#include "archiver/work_memory.h"
#include "compress/archive_sink.h"
#include "compress/encoder.h"

namespace lampo::archiver {

struct UpdateRun {
  // The latest run made is the one whose files a break or a fatal end
  // removes.
  TempFileState temps;
  // Whether a selected file was left out.
  MessageState messages;
  // The file table, from the command line's names.
  SelectionState selection;
  // The old archive as it is read, and the comments carried from it.
  OldArchiveState old;
  WorkMemory work;
  // The merge, carried from member to member.
  UpdateState update;
  // The main thread's encoder: every member encoded at its turn, and every
  // byte the run writes to the new archive, go through it.
  compress::Encoder encoder;
  // The new archive, as the main thread's encoder and the run write it.
  compress::FileArchiveSink sink;
};

}  // namespace lampo::archiver
