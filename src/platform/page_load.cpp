#include "platform/page_load.hpp"

#include <cmath>

namespace lumra::platform {

namespace {

constexpr const char* kHead = "Stránku asistenta teď nelze zobrazit.\n";
constexpr const char* kClose = "\n\nOkno zavřete klávesami Alt+F4.";
constexpr const char* kLoading = "Načítám stránku asistenta…";

std::string seconds_text(std::chrono::milliseconds delay) {
  const auto tenths = (delay.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text + " s";
}

std::string retry_notice(const std::string& reason, std::chrono::milliseconds delay) {
  return kHead + (reason.empty() ? std::string() : reason + "\n") + "Lumra to zkusí znovu za " +
         seconds_text(delay) + "." + kClose;
}

// What to check when no page process can start: WebKit's own processes and
// the sandbox it runs them in.
std::string cannot_start_text(int starts) {
  return "Proces stránky se nedaří spustit: skončil hned po spuštění " + std::to_string(starts) +
         "× po sobě. Zkontrolujte, že je WebKitGTK nainstalovaný celý (balíček libwebkit2gtk-4.1-0 s programy "
         "WebKitWebProcess a WebKitNetworkProcess) a že systém dovoluje jeho sandbox (program bwrap a uživatelské "
         "jmenné prostory); pak Lumra spusťte znovu.";
}

}  // namespace

std::chrono::milliseconds PageLoad::scaled(std::chrono::milliseconds d) const {
  if (scale_ == 1.0) return d;
  return std::chrono::milliseconds(static_cast<long long>(std::llround(static_cast<double>(d.count()) * scale_)));
}

PageSteps PageLoad::start(Clock::time_point now, int failed_starts) {
  if (failed_starts >= kMaxFailedStarts) {
    state_ = PageState::failed;
    due_.reset();
    const std::string text = cannot_start_text(failed_starts);
    PageSteps steps;
    steps.line = "[shell] " + text;
    steps.notice = kHead + text + kClose;
    return steps;
  }
  if (failed_starts > 0) {
    // The program has just been started again in place of one whose page
    // process ended at once: the next try waits like a reload of a run.
    const auto delay = scaled(ReloadPacer::delay_for(failed_starts));
    state_ = PageState::waiting;
    reason_to_come_ = false;
    due_ = now + delay;
    const std::string reason = "Proces stránky skončil hned po spuštění (" + std::to_string(failed_starts) +
                               "× po sobě).";
    PageSteps steps;
    steps.line = "[shell] " + reason + " Další pokus za " + seconds_text(delay) + ".";
    steps.notice = retry_notice(reason, delay);
    return steps;
  }
  PageSteps steps = load_now(now);
  steps.notice = kLoading;
  return steps;
}

PageSteps PageLoad::load_now(Clock::time_point now) {
  state_ = PageState::loading;
  committed_ = false;
  last_progress_ = now;
  stall_ = pacer_.stall_bound();
  due_.reset();
  PageSteps steps;
  steps.load = true;
  return steps;
}

void PageLoad::show(Clock::time_point now) {
  state_ = PageState::shown;
  was_shown_ = true;
  due_ = now + scaled(kSettled);
}

PageSteps PageLoad::load_started(Clock::time_point now) { return progress(now); }

PageSteps PageLoad::progress(Clock::time_point now) {
  if (state_ == PageState::loading) last_progress_ = now;
  return {};
}

PageSteps PageLoad::committed(bool shows_page, Clock::time_point now) {
  PageSteps steps;
  if (shows_page) {
    if (state_ == PageState::shown) return steps;  // the page went to another document of its own
    // Ours, or a load of the page that came while none was expected: either
    // way the page's document is arriving, and the user sees it arrive.
    state_ = PageState::loading;
    committed_ = true;
    last_progress_ = now;
    if (stall_.count() == 0) stall_ = pacer_.stall_bound();
    due_.reset();
    steps.hide_notice = true;
    return steps;
  }
  if (state_ == PageState::loading && !committed_) {
    // The empty document WebKit puts in place of a page it could not load:
    // the failure that follows says why.
    steps = attempt_failed({}, now);
    reason_to_come_ = state_ == PageState::waiting;
    return steps;
  }
  if (state_ == PageState::loading || state_ == PageState::shown) return left_page(now);
  return steps;
}

PageSteps PageLoad::left_page(Clock::time_point now) {
  return attempt_failed("Okno přešlo ze stránky na jinou adresu.", now);
}

PageSteps PageLoad::finished(Clock::time_point now) {
  if (state_ != PageState::loading) return {};
  if (committed_) {
    show(now);
    return {};
  }
  // Ended without the page's document (an answer with no content).
  return attempt_failed("Stránka se nenačetla.", now);
}

PageSteps PageLoad::document_read(Clock::time_point now) {
  if (state_ == PageState::loading && committed_) show(now);
  return {};
}

PageSteps PageLoad::failed(const std::string& reason, Clock::time_point now) {
  if (state_ == PageState::waiting && reason_to_come_) {
    // The failure behind the empty document: it speaks for the reload queued.
    reason_to_come_ = false;
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - now);
    PageSteps steps;
    steps.line = "[shell] " + reason + " Další pokus za " + seconds_text(delay) + ".";
    steps.notice = retry_notice(reason, delay);
    return steps;
  }
  // A page that is shown stays as it was when a navigation of its own fails.
  if (state_ != PageState::loading) return {};
  return attempt_failed(reason, now);
}

PageSteps PageLoad::bridge_called(Clock::time_point now) {
  if (state_ == PageState::loading) {
    show(now);
    PageSteps steps;
    steps.hide_notice = true;
    return steps;
  }
  return {};
}

PageSteps PageLoad::process_gone(Clock::time_point now) {
  if (state_ == PageState::failed) return {};
  return attempt_failed("Proces, který stránku ukazoval, skončil.", now);
}

PageSteps PageLoad::attempt_failed(const std::string& reason, Clock::time_point now) {
  PageSteps steps;
  reason_to_come_ = false;
  if (pacer_.run_spent()) {
    state_ = PageState::failed;
    due_.reset();
    const std::string tries = std::to_string(pacer_.run_length() + 1);
    const std::string why = reason.empty() ? "Stránka se nenačetla." : reason;
    steps.line = "[shell] " + why + " Lumra to po " + tries + " pokusech vzdala.";
    steps.notice = kHead + why + "\nLumra to po " + tries +
                   " pokusech vzdala. Zkontrolujte připojení k síti a to, že stránka asistenta běží, a Lumra "
                   "spusťte znovu." +
                   kClose;
    return steps;
  }
  const auto delay = scaled(pacer_.next_delay(now));
  state_ = PageState::waiting;
  due_ = now + delay;
  if (!reason.empty()) steps.line = "[shell] " + reason + " Další pokus za " + seconds_text(delay) + ".";
  steps.notice = retry_notice(reason, delay);
  return steps;
}

std::optional<PageLoad::Clock::time_point> PageLoad::deadline() const {
  if (state_ == PageState::loading) return last_progress_ + stall_;
  return due_;
}

PageSteps PageLoad::tick(Clock::time_point now) {
  const auto due = deadline();
  if (!due || now < *due) return {};
  switch (state_) {
    case PageState::loading: {
      const std::string reason = committed_ ? "Stránka přestala přicházet: " + seconds_text(stall_) +
                                                  " nepřišla žádná další data."
                                            : "Stránka neodpověděla do " + seconds_text(stall_) + ".";
      // Queued first, so that the stop's own failure does not speak for it.
      PageSteps steps = attempt_failed(reason, now);
      steps.stop = true;
      return steps;
    }
    case PageState::waiting: {
      PageSteps steps;
      if (reason_to_come_) steps.line = "[shell] Stránka se nenačetla, další pokus.";
      reason_to_come_ = false;
      PageSteps load = load_now(now);
      load.line = steps.line;
      return load;
    }
    case PageState::shown:
      pacer_.reset();
      due_.reset();
      return {};
    case PageState::failed:
      break;
  }
  return {};
}

}  // namespace lumra::platform
