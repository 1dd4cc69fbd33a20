#include "platform/reload_pacer.hpp"

#include <algorithm>

namespace lumra::platform {

std::chrono::milliseconds ReloadPacer::delay_for(int n) {
  auto delay = kFirstDelay;
  for (int i = 1; i < n && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

std::chrono::milliseconds ReloadPacer::next_delay(Clock::time_point now) {
  if (run_ > 0 && now - last_ >= kQuiet) run_ = 0;
  last_ = now;
  ++run_;
  return delay_for(run_);
}

std::chrono::milliseconds ReloadPacer::stall_bound() const {
  return std::min(kFirstStall + run_ * kStallStep, kMaxStall);
}

}  // namespace lumra::platform
