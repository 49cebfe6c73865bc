// The LZW encoder's width ratio, carried from member to member, as the
// workers see it: each member finds the ratio left by the nearest member
// before it that may write one. A worker guesses what its member leaves;
// the main thread, at the member's turn, settles what it is. A worker whose
// member finds a ratio not known yet waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace lampo::archiver {

class RatioChain {
 public:
  // `slots` members; the first finds `firstRatio`.
  RatioChain(std::size_t slots, std::uint32_t firstRatio);

  // What the member at `slot` leaves, as a worker found it; a settled ratio
  // stays.
  void guess(std::size_t slot, std::uint32_t ratio);
  // What the member at `slot` left, at its turn.
  void settle(std::size_t slot, std::uint32_t ratio);
  // The member at `slot` leaves the ratio as it found it, or writes none (a
  // guess: one settled goes first).
  void keeps(std::size_t slot);
  // The ratio the member at `slot` finds; waits until it is known, or the
  // chain stops (0 then).
  std::uint32_t before(std::size_t slot);
  // Ends every wait in before(), now and later.
  void stop();
  // For tests: the workers waiting in before().
  std::size_t waiting();

 private:
  void wakeFor(std::size_t slot, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::uint32_t>> after_;
  std::vector<bool> keeps_;   // the member leaves the ratio as it found it
  std::vector<bool> wanted_;  // a worker waits for a change at the slot
  const std::uint32_t firstRatio_;
  std::size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace lampo::archiver
