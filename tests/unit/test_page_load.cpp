#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/page_load.hpp"
#include "platform/page_restarts.hpp"

namespace lumra::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = PageLoad::Clock;

// A window's view of the machine: it keeps the time and counts what it is told.
struct Window {
  PageLoad load;
  Clock::time_point now = Clock::time_point{} + seconds(1000);
  int loads = 0, stops = 0;
  std::vector<std::string> lines;
  std::string notice;
  std::vector<Clock::time_point> load_times;

  explicit Window(double scale = 1.0) : load(scale) {}

  void take(const PageSteps& s) {
    if (!s.line.empty()) lines.push_back(s.line);
    if (s.notice) notice = *s.notice;
    if (s.hide_notice) notice.clear();
    if (s.stop) ++stops;
    if (s.load) {
      ++loads;
      load_times.push_back(now);
    }
  }
  // Lets time pass to `t`, running every tick due on the way.
  void until(Clock::time_point t) {
    for (auto due = load.deadline(); due && *due <= t; due = load.deadline()) {
      now = std::max(now, *due);
      take(load.tick(now));
    }
    now = t;
  }
  void wait(milliseconds d) { until(now + d); }
  // The window's own load of the page commits and ends well.
  void page_comes() {
    take(load.load_started(now));
    take(load.committed(true, now));
    take(load.finished(now));
  }
};

TEST(PageLoad, AStallIsStoppedAndTriedAgainWithALongerBound) {
  Window w;
  w.take(w.load.start(w.now));
  EXPECT_EQ(w.loads, 1);
  EXPECT_EQ(w.notice, "Načítám stránku asistenta…");
  w.take(w.load.load_started(w.now));
  w.wait(seconds(19));
  EXPECT_EQ(w.stops, 0);
  w.wait(seconds(1));  // no answer for the first stall bound
  EXPECT_EQ(w.stops, 1);
  EXPECT_EQ(w.load.state(), PageState::waiting);
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], "[shell] Stránka neodpověděla do 20 s. Další pokus za 0,5 s.");
  EXPECT_NE(w.notice.find("Lumra to zkusí znovu za 0,5 s."), std::string::npos);
  w.wait(milliseconds(500));
  EXPECT_EQ(w.loads, 2);
  // The retry may go 25 s without progress.
  w.take(w.load.load_started(w.now));
  w.wait(seconds(24));
  EXPECT_EQ(w.stops, 1);
  w.wait(seconds(1));
  EXPECT_EQ(w.stops, 2);
}

TEST(PageLoad, ALoadThatKeepsArrivingIsNeverStopped) {
  // The first answer after 12 s, then a document arriving for five minutes.
  Window w;
  w.take(w.load.start(w.now));
  w.take(w.load.load_started(w.now));
  w.wait(seconds(12));
  w.take(w.load.committed(true, w.now));
  EXPECT_EQ(w.notice, "");  // the user sees the page arrive
  for (int i = 0; i < 300; i += 2) {
    w.wait(seconds(2));
    w.take(w.load.progress(w.now));
  }
  w.take(w.load.document_read(w.now));
  w.take(w.load.finished(w.now));
  EXPECT_EQ(w.load.state(), PageState::shown);
  EXPECT_EQ(w.loads, 1);
  EXPECT_EQ(w.stops, 0);
  EXPECT_TRUE(w.lines.empty());
}

TEST(PageLoad, ADocumentThatStopsArrivingIsStoppedUnlessTheBridgeWasCalled) {
  for (bool in_use : {false, true}) {
    Window w;
    w.take(w.load.start(w.now));
    w.take(w.load.committed(true, w.now));
    if (in_use) w.take(w.load.bridge_called(w.now));
    w.wait(seconds(600));
    if (in_use) {
      EXPECT_EQ(w.stops, 0);
      EXPECT_EQ(w.loads, 1);
      EXPECT_EQ(w.load.state(), PageState::shown);
    } else {
      EXPECT_GE(w.stops, 1);
      EXPECT_EQ(w.lines.at(0), "[shell] Stránka přestala přicházet: 20 s nepřišla žádná další data. Další pokus za 0,5 s.");
    }
  }
}

TEST(PageLoad, AShownPageIsLeftAloneByItsOwnNavigationsAndFailures) {
  Window w;
  w.take(w.load.start(w.now));
  w.page_comes();
  w.take(w.load.load_started(w.now));  // the page goes to another page of its own
  w.wait(seconds(3600));
  w.take(w.load.failed("Stránku nelze načíst: x.", w.now));
  w.take(w.load.committed(true, w.now));
  w.wait(seconds(3600));
  EXPECT_EQ(w.load.state(), PageState::shown);
  EXPECT_EQ(w.loads, 1);
  EXPECT_EQ(w.stops, 0);
  EXPECT_TRUE(w.lines.empty());
}

TEST(PageLoad, ReloadsForcedFromOutsideSlowDownAndEnd) {
  // Each time the page comes, something sends the top frame away at once, or
  // ends the page's process.
  for (bool process : {false, true}) {
    Window w;
    w.take(w.load.start(w.now));
    std::vector<long long> waits;
    while (w.load.state() != PageState::failed && w.loads < 100) {
      w.page_comes();
      w.wait(milliseconds(200));
      w.take(process ? w.load.process_gone(w.now) : w.load.committed(false, w.now));
      if (w.load.state() != PageState::waiting) break;
      const auto left = w.now;
      w.until(*w.load.deadline());
      waits.push_back((w.load_times.back() - left) / milliseconds(1));
    }
    const std::vector<long long> want = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000, 30000};
    EXPECT_EQ(waits, want);
    EXPECT_EQ(w.loads, 1 + ReloadPacer::kMaxRun);
    EXPECT_EQ(w.load.state(), PageState::failed);
    EXPECT_FALSE(w.load.deadline());
    EXPECT_NE(w.lines.back().find("Lumra to po 13 pokusech vzdala."), std::string::npos) << w.lines.back();
    EXPECT_NE(w.notice.find("spusťte znovu"), std::string::npos);
    // Nothing more happens after it gave up.
    w.wait(seconds(3600));
    EXPECT_EQ(w.loads, 1 + ReloadPacer::kMaxRun);
  }
}

TEST(PageLoad, APageThatStaysShownEndsTheRun) {
  Window w;
  w.take(w.load.start(w.now));
  for (int i = 0; i < 5; ++i) {
    w.page_comes();
    w.take(w.load.process_gone(w.now));
    w.wait(seconds(31));
  }
  w.page_comes();
  w.wait(PageLoad::kSettled);
  w.take(w.load.process_gone(w.now));
  EXPECT_EQ(w.lines.back(), "[shell] Proces, který stránku ukazoval, skončil. Další pokus za 0,5 s.");
}

TEST(PageLoad, TheEmptyDocumentOfAFailedLoadWaitsForItsReason) {
  Window w;
  w.take(w.load.start(w.now));
  w.take(w.load.load_started(w.now));
  w.take(w.load.committed(false, w.now));
  EXPECT_EQ(w.load.state(), PageState::waiting);
  EXPECT_TRUE(w.lines.empty());
  w.take(w.load.failed("Stránku nelze načíst: Error resolving “x”.", w.now));
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_EQ(w.lines[0], "[shell] Stránku nelze načíst: Error resolving “x”. Další pokus za 0,5 s.");
  w.take(w.load.failed("Stránku nelze načíst: cancelled.", w.now));  // the stop of the old load
  EXPECT_EQ(w.lines.size(), 1u);
  w.wait(milliseconds(500));
  EXPECT_EQ(w.loads, 2);
}

TEST(PageLoad, FailedPageProcessStartsArePacedThenEnd) {
  struct Case {
    int failed_starts;
    PageState state;
    long long wait_ms;  // before the load; -1: none
  };
  const Case cases[] = {{0, PageState::loading, 0},    {1, PageState::waiting, 500},  {2, PageState::waiting, 1000},
                        {3, PageState::waiting, 2000}, {4, PageState::waiting, 4000}, {5, PageState::failed, -1},
                        {9, PageState::failed, -1}};
  for (const auto& c : cases) {
    Window w;
    w.take(w.load.start(w.now, c.failed_starts));
    EXPECT_EQ(w.load.state(), c.state) << c.failed_starts;
    w.wait(seconds(60));
    if (c.wait_ms < 0) {
      EXPECT_EQ(w.loads, 0) << c.failed_starts;
      ASSERT_EQ(w.lines.size(), 1u);
      EXPECT_TRUE(w.lines[0].starts_with("[shell] Proces stránky se nedaří spustit: skončil hned po spuštění " +
                                         std::to_string(c.failed_starts) + "× po sobě."))
          << w.lines[0];
      EXPECT_NE(w.lines[0].find("WebKit"), std::string::npos);
      EXPECT_NE(w.notice.find(w.lines[0].substr(8)), std::string::npos);
    } else {
      ASSERT_GE(w.loads, 1) << c.failed_starts;
      EXPECT_EQ((w.load_times[0] - (Clock::time_point{} + seconds(1000))) / milliseconds(1), c.wait_ms);
    }
  }
}

TEST(PageLoad, TestsMayScaleTheWaitsButNotTheStalls) {
  Window w(0.1);
  w.take(w.load.start(w.now));
  w.wait(seconds(19));
  EXPECT_EQ(w.stops, 0);
  w.wait(seconds(1));
  EXPECT_EQ(w.stops, 1);
  EXPECT_EQ(w.lines.at(0), "[shell] Stránka neodpověděla do 20 s. Další pokus za 0,1 s.");
  w.wait(milliseconds(50));
  EXPECT_EQ(w.loads, 2);
  Window restarted(0.1);
  restarted.take(restarted.load.start(restarted.now, 3));
  restarted.wait(milliseconds(199));
  EXPECT_EQ(restarted.loads, 0);
  restarted.wait(milliseconds(1));
  EXPECT_EQ(restarted.loads, 1);
}

TEST(PageRestarts, EveryWayWebKitsLauncherGivesUpIsKnown) {
  for (const char* message :
       {"readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary process crashed "
        "immediately. Investigate that instead!)",
        "Failed to read pid from child process", "Failed to create pid socket wrapper: Bad file descriptor",
        "Unable to spawn a new child process: Failed to execute child process “bwrap” (No such file or directory)",
        "Spawned process died immediately. This should not happen."})
    EXPECT_TRUE(is_page_process_launch_failure(message)) << message;
  for (const char* message : {"", "Gtk-WARNING: cannot open display", "g_object_unref: assertion failed",
                              "Unable to spawn", " readPIDFromPeer:"})
    EXPECT_FALSE(is_page_process_launch_failure(message)) << message;
}

TEST(PageRestarts, TheCountIsTakenOnceAndOnlyAsASmallWholeNumber) {
  const std::pair<const char*, int> cases[] = {{"3", 3}, {"0", 0}, {"1000", 1000}, {"1001", 0}, {"-1", 0},
                                               {"2x", 0}, {"", 0},  {" 2", 0},      {"+2", 0}};
  for (const auto& [text, want] : cases) {
    ::setenv(kFailedPageStartsVariable, text, 1);
    EXPECT_EQ(take_failed_page_starts(), want) << text;
    EXPECT_EQ(std::getenv(kFailedPageStartsVariable), nullptr) << text;
  }
  EXPECT_EQ(take_failed_page_starts(), 0);
  EXPECT_EQ(failed_page_starts_entry(4), std::string(kFailedPageStartsVariable) + "=4");
}

}  // namespace
}  // namespace lumra::platform
