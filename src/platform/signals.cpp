#include "platform/signals.hpp"

#include <signal.h>

namespace lumra::platform {

void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace lumra::platform
