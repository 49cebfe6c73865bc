// Archives walked ahead of their turn. Where a run asks nothing and writes
// no file (testing, the listing), each small archive of a wildcard is read
// whole and walked on a worker, its messages kept; at its turn the main
// thread shows them and takes its outcome, so that the output and the exit
// code are those of the walk on one thread. An archive no worker walked
// (too large, gone, no worker left, too many messages) is walked at its
// turn as on one thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extractor/decode_pool.h"
#include "extractor/extractor.h"

namespace lampo::extractor {

// An archive of the run: its name in the messages, the size the directory
// search gave and, where the search could tell, the host file the name
// stands for ("": looked up when it is needed).
struct RunArchive {
  std::string path;
  std::uint64_t size = 0;
  std::string hostPath = {};
};

// Whether the run's archives may be walked ahead: the action asks nothing
// and writes nothing but messages.
bool walksAhead(const ExtractorOptions& options);

class ArchivesAhead {
 public:
  // Largest archive walked ahead: a larger one is walked at its turn, its
  // members decoded on the workers.
  static constexpr std::uint64_t kMostArchive = std::uint64_t{1} << 20;

  // The pool outlives this object; walks still queued at its end are the
  // pool's to drop. `searchOn` adds the search's next archive to `archives`
  // and says whether there was one.
  ArchivesAhead(RunState& state, DecodePool& pool, const std::vector<RunArchive>& archives,
                std::function<bool()> searchOn);
  ArchivesAhead(const ArchivesAhead&) = delete;
  ArchivesAhead& operator=(const ArchivesAhead&) = delete;

  // For archive `index` (0, 1, 2, ... in turn): true when a worker walked
  // it; its messages are shown, its outcome is in the run state, and `ok`
  // is false when it ended the run (state.fatal is set). False: the caller
  // walks it now.
  bool take(std::size_t index, bool& ok);

 private:
  struct Job;
  // Queues walks from archive `index` on while the bound allows, up to the
  // first one too large, which is walked at its turn with nothing ahead.
  void fill(std::size_t index);
  // On the worker, once `job` is walked: wakes the main thread if it waits
  // for this one (and for no other).
  void walked(Job& job);
  // Waits for `job` at its turn; true when it was walked.
  bool waitFor(Job& job);

  RunState& state_;
  DecodePool& pool_;
  const std::vector<RunArchive>& archives_;
  const std::function<bool()> searchOn_;
  const std::size_t mostBytes_;
  std::size_t next_ = 0;  // the first archive not looked at for a walk ahead
  std::deque<std::pair<std::size_t, std::shared_ptr<Job>>> queued_;
  std::size_t queuedBytes_ = 0;
  std::mutex mutex_;
  std::condition_variable walked_;
  const Job* awaited_ = nullptr;  // under mutex_
};

}  // namespace lampo::extractor
