// The worker threads: a queue, a lock and two conditions.
#include "common/worker_pool.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "platform/dos.h"

namespace lampo {

std::thread WorkerPool::startThread(std::function<void()> body) { return std::thread(std::move(body)); }

WorkerPool::WorkerPool(unsigned workers, MakeWorker makeWorker, StartThread start)
    : workers_(std::min(workers, kMostWorkers)), makeWorker_(std::move(makeWorker)), start_(start) {
  // No thread is ever moved once made: one that could not be kept would end
  // the process.
  threads_.reserve(workers_);
}

WorkerPool::~WorkerPool() {
  stop();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
}

void WorkerPool::submit(std::shared_ptr<Job> job) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
}

void WorkerPool::release() {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    // Threads start as jobs come: a few members start few.
    const std::size_t wanted = std::min<std::size_t>(workers_, queue_.size() + busy_);
    if (threads_.size() < wanted && !cannotStart_) {
      // A new thread starts with break signals held, as they stay for it.
      dos::holdBreaks(true);
      while (threads_.size() < wanted && !cannotStart_) {
        try {
          threads_.push_back(start_([this] { work(); }));
          ++live_;
        } catch (const std::exception&) {  // system_error, or bad_alloc for its state
          cannotStart_ = true;
        }
      }
      dos::holdBreaks(false);
    }
    wake = idleWorkers_ != 0;
  }
  if (wake) queued_.notify_one();
}

bool WorkerPool::wait(Job& job) {
  release();
  std::unique_lock lock(mutex_);
  const auto over = [&] { return job.done_ || live_ == 0; };
  if (!over()) {
    ++waiters_;
    finished_.wait(lock, over);
    --waiters_;
  }
  if (job.done_) return job.byWorker_;
  const auto queued = std::find_if(queue_.begin(), queue_.end(),
                                   [&job](const std::shared_ptr<Job>& j) { return j.get() == &job; });
  if (queued != queue_.end()) queue_.erase(queued);
  job.done_ = true;
  return false;
}

bool WorkerPool::waitFor(const Job& job, std::chrono::milliseconds most) {
  release();
  std::unique_lock lock(mutex_);
  const auto over = [&] { return job.done_ || live_ == 0; };
  if (over()) return true;
  ++waiters_;
  const bool done = finished_.wait_for(lock, most, over);
  --waiters_;
  return done;
}

void WorkerPool::waitUntilIdle(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  ++waiters_;
  finished_.wait_for(lock, most, [this] { return (queue_.empty() && busy_ == 0) || live_ == 0; });
  --waiters_;
}

// A worker that runs out of memory ends, and the job it held is the
// caller's; the run goes on with the other workers, or the main thread.
void WorkerPool::work() {
  dos::keepBreaksFromThisThread();
  std::shared_ptr<Job> job;  // the one in hand
  try {
    const std::unique_ptr<Worker> worker = makeWorker_();
    serve(*worker, job);
  } catch (const std::bad_alloc&) {
    if (job != nullptr) job->abandon();
  }
  const std::lock_guard lock(mutex_);
  if (job != nullptr) {
    --busy_;
    job->done_ = true;
    job = nullptr;
  }
  --live_;
  if (waiters_ != 0) finished_.notify_all();
  // The wake-up this worker would have passed on.
  if (idleWorkers_ != 0 && !queue_.empty()) queued_.notify_one();
}

// Takes jobs until the pool stops; `job` is the one in hand.
void WorkerPool::serve(Worker& worker, std::shared_ptr<Job>& job) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      ++idleWorkers_;
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idleWorkers_;
    }
    if (stopping_) return;
    job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    const bool wakeNext = !queue_.empty() && idleWorkers_ != 0;
    lock.unlock();
    if (wakeNext) queued_.notify_one();
    worker.run(*job);
    lock.lock();
    --busy_;
    job->done_ = true;
    job->byWorker_ = true;
    job = nullptr;
    if (waiters_ != 0) finished_.notify_all();
  }
}

}  // namespace lampo
