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
  for (Sleeper& sleeper : sleepers_) sleeper.woken.notify_all();
}

void WorkerPool::submit(std::shared_ptr<Job> job) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(std::move(job));
}

void WorkerPool::release() {
  Sleeper* called = nullptr;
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
          const auto index = unsigned(threads_.size());
          threads_.push_back(start_([this, index] { work(index); }));
          ++live_;
        } catch (const std::exception&) {  // system_error, or bad_alloc for its state
          cannotStart_ = true;
        }
      }
      dos::holdBreaks(false);
    }
    // One on its way is passed on from worker to worker.
    if (wakesOnTheirWay_ == 0) called = callOne();
    if (called != nullptr) ++wakeUpsByCaller_;
  }
  if (called != nullptr) called->woken.notify_one();
}

WorkerPool::Sleeper* WorkerPool::callOne() {
  if (asleepCount_ == 0) return nullptr;
  Sleeper& sleeper = sleepers_[asleep_[--asleepCount_]];
  sleeper.called = true;
  ++wakesOnTheirWay_;
  return &sleeper;
}

std::size_t WorkerPool::wakeUpsByCaller() const {
  const std::lock_guard lock(mutex_);
  return wakeUpsByCaller_;
}

unsigned WorkerPool::workersAsleep() const {
  const std::lock_guard lock(mutex_);
  return asleepCount_;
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
void WorkerPool::work(unsigned index) {
  dos::keepBreaksFromThisThread();
  std::shared_ptr<Job> job;  // the one in hand
  try {
    const std::unique_ptr<Worker> worker = makeWorker_();
    serve(index, *worker, job);
  } catch (const std::bad_alloc&) {
    if (job != nullptr) job->abandon();
  }
  Sleeper* called = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (job != nullptr) {
      --busy_;
      job->done_ = true;
      job = nullptr;
    }
    --live_;
    if (waiters_ != 0) finished_.notify_all();
    // The wake-up this worker would have passed on.
    if (!queue_.empty()) called = callOne();
  }
  if (called != nullptr) called->woken.notify_one();
}

// Takes jobs until the pool stops; `job` is the one in hand.
void WorkerPool::serve(unsigned index, Worker& worker, std::shared_ptr<Job>& job) {
  Sleeper& self = sleepers_[index];
  std::unique_lock lock(mutex_);
  for (;;) {
    // Called, it may find the jobs taken by workers already up: it sleeps
    // again.
    while (queue_.empty() && !stopping_) {
      asleep_[asleepCount_++] = index;
      self.woken.wait(lock, [&] { return self.called || stopping_; });
      if (!self.called) {  // stopping
        asleepCount_ = unsigned(std::remove(asleep_.begin(), asleep_.begin() + asleepCount_, index) - asleep_.begin());
        break;
      }
      self.called = false;
      --wakesOnTheirWay_;
    }
    if (stopping_) return;
    job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    Sleeper* const next = queue_.empty() ? nullptr : callOne();
    lock.unlock();
    if (next != nullptr) next->woken.notify_one();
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
