// Members encoded on worker threads ahead of their turn. The workers copy
// the coming files, of any size (in memory within the budget, the rest in
// unnamed files), encode the copies with outputs of their own and keep what
// they would have written, and at the member's turn the main thread writes
// that to the console and the new archive as if it had encoded the file
// itself, once it has seen that the file still holds the copy's bytes and
// that the width ratio the member took from the one before is the one the
// run carries. Anything else is encoded at its turn on the main thread, as
// with one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "archiver/file_selection.h"
#include "common/arc_format.h"
#include "compress/encode_driver.h"
#include "platform/dos.h"

namespace lampo::archiver {

// A member a worker reads and encodes ahead of its turn.
struct EncodeJob;
struct UpdateRun;

// The workers of one pass over the file table, and the jobs read ahead.
class ReadAhead {
 public:
  // For the run's next `count` members; none with one thread, or when the
  // workers do not fit in memory.
  static std::unique_ptr<ReadAhead> start(UpdateRun& run, std::size_t count);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Reads ahead from the member at `slot` on, `left` entries still to come,
  // and takes out that member's job; none when it was not read ahead.
  std::shared_ptr<EncodeJob> turn(std::size_t slot, std::size_t left);
  // The member at `slot` left `ratio` to the next.
  void settle(std::size_t slot, std::uint32_t ratio);
  // The member at `slot`, encoded at its turn, looks as if it leaves the
  // ratio as it found it: the workers' members after it need not wait for
  // its end (a wrong guess is caught at their turn).
  void keeps(std::size_t slot);
  // Until a worker is done with the job, or none is left to take it (it is
  // then not copied).
  void wait(EncodeJob& job);
  // For tests: waits until the workers have encoded every member read ahead
  // so far; the workers waiting for the ratio a member before theirs leaves.
  void idle();
  std::size_t waitingForRatio();

 private:
  struct State;
  explicit ReadAhead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A member at its turn: its place in the file table, the pass's workers
// (none with one thread) and the job they made of it (none: not read
// ahead).
struct Turn {
  std::size_t slot = 0;
  ReadAhead* ahead = nullptr;
  std::shared_ptr<EncodeJob> job;
};

// Encodes the open input as the member of `entry` that `header` describes,
// or writes what a worker made of it; what compress::encodeMember would do.
compress::EncodeResult encodeEntry(UpdateRun& run, dos::Handle input, const FileEntry& entry,
                                   ArcHeader& header, const Turn& turn);

// For tests: what a run lets them do and see of its passes.
struct PassProbe {
  // Called at each member's turn, with its place in the file table and the
  // run's workers (none with one thread), once the file is open and any
  // worker's copy of it is made and encoded, before that copy is checked.
  void (*atTurn)(std::size_t slot, ReadAhead* ahead) = nullptr;
  // How many members the last pass gave workers to read and encode ahead.
  std::size_t jobsQueued = 0;
  // Of those, the largest files queued before the reading ahead came to
  // them.
  std::size_t queuedLargest = 0;
  // How many members of the last pass were written from a worker's record,
  // and how many of those had bytes set aside in a file.
  std::size_t fromWorkers = 0;
  std::size_t setAside = 0;
  // The bytes that the passes' jobs may hold in memory and in unnamed files
  // together, when set; else the program's own bounds.
  std::optional<std::size_t> memoryBound;
  std::optional<std::uint64_t> setAsideBound;
};

}  // namespace lampo::archiver
