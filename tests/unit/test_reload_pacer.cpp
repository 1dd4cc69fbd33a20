#include <gtest/gtest.h>

#include "platform/reload_pacer.hpp"

namespace lumra::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ReloadPacer, EachReloadOfARunWaitsLongerUpToTheCap) {
  ReloadPacer pacer;
  auto now = ReloadPacer::Clock::time_point{} + seconds(1000);
  EXPECT_EQ(pacer.stall_bound(), ReloadPacer::kFirstStall);
  const long want[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (long w : want) {
    auto delay = pacer.next_delay(now);
    EXPECT_EQ(delay, milliseconds(w));
    now += delay + seconds(2);  // the page came, and was sent away again
  }
  EXPECT_EQ(pacer.run_length(), 9);
  EXPECT_EQ(pacer.stall_bound(), ReloadPacer::kMaxStall);
  pacer.next_delay(now);
  pacer.next_delay(now);
  EXPECT_EQ(pacer.stall_bound(), ReloadPacer::kMaxStall);
}

TEST(ReloadPacer, AQuietSpellStartsANewRun) {
  ReloadPacer pacer;
  auto now = ReloadPacer::Clock::time_point{} + seconds(1000);
  pacer.next_delay(now);
  pacer.next_delay(now + seconds(1));
  EXPECT_EQ(pacer.next_delay(now + seconds(3)), milliseconds(2000));
  EXPECT_EQ(pacer.stall_bound(), ReloadPacer::kFirstStall + 3 * ReloadPacer::kStallStep);
  // Just under the quiet spell: still the same run.
  EXPECT_EQ(pacer.next_delay(now + seconds(3) + ReloadPacer::kQuiet - milliseconds(1)), milliseconds(4000));
  auto later = now + seconds(3) + 2 * ReloadPacer::kQuiet;
  EXPECT_EQ(pacer.next_delay(later), ReloadPacer::kFirstDelay);
  EXPECT_EQ(pacer.run_length(), 1);
}

}  // namespace
}  // namespace lumra::platform
