// Process-wide signal dispositions the program sets once at start-up, and what
// the programs it starts get instead.
#pragma once
#include <spawn.h>

namespace lumra::platform {

// A write past the file-size limit (RLIMIT_FSIZE) would end the whole program
// with SIGXFSZ, leaving half-written temporary files behind. With the signal
// ignored the write fails with EFBIG instead and its caller reports it. Call
// once in main() before any thread starts; idempotent.
void ignore_file_size_signal();

// Spawn attributes that give a started program the default disposition of the
// signals ignored above, so it behaves as it would when started by the user.
class ChildSignals {
 public:
  ChildSignals();
  ~ChildSignals();
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
  // 0, or the error number of setting the attributes up.
  int error() const { return error_; }
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool initialised_ = false;
  int error_ = 0;
};

}  // namespace lumra::platform
