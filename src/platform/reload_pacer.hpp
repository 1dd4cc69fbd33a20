// When the window loads its page again by itself (a load that failed, stalled
// or was replaced, a web process that ended) and how long a load may take.
//
// Something outside the program can force such reloads without end (a frame
// that keeps sending the top to about:blank, a web process killed after each
// load); each reload of a run of them waits longer than the one before, up to
// a cap, and a quiet spell ends the run. A load that has not shown the page
// within its bound is stopped and counts as one of the run; each retry of a
// run gets a longer bound, so a slow server is not cut off for ever.
//
// Plain value type, no clock of its own: the caller passes the time.
#pragma once
#include <chrono>

namespace lumra::platform {

class ReloadPacer {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kMaxDelay{30'000};
  // A reload this long after the previous one starts a new run.
  static constexpr std::chrono::milliseconds kQuiet{90'000};
  static constexpr std::chrono::milliseconds kFirstBound{10'000};
  static constexpr std::chrono::milliseconds kBoundStep{5'000};
  static constexpr std::chrono::milliseconds kMaxBound{60'000};

  // The wait before a reload asked for at `now`: kFirstDelay for the first
  // of a run, doubled for each further one, at most kMaxDelay. Counts it.
  std::chrono::milliseconds next_delay(Clock::time_point now);

  // How long a load started now may take to show the page.
  std::chrono::milliseconds load_bound() const;

  // Reloads in the current run.
  int run_length() const { return run_; }

 private:
  int run_ = 0;
  Clock::time_point last_{};
};

}  // namespace lumra::platform
