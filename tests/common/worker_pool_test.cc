// The worker pool: order, threads that cannot start, workers out of memory,
// a stop with jobs queued, and the waits.
#include "common/worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lampo {
namespace {

using namespace std::chrono_literals;

// Held shut, a gate keeps the workers that reach it waiting.
class Gate {
 public:
  // Opening is final: open_ is never reset, so workers that arrive later pass without waiting.
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Notified after the lock is released, so that a woken worker does not run straight into a
    // mutex still held.
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so waitForArrivals() returns while the worker is still held here.
    ++arrived_;
    arrivedCv_.notify_all();
    // The predicate also covers a gate opened before the worker came; without it that worker would
    // miss the notification and sleep on.
    opened_.wait(lock, [this] { return open_; });
  }
  void waitForArrivals(int count) {
    std::unique_lock lock(mutex_);
    arrivedCv_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::condition_variable arrivedCv_;
  int arrived_ = 0;
  bool open_ = false;
};

// What the jobs of one test note, from any worker.
struct Log {
  // Guards order, which several workers append to. The tests read order without it once the jobs
  // that matter are done.
  std::mutex mutex;
  std::vector<int> order;  // jobs as they were begun
  Gate* gate = nullptr;    // the job `gated` waits at it
  // Job numbers start at 0, so -1 in this field or the next one selects no job.
  int gated = -1;
  int failing = -1;        // this job runs out of memory
  // Atomic because workers are made on pool threads, possibly several at once.
  std::atomic<int> workersMade{0};
  std::atomic<bool> makingFails{false};
  std::atomic<bool> breaksReachedAWorker{false};
};

// ran and abandoned are plain flags set from the pool's side; a test reads them after waiting for
// the job or after the pool has gone. Neither is set for a job that no worker took.
struct TestJob final : WorkerPool::Job {
  TestJob(Log& l, int n) : log(l), number(n) {}
  void abandon() override { abandoned = true; }
  Log& log;
  const int number;
  bool ran = false;
  bool abandoned = false;
};

class TestWorker final : public WorkerPool::Worker {
 public:
  explicit TestWorker(Log& log) : log_(log) {
    // Throwing from the constructor makes the maker function fail, as when memory runs out before
    // a worker exists.
    if (log.makingFails) throw std::bad_alloc();
    ++log.workersMade;
    sigset_t held;
    // With a null set the call changes nothing and only reads the mask of the thread that makes
    // the worker. Both break signals must be blocked there, so that they are delivered to another
    // thread.
    pthread_sigmask(SIG_BLOCK, nullptr, &held);
    if (!sigismember(&held, SIGINT) || !sigismember(&held, SIGTERM)) log.breaksReachedAWorker = true;
  }
  void run(WorkerPool::Job& given) override {
    auto& job = static_cast<TestJob&>(given);
    {
      // The lock ends before the gate is reached; held across it, one waiting job would stop all
      // other workers at this line.
      const std::lock_guard lock(log_.mutex);
      log_.order.push_back(job.number);
    }
    if (job.number == log_.gated) log_.gate->pass();
    // Thrown after the job was noted as begun but before ran is set, so a failed job appears in
    // order and still counts as not done.
    if (job.number == log_.failing) throw std::bad_alloc();
    job.ran = true;
  }

 private:
  Log& log_;
};

WorkerPool::MakeWorker makerFor(Log& log) {
  // The maker keeps a reference to the log, so the log must outlive the pool; the tests declare it
  // first for that reason.
  return [&log] { return std::make_unique<TestWorker>(log); };
}

// The returned pointers share ownership with the pool, so the jobs can be inspected after the pool
// has finished with them or dropped them.
std::vector<std::shared_ptr<TestJob>> submitJobs(WorkerPool& pool, Log& log, int count) {
  std::vector<std::shared_ptr<TestJob>> jobs;
  for (int n = 0; n < count; ++n) {
    jobs.push_back(std::make_shared<TestJob>(log, n));
    pool.submit(jobs.back());
  }
  // Called once after the whole batch, since submit() may hold jobs back until then.
  pool.release();
  return jobs;
}

// Thread starts that succeed `startsLeft` times, then fail as under a
// process limit; every try is counted.
std::atomic<int> startsTried{0};
std::atomic<int> startsLeft{0};
std::thread limitedStart(std::function<void()> body) {
  ++startsTried;
  // fetch_sub returns the value before the subtraction: with one start left the first call sees 1
  // and succeeds, the next sees 0 and fails.
  if (startsLeft.fetch_sub(1) <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread(std::move(body));
}
// Must be called before the pool is made, since both counters are global and carry over from one
// test to the next.
void limitStarts(int left) {
  startsTried = 0;
  startsLeft = left;
}

TEST(WorkerPool, OneWorkerTakesTheJobsInTheOrderGiven) {
  Log log;
  WorkerPool pool(1, makerFor(log));
  const auto jobs = submitJobs(pool, log, 50);
  for (const auto& job : jobs) {
    EXPECT_TRUE(pool.wait(*job)) << job->number;
    EXPECT_TRUE(job->ran);
  }
  std::vector<int> expected(50);
  for (int n = 0; n < 50; ++n) expected[n] = n;
  EXPECT_EQ(log.order, expected);
  EXPECT_EQ(log.workersMade, 1);
}

TEST(WorkerPool, ManyWorkersDoEachJobOnceAndKeepBreaksAway) {
  Log log;
  WorkerPool pool(8, makerFor(log));
  const auto jobs = submitJobs(pool, log, 400);
  for (const auto& job : jobs) EXPECT_TRUE(pool.wait(*job)) << job->number;
  std::vector<int> seen = log.order;
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 400u);
  for (int n = 0; n < 400; ++n) EXPECT_EQ(seen[n], n);
  // An upper bound only: threads start as jobs arrive, and fewer than eight may have been enough.
  EXPECT_LE(log.workersMade, 8);
  EXPECT_FALSE(log.breaksReachedAWorker);
}

TEST(WorkerPool, ThreadsStartAsJobsComeAndNoMoreThanSixteen) {
  // The request for 64 is cut to the limit. No job is submitted, so it does not matter that this
  // maker yields no worker.
  EXPECT_EQ(WorkerPool(64, [] { return nullptr; }).workers(), WorkerPool::kMostWorkers);
  Log log;
  // More starts than the pool can ask for, so the limit never applies and the function merely
  // counts.
  limitStarts(1000);
  WorkerPool pool(8, makerFor(log), limitedStart);
  const auto first = submitJobs(pool, log, 1);
  EXPECT_TRUE(pool.wait(*first[0]));
  EXPECT_EQ(startsTried, 1);
  // One blocked job and many behind it: no more threads than workers.
  Gate gate;
  // Changed only after the first job is done, when no worker is reading these fields.
  log.gate = &gate;
  log.gated = 0;
  const auto jobs = submitJobs(pool, log, 12);
  // Twelve more jobs, numbered from 100 so that none is gated, bring the batch to 24 for 8
  // workers.
  for (const auto& job : jobs) pool.submit(std::make_shared<TestJob>(log, 100 + job->number));
  pool.release();
  EXPECT_EQ(startsTried, 8);
  // Must come before the waits, as job 0 cannot finish until the gate is open.
  gate.open();
  for (const auto& job : jobs) EXPECT_TRUE(pool.wait(*job));
}

TEST(WorkerPool, WithoutThreadsEveryJobIsTheCallers) {
  const struct {
    int threadsThatStart;
    // The failing try is counted too: with one thread that starts, the second try fails and makes
    // 2 in all.
    int startsTried;  // none more once one failed
  } cases[] = {{0, 1}, {1, 2}};
  for (const auto& c : cases) {
    Log log;
    limitStarts(c.threadsThatStart);
    WorkerPool pool(4, makerFor(log), limitedStart);
    const auto jobs = submitJobs(pool, log, 20);
    // A false result tells the caller to do the job itself. One running thread is enough for all
    // twenty to be done by the pool.
    for (const auto& job : jobs) EXPECT_EQ(pool.wait(*job), c.threadsThatStart > 0) << job->number;
    pool.release();
    EXPECT_EQ(startsTried, c.startsTried);
    EXPECT_EQ(log.order.size(), c.threadsThatStart > 0 ? 20u : 0u);
  }
}

TEST(WorkerPool, AWorkerOutOfMemoryEndsAndLeavesItsJobToTheCaller) {
  Log log;
  log.failing = 3;
  WorkerPool pool(1, makerFor(log));
  const auto jobs = submitJobs(pool, log, 8);
  for (const auto& job : jobs) {
    // Jobs 0 to 2 finish. Job 3 fails in the only worker's hands and is abandoned, and 4 to 7 wait
    // for a worker that no longer exists; for all of these wait() must return false and not block.
    const bool byWorker = pool.wait(*job);
    EXPECT_EQ(byWorker, job->number < 3) << job->number;
    EXPECT_EQ(job->ran, job->number < 3) << job->number;
    EXPECT_EQ(job->abandoned, job->number == 3) << job->number;
  }
  // The jobs behind it were never taken; the pool goes on without threads.
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(WorkerPool, TheOtherWorkersGoOnWhenOneRunsOutOfMemory) {
  Log log;
  log.failing = 0;
  WorkerPool pool(4, makerFor(log));
  const auto jobs = submitJobs(pool, log, 40);
  int byWorkers = 0;
  for (const auto& job : jobs) byWorkers += pool.wait(*job) ? 1 : 0;
  EXPECT_FALSE(jobs[0]->ran);
  EXPECT_TRUE(jobs[0]->abandoned);
  // Only a minimum is checked, because how the jobs are shared out depends on the timing of the
  // threads.
  EXPECT_GT(byWorkers, 0);
  for (const auto& job : jobs) EXPECT_EQ(job->ran, job->number != 0 && !job->abandoned);
}

TEST(WorkerPool, AWorkerThatCannotBeMadeLeavesTheJobsToTheCaller) {
  Log log;
  log.makingFails = true;
  WorkerPool pool(2, makerFor(log));
  const auto jobs = submitJobs(pool, log, 5);
  for (const auto& job : jobs) EXPECT_FALSE(pool.wait(*job));
  // The failure came before a worker existed, so no job was even begun.
  EXPECT_TRUE(log.order.empty());
}

TEST(WorkerPool, AStopDropsTheJobsQueuedAndEndsAfterTheOneInHand) {
  Log log;
  Gate gate;
  log.gate = &gate;
  log.gated = 0;
  // Declared outside the pool's scope, so the jobs can be examined after its destructor has run.
  std::vector<std::shared_ptr<TestJob>> jobs;
  {
    WorkerPool pool(1, makerFor(log));
    jobs = submitJobs(pool, log, 10);
    // Makes sure that job 0 is in the worker's hands; a stop before that could drop it with the
    // rest.
    gate.waitForArrivals(1);
    // Returns without waiting for the job in hand, which is still held at the gate.
    pool.stop();
    // The pool holds no job queued any more.
    for (std::size_t n = 1; n < jobs.size(); ++n) EXPECT_EQ(jobs[n].use_count(), 1) << n;
    // Must come before the pool goes out of scope, because its destructor waits for the worker and
    // would otherwise never end.
    gate.open();
  }
  EXPECT_TRUE(jobs[0]->ran);
  for (std::size_t n = 1; n < jobs.size(); ++n) EXPECT_FALSE(jobs[n]->ran) << n;
  EXPECT_EQ(log.order, (std::vector<int>{0}));
}

TEST(WorkerPool, WaitForGivesUpAfterItsTimeAndWaitUntilIdleSeesTheEnd) {
  Log log;
  Gate gate;
  log.gate = &gate;
  log.gated = 0;
  WorkerPool pool(2, makerFor(log));
  const auto jobs = submitJobs(pool, log, 6);
  gate.waitForArrivals(1);
  const auto before = std::chrono::steady_clock::now();
  // Job 0 is held at the gate, so only the time limit can end this wait; the clock check below
  // shows that it did not give up early.
  EXPECT_FALSE(pool.waitFor(*jobs[0], 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_FALSE(jobs[0]->ran);
  gate.open();
  // Ten seconds is only the longest wait; it ends as soon as the work is done.
  pool.waitUntilIdle(10s);
  for (const auto& job : jobs) EXPECT_TRUE(job->ran) << job->number;
  // For a finished job a limit of zero is enough, and waiting for it again gives the same answer.
  EXPECT_TRUE(pool.waitFor(*jobs[0], 0ms));
  EXPECT_TRUE(pool.wait(*jobs[0]));
}

// Batch after batch to workers all asleep: the caller wakes one of them per
// batch, the workers the others, and its waits on the jobs, queued behind
// many or in hand, wake none.
TEST(WorkerPool, TheCallerWakesOneWorkerPerBatchAndItsWaitsWakeNone) {
  constexpr int kBatches = 20;
  for (const unsigned workers : {1u, 2u, 4u, 16u}) {
    SCOPED_TRACE(workers);
    Log log;
    WorkerPool pool(workers, makerFor(log));
    // A first round of four jobs per worker gets the threads started, since they are made only as
    // jobs arrive.
    for (const auto& job : submitJobs(pool, log, int(4 * workers))) ASSERT_TRUE(pool.wait(*job));
    // Spins until each worker is asleep. Without this a worker still awake could take the new
    // batch unasked, and the count of wake-ups would vary.
    const auto allAsleep = [&] {
      while (pool.workersAsleep() != workers) std::this_thread::yield();
    };
    int next = int(4 * workers);
    for (int batch = 0; batch < kBatches; ++batch) {
      allAsleep();
      // The counter runs over the pool's whole life, so each batch is measured as a difference.
      const std::size_t before = pool.wakeUpsByCaller();
      std::vector<std::shared_ptr<TestJob>> jobs;
      for (unsigned n = 0; n < 3 * workers; ++n) {
        jobs.push_back(std::make_shared<TestJob>(log, next++));
        pool.submit(jobs.back());
      }
      pool.release();
      const std::size_t released = pool.wakeUpsByCaller();
      EXPECT_EQ(released - before, 1u) << "batch " << batch;
      for (const auto& job : jobs) {
        EXPECT_TRUE(pool.wait(*job)) << job->number;
        EXPECT_TRUE(job->ran) << job->number;
      }
      // Unchanged since release(), so none of the waits woke a worker.
      EXPECT_EQ(pool.wakeUpsByCaller(), released) << "batch " << batch;
    }
    std::vector<int> seen = log.order;
    std::sort(seen.begin(), seen.end());
    // unique() moves its end forward only if equal neighbours exist, so in the sorted list any job
    // begun twice shows.
    const auto last = std::unique(seen.begin(), seen.end());
    EXPECT_TRUE(last == seen.end()) << "a job was done twice";
    // For 2 workers this is 8 jobs in the first round and 6 in each of 20 batches, 128 in all;
    // with no duplicates, none was left out.
    EXPECT_EQ(log.order.size(), std::size_t(4 * workers) + std::size_t(3 * workers) * kBatches);
  }
}

}  // namespace
}  // namespace lampo
