// The pace of the loads the window makes by itself (a load that failed,
// stalled or was replaced, a web process that ended) and how long a load may
// go without progress.
//
// Something outside the program can force such loads without end (a frame
// that keeps sending the top to about:blank, a web process killed after each
// load, a server that is down): each load of a run of them waits longer than
// the one before, up to a cap, and after kMaxRun of them the run is over for
// good (the caller gives up and says why). A quiet spell, or the page staying
// shown for a while (reset()), ends the run. Each retry of a run allows a
// longer stall, so a slow server is not cut off for ever.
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
  // Reloads in one run; a failure after the last of them ends the retries.
  static constexpr int kMaxRun = 12;
  // How long a load may go without progress: the first of a run, the step
  // for each retry, and the most.
  static constexpr std::chrono::milliseconds kFirstStall{20'000};
  static constexpr std::chrono::milliseconds kStallStep{5'000};
  static constexpr std::chrono::milliseconds kMaxStall{60'000};

  // The wait before the nth load of a run (n >= 1): kFirstDelay, doubled for
  // each further one, at most kMaxDelay.
  static std::chrono::milliseconds delay_for(int n);

  // The wait before a reload asked for at `now`; counts it in the run.
  std::chrono::milliseconds next_delay(Clock::time_point now);

  // How long a load started now may go without progress.
  std::chrono::milliseconds stall_bound() const;

  // Reloads in the current run.
  int run_length() const { return run_; }
  // Whether the run has had all its reloads.
  bool run_spent() const { return run_ >= kMaxRun; }

  // The page came and stayed: the next failure starts a new run.
  void reset() { run_ = 0; }

 private:
  int run_ = 0;
  Clock::time_point last_{};
};

}  // namespace lumra::platform
