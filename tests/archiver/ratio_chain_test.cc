// The width-ratio chain: guesses, settled ratios, members that keep the
// ratio, and the waits for one not known yet.
#include "archiver/ratio_chain.h"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace lampo::archiver {
namespace {

using namespace std::chrono_literals;

// A settled ratio wins over a guess for the same slot in whichever order they arrive, and a slot
// that keeps the ratio passes the search on to the one before it. Each row fills what its query
// needs, because before() would otherwise block.
TEST(RatioChain, EachMemberFindsWhatTheNearestOneBeforeItLeft) {
  enum class Step { Guess, Settle, Keeps };
  const struct {
    const char* what;
    std::vector<std::tuple<Step, std::size_t, std::uint32_t>> steps;
    std::size_t slot;
    std::uint32_t expected;
  } cases[] = {
      {"the first member", {}, 0, 7},
      {"a guess", {{Step::Guess, 0, 11}}, 1, 11},
      {"a settled ratio over a guess", {{Step::Guess, 0, 11}, {Step::Settle, 0, 12}}, 1, 12},
      {"a guess after the settled ratio", {{Step::Settle, 0, 12}, {Step::Guess, 0, 11}}, 1, 12},
      {"over members that keep it", {{Step::Guess, 1, 20}, {Step::Keeps, 2, 0}, {Step::Keeps, 3, 0}}, 4, 20},
      {"back to the first", {{Step::Keeps, 0, 0}, {Step::Keeps, 1, 0}}, 2, 7},
      {"a settled ratio over keeping", {{Step::Keeps, 0, 0}, {Step::Settle, 0, 30}}, 1, 30},
      {"the one just before only", {{Step::Guess, 0, 11}, {Step::Guess, 1, 21}}, 2, 21},
  };
  for (const auto& c : cases) {
    // Six slots, with 7 as the ratio found when nothing before the slot changes it.
    RatioChain chain(6, 7);
    for (const auto& [step, slot, ratio] : c.steps) {
      if (step == Step::Guess) chain.guess(slot, ratio);
      if (step == Step::Settle) chain.settle(slot, ratio);
      if (step == Step::Keeps) chain.keeps(slot);
    }
    EXPECT_EQ(chain.before(c.slot), c.expected) << c.what;
  }
}

// Whether `future` is still waiting a moment later.
template <typename T>
bool stillWaits(const std::future<T>& future) {
  // A thread that is merely slow also counts as waiting, so this check cannot fail because of a
  // busy machine.
  return future.wait_for(50ms) == std::future_status::timeout;
}

TEST(RatioChain, AMemberWaitsForTheRatioBeforeIt) {
  RatioChain chain(4, 7);
  auto found = std::async(std::launch::async, [&] { return chain.before(3); });
  EXPECT_TRUE(stillWaits(found));
  // A member that keeps the ratio sends the wait further back.
  chain.keeps(2);
  EXPECT_TRUE(stillWaits(found));
  chain.guess(0, 9);  // not the one it waits for
  EXPECT_TRUE(stillWaits(found));
  // Slot 2 keeps the ratio, so the answer for slot 3 now depends on slot 1, and settling that one
  // ends the wait.
  chain.settle(1, 15);
  ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(found.get(), 15u);
}

TEST(RatioChain, AStopEndsTheWaits) {
  RatioChain chain(3, 7);
  auto found = std::async(std::launch::async, [&] { return chain.before(2); });
  EXPECT_TRUE(stillWaits(found));
  chain.stop();
  ASSERT_EQ(found.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(found.get(), 0u);
  // After a stop an unknown ratio gives 0 at once, not the starting 7. Ratios settled later are
  // still recorded and found.
  EXPECT_EQ(chain.before(1), 0u);
  chain.settle(1, 5);
  EXPECT_EQ(chain.before(2), 5u);
}

}  // namespace
}  // namespace lampo::archiver
