#include "platform/signals.hpp"

#include <signal.h>

namespace lumra::platform {

void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGXFSZ, &action, nullptr);
}

ChildSignals::ChildSignals() {
  error_ = posix_spawnattr_init(&attr_);
  initialised_ = error_ == 0;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attr_, &defaults);
  if (error_ == 0) error_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF);
}

ChildSignals::~ChildSignals() {
  if (initialised_) posix_spawnattr_destroy(&attr_);
}

}  // namespace lumra::platform
