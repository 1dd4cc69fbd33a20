#include "platform/reload_pacer.hpp"

#include <algorithm>

namespace lumra::platform {

std::chrono::milliseconds ReloadPacer::next_delay(Clock::time_point now) {
  if (run_ > 0 && now - last_ >= kQuiet) run_ = 0;
  last_ = now;
  ++run_;
  auto delay = kFirstDelay;
  for (int i = 1; i < run_ && delay < kMaxDelay; ++i) delay *= 2;
  return std::min(delay, kMaxDelay);
}

std::chrono::milliseconds ReloadPacer::load_bound() const {
  return std::min(kFirstBound + run_ * kBoundStep, kMaxBound);
}

}  // namespace lumra::platform
