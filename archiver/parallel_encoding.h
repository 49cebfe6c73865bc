// Members encoded on worker threads ahead of their turn. A worker copies
// each coming file, of any size (in memory within the budget, the rest in
// an unnamed file), encodes the copy with outputs of its own and keeps what
// it would have written, and at the member's turn the main thread writes
// that to the console and the new archive as if it had encoded the file
// itself, once it has seen that the file still holds the copy's bytes and
// that the width ratio the member took from the one before is the one the
// run carries. Anything else is encoded at its turn on the main thread, as
// with one thread.
#pragma once

#include "archiver/file_selection.h"
#include "compress/encode_driver.h"
#include "platform/dos.h"

namespace lampo::archiver {

// Runs processFile over the whole file table, on dos::threadCount() threads.
void processFileTable();

// Encodes the open input as the member of `entry`, or writes what a worker
// made of it; what compress::encodeMember would do.
compress::EncodeResult encodeEntry(dos::Handle input, const FileEntry& entry);

// For tests: called at each member's turn, with its place in the file
// table, once the file is open and any worker's copy of it is made and
// encoded, before that copy is checked; with one thread as with many.
void setTurnHook(void (*hook)(std::size_t slot));
// For tests, from the turn hook: waits until the workers have encoded every
// member read ahead so far (at once with one thread).
void waitForReadAhead();

// For tests: how many members the last processFileTable gave workers to
// read and encode ahead.
std::size_t jobsQueued();
// For tests: how many members of the last processFileTable were written
// from a worker's record, and how many of those had bytes set aside in a
// file.
struct WorkerShare {
  std::size_t fromWorkers = 0;
  std::size_t setAside = 0;
};
WorkerShare workerShare();
// For tests: the bytes that the next runs' jobs may hold in memory and in
// unnamed files together.
void setJobBounds(std::size_t memory, std::uint64_t setAside);

}  // namespace lampo::archiver
