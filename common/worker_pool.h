// The worker threads of both programs: jobs taken in the order given, each
// done by one worker, while the main thread waits for each at its turn.
// Threads start as jobs come, up to the number of workers (at most
// kMostWorkers). A thread that cannot be made, or a worker that runs out of
// memory, leaves the jobs to those left; with none left, wait() gives a job
// back to the caller to do itself. Break signals are kept away from the
// workers, so that only the main thread handles them.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lampo {

class WorkerPool {
 public:
  static constexpr unsigned kMostWorkers = 16;

  class Job {
   public:
    virtual ~Job() = default;
    // On the worker, when it ran out of memory doing this job: lets go of
    // what the job holds; the caller does the job itself.
    virtual void abandon() {}

   private:
    friend class WorkerPool;
    bool done_ = false;      // under the pool's lock
    bool byWorker_ = false;  // done to its end by a worker
  };

  // What one thread keeps from job to job (buffers, encoder state), made on
  // that thread as it starts.
  class Worker {
   public:
    virtual ~Worker() = default;
    // May throw std::bad_alloc, which ends the thread.
    virtual void run(Job& job) = 0;
  };
  using MakeWorker = std::function<std::unique_ptr<Worker>()>;

  // Makes the thread that runs `body`, or throws as std::thread does.
  using StartThread = std::thread (*)(std::function<void()> body);
  static std::thread startThread(std::function<void()> body);

  // `workers` is cut to kMostWorkers; `start` is for tests.
  WorkerPool(unsigned workers, MakeWorker makeWorker, StartThread start = startThread);
  // Stops, and waits for the jobs begun.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return workers_; }

  // Queues a job; it is started by the next release or wait.
  void submit(std::shared_ptr<Job> job);
  // Starts threads for the jobs queued and wakes a worker: once per batch,
  // not per job, and not while a wake-up sent has not reached its worker;
  // each worker that takes a job and leaves more wakes the next, so that
  // the main thread does not pay for waking them all.
  void release();
  // Returns once `job` (submitted before) is done: true when a worker did it
  // to its end, false when it is the caller's (no worker was left to take
  // it, or its worker ran out of memory).
  bool wait(Job& job);
  // Waits at most `most` for `job`; true when it is done or no worker is
  // left (wait() then says which).
  bool waitFor(const Job& job, std::chrono::milliseconds most);
  // Waits until no job is queued or being done, at most `most`.
  void waitUntilIdle(std::chrono::milliseconds most);
  // Drops the jobs queued; each worker ends after the job in hand.
  void stop();

  // For tests: the wake-ups that release and the waits sent, and the
  // workers asleep for want of a job.
  std::size_t wakeUpsByCaller() const;
  unsigned workersAsleep() const;

 private:
  // A worker asleep for want of a job waits on its own condition, so that
  // a wake-up goes to one that was sent none, and is never lost.
  struct Sleeper {
    std::condition_variable woken;
    bool called = false;  // under the pool's lock
  };

  void work(unsigned index);
  void serve(unsigned index, Worker& worker, std::shared_ptr<Job>& job);
  // Under the lock: calls the worker that fell asleep last, if any; the
  // caller wakes it once the lock is let go.
  Sleeper* callOne();

  const unsigned workers_;
  const MakeWorker makeWorker_;
  const StartThread start_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Job>> queue_;  // not yet taken by a worker
  std::size_t busy_ = 0;        // jobs in a worker's hand
  // Workers asleep and not called, by index, the last asleep on top.
  std::array<Sleeper, kMostWorkers> sleepers_;
  std::array<unsigned, kMostWorkers> asleep_{};
  unsigned asleepCount_ = 0;
  // Workers called and not yet up: while one is on its way, the caller
  // calls no other; the worker it reaches passes the call on.
  unsigned wakesOnTheirWay_ = 0;
  unsigned waiters_ = 0;        // threads waiting for jobs done
  std::size_t wakeUpsByCaller_ = 0;
  unsigned live_ = 0;           // workers started and not ended
  bool cannotStart_ = false;    // a thread could not be made: no more are tried
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lampo
