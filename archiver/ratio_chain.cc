// The width ratio from member to member, guessed ahead and settled in turn.
#include "archiver/ratio_chain.h"

namespace lampo::archiver {

RatioChain::RatioChain(std::size_t slots, std::uint32_t firstRatio)
    : after_(slots), keeps_(slots, false), wanted_(slots, false), firstRatio_(firstRatio) {}

void RatioChain::guess(std::size_t slot, std::uint32_t ratio) {
  std::unique_lock lock(mutex_);
  if (!after_[slot].has_value()) after_[slot] = ratio;
  wakeFor(slot, lock);
}

void RatioChain::settle(std::size_t slot, std::uint32_t ratio) {
  std::unique_lock lock(mutex_);
  after_[slot] = ratio;
  wakeFor(slot, lock);
}

void RatioChain::keeps(std::size_t slot) {
  std::unique_lock lock(mutex_);
  keeps_[slot] = true;
  wakeFor(slot, lock);
}

std::uint32_t RatioChain::before(std::size_t slot) {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t s = slot;
    while (s > 0 && !after_[s - 1].has_value() && keeps_[s - 1]) --s;
    if (s == 0) return firstRatio_;
    if (after_[s - 1].has_value()) return *after_[s - 1];
    if (stopping_) return 0;
    wanted_[s - 1] = true;
    ++waiting_;
    changed_.wait(lock);
    --waiting_;
  }
}

std::size_t RatioChain::waiting() {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

void RatioChain::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

// After a change at `slot`: wakes the workers when one waits for it. A
// wake-up for every member would cost the main thread more than the rest of
// its work on small files.
void RatioChain::wakeFor(std::size_t slot, std::unique_lock<std::mutex>& lock) {
  if (!wanted_[slot]) return;
  wanted_[slot] = false;
  lock.unlock();
  changed_.notify_all();
}

}  // namespace lampo::archiver
