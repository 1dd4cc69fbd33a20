// How the window brings its page in and keeps it: when it loads the page, when
// a load has stalled, when it loads again after a failure and when it gives up.
//
// - A load is limited by its stalls, not by its total time: as long as its
//   document keeps arriving it goes on, and a load that shows no progress for
//   the pacer's stall bound is stopped and counts as failed.
// - Once the page is shown (its load ended well, its document has been read
//   whole, or it has called the bridge and so is in use) nothing is ever stopped or reloaded for time. Only a
//   page process that ended, or the top frame leaving the page, brings a
//   reload.
// - Failed loads are retried at the pacer's slowing pace; when the pacer's
//   run is spent the window gives up and says why. A page that has stayed
//   shown for kSettled ends the run.
// - A page process that ends at its very start takes the whole program down
//   with it (restart.hpp starts the program again): the count of such starts
//   in a row is handed to start(), which paces them like reloads and after
//   kMaxFailedStarts gives up, saying what to check.
//
// The window reports what its view did and the time; each answer says what it
// is to do next. Toolkit-free and clock-free; not thread-safe.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/reload_pacer.hpp"

namespace lumra::platform {

enum class PageState {
  loading,  // a load of the page is under way; a stall stops it
  shown,    // the page is there: its load ended well, or it is in use
  waiting,  // a load failed; the next one is due after the pacer's wait
  failed,   // given up, with the reason on the window
};

// What the window does, in this order: print and log `line`, show `notice`
// over the view (or hide the notice), stop the load under way, load the page.
struct PageSteps {
  std::string line;
  std::optional<std::string> notice;
  bool hide_notice = false;
  bool stop = false;
  bool load = false;
};

class PageLoad {
 public:
  using Clock = std::chrono::steady_clock;

  // The page stays shown this long before a failure counts as a new run.
  static constexpr std::chrono::milliseconds kSettled{20'000};
  // Page processes that ended at their start, in a row, before it gives up.
  static constexpr int kMaxFailedStarts = 5;

  // Every wait (before a reload, before a run ends) is multiplied by
  // `time_scale` (tests only); stall bounds are not: how long a real load
  // takes to start does not scale.
  explicit PageLoad(double time_scale = 1.0) : scale_(time_scale) {}

  // The window is there. `failed_starts`: page processes in a row that ended
  // at their start in the program's earlier runs (0 on a normal start).
  PageSteps start(Clock::time_point now, int failed_starts = 0);

  // What the view did in its top frame.
  PageSteps load_started(Clock::time_point now);
  PageSteps progress(Clock::time_point now);  // some of the load arrived
  // A document took the top frame's place: the page's (`shows_page`) or another.
  PageSteps committed(bool shows_page, Clock::time_point now);
  PageSteps finished(Clock::time_point now);
  // The top frame's document has been read whole (its pictures and the like
  // may still be coming): the page is there.
  PageSteps document_read(Clock::time_point now);
  // A load failed (not one stopped or replaced on purpose), or the page's
  // address answered with something that is not the page.
  PageSteps failed(const std::string& reason, Clock::time_point now);
  // The page called the bridge: it is in use.
  PageSteps bridge_called(Clock::time_point now);
  // The process that showed the page ended.
  PageSteps process_gone(Clock::time_point now);

  // When tick() is next due; none: nothing is waited for.
  std::optional<Clock::time_point> deadline() const;
  PageSteps tick(Clock::time_point now);

  PageState state() const { return state_; }
  // Whether the page's document is in the top frame (shown, or arriving).
  bool has_document() const { return state_ == PageState::shown || (state_ == PageState::loading && committed_); }
  // Whether the page has been shown since the window was built.
  bool was_shown() const { return was_shown_; }

 private:
  std::chrono::milliseconds scaled(std::chrono::milliseconds d) const;
  PageSteps load_now(Clock::time_point now);
  PageSteps attempt_failed(const std::string& reason, Clock::time_point now);
  PageSteps left_page(Clock::time_point now);
  void show(Clock::time_point now);

  double scale_;
  ReloadPacer pacer_;
  PageState state_ = PageState::waiting;
  bool committed_ = false;        // loading: the page's document is in the top frame
  bool reason_to_come_ = false;   // waiting: the failure that says why has not come yet
  Clock::time_point last_progress_{};
  std::chrono::milliseconds stall_{0};
  std::optional<Clock::time_point> due_;  // retry (waiting) or settling (shown)
  bool was_shown_ = false;
};

}  // namespace lumra::platform
